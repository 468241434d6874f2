// Keeping the clip library in step with the capture folder: the refresh of the stored records,
// the stored corrections, the folder scan and the adoption of the files it finds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "core/db_reelmark/db_reelmark.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_effects_migrations/reelmark_effects_migrations.h"
#include "core/reelmark_ffmpeg/filters/filters.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"

namespace core::models::reelmark {

namespace {

namespace fs = std::filesystem;

// A file's modification time as Unix nanoseconds (the only form it is compared in).
int64_t modificationNanos(const fs::file_time_type& t) {
  auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
}

std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string captureDirectory() {
  auto settings = reelmark_config::Config();
  return settings ? settings->CaptureDirectory() : std::string();
}

}  // namespace

bool isRenameLinkError(const base::Error& err) {
  const auto* link = err.As<LinkError>();
  return link && link->Op == "rename";
}

// ---- The refresh --------------------------------------------------------------------------------

base::Result<std::vector<rd::ReelmarkClip>> reelmarkService::getAndUpdateClipsHelper(bool scan) {
  return refreshClips(scan, [this] { return db->GetReelmarkClips(); });
}

base::Result<std::vector<rd::ReelmarkClip>> reelmarkService::getAndUpdateClipsHelperForSession(
    bool scan, const std::string& sessionId) {
  return refreshClips(scan, [this, &sessionId] { return db->GetReelmarkClipsBySessionId(sessionId); });
}

base::Result<std::vector<rd::ReelmarkClip>> reelmarkService::refreshClips(
    bool scan, const std::function<base::Result<std::vector<rd::ReelmarkClip>>()>& read) {
  std::vector<rd::ReelmarkClip> usable;
  std::vector<clipCorrection> corrections;
  {
    std::lock_guard lock(getClipsMutex);
    auto clips = read();
    if (!clips) return base::Fail(clips.error());
    usable = updateClips(std::move(*clips), corrections);
  }
  // 6. A correction rewrites the clip's file through ffmpeg: never with the library's lock held,
  // so a slow file cannot hold up the listing.
  for (const auto& fix : corrections) {
    rd::ReelmarkClip& clip = usable[fix.index];
    if (auto saved = saveClipHelperWithParams(clip.Id, fix.lastGameName, fix.effects, fix.effectsSchemaVersion); !saved) {
      base::LogWarn("Could not save new clip info %#v: %s", base::JsonMarshal(clip).value_or(clip.Id),
                    saved.error().Text());
    } else {
      clip = std::move(*saved);
    }
  }
  if (scan) {
    std::weak_ptr<reelmarkService> weak = weak_from_this();
    tasks_.CallWithPanicProtectionInNewTask(
        [weak] {
          if (auto self = weak.lock()) self->scanForNewFiles();
        },
        std::string(reelmark_panic::kScanForNewFilesTask), false);
  }
  return usable;
}

std::vector<rd::ReelmarkClip> reelmarkService::updateClips(std::vector<rd::ReelmarkClip> stored,
                                                           std::vector<clipCorrection>& corrections) {
  std::vector<rd::ReelmarkClip> usable;
  std::weak_ptr<reelmarkService> weak = weak_from_this();
  for (auto clip : stored) {
    std::error_code ec;
    auto status = fs::status(clip.Path, ec);
    const bool missing = (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) ||
                         (!ec && status.type() == fs::file_type::not_found) || clip.Path.empty();
    // 2. Gone or marked: deleted on a task of its own, which does not wait for this refresh.
    if (missing || clip.IsDeleted) {
      tasks_.CallWithPanicProtectionInNewTask(
          [weak, id = clip.Id] {
            auto self = weak.lock();
            if (!self) return;
            if (auto st = self->DeleteClip(id, true, "missing_file", "internal"); !st) {
              base::LogError("Error deleting Reelmark clip in DB for clip id %#v: %s", id, st.error().Text());
            }
          },
          std::string(reelmark_panic::kDeleteDuringFetchTask), false);
      continue;
    }
    // 3.
    fs::file_time_type modified;
    if (!ec) modified = fs::last_write_time(clip.Path, ec);
    if (ec) {
      base::LogWarn("Error reading clip file info: %s",
                    pathsSanitizer->SanitizeAbsoluteClipFilePaths(base::Sprintf("stat %s: %s", clip.Path, ec.message())));
      continue;
    }
    // 4. Still being made, or broken.
    if (!(clip.FullLength > 0)) continue;
    // 5.
    bool changed = false;
    clipCorrection fix;
    if (!clip.Game.Name.empty() && clip.Game.Name != clip.LastGameName &&
        !isCSGO(clip.LibraryGameUniqueId, clip.RecordingTimestamp)) {
      fix.lastGameName = clip.Game.Name;
      changed = true;
    }
    if (auto edited = base::ParseRFC3339(clip.LastEditTimestamp); !edited) {
      base::LogWarn("Error parsing: \"%s\" timestamp: %v", clip.LastEditTimestamp, edited.error());
    } else if (edited->UnixNano() > modificationNanos(modified)) {
      changed = true;
    }
    if (clip.EffectsSchemaVersion < reelmark_effects_migrations::kCurrentEffectsSchemaVersion) {
      auto [migrated, st] = clipEffectsMigrator->UpdateClipSchema(clip);
      if (!st) {
        base::LogError("Failed to migrate clip effects schema: %s", st.error().Text());
      } else if (migrated.version == reelmark_effects_migrations::kCurrentEffectsSchemaVersion) {
        fix.effects = migrated.effects.value_or(std::vector<rd::Effect>{});
        fix.effectsSchemaVersion = migrated.version;
        changed = true;
      } else {
        base::LogError("Could not update clip schema to latest version.  Went from %d to %d, but latest is %d",
                       clip.EffectsSchemaVersion, migrated.version,
                       reelmark_effects_migrations::kCurrentEffectsSchemaVersion);
      }
    }
    // 6. Stored by the caller once the lock is released.
    if (changed) {
      fix.index = usable.size();
      corrections.push_back(std::move(fix));
    }
    usable.push_back(std::move(clip));
  }
  return usable;
}

base::Result<rd::ReelmarkClip> reelmarkService::saveClipHelperWithParams(const std::string& clipId,
                                                                         const std::string& lastGameName,
                                                                         const std::vector<rd::Effect>& effects,
                                                                         int64_t effectsSchemaVersion) {
  auto clip = db->GetReelmarkClipById(clipId);
  if (!clip) return base::Fail(base::Errorf("Could not find clip \"%s\": %w", clipId, clip.error()));
  if (!lastGameName.empty()) clip->LastGameName = lastGameName;
  if (effectsSchemaVersion != -1) clip->EffectsSchemaVersion = effectsSchemaVersion;
  if (!effects.empty()) clip->Effects = effects;
  if (auto st = db->UpdateReelmarkClip(*clip); !st) return base::Fail(st.error());
  if (auto st = saveClipInfoToFile(*clip); !st) {
    if (!isRenameLinkError(st.error())) return base::Fail(st.error());
    base::LogInfo("save clip info failed, continue: %v", st.error());
  }
  return *clip;
}

// ---- The folder scan ----------------------------------------------------------------------------

base::Result<std::vector<fs::directory_entry>> reelmarkService::getFilesWithExtensions(
    const std::vector<std::string>& extensions) {
  const std::string folder = captureDirectory();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<fs::directory_entry> entries;
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
  }
  if (ec) {
    auto err = base::Errorf("open %s: %s", folder, ec.message());
    if (ec != std::errc::no_such_file_or_directory) base::LogError("Error scanning clip folder: %v", err);
    return base::Fail(err);
  }
  // The listing comes in file-name order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  std::vector<fs::directory_entry> kept;
  for (auto& entry : entries) {
    const std::string ext = extensionOf(entry.path().filename().string());
    if (ext.empty()) continue;
    // Regular files only, by the entry itself (lstat): a FIFO, a device or a link named like a
    // clip is nobody's clip, and reading a FIFO would wait for a writer.
    std::error_code typeError;
    if (entry.symlink_status(typeError).type() != fs::file_type::regular || typeError) continue;
    for (const auto& wanted : extensions) {
      if (base::strings::EqualFold(ext, wanted)) {
        kept.push_back(entry);
        break;
      }
    }
  }
  return kept;
}

static bool isRegularFileNow(const std::string& path) {
  // The listing's lstat is checked again on what an open finds, as the name may have been
  // replaced since: O_NONBLOCK keeps the open of a FIFO from waiting for a writer, O_NOFOLLOW
  // refuses a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

std::vector<rd::Effect> removeInvalidEffects(const std::vector<rd::Effect>& effects) {
  auto settings = reelmark_config::Config();
  const std::vector<std::string> effectFolders =
      settings ? std::vector<std::string>{settings->ReelmarkStaticAssetsPath(), settings->ReelmarkDataPath()}
               : std::vector<std::string>{};
  std::vector<rd::Effect> kept;
  for (const auto& effect : effects) {
    if (effect.Type == "overlay") {
      reelmark_ffmpeg::filters::OverlayFilter overlay;
      if (auto st = base::JsonFromValue(effect.Data, overlay); !st) {
        base::LogError("Error mapping effect data to overlay filter struct, skipping effect: %v", st.error());
        continue;
      }
      bool owned = false;
      for (const auto& folder : effectFolders) owned = owned || fileWithin(folder, overlay.Image).has_value();
      if (!owned) {
        base::LogError("Overlay image %s is not one of the clip service's effects, skipping effect",
                       base::strings::Excerpt(overlay.Image));
        continue;
      }
      std::error_code ec;
      if (!fs::exists(overlay.Image, ec) || ec) {
        auto err = base::Errorf("stat %s: %s", overlay.Image,
                                ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
        base::LogError("%v: Overlay image does not exist, skipping effect", err);
        continue;
      }
    }
    kept.push_back(effect);
  }
  return kept;
}

void reelmarkService::scanForNewFiles() {
  scanWanted.store(true);
  while (scanWanted.load()) {
    std::unique_lock scanning(scanMutex, std::try_to_lock);
    // The scan running now looks again once it is through.
    if (!scanning.owns_lock()) return;
    while (scanWanted.exchange(false)) scanOnce();
  }
}

void reelmarkService::scanOnce() {
  // 1-2. getClipsMutex only while the stored rows are read: the probes and adoptions below start
  // children, and the listing must not wait for them.
  std::set<std::string> storedPaths;
  {
    std::lock_guard lock(getClipsMutex);
    // Also the rows the listing leaves out for not decoding: their files are not clips anew.
    auto stored = db->GetReelmarkClipPaths();
    if (!stored) return;
    storedPaths.insert(stored->begin(), stored->end());
  }
  auto files = getFilesWithExtensions({".mp4"});
  if (!files) return;
  // 3.
  std::map<std::string, int64_t> stillNonClips;
  const std::string folder = captureDirectory();
  const auto total = static_cast<int64_t>(files->size());
  // 4.
  for (int64_t n = 1; n <= total; ++n) {
    const auto& entry = (*files)[static_cast<size_t>(n - 1)];
    const std::string path = (fs::path(folder) / entry.path().filename()).string();
    std::error_code ec;
    auto modified = fs::last_write_time(path, ec);
    // A file that went between the listing and now is passed over.
    if (ec) continue;
    if (storedPaths.contains(path)) continue;
    const int64_t mtime = modificationNanos(modified);
    if (auto known = nonClipFiles.find(path); known != nonClipFiles.end() && known->second == mtime) {
      stillNonClips.emplace(path, mtime);
      continue;
    }
    if (!isRegularFileNow(path)) continue;
    fileMetadata metadata;
    auto [found, readStatus] = reelmark_ffmpeg::ReadMetadataFromFile(path, metadata);
    if (!readStatus) base::LogDebug("error parsing file \"%s\": %v", path, readStatus.error());
    if (!found) {
      stillNonClips.emplace(path, mtime);
      continue;
    }
    auto [clip, shared] = fileMetadataToClip(metadata);
    clip.Path = path;
    clip.Effects = removeInvalidEffects(clip.Effects.value_or(std::vector<rd::Effect>{}));
    base::Error uuidError("");
    clip.Id = base::NewUUIDString(&uuidError);
    if (!uuidError.Text().empty()) {
      base::LogError("could not create UUID: %v", uuidError);
      return;
    }
    base::LogInfo("Adding clip from file: %s\n", path);
    {
      std::lock_guard pending(pendingClipsMutex);
      pendingClips[clip.Id] = clip;
      pendingSharedClips[clip.Id] = shared;
    }
    (void)options_.pushes->ReelmarkNewClipsScanned(total, n);
    reelmarkClipSaveCallbackFromExistingFile(clip.Id);
  }
  // 5-6.
  nonClipFiles = std::move(stillNonClips);
  (void)options_.pushes->ReelmarkClipScanFinished();
}

// ---- Adopting a file ----------------------------------------------------------------------------

std::pair<rd::ReelmarkClip, std::vector<rd::ReelmarkSharedClip>> reelmarkService::fileMetadataToClip(
    const fileMetadata& m) {
  rd::ReelmarkClip c;
  c.Name = m.Name;
  c.Description = m.Description;
  c.ClipStartPoint = m.ClipStartPoint;
  c.ClipEndPoint = m.ClipEndPoint;
  c.TriggerType = m.TriggerType;
  c.TriggerName = m.TriggerName;
  c.IsManuallyTrimmed = m.IsManuallyTrimmed;
  c.Framerate = m.Framerate;
  c.AudioBitrate = m.AudioBitrate;
  c.AudioSampleRate = m.AudioSampleRate;
  c.VideoBitrate = m.VideoBitrate;
  c.ResolutionHeight = m.ResolutionHeight;
  c.ResolutionWidth = m.ResolutionWidth;
  c.RecordingTimestamp = m.RecordingTimestamp;
  c.LastEditTimestamp = m.LastEditTimestamp;
  c.LibraryGameUniqueId = m.LibraryGameUniqueId;
  c.FullLength = m.FullLength;
  c.VyrelEvents = m.VyrelEvents.value_or(std::vector<rd::ReelmarkVyrelEvent>{});
  c.Tags = m.Tags.value_or(std::vector<rd::ReelmarkClipTag>{});
  c.Effects = m.Effects.value_or(std::vector<rd::Effect>{});
  c.LastViewTimestamp = m.LastViewTimestamp;
  c.LastUserEditTimestamp = m.LastUserEditTimestamp;
  c.EffectsSchemaVersion = m.EffectsSchemaVersion;
  c.FileResolutionHeight = m.FileResolutionHeight;
  c.FileResolutionWidth = m.FileResolutionWidth;
  // No path of the file's record is taken: its picture is made anew in the thumbnails folder.
  c.AudioTracksProps = m.AudioTracksProps;
  c.AudioDrop = m.AudioDrop;
  c.VideoDrop = m.VideoDrop;
  c.VideoAudioDiff = m.VideoAudioDiff;
  c.DuplicatedFramesCount = m.DuplicatedFramesCount;
  c.RSDKVersion = m.RSDKVersion;
  c.CropFormat = m.CropFormat;
  c.CropTopLeft = m.CropTopLeft;
  auto game = db ? db->GetReelmarkGameByLibraryGameUniqueId(m.LibraryGameUniqueId)
                 : base::Result<rd::ReelmarkGame>(base::Fail(base::Errorf("no clip database")));
  if (!game || isCSGO(m.LibraryGameUniqueId, m.RecordingTimestamp)) {
    c.LastGameName = m.LastGameName;
  } else {
    c.Game = *game;
    c.LastGameName = game->Name;
  }
  if (m.TriggerType.empty()) c.TriggerType = m.IsAutoclipped ? "auto" : "shortcut";
  if (m.TriggerName.empty() && !m.AutoclipTrigger.empty()) c.TriggerName = m.AutoclipTrigger;
  return {std::move(c), m.SharedClips.value_or(std::vector<rd::ReelmarkSharedClip>{})};
}

std::pair<bool, base::Status> reelmarkService::attachFileInfoToExistingClip(rd::ReelmarkClip& clip) {
  bool changed = false;
  if (clip.FileResolutionHeight == 0 && clip.FileResolutionWidth == 0) {
    attachClipResolution(clip);
    changed = true;
  }
  std::error_code ec;
  if (clip.ThumbnailPath.empty() || !fs::exists(clip.ThumbnailPath, ec)) {
    (void)attachThumbnailPath(clip);
    changed = true;
  }
  if (clip.FullLength == 0) changed = true;
  clip.Keyframes = std::vector<double>{0, clip.FullLength};
  if (auto st = attachFilesize(clip); !st) return {changed, st};
  if (!clip.AudioTracksProps) {
    attachClipAudioTrack(clip);
    changed = true;
  }
  return {changed, {}};
}

void reelmarkService::reelmarkClipSaveCallbackFromExistingFile(const std::string& clipId) {
  base::LogInfo("CLIP: %v", clipId);
  std::unique_lock pending(pendingClipsMutex);
  auto found = pendingClips.find(clipId);
  if (found == pendingClips.end()) {
    pendingSharedClips.erase(clipId);
    return;
  }
  rd::ReelmarkClip& clip = found->second;
  auto finishWith = [&](const std::string& outcome) {
    pendingSharedClips.erase(clipId);
    // The file stays: it was there before the clip service knew it.
    if (!outcome.empty()) deleteAfterCreationFailure(clipId, false);
    pendingClips.erase(clipId);
  };
  // 2.
  if (!initializeClipProcessing(clip)) {
    pendingSharedClips.erase(clipId);
    pendingClips.erase(clipId);
    return;
  }
  // 4.
  auto [changed, attached] = attachFileInfoToExistingClip(clip);
  if (!attached) return finishWith(attached.error().Text());
  // 5.
  std::string outcome;
  if (changed) {
    if (auto st = saveClipInfoToFile(clip); !st) {
      base::LogError("Error writing metadata to clip: %v", st.error());
      outcome = st.error().Text();
    }
  }
  // 6. Only the last shared clip's result counts.
  if (auto it = pendingSharedClips.find(clipId); it != pendingSharedClips.end()) {
    for (auto shared : it->second) {
      shared.URLCopied = true;
      if (auto st = db->SaveReelmarkSharedClip(clipId, shared); !st) {
        base::LogError("Error adding shared clip entry for %#v: %s", base::JsonMarshal(clip).value_or(clipId),
                       st.error().Text());
        outcome = st.error().Text();
      } else {
        outcome.clear();
      }
    }
  }
  // 7.
  (void)completeClipProcessing(clip, clipId);
  finishWith(outcome);
}

}  // namespace core::models::reelmark
