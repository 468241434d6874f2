// The device-record routes and their handlers; ProcessServices binds them to the core's services.
#include "core/frontend/device_routes/device_routes.h"

#include <optional>
#include <utility>

#include "core/db/configurations.h"
#include "core/db/device_tables.h"
#include "core/device/driver/multimedia_json.h"
#include "core/device/handler.h"
#include "core/device/support/applications.h"
#include "core/device/support/functions.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/firmware.h"
#include "core/models/device_connector/device_connector.h"
#include "core/models/user_device/user_device.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "lib/base/format.h"

namespace core::frontend::device_routes {

namespace {

namespace comm = communication;
using comm::keyed;

// The answer of the sync-state route.
struct deviceSyncInfo {
  std::int64_t DeviceId = 0;
  std::string SyncConfigId;
  bool IsSync = false;
  bool IsSynced = false;
  static base::JsonFields JsonDecl() {
    using T = deviceSyncInfo;
    return {"deviceSyncInfo",
            {base::JsonField<&T::DeviceId>("device_id"), base::JsonField<&T::SyncConfigId>("sync_config_id"),
             base::JsonField<&T::IsSync>("is_sync"), base::JsonField<&T::IsSynced>("is_synced")}};
  }
};

comm::Outcome failed(const base::Error& e) { return {"", {}, e}; }

comm::Outcome statusOnly(const base::Status& st) {
  comm::Outcome o;
  if (!st) o.err = st.error();
  return o;
}

// A list of the current user's records under `key`.
comm::Outcome userList(const Services& s, std::string key,
                       const std::function<base::Result<std::vector<Device>>(std::int64_t)>& list) {
  auto user = s.currentUser();
  if (!user) return failed(user.error());
  return keyed(std::move(key), list(user->Id));
}

// The connection data of a record, announced to the hub; the notice never fails the caller.
void announce(const Services& s, const Device& d, std::int64_t id) {
  auto data = models::device_connector::ConnectionDataFor(d);
  data.DeviceId = id;
  (void)s.deviceConnected(data);
}

comm::Outcome isSyncAndSyncedDevice(const Services& s, std::int64_t id) {
  auto device = s.find(id);
  if (!device) return failed(device.error());
  auto user = s.currentUser();
  if (!user) return failed(user.error());
  deviceSyncInfo info{.DeviceId = id, .SyncConfigId = "0"};
  if (s.syncDeviceDataEnabled(static_cast<std::uint32_t>(device->ProductId))) {
    info.IsSync = true;
    // A missing sync configuration is an answer, not an error.
    if (auto config = s.getSyncConfigFor(id, user->Id)) {
      info.SyncConfigId = config->Id;
      info.IsSynced = true;
    }
  }
  return {"is_sync_and_synced_device", info, {}};
}

comm::Outcome enableAppDeployForDevice(const Services& s, std::int64_t id) {
  auto device = s.applicationDeploymentEnable(id);
  if (!device) return {"app_deploy_enable", {}, device.error()};
  // Without a user there is nothing to deploy for; that alone does not fail the request.
  if (auto user = s.currentUser()) {
    if (auto st = s.forceDeployLastActiveConfiguration(device->Id, user->Id); !st) return failed(st.error());
  }
  return {"app_deploy_enable", *device, {}};
}

comm::Outcome multimediaDevices(const Services& s) {
  auto cached = s.cachedMultimediaDevices();
  if (cached.Code != 0) return failed(base::Errorf("Error from driver.GetMultimediaDevices: %d", cached.Code));
  return {"multimedia_devices", device::driver::MultimediaDevicesJson(cached.RenderDevices, cached.CaptureDevices), {}};
}

comm::Outcome updateCachedProperties(const Services& s, std::int64_t id) {
  auto device = s.find(id);
  if (!device) return failed(device.error());
  if (auto st = s.updateCachedProperties(*device); !st) return failed(st.error());
  announce(s, *device, id);
  return {};
}

// Each newly installed application device in turn: linked, reinitialised, deployed and
// announced. The first failure ends the search; the declarations after it are not offered again.
comm::Outcome searchApps(const Services& s) {
  auto user = s.currentUser();
  if (!user) return failed(user.error());
  for (std::uint32_t pid : s.newInstalledApps()) {
    auto device = s.findByProductId(pid);
    if (!device) return failed(device.error());
    if (auto st = s.addDeviceToUser(*user, *device); !st) return failed(st.error());
    if (auto st = s.evalDeviceFunction(static_cast<std::uint32_t>(device->ProductId), "reinitialize"); !st) {
      return failed(st.error());
    }
    if (auto st = s.forceDeployLastActiveConfiguration(device->Id, user->Id); !st) return failed(st.error());
    announce(s, *device, device->Id);
  }
  return {};
}

// The child-device choice answers for itself: {} or the hidden error, whatever failed.
web::RouteAnswer optimizeForChildDevice(const Services& s, const std::vector<std::string>& args) {
  auto st = [&]() -> base::Status {
    auto user = s.currentUser();
    if (!user) return base::Fail(user.error());
    auto id = comm::parseId(args[0]);
    if (!id) return base::Fail(id.error());
    auto child = comm::parseId(args[1]);
    if (!child) return base::Fail(child.error());
    return s.optimizeForChildDevice(user->Id, *id, *child);
  }();
  std::optional<base::Error> err;
  if (!st) err = st.error();
  return comm::handleResponse("", {}, err);
}

}  // namespace

void RegisterRoutes(web::Server& server, Services services) {
  auto s = std::make_shared<const Services>(std::move(services));
  server.addRoute("/devices", "GET", comm::noParamsHandler([s] { return userList(*s, "devices", s->userDevices); }));
  server.addRoute("/pivra/items", "GET", comm::noParamsHandler([s] {
                    auto user = s->currentUser();
                    if (!user) return failed(user.error());
                    auto items = s->userLoadoutDevices(user->Id);
                    if (items.err) return failed(*items.err);
                    return comm::Outcome{"items", items.value, {}};
                  }));
  server.addRoute("/v1/connectedDevices", "GET",
                  comm::noParamsHandler([s] { return userList(*s, "devices", s->userConnectedDevices); }));
  server.addRoute("/device/([0-9]+)/optimizeFor/([0-9]+)", "POST",
                  web::TextHandler(2, [s](const std::vector<std::string>& a) { return optimizeForChildDevice(*s, a); }));
  server.addRoute("/device/([0-9]+)/clearFirstPlugin", "POST", comm::idHandler([s](std::int64_t id) {
                    auto user = s->currentUser();
                    if (!user) return failed(user.error());
                    return statusOnly(s->clearFirstPluginForDevice(user->Id, id));
                  }));
  server.addRoute("/device/([0-9]+)", "GET", comm::idHandler([s](std::int64_t id) {
                    auto user = s->currentUser();
                    if (!user) return failed(user.error());
                    return keyed("device", s->userDevice(user->Id, id));
                  }));
  server.addRoute("/device/([0-9]+)/updateCachedProperties", "POST",
                  comm::idHandler([s](std::int64_t id) { return updateCachedProperties(*s, id); }));
  server.addRoute("/device/([0-9]+)/isSyncAndSynced", "GET",
                  comm::idHandler([s](std::int64_t id) { return isSyncAndSyncedDevice(*s, id); }));
  server.addRoute("/device/([0-9]+)/displayedCounterfeitMessage", "POST",
                  comm::idHandler([s](std::int64_t id) { return statusOnly(s->displayedCounterfeitMessage(id)); }));
  server.addRoute("/device/([0-9]+)/firmware", "PUT",
                  comm::idHandler([s](std::int64_t id) { return statusOnly(s->updateFirmware(id)); }));
  server.addRoute("/device/([0-9]+)/physicalDevice/([0-9]+)/firmware", "PUT",
                  comm::twoIdHandler([s](std::int64_t id, std::int64_t pid) {
                    return statusOnly(s->updateFirmwareForSpecificPhysicalDevice(id, pid));
                  }));
  server.addRoute("/allDevices", "GET", comm::noParamsHandler([s] { return userList(*s, "devices", s->allKVDevices); }));
  server.addRoute("/device/([0-9]+)/disableAppDeploy", "POST", comm::idHandler([s](std::int64_t id) {
                    return keyed("app_deploy_disable", s->applicationDeploymentDisable(id));
                  }));
  server.addRoute("/device/([0-9]+)/enableAppDeploy", "POST",
                  comm::idHandler([s](std::int64_t id) { return enableAppDeployForDevice(*s, id); }));
  server.addRoute("/multimediadevices", "GET", comm::noParamsHandler([s] { return multimediaDevices(*s); }));
  server.addRoute("/avneradevices", "GET", comm::noParamsHandler([s] { return keyed("avnera_devices", s->avneraDevices()); }));
  server.addRoute("/apps/search", "POST", comm::noParamsHandler([s] { return searchApps(*s); }));
}

Services ProcessServices(std::shared_ptr<models::device::DeviceModel> devices,
                         std::shared_ptr<utils::core_module_ipc::DeviceConnectionHandler> notifier,
                         std::shared_ptr<device::driver::Driver> driver) {
  Services s;
  s.currentUser = [] { return models::user::Service()->GetCurrent(); };
  s.userDevices = [devices](std::int64_t user) { return devices->UserDevices(user); };
  s.allKVDevices = [devices](std::int64_t user) { return devices->AllKVDevices(user); };
  s.userConnectedDevices = [devices](std::int64_t user) { return devices->UserConnectedDevices(user); };
  s.userLoadoutDevices = [devices](std::int64_t user) { return devices->UserLoadoutDevices(user); };
  s.userDevice = [devices](std::int64_t user, std::int64_t id) { return devices->UserDevice(user, id); };
  s.find = [devices](std::int64_t id) { return devices->Find(id); };
  s.findByProductId = [devices](std::int64_t pid) { return devices->FindByProductId(pid); };
  s.optimizeForChildDevice = [devices](std::int64_t user, std::int64_t id, std::int64_t child) {
    return devices->OptimizeForChildDevice(user, id, child);
  };
  s.clearFirstPluginForDevice = [devices](std::int64_t user, std::int64_t id) {
    return devices->ClearFirstPluginForDevice(user, id);
  };
  s.updateCachedProperties = [devices](const Device& d) -> base::Status {
    auto updated = devices->UpdateCachedProperties(d);
    if (updated.err) return base::Fail(*updated.err);
    return {};
  };
  s.applicationDeploymentDisable = [devices](std::int64_t id) { return devices->ApplicationDeploymentDisable(id); };
  s.applicationDeploymentEnable = [devices](std::int64_t id) { return devices->ApplicationDeploymentEnable(id); };
  s.displayedCounterfeitMessage = [devices](std::int64_t id) { return devices->DisplayedCounterfeitMessage(id); };
  // The process's updates, set at start-up before the route table is served.
  s.updateFirmware = [](std::int64_t id) -> base::Status {
    auto updates = models::device::ProcessFirmwareUpdates();
    if (!updates) return base::Fail("no firmware updates");
    return updates->UpdateFirmware(id);
  };
  s.updateFirmwareForSpecificPhysicalDevice = [](std::int64_t id, std::int64_t pid) -> base::Status {
    auto updates = models::device::ProcessFirmwareUpdates();
    if (!updates) return base::Fail("no firmware updates");
    return updates->UpdateFirmwareForSpecificPhysicalDevice(id, pid);
  };
  s.forceDeployLastActiveConfiguration = [](std::int64_t id, std::int64_t user) {
    return models::configuration::Instance()->ForceDeployLastActiveConfiguration(id, user, true, "client", std::nullopt);
  };
  s.syncDeviceDataEnabled = [](std::uint32_t pid) { return device::support::SyncDeviceDataEnabled(pid); };
  s.getSyncConfigFor = [](std::int64_t id, std::int64_t user) { return db::GetSyncConfigFor(id, user); };
  s.cachedMultimediaDevices = [driver] {
    return driver ? driver->GetCachedMultimediaDevices() : device::driver::CachedMultimediaDevices{};
  };
  s.avneraDevices = [] { return db::GetAvneraDeviceInfo(); };
  s.newInstalledApps = [] {
    std::vector<std::uint32_t> ids;
    for (const auto& app : device::support::GetNewInstalledApps()) {
      if (app) ids.push_back(app->ID);
    }
    return ids;
  };
  s.addDeviceToUser = [](const User& user, const Device& d) {
    return models::user_device::AddDeviceToUserWithDeployFlag(user, d, true);
  };
  s.evalDeviceFunction = [](std::uint32_t pid, const std::string& name) -> base::Status {
    auto [value, err] = device::DeviceHandlerInstance()->EvalDeviceFunction(pid, name);
    if (err) return base::Fail(*err);
    return {};
  };
  s.deviceConnected = [notifier](const module_ipc::DeviceConnectionData& data) -> base::Status {
    if (!notifier) return {};
    return notifier->DeviceConnected(data);
  };
  return s;
}

}  // namespace core::frontend::device_routes
