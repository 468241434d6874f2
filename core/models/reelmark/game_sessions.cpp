// Game sessions, the per-game options the hub keeps, the microphone toggle, the audio devices,
// the daily shared-link check and the screen-resolution analytics of the clip service record.
#include <cmath>

#include "core/db_reelmark/db_reelmark.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/upload/upload.h"
#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "platform/screen/screen.h"
#include "shared/screenres/screenres.h"

namespace core::models::reelmark {

namespace {

using Options = std::map<std::string, nlohmann::json>;

// GET of one game's options: the member `get_autoclip_settings_options`, which must be an object.
base::Result<Options> fetchOptions(utils::core_module_ipc::tova_api::ApiInstanceI& hub, const std::string& game,
                                   std::string_view caller) {
  auto response = hub.Get("reelmark/autoclipSettings/options/" + game);
  if (response.Err) return base::Fail(*response.Err);
  if (!response.Value.is_object() || !response.Value.contains("get_autoclip_settings_options")) {
    return base::Fail(base::Errorf(
        "Error getting data member get_autoclip_settings_options in response data in %s", caller));
  }
  const auto& member = response.Value["get_autoclip_settings_options"];
  if (!member.is_object()) {
    return base::Fail(base::Errorf("Error retrieving settings options from response data in %s", caller));
  }
  Options options;
  for (auto it = member.begin(); it != member.end(); ++it) options[it.key()] = it.value();
  return options;
}

// A duration option as a non-negative whole number; none when absent or not a number.
std::optional<uint64_t> wholeDuration(const Options& options, const std::string& key) {
  auto it = options.find(key);
  if (it == options.end() || !it->second.is_number()) return std::nullopt;
  double value = it->second.get<double>();
  if (!(value > 0)) return uint64_t{0};
  if (value >= 1.8e19) return UINT64_MAX;
  return static_cast<uint64_t>(std::trunc(value));
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

base::Result<std::map<std::string, nlohmann::json>> reelmarkService::getVoiceDetectGameOptionsFromTova() {
  return fetchOptions(*tovaApi, "VOICE_DETECT", "getVoiceDetectGameOptionsFromTova");
}

base::Result<std::map<std::string, nlohmann::json>> reelmarkService::getGameOptionsFromTova(
    const std::string& libraryGameUniqueId) {
  auto name = db->GetVyaiPackageName(libraryGameUniqueId);
  if (!name) return base::Fail(name.error());
  return fetchOptions(*tovaApi, base::strings::ToUpper(*name), "getGameOptionsFromTova");
}

base::Status reelmarkService::setGameOptionsInTova(const std::string& gameName,
                                                   const std::map<std::string, nlohmann::json>& options) {
  rd::VyrelGameOptions body;
  body.GameName = gameName;
  body.Options = options;
  auto response = tovaApi->PostJson("reelmark/autoclipSettings/options", body);
  if (response.Err) return base::Fail(*response.Err);
  if (response.Status != 200) {
    return base::Fail(base::Errorf("Non-OK status code received from autoclipSettings/options: %d", response.Status));
  }
  return {};
}

void reelmarkService::GameSessionStarted(const rd::ReelmarkGame& game) {
  // Lock order: pendingClipsMutex, then gameSessionMutex (the hub requests run under both).
  std::scoped_lock lock(pendingClipsMutex, gameSessionMutex);
  auto now = wallNow();
  base::Error uuidError("");
  std::string id = base::NewUUIDString(&uuidError);
  if (!uuidError.Text().empty()) {
    base::LogError("Error generating session id: %v", uuidError);
    return;
  }
  uint64_t laughMin = 0;
  if (auto voice = getVoiceDetectGameOptionsFromTova()) {
    if (auto d = wholeDuration(*voice, "laugh_duration")) {
      laughMin = *d;
    } else if (auto fallback = wholeDuration(*voice, "default_laugh_duration")) {
      laughMin = *fallback;
    }
  }
  rd::ReelmarkGame sessionGame = game;
  if (auto options = getGameOptionsFromTova(game.LibraryGameUniqueId)) {
    sessionGame.Options = *options;
  } else {
    sessionGame.Options.reset();
  }
  rd::GameSession session;
  session.Id = id;
  session.LaughMinDuration = laughMin;
  session.Game = sessionGame;
  session.StartTimestamp = unixSeconds(now);
  gameSession = session;
  sessionOpen_ = true;
  // systemInfoMutex comes last of the record's locks.
  std::lock_guard info(systemInfoMutex);
  systemInfo = {};
  systemInfoError = sentry->GetOSTags(systemInfo);
  if (auto st = reelmark_analytics::Track(
          reelmark_analytics::GameStarted(session, rsdkVersion, systemInfoError, systemInfo, *options_.display));
      !st) {
    base::LogDebug("error sending Game Started: %v", st.error());
  }
}

rd::GameSession reelmarkService::GameSessionEnded() {
  std::scoped_lock lock(pendingClipsMutex, gameSessionMutex);
  // No session (its start failed): an empty one, and nothing is sent.
  if (!gameSession) return {};
  rd::GameSession ended = *gameSession;
  ended.EndTimestamp = unixSeconds(wallNow());
  gameSession.reset();
  sessionOpen_ = false;
  (void)reelmark_analytics::Track(reelmark_analytics::GameStopped(ended, rsdkVersion));
  return ended;
}

std::optional<rd::GameSession> reelmarkService::CurrentGameSession() {
  std::lock_guard lock(gameSessionMutex);
  return gameSession;
}

base::Result<bool> reelmarkService::HasFTUEPostGameModalBeenViewed() {
  auto response = tovaApi->Get("contentViewHistory/FTUE_Postgame_Modal");
  if (response.Err) return base::Fail(*response.Err);
  const auto& value = response.Value;
  if (!value.is_object() || !value.contains("hasContentBeenViewed") || !value["hasContentBeenViewed"].is_boolean()) {
    return base::Fail(base::Errorf("unexpected answer for contentViewHistory/FTUE_Postgame_Modal"));
  }
  return value["hasContentBeenViewed"].get<bool>();
}

base::Result<bool> reelmarkService::toggleMicMute() {
  auto config = reelmark_config::Config();
  if (!config) return base::Fail(base::Errorf("reelmark config not initialized"));
  auto [muted, st] = config->ToggleMicMute();
  if (!st) return base::Fail(st.error());
  std::weak_ptr<reelmarkService> weak = weak_from_this();
  tasks_.CallWithPanicProtectionInNewTask(
      [weak] {
        auto self = weak.lock();
        auto now = reelmark_config::Config();
        if (!self || !now) return;
        self->dispatchNotice("MIC-MUTED", {{"value", now->IsMicMuted() ? 1 : 0}});
      },
      std::string(reelmark_panic::kMicMuteDispatchTask), false);
  return muted;
}

void reelmarkService::onMicMuteToggle(bool) {
  std::weak_ptr<reelmarkService> weak = weak_from_this();
  tasks_.CallWithPanicProtectionInNewTask(
      [weak] {
        if (auto self = weak.lock()) self->multimediaDeviceRefreshCallback();
      },
      std::string(reelmark_panic::kMicMuteToggleTask), false);
  (void)options_.pushes->ReelmarkSettings();
}

reelmarkService::AudioDevices reelmarkService::FetchAndUpdateAudioDevices() {
  auto devices = mmDevicesService->GetMultimediaDevices();
  if (!devices) {
    base::LogError("Error in GetCachedMultimediaDevices during refresh: %v", devices.error());
    return {};
  }
  auto change = reelmark_config::UpdateCalculatedAudioDevices(devices->render, devices->capture, devices->firstCount,
                                                               devices->secondCount);
  return {devices->render, devices->capture, change.audioDevicesChanged, change.restartNeeded};
}

void reelmarkService::multimediaDeviceRefreshCallback() {
  auto devices = FetchAndUpdateAudioDevices();
  reelmarkCapture->UpdateSettings(devices.restartRequired, devices.audioDevicesChanged);
  rd::ReelmarkMultimediaDevices record;
  record.RenderDevices = devices.render;
  record.CaptureDevices = devices.capture;
  (void)options_.pushes->ReelmarkMultimediaDeviceRefresh(base::JsonAny(record));
}

void reelmarkService::youtubeCheck() {
  auto clips = getAndUpdateClipsHelper(false);
  if (!clips) {
    base::LogError("Error getting clips for YouTube scan: %v", clips.error());
    return;
  }
  for (const auto& clip : *clips) {
    if (!clip.SharedClips) continue;
    for (const auto& [key, shared] : *clip.SharedClips) {
      auto exists = options_.videoExists ? options_.videoExists(shared.URL)
                                         : upload::CheckYoutubeVideo(options_.videoCheckHost, shared.URL);
      if (!exists) {
        base::LogError("Error checking YouTube URL %s: %v", shared.URL, exists.error());
        break;
      }
      if (!*exists) (void)db->DeleteReelmarkSharedClipsByClipIdAndUploadService(clip.Id, shared.UploadService);
    }
  }
}

void reelmarkService::OnScreenResChange() {
  // Uninitialised (the clip gate shut) there is no status to be "running".
  if (!initialized_ || !status) return;
  auto current = status->GetLastStatus();
  if (current.Status != "running") return;
  auto size = ::screenres::getResolution(*options_.display);
  uint32_t width = size ? size->width : 0;
  uint32_t height = size ? size->height : 0;
  trackAnalytics("Screen Resolution Change",
                 {{"game_name", current.Game.Name}, {"resolution_width", width}, {"resolution_height", height}});
}

}  // namespace core::models::reelmark
