#include "glimSync/utils/taskbar_config_menu/taskbar_config_menu.h"

#include <algorithm>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/guid/guid.h"
#include "shared/types/contextmenu/contextmenu.h"

namespace glimSync::utils::taskbar_config_menu {

service::service(std::shared_ptr<allDevicesCacheService> allDevicesCacheService,
                 std::shared_ptr<configDbService> configDbService, std::shared_ptr<ipcService> ipcService,
                 std::shared_ptr<localizationService> localizationService, base::Clock& clock)
    : allDevicesCacheService_(std::move(allDevicesCacheService)),
      configDbService_(std::move(configDbService)),
      ipcService_(std::move(ipcService)),
      localizationService_(std::move(localizationService)),
      updateConfigCallback([](const std::string&) {}),
      debouncer(kRebuildDelay, [this] { update(); }, clock) {}

std::shared_ptr<service> service::NewService(std::shared_ptr<allDevicesCacheService> allDevicesCacheService,
                                             std::shared_ptr<configDbService> configDbService,
                                             std::shared_ptr<ipcService> ipcService,
                                             std::shared_ptr<localizationService> localizationService,
                                             eventing::IEventManager* tovaEventManager, base::Clock& clock) {
  auto s = std::make_shared<service>(std::move(allDevicesCacheService), std::move(configDbService), std::move(ipcService),
                                     localizationService, clock);
  std::weak_ptr<service> weak = s;
  if (tovaEventManager) {
    tovaEventManager->Register(std::string(kMenuItemClickEvent), [weak](const nlohmann::json& data) {
      if (auto self = weak.lock()) self->handleEventContextMenuItemClick(data);
    });
  }
  if (localizationService) {
    localizationService->RegisterLocaleChangedCallback([weak] {
      if (auto self = weak.lock()) self->update();
    });
  }
  return s;
}

void service::Initialize() { debouncer.Trigger(); }

void service::Update() { debouncer.Trigger(); }

void service::SetConfigClickCallback(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mu);
  updateConfigCallback = std::move(fn);
}

void service::update() {
  // Held across the hub calls too: one rebuild at a time, and clicks see the menu last sent.
  std::lock_guard lock(mu);
  const std::string key(kMenuKey);
  auto count = allDevicesCacheService_->GetDevicesCount();
  if (!count) base::LogDebug("Error getting device count in taskbar_config_menu.update: %w", count.error());
  if (!count || *count == 0) {
    (void)ipcService_->ClearContextMenu(key);
    return;
  }
  auto configs = configDbService_->GetActiveConfigs();
  if (!configs) {
    base::LogDebug("Error getting configs in taskbar_config_menu.update: %w", configs.error());
    (void)ipcService_->ClearContextMenu(key);
    return;
  }
  auto currentId = configDbService_->GetCurrentConfigId();
  if (!currentId) {
    base::LogDebug("Error getting current config ID in taskbar_config_menu.update: %w", currentId.error());
    (void)ipcService_->ClearContextMenu(key);
    return;
  }
  std::string title = "Glim configs";
  if (localizationService_) {
    // A locale without the text reads as an empty one: that falls back too.
    auto t = localizationService_->GetLocalizedText("quill.taskbar.configMenuTitle");
    if (t && !t->empty()) title = *t;
  }
  contextmenu::MenuItem parent;
  parent.UUID = guid::NewUUID();  // a new parent at every rebuild
  parent.Text = title;
  parent.Children = std::vector<contextmenu::MenuItem>{};
  configGuids.clear();
  for (const cfg::GlimSyncConfiguration& c : *configs) {
    configGuids.insert(c.Id);
    contextmenu::MenuItem child;
    child.UUID = c.Id;
    child.Text = c.Name;
    child.Style.Checkmark = c.Id == *currentId;
    child.Children = std::vector<contextmenu::MenuItem>{};
    parent.Children->push_back(std::move(child));
  }
  std::stable_sort(parent.Children->begin(), parent.Children->end(),
                   [](const contextmenu::MenuItem& a, const contextmenu::MenuItem& b) { return a.Text < b.Text; });
  auto item = base::JsonToValue(parent);
  if (!item) return;
  (void)ipcService_->SetContextMenu(key, *item);
}

void service::handleEventContextMenuItemClick(const nlohmann::json& data) {
  menuItemClickEvent event;
  if (auto st = base::JsonFromValue(data, event); !st) {
    base::LogError("Data could not be converted into the correct format for handleEventContextMenuItemClick: %#v, error: %w\n",
                   data, st.error());
    return;
  }
  std::lock_guard lock(mu);
  // Only entries of the menu last sent: the parent, other menus and vanished configurations
  // do nothing. The callback runs under the lock, as a rebuild does.
  if (configGuids.contains(event.UUID)) updateConfigCallback(event.UUID);
}

}  // namespace glimSync::utils::taskbar_config_menu
