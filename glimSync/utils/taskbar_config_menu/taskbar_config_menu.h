// The lighting service's submenu in the hub's status-bar menu: one entry per lighting
// configuration, sorted by name, the current one checked; clicking an entry makes that
// configuration current (through the click callback the current configuration manager sets).
//
// Rebuild requests (Initialize, Update) go through one 250 ms debouncer: only the last request
// of a burst rebuilds, 250 ms after it, on the debouncer's task. A language change rebuilds at
// once, on the socket task that delivered it. `mu` makes rebuilds one at a time and guards
// `configGuids` and `updateConfigCallback`; it is held across the hub calls of a rebuild and
// across the click callback, so a click never acts on a menu half rebuilt. Nothing that runs
// under it may take it again: the callback's own refresh goes through Update, which only
// restarts the debouncer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/current_config_manager/current_config_manager.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/timer.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::utils::taskbar_config_menu {

namespace cfg = glim::types::configuration_types;

inline constexpr std::string_view kMenuKey = "glimsync_config_context_menu";
inline constexpr std::string_view kMenuItemClickEvent = "EVENT_TASKBAR_MENU_ITEM_CLICK";
inline constexpr std::chrono::milliseconds kRebuildDelay{250};

// The lighting devices the store knows.
class allDevicesCacheService {
 public:
  virtual ~allDevicesCacheService() = default;
  virtual base::Result<int64_t> GetDevicesCount() = 0;
};

class configDbService {
 public:
  virtual ~configDbService() = default;
  virtual base::Result<std::vector<cfg::GlimSyncConfiguration>> GetActiveConfigs() = 0;
  virtual base::Result<std::string> GetCurrentConfigId() = 0;
};

// The hub's status-bar menu.
class ipcService {
 public:
  virtual ~ipcService() = default;
  virtual base::Status ClearContextMenu(const std::string& key) = 0;
  virtual base::Status SetContextMenu(const std::string& key, const nlohmann::json& menuItem) = 0;
};

class localizationService {
 public:
  virtual ~localizationService() = default;
  virtual base::Result<std::string> GetLocalizedText(const std::string& key) = 0;
  virtual void RegisterLocaleChangedCallback(std::function<void()> fn) = 0;
};

// The data of EVENT_TASKBAR_MENU_ITEM_CLICK.
struct menuItemClickEvent {
  std::string UUID;
  static base::JsonFields JsonDecl() { return {"menuItemClickEvent", {base::JsonField<&menuItemClickEvent::UUID>("uuid")}}; }
};

class service final : public configuration_mutator::taskbarMenuService,
                      public current_config_manager::taskbarMenuService,
                      public std::enable_shared_from_this<service> {
 public:
  // Registers the click handler on `tovaEventManager` (null: no clicks arrive) and the rebuild
  // as a locale-change listener. `clock` drives the debouncer.
  static std::shared_ptr<service> NewService(std::shared_ptr<allDevicesCacheService> allDevicesCacheService,
                                             std::shared_ptr<configDbService> configDbService,
                                             std::shared_ptr<ipcService> ipcService,
                                             std::shared_ptr<localizationService> localizationService,
                                             eventing::IEventManager* tovaEventManager, base::Clock& clock = base::SystemClock());

  void Initialize();
  void Update() override;
  void SetConfigClickCallback(std::function<void(const std::string& configId)> fn) override;

  // The rebuild itself, without the debouncer.
  void update();
  void handleEventContextMenuItemClick(const nlohmann::json& data);

  service(std::shared_ptr<allDevicesCacheService> allDevicesCacheService, std::shared_ptr<configDbService> configDbService,
          std::shared_ptr<ipcService> ipcService, std::shared_ptr<localizationService> localizationService,
          base::Clock& clock);

 private:
  std::mutex mu;
  std::shared_ptr<allDevicesCacheService> allDevicesCacheService_;
  std::shared_ptr<configDbService> configDbService_;
  std::shared_ptr<ipcService> ipcService_;
  std::shared_ptr<localizationService> localizationService_;
  std::set<std::string> configGuids;                                 // guarded by mu
  std::function<void(const std::string&)> updateConfigCallback;      // guarded by mu
  base::Debouncer debouncer;  // last: its task stops before the state above goes
};

}  // namespace glimSync::utils::taskbar_config_menu
