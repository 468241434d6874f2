// The clip database operations and the row readers.
#include "core/db_reelmark/db_reelmark.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/reelmark_dbconfig/functions.h"

namespace core::db_reelmark {

namespace fn = ::reelmark_dbconfig::functions;

namespace {

std::mutex gReelmarkDbMu;  // the package's once-guard; guards gReelmarkDbResult
std::optional<base::Status> gReelmarkDbResult;

// Column readers that refuse SQL NULL, as a typed scan does.
base::Error NullColumn(SQLite::Statement& row, int i, const char* type) {
  return base::Error(base::Sprintf("sql: Scan error on column index %d, name %q: converting NULL to %s is unsupported",
                                   i, row.getColumnName(i), type));
}
base::Status ReadText(SQLite::Statement& row, int i, std::string& out) {
  SQLite::Column c = row.getColumn(i);
  if (c.isNull()) return base::Fail(NullColumn(row, i, "string"));
  out = c.getString();
  return {};
}
base::Status ReadInt(SQLite::Statement& row, int i, int64_t& out) {
  SQLite::Column c = row.getColumn(i);
  if (c.isNull()) return base::Fail(NullColumn(row, i, "int64"));
  out = c.getInt64();
  return {};
}
base::Status ReadFlag(SQLite::Statement& row, int i, bool& out) {
  int64_t v = 0;
  if (auto st = ReadInt(row, i, v); !st) return st;
  out = fn::ConvertIntToBool(v);
  return {};
}
base::Status ReadReal(SQLite::Statement& row, int i, double& out) {
  SQLite::Column c = row.getColumn(i);
  if (c.isNull()) return base::Fail(NullColumn(row, i, "float64"));
  out = c.getDouble();
  return {};
}
// A JSON column: empty text is an error like any other text that is not JSON.
template <class T>
base::Status DecodeJson(const std::string& text, T& out) {
  return base::JsonUnmarshal(text, out);
}

#define REELMARK_READ(expr)          \
  do {                               \
    if (auto st_ = (expr); !st_) {   \
      return base::Fail(st_.error()); \
    }                                \
  } while (0)

constexpr std::string_view kClipColumns =
    "id, name, description, path, clip_start_point, clip_end_point, trigger_type, trigger_name, "
    "is_manually_trimmed, framerate, audio_bitrate, audio_samplerate, video_bitrate, resolution_height, "
    "resolution_width, recording_timestamp, last_edit_timestamp, trimmed_clip_path, library_game_unique_id, "
    "last_game_name, keyframes, full_length, filesize, trimmed_filesize, thumbnail_path, vyrel_events, "
    "is_processing, is_deleted, tags, effects, last_view_timestamp, effects_schema_version, "
    "file_resolution_height, file_resolution_width, audio_tracks_props, audio_drop, video_drop, session_id, "
    "last_user_edit_timestamp, rsdk_version, capture_mode, video_audio_last_ts_diff, duplicated_frames_count, "
    "crop_format, crop_top_left";

// The 45 columns in read order, then the JSON columns in the order keyframes, vyrel_events,
// tags, effects, audio_tracks_props, then the crop corner.
base::Result<rd::ReelmarkClip> ClipFromRow(SQLite::Statement& row) {
  rd::ReelmarkClip c;
  std::string keyframes, events, tags, effects, tracks, crop;
  int i = 0;
  REELMARK_READ(ReadText(row, i++, c.Id));
  REELMARK_READ(ReadText(row, i++, c.Name));
  REELMARK_READ(ReadText(row, i++, c.Description));
  REELMARK_READ(ReadText(row, i++, c.Path));
  REELMARK_READ(ReadReal(row, i++, c.ClipStartPoint));
  REELMARK_READ(ReadReal(row, i++, c.ClipEndPoint));
  REELMARK_READ(ReadText(row, i++, c.TriggerType));
  REELMARK_READ(ReadText(row, i++, c.TriggerName));
  REELMARK_READ(ReadFlag(row, i++, c.IsManuallyTrimmed));
  REELMARK_READ(ReadInt(row, i++, c.Framerate));
  REELMARK_READ(ReadInt(row, i++, c.AudioBitrate));
  REELMARK_READ(ReadInt(row, i++, c.AudioSampleRate));
  REELMARK_READ(ReadInt(row, i++, c.VideoBitrate));
  REELMARK_READ(ReadInt(row, i++, c.ResolutionHeight));
  REELMARK_READ(ReadInt(row, i++, c.ResolutionWidth));
  REELMARK_READ(ReadText(row, i++, c.RecordingTimestamp));
  REELMARK_READ(ReadText(row, i++, c.LastEditTimestamp));
  REELMARK_READ(ReadText(row, i++, c.TrimmedClipPath));
  REELMARK_READ(ReadText(row, i++, c.LibraryGameUniqueId));
  REELMARK_READ(ReadText(row, i++, c.LastGameName));
  REELMARK_READ(ReadText(row, i++, keyframes));
  REELMARK_READ(ReadReal(row, i++, c.FullLength));
  REELMARK_READ(ReadInt(row, i++, c.Filesize));
  REELMARK_READ(ReadInt(row, i++, c.TrimmedFilesize));
  REELMARK_READ(ReadText(row, i++, c.ThumbnailPath));
  REELMARK_READ(ReadText(row, i++, events));
  REELMARK_READ(ReadFlag(row, i++, c.IsProcessing));
  REELMARK_READ(ReadFlag(row, i++, c.IsDeleted));
  REELMARK_READ(ReadText(row, i++, tags));
  REELMARK_READ(ReadText(row, i++, effects));
  REELMARK_READ(ReadText(row, i++, c.LastViewTimestamp));
  REELMARK_READ(ReadInt(row, i++, c.EffectsSchemaVersion));
  REELMARK_READ(ReadInt(row, i++, c.FileResolutionHeight));
  REELMARK_READ(ReadInt(row, i++, c.FileResolutionWidth));
  REELMARK_READ(ReadText(row, i++, tracks));
  REELMARK_READ(ReadReal(row, i++, c.AudioDrop));
  REELMARK_READ(ReadReal(row, i++, c.VideoDrop));
  REELMARK_READ(ReadText(row, i++, c.SessionId));
  REELMARK_READ(ReadText(row, i++, c.LastUserEditTimestamp));
  REELMARK_READ(ReadText(row, i++, c.RSDKVersion));
  REELMARK_READ(ReadText(row, i++, c.CaptureMode));
  REELMARK_READ(ReadReal(row, i++, c.VideoAudioDiff));
  REELMARK_READ(ReadInt(row, i++, c.DuplicatedFramesCount));
  REELMARK_READ(ReadText(row, i++, c.CropFormat));
  REELMARK_READ(ReadText(row, i++, crop));
  REELMARK_READ(DecodeJson(keyframes, c.Keyframes));
  REELMARK_READ(DecodeJson(events, c.VyrelEvents));
  REELMARK_READ(DecodeJson(tags, c.Tags));
  REELMARK_READ(DecodeJson(effects, c.Effects));
  REELMARK_READ(DecodeJson(tracks, c.AudioTracksProps));
  if (!crop.empty()) {
    rd::Point corner;
    REELMARK_READ(DecodeJson(crop, corner));
    c.CropTopLeft = corner;
  }
  return c;
}

constexpr std::string_view kGameColumns =
    "id, name, path, launcher_executables, library_path, library_game_unique_id, storefront_id, capture_enabled, "
    "is_installed";

base::Result<rd::ReelmarkGame> GameFromRow(SQLite::Statement& row) {
  rd::ReelmarkGame g;
  std::string launchers;
  REELMARK_READ(ReadInt(row, 0, g.Id));
  REELMARK_READ(ReadText(row, 1, g.Name));
  REELMARK_READ(ReadText(row, 2, g.Path));
  REELMARK_READ(ReadText(row, 3, launchers));
  REELMARK_READ(ReadText(row, 4, g.LibraryPath));
  REELMARK_READ(ReadText(row, 5, g.LibraryGameUniqueId));
  REELMARK_READ(ReadInt(row, 6, g.ScannerId));
  REELMARK_READ(ReadFlag(row, 7, g.CaptureEnabled));
  REELMARK_READ(ReadFlag(row, 8, g.IsInstalled));
  REELMARK_READ(DecodeJson(launchers, g.LauncherExecutables));
  return g;
}

base::Result<rd::ReelmarkSharedClip> SharedClipFromRow(SQLite::Statement& row) {
  rd::ReelmarkSharedClip s;
  REELMARK_READ(ReadText(row, 0, s.UploadService));
  REELMARK_READ(ReadText(row, 1, s.URL));
  REELMARK_READ(ReadFlag(row, 2, s.URLCopied));
  REELMARK_READ(ReadText(row, 3, s.Timestamp));
  return s;
}

std::string ClipQuery(std::string_view where) {
  return base::Sprintf("select %s from reelmark_clips%s", kClipColumns, where);
}
std::string GameQuery(std::string_view where) {
  return base::Sprintf("select %s from reelmark_games%s", kGameColumns, where);
}

std::string FileForm(std::string_view path) { return application_scanning::SanitizeApplicationPath(path, false); }
std::string FolderForm(std::string_view path) { return application_scanning::SanitizeApplicationPath(path, true); }

}  // namespace

base::Status Init(const reelmark_dbconfig::IDBConfig& config) {
  std::lock_guard lock(gReelmarkDbMu);
  if (gReelmarkDbResult) return *gReelmarkDbResult;
  gReelmarkDbResult = fn::Init(config);
  return *gReelmarkDbResult;
}

void ResetForTesting() {
  std::lock_guard lock(gReelmarkDbMu);
  gReelmarkDbResult.reset();
  fn::ResetForTesting();
}

// ---- Clips -----------------------------------------------------------------------------------

base::Status reelmarkDB::CreateReelmarkClip(const rd::ReelmarkClip& c) {
  auto keyframes = base::JsonMarshal(c.Keyframes);
  if (!keyframes) return base::Fail(keyframes.error());
  auto events = base::JsonMarshal(c.VyrelEvents);
  if (!events) return base::Fail(events.error());
  auto tracks = base::JsonMarshal(c.AudioTracksProps);
  if (!tracks) return base::Fail(tracks.error());
  auto row = fn::Insert(
      "insert into reelmark_clips (id, name, description, path, clip_start_point, clip_end_point, trigger_type, "
      "trigger_name, is_manually_trimmed, framerate, audio_bitrate, audio_samplerate, video_bitrate, "
      "resolution_height, resolution_width, recording_timestamp, last_edit_timestamp, library_game_unique_id, "
      "last_game_name, keyframes, full_length, filesize, trimmed_filesize, thumbnail_path, vyrel_events, "
      "is_processing, file_resolution_height, file_resolution_width, effects_schema_version, audio_tracks_props, "
      "audio_drop, video_drop, session_id, last_user_edit_timestamp, rsdk_version, capture_mode, "
      "video_audio_last_ts_diff, duplicated_frames_count) values "
      "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      fn::Params(c.Id, c.Name, c.Description, c.Path, c.ClipStartPoint, c.ClipEndPoint, c.TriggerType, c.TriggerName,
                 fn::ConvertBoolToInt(c.IsManuallyTrimmed), c.Framerate, c.AudioBitrate, c.AudioSampleRate,
                 c.VideoBitrate, c.ResolutionHeight, c.ResolutionWidth, c.RecordingTimestamp, c.LastEditTimestamp,
                 c.LibraryGameUniqueId, c.LastGameName, *keyframes, c.FullLength, c.Filesize, c.TrimmedFilesize,
                 c.ThumbnailPath, *events, fn::ConvertBoolToInt(c.IsProcessing), c.FileResolutionHeight,
                 c.FileResolutionWidth, c.EffectsSchemaVersion, *tracks, c.AudioDrop, c.VideoDrop, c.SessionId,
                 c.LastUserEditTimestamp, c.RSDKVersion, c.CaptureMode, c.VideoAudioDiff, c.DuplicatedFramesCount));
  if (!row) return base::Fail(row.error());
  return {};
}

base::Status reelmarkDB::UpdateReelmarkClip(const rd::ReelmarkClip& c) {
  auto keyframes = base::JsonMarshal(c.Keyframes);
  if (!keyframes) return base::Fail(keyframes.error());
  auto events = base::JsonMarshal(c.VyrelEvents);
  if (!events) return base::Fail(events.error());
  auto tags = base::JsonMarshal(c.Tags);
  if (!tags) return base::Fail(tags.error());
  auto effects = base::JsonMarshal(c.Effects);
  if (!effects) return base::Fail(effects.error());
  auto tracks = base::JsonMarshal(c.AudioTracksProps);
  if (!tracks) return base::Fail(tracks.error());
  std::string crop;
  if (c.CropTopLeft) {
    auto corner = base::JsonMarshal(*c.CropTopLeft);
    if (!corner) return base::Fail(corner.error());
    crop = *corner;
  }
  return fn::UpdateQuery(
      "update reelmark_clips set name = ?, description = ?, clip_start_point = ?, clip_end_point = ?, "
      "is_manually_trimmed = ?, last_edit_timestamp = ?, last_game_name = ?, keyframes = ?, full_length = ?, "
      "filesize = ?, thumbnail_path = ?, vyrel_events = ?, is_processing = ?, tags = ?, effects = ?, "
      "last_view_timestamp = ?, file_resolution_height = ?, file_resolution_width = ?, effects_schema_version = ?, "
      "audio_tracks_props = ?, last_user_edit_timestamp = ?, crop_format = ?, crop_top_left = ? where id = ?",
      fn::Params(c.Name, c.Description, c.ClipStartPoint, c.ClipEndPoint, fn::ConvertBoolToInt(c.IsManuallyTrimmed),
                 c.LastEditTimestamp, c.LastGameName, *keyframes, c.FullLength, c.Filesize, c.ThumbnailPath, *events,
                 fn::ConvertBoolToInt(c.IsProcessing), *tags, *effects, c.LastViewTimestamp, c.FileResolutionHeight,
                 c.FileResolutionWidth, c.EffectsSchemaVersion, *tracks, c.LastUserEditTimestamp, c.CropFormat, crop,
                 c.Id));
}

base::Status reelmarkDB::UpdateReelmarkClipTrimmedClipInfo(const std::string& id, const std::string& trimmedClipPath,
                                                          int64_t trimmedFilesize) {
  return fn::UpdateQuery("update reelmark_clips set trimmed_clip_path = ?, trimmed_filesize = ? where id = ?",
                         fn::Params(trimmedClipPath, trimmedFilesize, id));
}

base::Status reelmarkDB::MarkClipForDeletion(const std::string& id) {
  return fn::UpdateQuery("update reelmark_clips set is_deleted = 1 where id = ?", fn::Params(id));
}

base::Status reelmarkDB::DeleteReelmarkClipById(const std::string& id) {
  if (auto st = fn::DeleteQuery("delete from reelmark_clips where id = ?", fn::Params(id)); !st) return st;
  return DeleteReelmarkSharedClipsByClipId(id);
}

base::Status reelmarkDB::CleanupOrphanedClips() {
  return fn::DeleteQuery("delete from reelmark_clips where is_processing != 0", {});
}

namespace {

// Steps 2 and 3 of the clip readers, after the games map was read.
base::Result<std::vector<rd::ReelmarkClip>> ClipsWithGames(reelmarkDB& db, const std::string& query,
                                                           const dbconfig::Args& args,
                                                           const std::map<std::string, rd::ReelmarkGame>& games) {
  // A row that does not decode (a JSON column damaged, say) is left out with one line, so the
  // rest of the library is still listed.
  auto rows = fn::QueryRows<std::optional<rd::ReelmarkClip>>(
      query, args, [](SQLite::Statement& row) -> base::Result<std::optional<rd::ReelmarkClip>> {
        auto clip = ClipFromRow(row);
        if (clip) return std::optional<rd::ReelmarkClip>(std::move(*clip));
        std::string id;
        (void)ReadText(row, 0, id);
        base::LogError("Skipping the clip row %q, which does not decode: %v", base::strings::Excerpt(id), clip.error());
        return std::optional<rd::ReelmarkClip>();
      });
  if (!rows) return base::Fail(rows.error());
  std::vector<rd::ReelmarkClip> out;
  out.reserve(rows->size());
  for (std::optional<rd::ReelmarkClip>& row : *rows) {
    if (!row) continue;
    rd::ReelmarkClip& clip = *row;
    clip.SharedClips.emplace();
    if (auto it = games.find(clip.LibraryGameUniqueId); it != games.end()) clip.Game = it->second;
    auto shared = db.GetReelmarkSharedClipsByClipId(clip.Id);
    // The clips completed so far go back with the error.
    if (!shared) return base::Fail(shared.error());
    for (rd::ReelmarkSharedClip& s : *shared) (*clip.SharedClips)[s.UploadService] = std::move(s);
    out.push_back(std::move(clip));
  }
  return out;
}

}  // namespace

base::Result<std::vector<rd::ReelmarkClip>> reelmarkDB::GetReelmarkClips() {
  auto games = GetReelmarkGamesMappedByLibraryUniqueId();
  if (!games) {
    return base::Fail(
        base::Sprintf("Error getting reelmark games during reelmark clip retrieval: %s", games.error().Text()));
  }
  return ClipsWithGames(*this, ClipQuery(""), {}, *games);
}

base::Result<std::vector<std::string>> reelmarkDB::GetReelmarkClipPaths() {
  return fn::QueryRows<std::string>("select path from reelmark_clips", {}, fn::TransformToString);
}

base::Result<std::vector<rd::ReelmarkClip>> reelmarkDB::GetReelmarkClipsBySessionId(const std::string& sessionId) {
  auto games = GetReelmarkGamesMappedByLibraryUniqueId();
  if (!games) {
    return base::Fail(base::Sprintf("Error getting reelmark games during reelmark clip retrieval by session ID: %s",
                                    games.error().Text()));
  }
  return ClipsWithGames(*this, ClipQuery(" where session_id = ?"), fn::Params(sessionId), *games);
}

base::Result<rd::ReelmarkClip> reelmarkDB::GetReelmarkClipById(const std::string& id) {
  auto clip = fn::QueryRowTransform<rd::ReelmarkClip>(ClipQuery(" where id = ?"), fn::Params(id), ClipFromRow);
  if (!clip) return base::Fail(clip.error());
  clip->SharedClips.emplace();
  if (!clip->LibraryGameUniqueId.empty()) {
    // A game that cannot be read leaves Game a zero record.
    if (auto game = GetReelmarkGameByLibraryGameUniqueId(clip->LibraryGameUniqueId)) clip->Game = *game;
  }
  auto shared = GetReelmarkSharedClipsByClipId(clip->Id);
  if (!shared) return base::Fail(shared.error());
  for (rd::ReelmarkSharedClip& s : *shared) (*clip->SharedClips)[s.UploadService] = std::move(s);
  return clip;
}

// ---- Games ------------------------------------------------------------------------------------

base::Result<std::vector<rd::ReelmarkGame>> reelmarkDB::GetReelmarkGames() {
  auto games = fn::QueryRows<rd::ReelmarkGame>(GameQuery(""), {}, GameFromRow);
  if (!games) return base::Fail(games.error());
  std::sort(games->begin(), games->end(),
            [](const rd::ReelmarkGame& a, const rd::ReelmarkGame& b) { return a.Name < b.Name; });
  return games;
}

base::Result<std::map<std::string, rd::ReelmarkGame>> reelmarkDB::GetReelmarkGamesMappedByLibraryUniqueId() {
  auto games = GetReelmarkGames();
  if (!games) return base::Fail(games.error());
  std::map<std::string, rd::ReelmarkGame> out;
  for (rd::ReelmarkGame& g : *games) out[g.LibraryGameUniqueId] = std::move(g);
  return out;
}

base::Result<std::map<std::string, rd::ReelmarkGame>> reelmarkDB::ReelmarkGamesMappedByUniqueID() {
  return GetReelmarkGamesMappedByLibraryUniqueId();
}

base::Result<rd::ReelmarkGame> reelmarkDB::GetReelmarkGameById(int64_t id) {
  return fn::QueryRowTransform<rd::ReelmarkGame>(GameQuery(" where id = ?"), fn::Params(id), GameFromRow);
}

base::Result<rd::ReelmarkGame> reelmarkDB::GetReelmarkGameByLibraryGameUniqueId(const std::string& uniqueId) {
  return fn::QueryRowTransform<rd::ReelmarkGame>(GameQuery(" where library_game_unique_id = ?"), fn::Params(uniqueId),
                                                 GameFromRow);
}

base::Result<GameForPath> reelmarkDB::GetReelmarkGameForPath(const std::string& path) {
  const std::string normalised = FileForm(path);
  // The normalised path is bound in both places; a stored library folder is a LIKE pattern, so
  // "_" in it matches any one character.
  auto games = fn::QueryRows<rd::ReelmarkGame>(
      GameQuery(" where (path = ? and path != '') or (library_path != '' and ? like library_path || '%')"),
      fn::Params(normalised, normalised), GameFromRow);
  if (!games) return base::Fail(games.error());
  if (games->empty()) return GameForPath{};
  return GameForPath{std::move(games->front()), true};
}

base::Status reelmarkDB::AddReelmarkGame(const rd::CondensedReelmarkGame& game) {
  auto launchers = base::JsonMarshal(game.LauncherExecutables);
  if (!launchers) return base::Fail(launchers.error());
  auto row = fn::Insert(
      "insert into reelmark_games (name, path, launcher_executables, library_path, library_game_unique_id, "
      "storefront_id, capture_enabled, is_installed) values (?,?,?,?,?,?,?,?)",
      fn::Params(game.Name, FileForm(game.ExecutablePath), *launchers, FolderForm(game.Directory),
                 game.UniqueIdentifier, game.ScannerId, 1, 1));
  if (!row) {
    base::LogError("%v\r\n", row.error());
    return base::Fail(row.error());
  }
  return {};
}

base::Status reelmarkDB::AddReelmarkGames(const std::vector<rd::CondensedReelmarkGame>& games) {
  for (const rd::CondensedReelmarkGame& g : games) {
    if (auto st = AddReelmarkGame(g); !st) return st;
  }
  return {};
}

base::Status reelmarkDB::UpdateReelmarkGame(const rd::ReelmarkGame& game) {
  auto launchers = base::JsonMarshal(game.LauncherExecutables);
  if (!launchers) return base::Fail(launchers.error());
  return fn::UpdateQuery(
      "update reelmark_games set path = ?, launcher_executables = ?, library_path = ?, is_installed = ?, name = ? "
      "where id = ?",
      fn::Params(FileForm(game.Path), *launchers, FolderForm(game.LibraryPath), fn::ConvertBoolToInt(game.IsInstalled),
                 game.Name, game.Id));
}

base::Status reelmarkDB::UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game) {
  return fn::UpdateQuery("update reelmark_games set capture_enabled = ? where id = ?",
                         fn::Params(fn::ConvertBoolToInt(game.CaptureEnabled), game.Id));
}

// ---- Uploads ----------------------------------------------------------------------------------

base::Status reelmarkDB::SaveReelmarkSharedClip(const std::string& clipId, const rd::ReelmarkSharedClip& s) {
  auto row = fn::Insert(
      "insert or replace into reelmark_shared_clips (clip_id, upload_service, url, url_copied, timestamp) "
      "values (?,?,?,?,?)",
      fn::Params(clipId, s.UploadService, s.URL, fn::ConvertBoolToInt(s.URLCopied), s.Timestamp));
  if (!row) return base::Fail(row.error());
  return {};
}

base::Result<std::vector<rd::ReelmarkSharedClip>> reelmarkDB::GetReelmarkSharedClipsByClipId(const std::string& clipId) {
  return fn::QueryRows<rd::ReelmarkSharedClip>(
      "select upload_service, url, url_copied, timestamp from reelmark_shared_clips where clip_id = ?",
      fn::Params(clipId), SharedClipFromRow);
}

base::Status reelmarkDB::DeleteReelmarkSharedClipsByClipId(const std::string& clipId) {
  return fn::DeleteQuery("delete from reelmark_shared_clips where clip_id = ?", fn::Params(clipId));
}

base::Status reelmarkDB::DeleteReelmarkSharedClipsByClipIdAndUploadService(const std::string& clipId,
                                                                            const std::string& uploadService) {
  return fn::DeleteQuery("delete from reelmark_shared_clips where clip_id = ? and upload_service = ?",
                         fn::Params(clipId, uploadService));
}

base::Status reelmarkDB::ClearLocalUploadServiceData(const std::string& uploadService) {
  return fn::DeleteQuery("delete from reelmark_shared_clips where upload_service = ?", fn::Params(uploadService));
}

base::Status reelmarkDB::CopyURL(const std::string& url) {
  return fn::UpdateQuery("update reelmark_shared_clips set url_copied = 1 where url = ?", fn::Params(url));
}

// ---- Game-event names and recording modes -----------------------------------------------------

base::Result<std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>> reelmarkDB::GetReelmarkVyrelGameNames() {
  return fn::QueryRows<rd::ReelmarkLibraryIDToVyrelGameNameMap>(
      "select library_id, vyrel_game_name from reelmark_vyrel_game_names", {},
      [](SQLite::Statement& row) -> base::Result<rd::ReelmarkLibraryIDToVyrelGameNameMap> {
        rd::ReelmarkLibraryIDToVyrelGameNameMap m;
        REELMARK_READ(ReadText(row, 0, m.LibraryID));
        REELMARK_READ(ReadText(row, 1, m.VyrelGameName));
        return m;
      });
}

base::Result<std::string> reelmarkDB::GetVyaiPackageName(const std::string& libraryId) {
  auto names = fn::QueryRows<std::string>(
      "select vyrel_game_name from reelmark_vyrel_game_names where library_id = ?", fn::Params(libraryId),
      [](SQLite::Statement& row) -> base::Result<std::string> {
        std::string name;
        REELMARK_READ(ReadText(row, 0, name));
        return name;
      });
  if (!names) return base::Fail(names.error());
  if (names->empty()) return libraryId;
  return names->front();
}

base::Result<std::vector<rd::ReelmarkDisabledGameRecordingMode>> reelmarkDB::GetReelmarkDisabledGameRecordingModes() {
  return fn::QueryRows<rd::ReelmarkDisabledGameRecordingMode>(
      "select library_id, recording_mode_id from reelmark_disabled_game_recording_mode", {},
      [](SQLite::Statement& row) -> base::Result<rd::ReelmarkDisabledGameRecordingMode> {
        rd::ReelmarkDisabledGameRecordingMode m;
        int64_t mode = 0;
        REELMARK_READ(ReadText(row, 0, m.LibraryId));
        REELMARK_READ(ReadInt(row, 1, mode));
        m.RecordingMode = static_cast<rd::RecordMode>(mode);
        return m;
      });
}

// ---- Content view history ---------------------------------------------------------------------

base::Result<bool> reelmarkDB::HasContentBeenViewed(const std::string& name) {
  auto count = fn::QueryRows<int64_t>("select count(*) from content_view_history where name = ?", fn::Params(name),
                                      fn::TransformToInt);
  if (!count) return base::Fail(count.error());
  return !count->empty() && count->front() > 0;
}

base::Status reelmarkDB::SetContentViewed(const std::string& name) {
  auto row = fn::Insert("insert or replace into content_view_history (name, last_seen_timestamp) values (?,?)",
                        fn::Params(name, base::FormatRFC3339(base::Time::Now())));
  if (!row) {
    base::LogError("%v\r\n", row.error());
    return base::Fail(row.error());
  }
  return {};
}

#undef REELMARK_READ

}  // namespace core::db_reelmark
