// The core's reactions to hub events on its hub socket: a log-in links and shows the connected
// devices for the user and queues an account sync, a log-out refreshes the client's linked
// services, the hub's shutdown ends the core (once), a changed "locale" setting reloads the
// core's texts, and a disable request for the core itself is refused; the library scanner hears
// of scanned applications, the application detector of foreground changes, and the
// lighting-sync executor of device connections the hub echoes back.
//
// Collaborators that other services provide are one-operation interfaces; while one is absent,
// its step is skipped with a debug line.
//
// Threading: every handler runs on a task of its own (the event manager's); several may run at
// once. The shutdown runs at most once however many shutdown events arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/utils/glimsync_executor/executor.h"
#include "core/models/user/user.h"
#include "lib/base/task_set.h"
#include "shared/eventing/handler_gate.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/loadouts/loadouts.h"

namespace core::tova_events {

// Gives a user the default cloud settings they lack.
class CloudSettingsDefaults {
 public:
  virtual ~CloudSettingsDefaults() = default;
  virtual void PopulateDefaultCloudSettings(std::int64_t userId) = 0;
};

// Queues a full account synchronisation of `user`; `force` overrides automatic sync being off.
class AccountSyncQueue {
 public:
  virtual ~AccountSyncQueue() = default;
  virtual void EnqueueAccountSync(const models::user::User& user, bool force) = 0;
};

// What a log-in needs: the user service (null: the process-wide one at each log-in), the
// defaults and the sync queue (each may be absent), and the two device steps (empty: the user
// device package's own).
struct LoginServices {
  std::shared_ptr<models::user::ServiceInterface> users;
  std::shared_ptr<CloudSettingsDefaults> cloudSettings;
  std::shared_ptr<AccountSyncQueue> accountSync;
  std::function<base::Status(const models::user::User&)> unhideAllConnectedDevices;
  std::function<base::Status(const models::user::User&)> addConnectedDevicesToUser;
};

class TovaEvents {
 public:
  // `shutdown` may be empty: EVENT_SHUTDOWN then changes nothing.
  TovaEvents(std::shared_ptr<eventing::IEventManager> eventManager, std::function<void()> shutdown,
             std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing, LoginServices login = {});

  // EVENT_USER_LOGGED_IN, EVENT_USER_LOGGED_OUT, EVENT_SHUTDOWN, EVENT_APP_SETTING_CHANGED, then
  // EVENT_SUB_APP_DISABLE, on the event manager.
  void RegisterEvents();

  void onLogin(const nlohmann::json& data);
  void onLogout(const nlohmann::json& data);
  void onShutdown(const nlohmann::json& data);
  void onAppSettingChanged(const nlohmann::json& data);
  void onSubAppDisable(const nlohmann::json& data);

  // Waits for the log-in device tasks still running; false after `timeout`.
  bool WaitForLoginTasks(std::chrono::nanoseconds timeout) const { return loginTasks_.WaitFor(timeout); }

  std::shared_ptr<eventing::IEventManager> EventManager;
  std::function<void()> ShutdownFunction;

 private:
  std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing_;
  LoginServices login_;
  std::atomic<bool> shutDown_{false};
  // "Login Add Connected Devices to User"; each holds its own copy of what it needs.
  base::TaskSet loginTasks_;
  // The handlers RegisterEvents registers. Last, so that it closes first when this goes (the
  // hub's shutdown event lets the core's start-up return and free this while its handler runs).
  eventing::HandlerGate handlers_;
};

// The library scanner's intake of a scanned library.
class LibraryScanner {
 public:
  virtual ~LibraryScanner() = default;
  virtual void HandleData(const std::vector<loadouts::CondensedLibraryGame>& games) = 0;
};

// EVENT_APPLICATIONS_SCANNED to the library scanner (absent: a debug line).
class service {
 public:
  explicit service(std::shared_ptr<LibraryScanner> libScanService) : libScanService_(std::move(libScanService)) {}
  // Through the package-level registration.
  void RegisterEvents();
  void onApplicationsScanned(const nlohmann::json& data);

 private:
  std::shared_ptr<LibraryScanner> libScanService_;
};

// The application detector's intake of a foreground change.
class ApplicationDetector {
 public:
  virtual ~ApplicationDetector() = default;
  virtual void ApplicationChangeDetected(const std::string& path, std::uint32_t pid, std::uint32_t hwnd) = 0;
};

// EVENT_FOREGROUND_APP_CHANGE to the application detector (absent: a debug line).
class tovaForegroundAppEventsService {
 public:
  explicit tovaForegroundAppEventsService(std::shared_ptr<ApplicationDetector> applicationDetectorService)
      : applicationDetectorService_(std::move(applicationDetectorService)) {}
  // Through the package-level registration.
  void RegisterEvents();
  void onForegroundAppChange(const nlohmann::json& data);

 private:
  std::shared_ptr<ApplicationDetector> applicationDetectorService_;
};

class glimSyncEventsService {
 public:
  explicit glimSyncEventsService(std::shared_ptr<utils::glimsync_executor::DeviceConnections> executor)
      : executor_(std::move(executor)) {}
  // "deviceConnected" and "deviceDisconnected" through the package-level registration.
  void RegisterForGlimSyncEvents();

  void onDeviceConnected(const nlohmann::json& data);
  void onDeviceDisconnected(const nlohmann::json& data);

 private:
  std::shared_ptr<utils::glimsync_executor::DeviceConnections> executor_;
};

}  // namespace core::tova_events
