#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"

#include "core/models/reelmark/reelmark_utils/reelmark_utils.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/screenres/screenres.h"

namespace core::models::reelmark::reelmark_analytics {

namespace {

// game_name, game_id, game_unique_id, storefront_id, scanner_id, storefront_key, scanner_key.
void AddGameFields(Properties& p, const std::string& name, const std::string& uniqueId, rd::ScannerType scanner) {
  p["game_name"] = name;
  p["game_id"] = getGameID(scanner, uniqueId);
  p["game_unique_id"] = uniqueId;
  p["storefront_id"] = scanner;
  p["scanner_id"] = scanner;
  p["storefront_key"] = rd::ScannerName(scanner);
  p["scanner_key"] = rd::ScannerName(scanner);
}

bool Starred(const rd::ReelmarkClip& clip) {
  if (!clip.Tags) return false;
  for (const auto& tag : *clip.Tags)
    if (tag.Type == 2) return true;
  return false;
}

}  // namespace

base::Status Track(const std::string& event, const std::string& userId, Properties properties) {
  auto hub = tova_api::Instance();
  if (!hub) return base::Fail("reelmark analytics not initialized");
  properties["app"] = "reelmark";
  auto answer = hub->PostJson("analytics/track", rd::AnalyticsEvent{event, userId, std::move(properties)});
  if (answer.Err) return base::Fail(*answer.Err);
  return {};
}

std::string getGameID(rd::ScannerType scanner, const std::string& uniqueId) {
  std::string prefix = std::to_string(scanner) + "_";
  std::string rest = base::strings::HasPrefix(uniqueId, prefix) ? uniqueId.substr(prefix.size()) : uniqueId;
  return rd::ScannerName(scanner) + ":" + rest;
}

Properties addOsInfoProperties(const base::Status& queryError, Properties p, const OSInfoStruct& info) {
  if (!queryError) return p;
  p["os_arch"] = info.OS_ARCH;
  p["os_version"] = info.OS_VERSION;
  p["mobo_model"] = info.MOBO_MODEL;
  p["mobo_vendor"] = info.MOBO_VENDOR;
  p["bios_version"] = info.BIOS_VERSION;
  p["total_ram"] = info.TOTAL_RAM;
  p["cpu_name"] = info.CPU_NAME;
  p["cpu_vendor"] = info.CPU_VENDOR;
  p["gpu_name"] = info.GPU_NAME;
  p["gpu_vendor"] = info.GPU_VENDOR;
  p["gpu_driver_version"] = info.GPU_DRIVER_VERSION;
  p["gpu_ram"] = info.GPU_RAM;
  return p;
}

std::string LastPathElement(const std::string& path) {
  auto end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return path.empty() ? "" : "/";
  auto start = path.find_last_of("/\\", end);
  return path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TrackEvent ClipCaptured(const rd::ReelmarkClip& clip, const base::Status& osError, const OSInfoStruct& os,
                        const std::string& tovaVersion) {
  Properties p;
  p["clip_id"] = clip.Id;
  p["clip_name"] = clip.Name;
  p["clip_trigger"] = clip.TriggerType;
  p["autoclip_trigger"] = clip.TriggerName;
  p["autoclip_game"] = clip.VyrelGame;
  p["game_name"] = clip.Game.Name;
  p["game_exe"] = LastPathElement(clip.Game.Path);
  p["game_id"] = getGameID(clip.Game.ScannerId, clip.Game.LibraryGameUniqueId);
  p["game_unique_id"] = clip.Game.LibraryGameUniqueId;
  p["clip_framerate"] = clip.Framerate;
  p["clip_audio_bitrate"] = clip.AudioBitrate;
  p["clip_audio_samplerate"] = clip.AudioSampleRate;
  p["clip_video_bitrate"] = clip.VideoBitrate;
  p["clip_width"] = clip.ResolutionWidth;
  p["clip_height"] = clip.ResolutionHeight;
  p["clip_file_width"] = clip.FileResolutionWidth;
  p["clip_file_height"] = clip.FileResolutionHeight;
  p["clip_filesize"] = clip.Filesize;
  p["clip_length"] = clip.FullLength;
  p["audio_drop"] = clip.AudioDrop;
  p["video_drop"] = clip.VideoDrop;
  p["hdr_enabled"] = clip.HdrEnabled;
  p["game_session_id"] = clip.SessionId;
  p["capture_mode"] = clip.CaptureMode;
  p["video_audio_diff"] = clip.VideoAudioDiff;
  p["duplicated_frames_count"] = clip.DuplicatedFramesCount;
  p = addOsInfoProperties(osError, std::move(p), os);
  if (!tovaVersion.empty()) p["tova_version"] = tovaVersion;
  base::LogDebug("Analytics Clip Captured : %v", base::NlohmannDump(nlohmann::json(p)));
  return {"Clip Captured", "", std::move(p)};
}

TrackEvent OverlayViewed(const std::string& overlayName, const rd::ReelmarkGame& game) {
  Properties p;
  p["triggered_name"] = overlayName;
  p["game_name"] = game.Name;
  p["game_id"] = getGameID(game.ScannerId, game.LibraryGameUniqueId);
  p["game_unique_id"] = game.LibraryGameUniqueId;
  p["game_path"] = game.Path;
  return {"Overlay Viewed", "", std::move(p)};
}

TrackEvent ClipEdited(const rd::ReelmarkClip& before, const rd::ReelmarkClip& after, const std::string& effectId) {
  Properties p;
  if (effectId.empty()) {
    p["clip_id"] = after.Id;
  } else {
    p = reelmark_utils::EffectEdited(after.Id, effectId, before.Effects.value_or(std::vector<rd::Effect>{}),
                                     after.Effects.value_or(std::vector<rd::Effect>{}));
  }
  if (before.Name != after.Name) {
    p["clip_name_old"] = before.Name;
    p["clip_name_new"] = after.Name;
  }
  if (before.Description != after.Description) {
    p["clip_description_old"] = before.Description;
    p["clip_description_new"] = after.Description;
  }
  if (Starred(before) != Starred(after)) {
    p["clip_starred_old"] = Starred(before);
    p["clip_starred_new"] = Starred(after);
  }
  if (before.ClipStartPoint != after.ClipStartPoint || before.ClipEndPoint != after.ClipEndPoint) {
    p["clip_start_old"] = before.ClipStartPoint;
    p["clip_start_new"] = after.ClipStartPoint;
    p["clip_end_old"] = before.ClipEndPoint;
    p["clip_end_new"] = after.ClipEndPoint;
    p["clip_length_old"] = before.ClipEndPoint - before.ClipStartPoint;
    p["clip_length_new"] = after.ClipEndPoint - after.ClipStartPoint;
  }
  return {"Clip Edited", "", std::move(p)};
}

TrackEvent ClipDeleted(const rd::ReelmarkClip& clip, const std::string& reason, const std::string& source) {
  Properties p;
  p["clip_id"] = clip.Id;
  p["clip_name"] = clip.Name;
  p["clip_trigger"] = clip.TriggerType;
  p["autoclip_trigger"] = clip.TriggerName;
  p["game_name"] = clip.Game.Name;
  p["game_id"] = getGameID(clip.Game.ScannerId, clip.Game.LibraryGameUniqueId);
  p["game_unique_id"] = clip.Game.LibraryGameUniqueId;
  p["reason"] = reason;
  p["source"] = source;
  return {"Clip Deleted", "", std::move(p)};
}

TrackEvent GameAdded(const rd::CondensedLibraryGame& entry) {
  Properties p;
  AddGameFields(p, entry.Name, entry.UniqueIdentifier, entry.ScannerId);
  return {"Game Added", "", std::move(p)};
}

TrackEvent GameRemoved(const rd::ReelmarkGame& game) {
  Properties p;
  AddGameFields(p, game.Name, game.LibraryGameUniqueId, game.ScannerId);
  return {"Game Removed", "", std::move(p)};
}

TrackEvent GameStarted(const rd::GameSession& session, const std::string& recorderVersion, const base::Status& osError,
                       const OSInfoStruct& os, const ::platform::screen::Display& display) {
  Properties p;
  AddGameFields(p, session.Game.Name, session.Game.LibraryGameUniqueId, session.Game.ScannerId);
  p["game_capture_enabled"] = session.Game.CaptureEnabled;
  p["rsdk_version"] = recorderVersion;
  auto resolution = ::screenres::getResolution(display);
  p["resolution_width"] = resolution ? resolution->width : 0u;
  p["resolution_height"] = resolution ? resolution->height : 0u;
  p["game_session_id"] = session.Id;
  p = addOsInfoProperties(osError, std::move(p), os);
  return {"Game Started", "", std::move(p)};
}

TrackEvent GameStopped(const rd::GameSession& session, const std::string& recorderVersion) {
  Properties p;
  AddGameFields(p, session.Game.Name, session.Game.LibraryGameUniqueId, session.Game.ScannerId);
  p["game_capture_enabled"] = session.Game.CaptureEnabled;
  p["rsdk_version"] = recorderVersion;
  p["game_session_id"] = session.Id;
  p["game_session_clip_count"] = session.ClipCapturedCount;
  p["game_session_laugh_count"] = session.LaughCount;
  p["game_session_laugh_eval_duration"] = session.LaughMinDuration;
  p["game_session_talk_count"] = session.TalkCount;
  p["game_session_duration"] = session.EndTimestamp - session.StartTimestamp;
  return {"Game Stopped", "", std::move(p)};
}

}  // namespace core::models::reelmark::reelmark_analytics
