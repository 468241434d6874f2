#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"

#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "shared/reelmark_dbconfig/keyvalue_datastore.h"

namespace core::models::reelmark::reelmark_desktop_mode {

namespace analytics = ::core::models::reelmark::reelmark_analytics;
using dbconfig::table_interactors::IKeyValueTableInteractor;

namespace {

constexpr const char* kKeyPrefix = "desktopmode.";
constexpr const char* kGoToSleep = "desktopmode.goToSleep";
constexpr const char* kLocked = "desktopmode.locked";
constexpr const char* kNoClip = "desktopmode.noClip";
constexpr const char* kIdle = "desktopmode.idle";

std::string DefaultOf(const std::string& key) { return key == kNoClip || key == kIdle ? "0" : "1"; }

}  // namespace

const std::vector<std::string>& DesktopModeSettingKeys() {
  static const std::vector<std::string> keys = {kGoToSleep, kLocked, kNoClip, kIdle};
  return keys;
}

base::Result<std::shared_ptr<IKeyValueTableInteractor>> ReelmarkDesktopModeSettings::Table() {
  if (table_) return table_;
  auto table = reelmark_dbconfig::keyvalue_datastore::NewKeyValueTableInteractor(
      reelmark_dbconfig::keyvalue_datastore::kSettingsTable);
  if (!table) return base::Fail(table.error());
  return std::shared_ptr<IKeyValueTableInteractor>(*table);
}

std::string ReelmarkDesktopModeSettings::Read(const std::string& key) {
  auto table = Table();
  if (!table) return "";
  auto value = (*table)->GetStringValue(key);
  if (!value) return "";
  return value->found ? value->value : DefaultOf(key);
}

base::Status ReelmarkDesktopModeSettings::Set(const std::string& settingId, const std::string& value) {
  auto table = Table();
  if (!table) return base::Fail(table.error());
  return (*table)->SetStringValue(kKeyPrefix + settingId, value);
}

reelmarkDesktopModeService::reelmarkDesktopModeService(Deps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : base::SystemClock()) {
  if (!deps_.desktopModeSettings) deps_.desktopModeSettings = std::make_shared<ReelmarkDesktopModeSettings>();
}

reelmarkDesktopModeService::~reelmarkDesktopModeService() {
  // The timer's task may be waiting for the locks in onNoClips: destroy it without them.
  std::unique_ptr<base::Timer> timer;
  {
    std::lock_guard lock(mtx);
    timer = std::move(noClipTimer);
  }
}

void reelmarkDesktopModeService::InitializeDesktopCapture() {
  if (deps_.powerEventsService) {
    (void)deps_.powerEventsService->RegisterPowerEventCallback([this](int event) {
      if (event == kPowerEventMonitorOff) {
        onMonitorOff();
      } else if (event == kPowerEventUserIdle) {
        onUserIdle();
      }
    });
  }
  if (deps_.userOsSessionService) {
    auto st = deps_.userOsSessionService->RegisterSessionCallback([this](int event) {
      if (event == kSessionLocked) onSessionLock();
    });
    if (!st) base::LogError("Failed to register for Windows Session Events callback: %v", st.error());
  }
}

std::vector<std::shared_ptr<DesktopModeObserver>> reelmarkDesktopModeService::observersLocked() const {
  return {observers.begin(), observers.end()};
}

void reelmarkDesktopModeService::StartDesktopMode(const std::string& source) {
  std::lock_guard change(changeMtx_);
  std::vector<std::shared_ptr<DesktopModeObserver>> told;
  {
    std::lock_guard lock(mtx);
    if (deps_.enabled && !deps_.enabled()) return;
    inDesktopMode = true;
    // One timer, re-armed: a start while on replaces the running 30 minutes, so no earlier
    // arming can end the new mode.
    if (!noClipTimer) {
      noClipTimer = std::make_unique<base::Timer>(kNoClipTime, [this] { onNoClips(); }, clock_);
    } else {
      noClipTimer->Reset(kNoClipTime);
    }
    if (deps_.powerEventsService) {
      (void)deps_.powerEventsService->EnableUserIdleDetectionPolling(kIdlePollInterval, kIdleThreshold);
    }
    told = observersLocked();
  }
  for (const auto& o : told) o->OnDesktopModeStarted();
  (void)analytics::Track("Start capturing desktop", "", {{"source", source}});
}

void reelmarkDesktopModeService::StopDesktopMode(const std::string& source) {
  std::lock_guard change(changeMtx_);
  std::vector<std::shared_ptr<DesktopModeObserver>> told;
  bool wasOn = false;
  {
    std::lock_guard lock(mtx);
    wasOn = inDesktopMode;
    if (wasOn) {
      inDesktopMode = false;
      if (noClipTimer) noClipTimer->Stop();
      if (deps_.powerEventsService) deps_.powerEventsService->DisableUserIdleDetectionPolling();
    }
    told = observersLocked();
  }
  for (const auto& o : told) o->OnDesktopModeStopped();
  if (wasOn) (void)analytics::Track("Stop capturing desktop", "", {{"source", source}});
}

void reelmarkDesktopModeService::ToggleDesktopMode() {
  if (IsInDesktopMode()) {
    StopDesktopMode("Shortcut");
  } else {
    StartDesktopMode("Shortcut");
  }
}

bool reelmarkDesktopModeService::IsInDesktopMode() {
  std::lock_guard lock(mtx);
  return inDesktopMode;
}

void reelmarkDesktopModeService::RefreshNoClipTimer() {
  std::lock_guard lock(mtx);
  if (inDesktopMode && noClipTimer) noClipTimer->Reset(kNoClipTime);
}

void reelmarkDesktopModeService::Register(std::shared_ptr<DesktopModeObserver> observer) {
  std::lock_guard lock(mtx);
  observers.insert(std::move(observer));
}

void reelmarkDesktopModeService::stopWhen(const std::string& setting, const std::string& source) {
  if (deps_.desktopModeSettings->IsOn(setting)) StopDesktopMode(source);
}

void reelmarkDesktopModeService::onMonitorOff() { stopWhen(kGoToSleep, "Monitor off"); }
void reelmarkDesktopModeService::onSessionLock() { stopWhen(kLocked, "Session Locked"); }
void reelmarkDesktopModeService::onUserIdle() { stopWhen(kIdle, "User idle"); }
void reelmarkDesktopModeService::onNoClips() { stopWhen(kNoClip, "No clips for 30 minutes"); }

base::Result<reelmark_types::ReelmarkGameInstance> reelmarkDesktopModeService::GetDesktopModeGameInstance() {
  auto uuid = base::UUID::NewRandom();
  if (!uuid) {
    base::LogError("Error generating UUID for desktop mode game instance: %s", uuid.error().Text());
    return base::Fail(uuid.error());
  }
  reelmark_types::ReelmarkGameInstance instance;
  instance.Game.Id = 0;
  instance.Game.LibraryGameUniqueId = uuid->String();
  instance.Game.Name = "reelmark.desktopModeGameName";
  instance.Game.Path = "C:\\";
  instance.Game.LibraryPath = "C:\\";
  instance.Game.CaptureEnabled = true;
  return instance;
}

base::Result<std::vector<rd::DesktopModeSettings>> reelmarkDesktopModeService::GetAllDesktopModeSettings() {
  std::vector<rd::DesktopModeSettings> all;
  for (const std::string& key : DesktopModeSettingKeys()) all.push_back({key, deps_.desktopModeSettings->Read(key)});
  return all;
}

base::Status reelmarkDesktopModeService::SetDesktopModeSetting(const std::string& settingId, const std::string& value) {
  return deps_.desktopModeSettings->Set(settingId, value);
}

}  // namespace core::models::reelmark::reelmark_desktop_mode
