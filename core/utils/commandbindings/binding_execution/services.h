// What the command-binding executor, its cooldowns and its macro recorder use of the rest of the
// core, each as a small interface that start-up binds to the core's own services and tests to
// fakes. Stored commands, universal triggers, configurations' rows, lighting-sync and image-sync
// flags and the companion apps' rows are read from the core database directly.
//
// Every operation may be called from the execution loop's task or a timer's task; an
// implementation must be safe from any task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "lib/base/error.h"
#include "shared/types/keyloom/device_event.h"

namespace base {
class Clock;
}
namespace parenth {
struct Data;
}
namespace core::models::user {
class ServiceInterface;
}
namespace core::models::macro {
class IOSMacros;
}

namespace core::utils::commandbindings::binding_execution {

struct Interfaces;

using DeviceEvent = ::keyloom::DeviceEvent;

// The configuration model: deployments of stored configurations and the update of one.
class ConfigurationService {
 public:
  virtual ~ConfigurationService() = default;
  // Deploys for the user, marking it last deployed when `mark` is 1; `source` names who asked.
  virtual base::Status DeployConfiguration(const std::string& configId, std::int64_t userId, std::int64_t mark,
                                           const std::string& source) = 0;
  virtual base::Result<domains::Configuration> FindNonDeleted(const std::string& configId) = 0;
  // Stores the configuration (bindings included) and deploys it.
  virtual base::Status UpdateAndDeploy(std::int64_t userId, const std::string& source,
                                       const domains::Configuration& config) = 0;
};

// The desktop client's "switchConfig" push.
class ClientPushes {
 public:
  virtual ~ClientPushes() = default;
  virtual base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) = 0;
};

// The hub's profiles: the configuration joins the active profile.
class tovaLoadoutsApiService {
 public:
  virtual ~tovaLoadoutsApiService() = default;
  virtual base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId) = 0;
};

// The newer lighting sync: the lighting service deploys one of its configurations.
class glimEventsService {
 public:
  virtual ~glimEventsService() = default;
  virtual void RequestManualConfigDeployment(const std::string& configId) = 0;
};

// The game-event dispatcher and the hub's game toggles.
class GameEvents {
 public:
  virtual ~GameEvents() = default;
  // An outermost dispatch with a new dispatch id, on the caller's task.
  virtual void Dispatch(const std::string& game, const std::string& event, parenth::Data* data) = 0;
  // Whether the game's sandbox is enabled (the sandbox is made when there is none).
  virtual base::Result<bool> IsGameEnabled(const std::string& game) = 0;
  virtual base::Status ToggleGameIntegrationGameEnabledInTova(const std::string& game, bool enabled) = 0;
};

// The device layer: macros played, and device records.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  virtual base::Status PlayMacro(std::uint32_t pid, const std::vector<DeviceEvent>& events) = 0;
};
class DeviceRecords {
 public:
  virtual ~DeviceRecords() = default;
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
  // By the combined product id of a connected interface.
  virtual base::Result<domains::Device> FindByProductId(std::int64_t pid) = 0;
};

// The device-support runtime's writes and capability flags, by product id. A product id
// without a loaded declaration supports nothing (an error counts as false).
class deviceSupportWrapper {
 public:
  virtual ~deviceSupportWrapper() = default;
  virtual base::Status WriteToDevice(std::uint32_t pid, std::string_view json, bool force) = 0;
  virtual bool DeviceSupportsDirectWrite(std::uint32_t pid) = 0;
  virtual bool DeviceSupportsSingleKeyDirectWrite(std::uint32_t pid) = 0;
  virtual bool DeviceSupportsKeyBlink(std::uint32_t pid) = 0;
  virtual bool DeviceSupportsPlayVibration(std::uint32_t pid) = 0;
};

// The macro model: recording in the hub (each start registers the two handlers and asks the hub
// to record with a time-out in seconds; a stop unregisters them and tells the hub), and storing
// a recorded macro.
using RecordedEventHandler = std::function<base::Status(const nlohmann::json& data)>;
using RecordingStoppedHandler = std::function<base::Status()>;
class macroWrapper {
 public:
  virtual ~macroWrapper() = default;
  virtual void StartRecording(std::int64_t timeoutSeconds, RecordedEventHandler onEvent,
                              RecordingStoppedHandler onStop) = 0;
  virtual void StopRecording() = 0;
  virtual base::Result<std::string> Create(std::int64_t userId, const std::string& name, const std::string& events,
                                           const std::string& recordingOptions) = 0;
  virtual base::Status MarkAsNew(const std::string& macroId) = 0;
};

// Starts an application through the system's opener, with its arguments; waits for the opener.
class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  virtual base::Status LaunchApplication(const std::string& path, const std::vector<std::string>& args) = 0;
};

struct Services {
  std::shared_ptr<ConfigurationService> configurations;
  std::shared_ptr<models::user::ServiceInterface> users;
  std::shared_ptr<ClientPushes> pushes;
  std::shared_ptr<tovaLoadoutsApiService> loadouts;
  std::shared_ptr<glimEventsService> glimEvents;
  std::shared_ptr<GameEvents> games;
  std::shared_ptr<DeviceHandler> handler;
  std::shared_ptr<DeviceRecords> devices;
  std::shared_ptr<deviceSupportWrapper> deviceSupport;
  std::shared_ptr<macroWrapper> macros;
  std::shared_ptr<AppLauncher> apps;
  // The operating-system macros ("paste"); the process's table when null.
  models::macro::IOSMacros* osMacros = nullptr;
  // The slots other services fill; the process's (Installed()) when null.
  Interfaces* interfaces = nullptr;
  // Cooldowns, blinks and the trigger recording's limit wait on it; the real clock when null.
  base::Clock* clock = nullptr;
};

}  // namespace core::utils::commandbindings::binding_execution
