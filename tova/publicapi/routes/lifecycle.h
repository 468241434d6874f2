// The main API's handler records for the hub's own process and its desktop presence: the health
// probe, the start-up gate the client waits on, the remote shutdown, starting, stopping and
// describing the desktop client, the self-update triggers and the status item. Each record holds interfaces of the services it calls, keeps no
// state of its own (the client's test flags are copied once, at start-up) and turns one call
// into a handler result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/tovahealth/tovahealth.h"
#include "shared/types/contextmenu/contextmenu.h"
#include "tova/publicapi/responses.h"

namespace tova::allow_startup {
class service;
}
namespace tova::app_update {
class appUpdateService;
}
namespace tova::app_update::app_update_channels {
class UpdateTriggers;
}
namespace tova::clientmanagement {
struct ClientManager;
}
namespace tova::taskbar {
class taskbar;
}

namespace tova::publicapi {

// ---- Health --------------------------------------------------------------------------------

class healthCheckService {
 public:
  virtual ~healthCheckService() = default;
  virtual tovahealth::HealthCheck Run() = 0;
};

struct HealthCheckHandler {
  std::shared_ptr<healthCheckService> HealthCheckService;
  // 200 when the database answers, else 503; the record either way, never an error.
  HandlerResult HandleHealthCheck() const;
};

// ---- The start-up gate ---------------------------------------------------------------------

class allowStartupService {
 public:
  virtual ~allowStartupService() = default;
  // True once profiles are eligible or the core has pre-connected its devices.
  virtual bool GetIsStartupAllowed() = 0;
};
std::shared_ptr<allowStartupService> FromStartupGate(std::shared_ptr<allow_startup::service> gate);

struct StartupHandler {
  std::shared_ptr<allowStartupService> AllowStartupService;
  // 200 with "allowed".
  HandlerResult HandleAllowFrontendToProceed() const;
};

// ---- Shutdown ------------------------------------------------------------------------------

class shutdownStack {
 public:
  virtual ~shutdownStack() = default;
  // Starts the process's shutdown once and returns at once.
  virtual void Shutdown(std::string_view reason) = 0;
};

// The body of POST /shutdown: any JSON, or none, is accepted and ignored.
struct ShutdownPayload {
  static base::JsonFields JsonDecl() { return {"ShutdownPayload", {}}; }
};

struct ShutdownHandler {
  std::shared_ptr<shutdownStack> Stack;
  // Reason "api"; the answer goes out while the shutdown runs.
  HandlerResult Shutdown(ShutdownPayload&) const;
};

// ---- The desktop client --------------------------------------------------------------------

class clientManager {
 public:
  virtual ~clientManager() = default;
  // Always 0 on this platform.
  virtual base::Result<std::uint32_t> FindClientPrimaryThreadID() = 0;
  // Kills every running client; fails only when the process list cannot be read.
  virtual base::Status ShutdownClient() = 0;
  // Opens the client with these extra arguments and does not wait for it.
  virtual void StartClient(const std::vector<std::string>& arguments) = 0;
};
std::shared_ptr<clientManager> FromClientManager(std::shared_ptr<clientmanagement::ClientManager> clients);

struct StartClientPayload {
  std::vector<std::string> ClientArguments;
  static base::JsonFields JsonDecl();
};

struct ClientHandler {
  // The configuration's values as they were at start-up.
  bool UseHomepageTestData = false;
  bool UseGiveawaysTestData = false;
  bool UseDrevonTestData = false;
  bool UseAudioXpFutureDevices = false;
  bool UsePivraAutoConfigCreate = false;
  std::shared_ptr<clientManager> ClientManager;

  // Always 200 "startClient"; a client that fails to start is not reported.
  HandlerResult startClient(StartClientPayload& payload) const;
  HandlerResult shutdownClient() const;
  HandlerResult findClientThreadID() const;
  // "flags": the five test flags by their configuration names.
  HandlerResult getTestFlags() const;
};

// ---- Self-update ---------------------------------------------------------------------------

class appUpdate {
 public:
  virtual ~appUpdate() = default;
  // One check now, and a download started or resumed when one is due; returns when the check
  // is done (a second check waits for the first).
  virtual base::Status CheckAndDownloadUpdates() = 0;
};
std::shared_ptr<appUpdate> FromAppUpdate(std::shared_ptr<app_update::appUpdateService> service);

class updateChannels {
 public:
  virtual ~updateChannels() = default;
  // Waits until the update loop takes the request; fails before the loop exists.
  virtual base::Status TriggerUpdateInstall() = 0;
};
std::shared_ptr<updateChannels> FromUpdateChannels(std::shared_ptr<app_update::app_update_channels::UpdateTriggers> loop);

// The client learns nothing of an update failure: both answer 200 {} and log the error.
struct AppUpdateHandler {
  std::shared_ptr<appUpdate> AppUpdater;
  std::shared_ptr<updateChannels> UpdateChannels;

  HandlerResult CheckForAppUpdate() const;
  HandlerResult InstallUpdate() const;
};

// ---- The status item -----------------------------------------------------------------------

class taskbarApi {
 public:
  virtual ~taskbarApi() = default;
  virtual base::Status ClearContextMenu(const std::string& key) = 0;
  virtual base::Status DisplayNotification(const std::string& title, const std::string& text, std::int32_t onClickMode,
                                           const std::string& gameName) = 0;
  virtual base::Status SetContextMenu(const std::string& key, const contextmenu::MenuItem& item) = 0;
  virtual void SetTaskBarStatus(std::int64_t status, const std::string& text) = 0;
};
std::shared_ptr<taskbarApi> FromTaskbar(std::shared_ptr<taskbar::taskbar> taskbar);

// A menu owner's menu; a null item is handed on as an empty one.
struct SetMenuPayload {
  std::string Key;
  std::optional<contextmenu::MenuItem> Item;
  static base::JsonFields JsonDecl();
};

struct ClearMenuPayload {
  std::string Key;
  static base::JsonFields JsonDecl();
};

struct DisplayNotificationPayload {
  std::string Title;
  std::string Text;
  std::int32_t OnClickMode = 0;  // what a click does; the values belong to the caller
  std::string GameName;
  static base::JsonFields JsonDecl();
};

struct SetIconPayload {
  std::string HoverText;
  bool IsRecording = false;
  static base::JsonFields JsonDecl();
};

struct TaskbarHandler {
  std::shared_ptr<taskbarApi> Taskbar;

  // The empty form, else 500 with the status item's error.
  HandlerResult SetMenu(SetMenuPayload& payload) const;
  HandlerResult ClearMenu(ClearMenuPayload& payload) const;
  HandlerResult DisplayNotification(DisplayNotificationPayload& payload) const;
  // Status 1 while recording, else 0; the empty form, always.
  HandlerResult SetIcon(SetIconPayload& payload) const;
};

}  // namespace tova::publicapi
