// Desktop capture mode: while it is on, the capture controller records the desktop as a pseudo
// game. The user starts and stops it (shortcut, client, sub-application action); it stops itself
// when the monitor sleeps, the session locks, the user is idle or no clip has been taken for 30
// minutes, each rule under its setting in the clip database's "reelmark_settings" table. On this
// platform the power and session sources refuse registration, so only the no-clip rule fires.
//
// Locks, in this order: `changeMtx_` serialises starts and stops with their notifications, so
// observers hear the changes in the order they were made; `mtx` guards the mode, the no-clip
// timer and the observer set. Observers are told (and analytics sent) with only `changeMtx_`
// held, so the capture controller may ask IsInDesktopMode from its notification or while holding
// its own lock; an observer must not start or stop the mode from its notification. The no-clip
// timer calls back on a task of its own, which takes both through StopDesktopMode.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/error.h"
#include "lib/base/timer.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"
#include "shared/power_events/power_events.h"

namespace core::models::reelmark::reelmark_desktop_mode {

namespace rd = ::core::reelmark_domains;

inline constexpr std::chrono::minutes kNoClipTime{30};
inline constexpr std::chrono::seconds kIdlePollInterval{60};
inline constexpr std::chrono::minutes kIdleThreshold{30};

// Power events and session events that stop the mode.
inline constexpr int kPowerEventMonitorOff = 2;
inline constexpr int kPowerEventUserIdle = 4;
inline constexpr int kSessionLocked = 0;

// The desktop-mode sub-application action, and the manual clip action it shares the event with.
inline constexpr const char* kDesktopModeActionId = "4b57d1b9-867e-407a-a92e-2ec882f64493";
inline constexpr const char* kManualClipActionId = "c35b423e-f6aa-4cdd-9f84-2017cd72e294";

// The settings' full keys, in the order the client lists them.
const std::vector<std::string>& DesktopModeSettingKeys();

// The desktop-mode settings in the clip database's key/value table. A value is on only when it is
// exactly "1". Without a row a key reads its default ("1" for goToSleep and locked and any key
// not listed, "0" for noClip and idle); a failed read reads "" (off).
class ReelmarkDesktopModeSettings {
 public:
  // Null: the clip database's "reelmark_settings" table, reached at each call (so a database
  // opened later is used, and before that every call fails "not yet initialized").
  explicit ReelmarkDesktopModeSettings(std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> table = nullptr)
      : table_(std::move(table)) {}

  std::string Read(const std::string& key);
  bool IsOn(const std::string& key) { return Read(key) == "1"; }
  // Stores the value under "desktopmode." + settingId; the database error is returned.
  base::Status Set(const std::string& settingId, const std::string& value);

 private:
  base::Result<std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor>> Table();
  std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> table_;
};

class DesktopModeObserver {
 public:
  virtual ~DesktopModeObserver() = default;
  virtual void OnDesktopModeStarted() = 0;
  virtual void OnDesktopModeStopped() = 0;
};

class reelmarkDesktopModeService {
 public:
  struct Deps {
    // The clip service's enabled setting.
    std::function<bool()> enabled;
    std::shared_ptr<power_events::IPowerEvents> powerEventsService;
    std::shared_ptr<const utils::platform_stubs::IUserOsSession> userOsSessionService;
    std::shared_ptr<ReelmarkDesktopModeSettings> desktopModeSettings;
    // The clock of the no-clip timer (the real one when null).
    base::Clock* clock = nullptr;
  };
  explicit reelmarkDesktopModeService(Deps deps);
  ~reelmarkDesktopModeService();
  reelmarkDesktopModeService(const reelmarkDesktopModeService&) = delete;
  reelmarkDesktopModeService& operator=(const reelmarkDesktopModeService&) = delete;

  // Registers the power and session callbacks; once, before any start.
  void InitializeDesktopCapture();
  // Does nothing while the clip service is disabled; a start while on re-arms the no-clip timer.
  void StartDesktopMode(const std::string& source);
  // A stop while off still tells the observers, and changes nothing else.
  void StopDesktopMode(const std::string& source);
  void ToggleDesktopMode();
  bool IsInDesktopMode();
  // While on: the no-clip timer runs 30 minutes from now.
  void RefreshNoClipTimer();
  void StartDesktopModeFromFrontEnd() { StartDesktopMode("Button"); }
  void StopDesktopModeFromFrontEnd() { StopDesktopMode("Button"); }
  void StartDesktopModeFromSubappAction() { StartDesktopMode("Subapp action"); }
  void StopDesktopModeFromSubappAction() { StopDesktopMode("Subapp action"); }
  void Register(std::shared_ptr<DesktopModeObserver> observer);

  // The pseudo game that stands for the desktop (a fresh UUID as its library id each time).
  base::Result<reelmark_types::ReelmarkGameInstance> GetDesktopModeGameInstance();
  base::Result<std::vector<rd::DesktopModeSettings>> GetAllDesktopModeSettings();
  base::Status SetDesktopModeSetting(const std::string& settingId, const std::string& value);

 private:
  void onMonitorOff();
  void onSessionLock();
  void onUserIdle();
  void onNoClips();
  void stopWhen(const std::string& setting, const std::string& source);
  std::vector<std::shared_ptr<DesktopModeObserver>> observersLocked() const;

  Deps deps_;
  base::Clock& clock_;
  std::mutex changeMtx_;  // before mtx
  std::mutex mtx;
  bool inDesktopMode = false;                              // guarded by mtx
  std::unique_ptr<base::Timer> noClipTimer;                // guarded by mtx; made by the first start
  std::set<std::shared_ptr<DesktopModeObserver>> observers;  // guarded by mtx
};

}  // namespace core::models::reelmark::reelmark_desktop_mode
