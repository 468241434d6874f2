// The one place that switches the current lighting configuration, the one the devices show.
// Four sources ask for a switch: the API (after a creation, duplication, deletion or a plain
// choice), a click in the status-bar menu, the core's manual-deploy request and the hub's profile
// change; they all take `setCurrentConfigById`.
//
// A switch stores the new current configuration, renders it with the standard renderer and then
// the preview renderer, refreshes the menu, tells the user interface and, when manual, records
// the choice as the last manually deployed one and in the hub's active profile. Asking for the
// configuration that is already current returns it and does nothing else.
//
// Locking: `currentConfigLock` (shared with the API's edits of the current configuration) is held
// from reading the current configuration through the store change and both renders, so two
// switches at once (or a switch beside an edit) never leave the devices showing a configuration
// other than the stored current one. The menu refresh, the UI event and the hub call run after it
// is released. Lock order: `currentConfigLock` before the renderers' own locks; the menu's lock,
// held across its click callback, comes before `currentConfigLock`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "lib/base/error.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::current_config_manager {

namespace cfg = glim::types::configuration_types;

inline constexpr std::string_view kEventLoadoutChange = "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE";
inline constexpr std::string_view kEventManualDeploy = "EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY";
inline constexpr std::string_view kEventCurrentConfigChanged = "EVENT_GLIMSYNC_CURRENT_CONFIG_CHANGED";

// The configuration tables. The setters return the new current configuration and refuse a
// deleted, hidden or unknown id.
class configDbService {
 public:
  virtual ~configDbService() = default;
  virtual base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() = 0;
  virtual base::Result<std::string> GetLastManuallyDeployedConfigId() = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id) = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigAndLastManuallyDeployedById(const std::string& id) = 0;
};

// A renderer: shows a configuration (on the devices, or in the previews).
class deradorRenderingService {
 public:
  virtual ~deradorRenderingService() = default;
  virtual base::Status RenderConfiguration(const cfg::GlimSyncConfiguration& config) = 0;
};

// The status-bar configuration menu.
class taskbarMenuService {
 public:
  virtual ~taskbarMenuService() = default;
  virtual void SetConfigClickCallback(std::function<void(const std::string& configId)> fn) = 0;
  virtual void Update() = 0;
};

// The hub: the configuration goes into (or is updated in) the active profile.
class ipcService {
 public:
  virtual ~ipcService() = default;
  virtual base::Result<bool> AddOrUpdateGlimConfigToActiveLoadout(const std::string& id) = 0;
};

using frontendDistributor = devices::active_device_cache::frontendDistributorService;

struct Collaborators {
  std::shared_ptr<current_config_manager::configDbService> configDbService;
  std::shared_ptr<deradorRenderingService> deradorRendering;  // null: nothing draws the devices
  std::shared_ptr<deradorRenderingService> previewRendering;  // null: no preview renderer
  std::shared_ptr<current_config_manager::taskbarMenuService> taskbarMenuService;  // null: no menu
  std::shared_ptr<current_config_manager::frontendDistributor> frontendDistributor;
  std::shared_ptr<eventing::IEventManager> drevonEventManager;  // null: no core socket
  std::shared_ptr<eventing::IEventManager> tovaEventManager;    // null: no hub socket
  std::shared_ptr<current_config_manager::ipcService> ipcService;
  std::shared_ptr<std::mutex> currentConfigLock;  // null: one of its own
};

class service : public std::enable_shared_from_this<service> {
 public:
  // Builds the manager and makes its click handler the menu's click callback.
  static std::shared_ptr<service> NewService(Collaborators c);

  // The profile-change handler on the hub's socket, the manual-deploy handler on the core's.
  void RegisterLoadoutsAutoDeployEvents();

  // A manual switch: the configuration now current, or the first error (a failing hub call
  // comes after the switch, which stays).
  base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id);

  // The socket handlers and the click callback, public for tests.
  void handleAppChangeLoadout(const nlohmann::json& data);
  void handleGlimSyncRequestConfigManualDeploy(const nlohmann::json& data);
  void taskbarMenuItemClickCallback(const std::string& id);

  explicit service(Collaborators c);

 private:
  base::Result<cfg::GlimSyncConfiguration> setCurrentConfigById(const std::string& id, bool manual);
  void autodeployConfig(const std::string& id);
  void returnFromAutodeployedConfig();
  base::Status returnToLastManuallyDeployedConfig();

  Collaborators c_;
};

}  // namespace glimSync::current_config_manager
