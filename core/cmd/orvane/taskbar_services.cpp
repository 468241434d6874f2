#include "core/cmd/orvane/taskbar_services.h"

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/device_connector/device_connector.h"
#include "core/models/device_connector/device_event_services.h"
#include "core/models/system_device_settings/system_device_settings.h"
#include "core/utils/battery_tracking/battery_tracking.h"
#include "core/utils/config_sync_notifier/config_sync_notifier.h"
#include "core/utils/core_module_ipc/client_management.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "core/utils/localization/localization.h"
#include "core/utils/taskbar/taskbar.h"
#include "core/utils/taskbar_config_menu/core_devices_and_configs.h"
#include "core/utils/taskbar_config_menu/taskbar_config_menu.h"
#include "core/utils/taskbar_notification/taskbar_notification.h"
#include "lib/base/log.h"

namespace orvane {

namespace taskbar = core::utils::taskbar;
namespace config_menu = core::utils::taskbar_config_menu;
namespace sync_notifier = core::utils::config_sync_notifier;
namespace configuration = core::models::configuration;
using core::utils::core_module_ipc::tovaClientManagmementService;

namespace {

class NotificationClient final : public core::utils::taskbar_notification::clientManagementService {
 public:
  explicit NotificationClient(std::shared_ptr<tovaClientManagmementService> c) : c_(std::move(c)) {}
  base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& args) override {
    return c_->SendStartClientToTova(args);
  }

 private:
  std::shared_ptr<tovaClientManagmementService> c_;
};

class SyncNotifierPeers final : public sync_notifier::Notifier,
                                public sync_notifier::ClientManagementService,
                                public sync_notifier::DeviceFinder {
 public:
  SyncNotifierPeers(std::shared_ptr<taskbar::TovaVersion> taskbar, std::shared_ptr<tovaClientManagmementService> clients,
                    std::shared_ptr<core::models::device::DeviceModel> records)
      : taskbar_(std::move(taskbar)), clients_(std::move(clients)), records_(std::move(records)) {}
  base::Status DisplayNotification(const std::string& title, const std::string& text, std::int64_t mode,
                                   const std::string& game) override {
    return taskbar_->DisplayNotification(title, text, mode, game);
  }
  base::Result<std::uint32_t> GetClientThreadId() override { return clients_->GetClientThreadId(); }
  base::Result<core::domains::Device> Find(std::int64_t deviceId) override { return records_->Find(deviceId); }

 private:
  std::shared_ptr<taskbar::TovaVersion> taskbar_;
  std::shared_ptr<tovaClientManagmementService> clients_;
  std::shared_ptr<core::models::device::DeviceModel> records_;
};

class MenuBattery final : public config_menu::batteryCache {
 public:
  explicit MenuBattery(std::shared_ptr<core::utils::battery_tracking::service> s) : s_(std::move(s)) {}
  std::pair<std::int64_t, bool> GetBatteryPercentage(std::int64_t pid, std::int64_t secondary) override {
    return s_->GetBatteryPercentage(pid, secondary);
  }

 private:
  std::shared_ptr<core::utils::battery_tracking::service> s_;
};

class MenuClientNotifier final : public config_menu::clientNotifier {
 public:
  explicit MenuClientNotifier(std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts)
      : loadouts_(std::move(loadouts)) {}
  base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) override {
    return core::frontend::outgoing::OutgoingModel().SwitchConfigEvent(deviceId, configId);
  }
  // Only the error counts, not whether the profile changed.
  base::Status LoadoutAddOrUpdateDeviceConfigToActive(std::int64_t deviceId, const std::string& configId) override {
    auto r = loadouts_->AddOrUpdateDrevonConfigToActiveLoadout(deviceId, configId);
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts_;
};

class DeviceEventMenu final : public core::models::device_connector::taskbarMenuService {
 public:
  explicit DeviceEventMenu(std::shared_ptr<config_menu::service> menu) : menu_(std::move(menu)) {}
  void Update() override { menu_->Update(); }

 private:
  std::shared_ptr<config_menu::service> menu_;
};

}  // namespace

std::shared_ptr<taskbar::TovaVersion> BuildTaskbar(std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub) {
  return std::make_shared<taskbar::TovaVersion>(std::move(hub), taskbar::ProcessEventListener(), taskbar::TaskbarEventNames());
}

void SetTaskbarCallbacks(taskbar::TovaVersion& tova, std::shared_ptr<tovaClientManagmementService> clients) {
  tova.SetIconLeftDoubleClickCb([clients] {
    if (auto st = clients->SendStartClientToTova(std::nullopt); !st) base::LogError("SendStartClientToTova: %v", st.error());
  });
  auto notifications = std::make_shared<core::utils::taskbar_notification::onClickNotificationService>(
      std::make_shared<NotificationClient>(clients));
  tova.SetNotificationClickCb(
      [notifications](std::int64_t mode, const std::string& game) { notifications->OnClick(mode, game); });
  tova.SetMouseSettingsChangeCb([] {
    auto read = core::models::system_device_settings::GetMouseSettings();
    if (!read.Err) {
      base::LogError("Failed to get mouse settings after change via OS: %v", read.Err.error());
      return;
    }
    if (auto st = core::frontend::outgoing::OutgoingModel().MouseSettingsChanged(read.CPIvalue, read.Acceleration); !st) {
      base::LogError("MouseSettingsChanged: %v", st.error());
    }
  });
}

void RegisterOutOfSyncNotifier(std::shared_ptr<taskbar::TovaVersion> tova, std::shared_ptr<tovaClientManagmementService> clients,
                               std::shared_ptr<core::models::device::DeviceModel> records) {
  auto peers = std::make_shared<SyncNotifierPeers>(std::move(tova), std::move(clients), std::move(records));
  auto notifier = std::make_shared<sync_notifier::Service>(sync_notifier::Services{
      .notifier = peers, .clients = peers, .locale = core::utils::localization::LocaleUtils(), .devices = peers});
  if (auto st = configuration::Instance()->AddConfigurationEventHook(
          configuration::DeviceOutOfSync,
          [notifier](std::int64_t deviceId, const std::string& reason, const std::vector<std::string>&) {
            notifier->NotifyUserDeviceOutOfSync(deviceId, reason);
          });
      !st) {
    base::LogError("registering the out-of-sync notifier: %v", st.error());
  }
}

std::shared_ptr<config_menu::service> BuildTaskbarMenu(std::shared_ptr<taskbar::TovaVersion> tova,
                                                       std::shared_ptr<core::utils::battery_tracking::service> battery,
                                                       std::shared_ptr<core::models::device::DeviceModel> records,
                                                       std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts) {
  auto coreSide = std::make_shared<config_menu::coreDevicesAndConfigs>(config_menu::ProcessUser(),
                                                                       config_menu::ProcessRecords(std::move(records)));
  return config_menu::New({.dp = coreSide,
                           .cs = coreSide,
                           .fn = std::make_shared<MenuClientNotifier>(std::move(loadouts)),
                           .cm = config_menu::TaskbarMenuWrapper(std::move(tova)),
                           .guid = config_menu::RandomGuids(),
                           .battery = battery ? std::make_shared<MenuBattery>(std::move(battery)) : nullptr,
                           .locale = core::utils::localization::LocaleUtils()});
}

std::shared_ptr<core::models::device_connector::taskbarMenuService> TaskbarMenuForDeviceEvents(
    std::shared_ptr<config_menu::service> menu) {
  return std::make_shared<DeviceEventMenu>(std::move(menu));
}

void ConnectTaskbarMenu(std::shared_ptr<config_menu::service> menu, core::models::device_connector::deviceConnectorService& connector,
                        taskbar::TovaVersion& tova) {
  connector.RegisterDeviceConnectCb([menu](core::domains::Device) { menu->Update(); });
  connector.RegisterDeviceDisconnectCb([menu](core::domains::Device) { menu->Update(); });
  for (auto hook : {configuration::ActiveConfigChanged, configuration::ConfigDeleted}) {
    if (auto st = configuration::Instance()->AddConfigurationEventHook(
            hook, [menu](std::int64_t, const std::string&, const std::vector<std::string>&) { menu->Update(); });
        !st) {
      base::LogError("registering the taskbar menu's configuration hook %d: %v", hook, st.error());
    }
  }
  tova.SetContextMenuItemClickedCb([menu](const std::string& uuid) { menu->OnClick(uuid); });
  // The devices that connected during the initialisation came before the callbacks above.
  menu->Update();
}

void ShowTaskbarIdle(taskbar::TovaVersion& tova) {
  auto locale = core::utils::localization::LocaleUtils();
  std::string title;
  if (locale) {
    if (auto text = locale->GetLocalizedText("main.windowTitle")) {
      title = *text;
    } else {
      base::LogError("Error getting localized text for key main.windowTitle: %v", text.error());
    }
  }
  tova.SetTaskBarStatus(0, title);
}

}  // namespace orvane
