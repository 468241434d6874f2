// The device-record routes on the real UI API server with the core key, over recording fakes of
// the device records, the user, the database reads and the hub notifier.
#include "core/frontend/device_routes/device_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config/fake.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/device/firmware.h"
#include "core/utils/version/version.h"
#include "core/frontend/tests/route_server.h"
#include "lib/base/format.h"

namespace device_routes_test {

namespace routes = core::frontend::device_routes;
using core::domains::Device;
using core::domains::PhysicalDevice;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);

Device Record(std::int64_t id, std::int64_t pid, std::int64_t connectedPid = 0) {
  Device d;
  d.Id = id;
  d.ProductId = pid;
  d.Name = "model" + std::to_string(id);
  d.FullName = "Model " + std::to_string(id);
  d.ConnectedProductId = connectedPid;
  d.Connected = connectedPid != 0 ? 1 : 0;
  return d;
}

// The records, the user and what the handlers did with them.
struct World {
  std::mutex mu;
  bool userFails = false;
  std::map<std::int64_t, Device> devices;
  std::vector<std::string> calls;
  std::vector<module_ipc::DeviceConnectionData> announced;
  std::map<std::string, base::Error> failing;  // operation name -> its error

  void Call(const std::string& what) {
    std::lock_guard g(mu);
    calls.push_back(what);
  }
  std::optional<base::Error> Fails(const std::string& op) {
    std::lock_guard g(mu);
    auto it = failing.find(op);
    return it == failing.end() ? std::nullopt : std::optional<base::Error>(it->second);
  }
  base::Result<Device> Find(std::int64_t id) {
    std::lock_guard g(mu);
    auto it = devices.find(id);
    if (it == devices.end()) return base::Fail("record not found");
    return it->second;
  }
};

routes::Services FakeServices(World& w) {
  routes::Services s;
  s.currentUser = [&w]() -> base::Result<core::models::user::User> {
    if (w.userFails) return base::Fail("no current user");
    core::models::user::User u;
    u.Id = 42;
    return u;
  };
  s.userDevices = [&w](std::int64_t user) -> base::Result<std::vector<Device>> {
    w.Call(base::Sprintf("userDevices %d", user));
    if (auto e = w.Fails("userDevices")) return base::Fail(*e);
    return std::vector<Device>{Record(1, 0x10), Record(2, 0x20)};
  };
  s.allKVDevices = [&w](std::int64_t user) -> base::Result<std::vector<Device>> {
    w.Call(base::Sprintf("allKVDevices %d", user));
    return std::vector<Device>{Record(3, 0x30)};
  };
  s.userConnectedDevices = [&w](std::int64_t user) -> base::Result<std::vector<Device>> {
    w.Call(base::Sprintf("userConnectedDevices %d", user));
    return std::vector<Device>{Record(4, 0x40, 0x40)};
  };
  s.userLoadoutDevices = [&w](std::int64_t user) {
    w.Call(base::Sprintf("userLoadoutDevices %d", user));
    core::models::device::Partial<std::vector<core::models::device::LoadoutDevice>> out;
    core::models::device::LoadoutDevice l;
    l.Id = 5;
    l.ProductId = 0x50;
    l.Name = "keyboard";
    l.ConfigurationMetadata.push_back({.Id = "c1", .Name = "Mine", .DeviceId = 5, .IsPivraAutoCreated = true});
    out.value.push_back(l);
    return out;
  };
  s.userDevice = [&w](std::int64_t user, std::int64_t id) -> base::Result<Device> {
    w.Call(base::Sprintf("userDevice %d %d", user, id));
    return w.Find(id);
  };
  s.find = [&w](std::int64_t id) { return w.Find(id); };
  s.findByProductId = [&w](std::int64_t pid) -> base::Result<Device> {
    std::lock_guard g(w.mu);
    for (const auto& [id, d] : w.devices) {
      if (d.ProductId == pid) return d;
    }
    return base::Fail("no record for the product");
  };
  s.optimizeForChildDevice = [&w](std::int64_t user, std::int64_t id, std::int64_t child) -> base::Status {
    w.Call(base::Sprintf("optimize %d %d %d", user, id, child));
    if (auto e = w.Fails("optimize")) return base::Fail(*e);
    return {};
  };
  s.clearFirstPluginForDevice = [&w](std::int64_t user, std::int64_t id) -> base::Status {
    w.Call(base::Sprintf("clearFirstPlugin %d %d", user, id));
    return {};
  };
  s.updateCachedProperties = [&w](const Device& d) -> base::Status {
    w.Call(base::Sprintf("updateCachedProperties %d", d.Id));
    if (auto e = w.Fails("updateCachedProperties")) return base::Fail(*e);
    return {};
  };
  s.applicationDeploymentDisable = [&w](std::int64_t id) {
    w.Call(base::Sprintf("disable %d", id));
    return w.Find(id);
  };
  s.applicationDeploymentEnable = [&w](std::int64_t id) -> base::Result<Device> {
    w.Call(base::Sprintf("enable %d", id));
    if (auto e = w.Fails("enable")) return base::Fail(*e);
    return w.Find(id);
  };
  s.displayedCounterfeitMessage = [&w](std::int64_t id) -> base::Status {
    w.Call(base::Sprintf("counterfeit %d", id));
    return {};
  };
  s.updateFirmware = [&w](std::int64_t id) -> base::Status {
    w.Call(base::Sprintf("firmware %d", id));
    if (auto e = w.Fails("firmware")) return base::Fail(*e);
    return {};
  };
  s.updateFirmwareForSpecificPhysicalDevice = [&w](std::int64_t id, std::int64_t pid) -> base::Status {
    w.Call(base::Sprintf("physicalFirmware %d %d", id, pid));
    if (auto e = w.Fails("firmware")) return base::Fail(*e);
    return {};
  };
  s.forceDeployLastActiveConfiguration = [&w](std::int64_t id, std::int64_t user) -> base::Status {
    w.Call(base::Sprintf("deploy %d %d", id, user));
    if (auto e = w.Fails("deploy")) return base::Fail(*e);
    return {};
  };
  s.syncDeviceDataEnabled = [&w](std::uint32_t pid) {
    w.Call(base::Sprintf("syncEnabled 0x%x", pid));
    return pid == 0x77;
  };
  s.getSyncConfigFor = [&w](std::int64_t id, std::int64_t user) -> base::Result<core::domains::Configuration> {
    w.Call(base::Sprintf("syncConfig %d %d", id, user));
    if (id != 8) return base::Fail("no sync configuration");
    core::domains::Configuration c;
    c.Id = "sync-config";
    return c;
  };
  s.cachedMultimediaDevices = [&w] {
    core::device::driver::CachedMultimediaDevices c;
    core::device::driver::MultimediaDeviceInfo speakers;
    speakers.Id = "{0.0.0}";
    speakers.FriendlyName = "Speakers";
    speakers.IsDefault = true;
    c.RenderDevices.push_back(speakers);
    if (w.Fails("multimedia")) c.Code = 3;
    return c;
  };
  s.avneraDevices = [] { return base::Result<std::vector<core::domains::AvneraDevice>>(std::vector<core::domains::AvneraDevice>{}); };
  s.newInstalledApps = [&w] {
    w.Call("newInstalledApps");
    std::lock_guard g(w.mu);
    std::vector<std::uint32_t> pids;
    for (const auto& [id, d] : w.devices) {
      if (d.DeviceType == 6) pids.push_back(static_cast<std::uint32_t>(d.ProductId));
    }
    return pids;
  };
  s.addDeviceToUser = [&w](const core::models::user::User& user, const Device& d) -> base::Status {
    w.Call(base::Sprintf("link %d %d", user.Id, d.Id));
    if (auto e = w.Fails(base::Sprintf("link %d", d.Id))) return base::Fail(*e);
    return {};
  };
  s.evalDeviceFunction = [&w](std::uint32_t pid, const std::string& name) -> base::Status {
    w.Call(base::Sprintf("eval 0x%x %s", pid, name));
    return {};
  };
  s.deviceConnected = [&w](const module_ipc::DeviceConnectionData& data) -> base::Status {
    std::lock_guard g(w.mu);
    w.announced.push_back(data);
    return base::Fail("the hub is away");  // never the answer's
  };
  return s;
}

class DeviceRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    core::frontend::DrevonAPI api;
    api.tables.push_back([this](core::frontend::web::Server& s) { routes::RegisterRoutes(s, FakeServices(world_)); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }
  core::frontend::route_testing::RouteAnswer Call(const std::string& method, const std::string& path) {
    return server_.Call(method, path);
  }
  json Body(const core::frontend::route_testing::RouteAnswer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
  }

  World world_;
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(DeviceRoutes, ListsAnswerTheCurrentUsersRecordsUnderTheirKeys) {
  struct Case {
    std::string path, key, call;
    std::vector<std::int64_t> ids;
  };
  for (const Case& c : std::vector<Case>{{"/devices", "devices", "userDevices 42", {1, 2}},
                                         {"/allDevices", "devices", "allKVDevices 42", {3}},
                                         {"/v1/connectedDevices", "devices", "userConnectedDevices 42", {4}},
                                         {"/pivra/items", "items", "userLoadoutDevices 42", {5}}}) {
    SCOPED_TRACE(c.path);
    world_.calls.clear();
    json body = Body(Call("GET", c.path));
    ASSERT_TRUE(body.contains(c.key)) << body.dump();
    std::vector<std::int64_t> ids;
    for (const auto& d : body[c.key]) ids.push_back(d["id"].get<std::int64_t>());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(world_.calls, std::vector<std::string>{c.call});
  }
}

TEST_F(DeviceRoutes, ProfileItemsCarryTheProfileKeys) {
  json item = Body(Call("GET", "/pivra/items"))["items"][0];
  EXPECT_EQ(item["productId"], 0x50);
  EXPECT_EQ(item["type"], 0);
  EXPECT_EQ(item["hideDeviceConfigLink"], false);
  EXPECT_EQ(item["configurationMetadata"][0],
            json::parse(R"({"id":"c1","name":"Mine","deviceId":5,"lastDeployed":0,"active":0,"isPivraAutoCreated":true})"));
}

TEST_F(DeviceRoutes, WithoutACurrentUserTheUsersRoutesAnswerTheHiddenError) {
  world_.userFails = true;
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/devices"}, {"GET", "/allDevices"}, {"GET", "/v1/connectedDevices"}, {"GET", "/pivra/items"},
           {"GET", "/device/1"}, {"POST", "/device/1/clearFirstPlugin"}, {"GET", "/device/8/isSyncAndSynced"},
           {"POST", "/apps/search"}}) {
    SCOPED_TRACE(path);
    auto a = Call(method, path);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kHidden);
  }
  EXPECT_TRUE(world_.calls.empty()) << world_.calls.front();
}

TEST_F(DeviceRoutes, OneDeviceAndItsFlags) {
  world_.devices[9] = Record(9, 0x90, 0x90);
  EXPECT_EQ(Body(Call("GET", "/device/9"))["device"]["product_id"], 0x90);
  EXPECT_EQ(Call("POST", "/device/9/clearFirstPlugin").body, "{}");
  EXPECT_EQ(Call("POST", "/device/9/displayedCounterfeitMessage").body, "{}");
  EXPECT_EQ(Body(Call("POST", "/device/9/disableAppDeploy"))["app_deploy_disable"]["id"], 9);
  EXPECT_EQ(world_.calls,
            (std::vector<std::string>{"userDevice 42 9", "clearFirstPlugin 42 9", "counterfeit 9", "disable 9"}));
  EXPECT_EQ(Call("GET", "/device/10").body, kHidden);
}

TEST_F(DeviceRoutes, FirmwareUpdatesStartOnPutAndHideTheirFailures) {
  EXPECT_EQ(Call("PUT", "/device/9/firmware").body, "{}");
  EXPECT_EQ(Call("PUT", "/device/9/physicalDevice/4660/firmware").body, "{}");
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"firmware 9", "physicalFirmware 9 4660"}));
  world_.failing.insert_or_assign("firmware", base::Error("record not found"));
  EXPECT_EQ(Call("PUT", "/device/9/firmware").body, kHidden);
  EXPECT_EQ(Call("PUT", "/device/9/physicalDevice/4660/firmware").body, kHidden);
  // An update is started on PUT only.
  world_.calls.clear();
  EXPECT_EQ(Call("POST", "/device/9/firmware").status, 404);
  EXPECT_TRUE(world_.calls.empty());
}

TEST_F(DeviceRoutes, OptimizeForAnswersEmptyOrTheHiddenErrorForAnyFailingStep) {
  auto a = Call("POST", "/device/3/optimizeFor/4");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  EXPECT_EQ(world_.calls, std::vector<std::string>{"optimize 42 3 4"});
  // An id beyond 64 bits does not parse.
  EXPECT_EQ(Call("POST", "/device/3/optimizeFor/99999999999999999999").body, kHidden);
  world_.failing.emplace("optimize", base::Error("not the user's device"));
  EXPECT_EQ(Call("POST", "/device/3/optimizeFor/4").body, kHidden);
  world_.userFails = true;
  EXPECT_EQ(Call("POST", "/device/3/optimizeFor/4").body, kHidden);
}

TEST_F(DeviceRoutes, SyncStateConsultsTheDatabaseOnlyForDevicesThatSyncTheirData) {
  world_.devices[7] = Record(7, 0x70);
  world_.devices[8] = Record(8, 0x77);
  world_.devices[6] = Record(6, 0x77);
  struct Case {
    std::int64_t id;
    std::string answer;
    std::vector<std::string> calls;
  };
  for (const Case& c : std::vector<Case>{
           {7, R"({"device_id":7,"sync_config_id":"0","is_sync":false,"is_synced":false})", {"syncEnabled 0x70"}},
           {8, R"({"device_id":8,"sync_config_id":"sync-config","is_sync":true,"is_synced":true})",
            {"syncEnabled 0x77", "syncConfig 8 42"}},
           {6, R"({"device_id":6,"sync_config_id":"0","is_sync":true,"is_synced":false})",
            {"syncEnabled 0x77", "syncConfig 6 42"}}}) {
    SCOPED_TRACE(c.id);
    world_.calls.clear();
    EXPECT_EQ(Body(Call("GET", "/device/" + std::to_string(c.id) + "/isSyncAndSynced"))["is_sync_and_synced_device"],
              json::parse(c.answer));
    EXPECT_EQ(world_.calls, c.calls);
  }
  EXPECT_EQ(Call("GET", "/device/5/isSyncAndSynced").body, kHidden);
}

TEST_F(DeviceRoutes, EnablingAppDeployDeploysTheLastActiveConfiguration) {
  world_.devices[3] = Record(3, 0x30);
  EXPECT_EQ(Body(Call("POST", "/device/3/enableAppDeploy"))["app_deploy_enable"]["id"], 3);
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"enable 3", "deploy 3 42"}));

  // A deployment that fails fails the request, although deployment was enabled.
  world_.calls.clear();
  world_.failing.emplace("deploy", base::Error("no active configuration"));
  EXPECT_EQ(Call("POST", "/device/3/enableAppDeploy").body, kHidden);
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"enable 3", "deploy 3 42"}));

  // Without a user nothing is deployed, and that is no failure.
  world_.calls.clear();
  world_.userFails = true;
  EXPECT_EQ(Body(Call("POST", "/device/3/enableAppDeploy"))["app_deploy_enable"]["id"], 3);
  EXPECT_EQ(world_.calls, std::vector<std::string>{"enable 3"});

  world_.failing.emplace("enable", base::Error("not an application device"));
  EXPECT_EQ(Call("POST", "/device/3/enableAppDeploy").body, kHidden);
}

TEST_F(DeviceRoutes, MultimediaDevicesAnswerTheDriversListsOrItsCode) {
  json lists = Body(Call("GET", "/multimediadevices"))["multimedia_devices"];
  EXPECT_EQ(lists["capture_devices"], json::array());
  EXPECT_EQ(lists["render_devices"][0]["friendly_name"], "Speakers");
  EXPECT_EQ(lists["render_devices"][0]["is_default"], true);
  world_.failing.emplace("multimedia", base::Error("x"));
  EXPECT_EQ(Call("GET", "/multimediadevices").body, kHidden);
  EXPECT_EQ(Body(Call("GET", "/avneradevices")), json::parse(R"({"avnera_devices":[]})"));
}

TEST_F(DeviceRoutes, UpdatingCachedPropertiesAnnouncesTheRecordToTheHub) {
  Device inBootloader = Record(11, 0x1100, 0x1101);
  inBootloader.PhysicalDevices = {PhysicalDevice{.ProductId = 0x1100, .BootloaderMode = false},
                                  PhysicalDevice{.ProductId = 0x1101, .BootloaderMode = true}};
  Device unplugged = Record(12, 0x1200);
  unplugged.PhysicalDevices = {PhysicalDevice{.ProductId = 0x1200, .BootloaderMode = true}};
  world_.devices[11] = inBootloader;
  world_.devices[12] = unplugged;

  // The hub's failure to take the notice is not the client's.
  EXPECT_EQ(Call("POST", "/device/11/updateCachedProperties").body, "{}");
  EXPECT_EQ(Call("POST", "/device/12/updateCachedProperties").body, "{}");
  ASSERT_EQ(world_.announced.size(), 2u);
  EXPECT_EQ(world_.announced[0].DeviceId, 11);
  EXPECT_EQ(world_.announced[0].ConnectedProductId, 0x1101);
  EXPECT_TRUE(world_.announced[0].IsDeviceInBootloaderMode);
  EXPECT_EQ(world_.announced[1].DeviceId, 12);
  EXPECT_FALSE(world_.announced[1].IsDeviceInBootloaderMode);
  EXPECT_TRUE(world_.announced[0].GlimSyncData == module_ipc::DeviceConnectionGlimSyncData{});

  world_.failing.emplace("updateCachedProperties", base::Error("device is busy"));
  EXPECT_EQ(Call("POST", "/device/11/updateCachedProperties").body, kHidden);
  EXPECT_EQ(Call("POST", "/device/13/updateCachedProperties").body, kHidden);
  EXPECT_EQ(world_.announced.size(), 2u);
}

TEST_F(DeviceRoutes, SearchingAppsLinksDeploysAndAnnouncesEachUntilOneFails) {
  EXPECT_EQ(Call("POST", "/apps/search").body, "{}");
  EXPECT_TRUE(world_.announced.empty());
  EXPECT_EQ(world_.calls, std::vector<std::string>{"newInstalledApps"});

  for (std::int64_t id : {21, 22, 23}) {
    world_.devices[id] = Record(id, 0x6000 + id);
    world_.devices[id].DeviceType = 6;
  }
  world_.failing.emplace("link 22", base::Error("cannot link"));
  world_.calls.clear();
  EXPECT_EQ(Call("POST", "/apps/search").body, kHidden);
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"newInstalledApps", "link 42 21", "eval 0x6015 reinitialize",
                                                    "deploy 21 42", "link 42 22"}));
  ASSERT_EQ(world_.announced.size(), 1u);
  EXPECT_EQ(world_.announced[0].DeviceId, 21);
}

}  // namespace device_routes_test

namespace device_routes_test {

// The device handler's side of an update: the flashes asked for, as "<target pid> <file>".
class Flasher final : public core::device::testing::FakeDeviceHandler {
 public:
  base::Status UpdateFirmware(std::uint32_t pid, const std::string& path) override {
    std::lock_guard lock(mu);
    flashes.push_back(base::Sprintf("0x%x %s", pid, path));
    return {};
  }
  std::vector<std::string> Flashes() {
    std::lock_guard lock(mu);
    return std::exchange(flashes, {});
  }
  std::mutex mu;
  std::vector<std::string> flashes;
};

// The firmware rows over the real records and firmware updates on a core database in a file, with
// the installation's firmware folder holding 1.1.0 for product 0x4B56B001; the device handler,
// which would flash the device, only records.
class FirmwareRowsOnTheStore : public core::db::testing::StoreTest {
 protected:
  static constexpr std::int64_t kPid = 0x4B56B001;

  void SetUp() override {
    StoreTest::SetUp();
    const auto folder = dir_ / "install" / "firmware" / std::to_string(kPid);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "version.json") << R"({"firmware_version": "1.1.0"})";
    std::ofstream(folder / "firmware-1.1.0.bin") << "image";
    image = (folder / "firmware-1.1.0.bin").string();
    auto config = std::make_shared<core::config::FakeConfig>(config_);
    config->InstallDir = (dir_ / "install").string();

    auto versions = std::make_shared<core::utils::version::VersionUtils>(config);
    namespace md = core::models::device;
    md::FirmwareChecks::Services checkServices;
    checkServices.versions = versions;
    checkServices.handler = flasher;
    auto checks = std::make_shared<md::FirmwareChecks>(std::move(checkServices));
    md::Services modelServices;
    modelServices.config = config;
    modelServices.firmware = checks;
    modelServices.handler = flasher;
    md::FirmwareUpdates::Services updateServices;
    updateServices.records = std::make_shared<md::DeviceModel>(std::move(modelServices));
    updateServices.checks = checks;
    updateServices.versions = versions;
    updateServices.handler = flasher;
    updateServices.pushProgress = [this](const std::string& status, std::uint64_t value) -> base::Status {
      std::lock_guard lock(mu);
      pushes.push_back(status + " " + std::to_string(value));
      return {};
    };
    auto updates = std::make_shared<md::FirmwareUpdates>(std::move(updateServices));

    routes::Services services;
    services.updateFirmware = [updates](std::int64_t id) { return updates->UpdateFirmware(id); };
    services.updateFirmwareForSpecificPhysicalDevice = [updates](std::int64_t id, std::int64_t pid) {
      return updates->UpdateFirmwareForSpecificPhysicalDevice(id, pid);
    };
    core::frontend::DrevonAPI api;
    api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
    ASSERT_TRUE(server.Start(std::move(api)));
  }

  // Device `id`, connected through its one physical device, which runs `version`.
  void Connected(std::int64_t id, const std::string& version) {
    Exec("insert into devices (id, product_id, name, full_name, type, settings, undeployedsettings, connected_product_id) "
         "values (?, ?, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 0, '{}', '{}', ?)",
         core::db::Params(id, kPid, kPid));
    Exec("insert into physical_devices (product_id, name, full_name, priority, firmware_version) "
         "values (?, 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 1, ?)",
         core::db::Params(kPid, version));
    Exec("insert into devices_to_physical_devices (main_device_product_id, physical_device_product_id) values (?, ?)",
         core::db::Params(kPid, kPid));
  }
  std::vector<std::string> Pushes() {
    std::lock_guard lock(mu);
    return std::exchange(pushes, {});
  }

  std::shared_ptr<Flasher> flasher = std::make_shared<Flasher>();
  std::string image;
  std::mutex mu;
  std::vector<std::string> pushes;
  core::frontend::route_testing::RouteServer server;
};

TEST_F(FirmwareRowsOnTheStore, ADeviceWithoutAnUpgradeIsLeftAlone) {
  Connected(9, "1.1.0");
  auto a = server.Call("PUT", "/device/9/firmware");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  EXPECT_TRUE(flasher->Flashes().empty());
  // One physical device: the same, and the client hears that there was nothing newer.
  a = server.Call("PUT", base::Sprintf("/device/9/physicalDevice/%d/firmware", kPid));
  EXPECT_EQ(a.body, "{}");
  EXPECT_TRUE(flasher->Flashes().empty());
  EXPECT_EQ(Pushes(), std::vector<std::string>{"finished 0"});
  // No such record: the records' error, hidden.
  EXPECT_EQ(server.Call("PUT", "/device/10/firmware").body, kHidden);
}

TEST_F(FirmwareRowsOnTheStore, AnOlderDeviceIsFlashedWithTheFoldersImage) {
  Connected(9, "1.0.0");
  EXPECT_EQ(server.Call("PUT", "/device/9/firmware").body, "{}");
  EXPECT_EQ(flasher->Flashes(), std::vector<std::string>{base::Sprintf("0x%x %s", kPid, image)});
  EXPECT_EQ(server.Call("PUT", base::Sprintf("/device/9/physicalDevice/%d/firmware", kPid)).body, "{}");
  EXPECT_EQ(flasher->Flashes(), std::vector<std::string>{base::Sprintf("0x%x %s", kPid, image)});
  // A physical device the record does not connect through: an error, then nothing newer.
  EXPECT_EQ(server.Call("PUT", "/device/9/physicalDevice/4660/firmware").body, "{}");
  EXPECT_TRUE(flasher->Flashes().empty());
  EXPECT_EQ(Pushes(), (std::vector<std::string>{"error 0", "finished 0"}));
}

}  // namespace device_routes_test
