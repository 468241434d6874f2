// The audio-endpoint metadata and OEM routes on the real UI API server with the core key.
#include "core/frontend/bound_service_routes/bound_service_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/db/tests/store_fixture.h"
#include "core/frontend/tests/route_server.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"

namespace bound_service_routes_test {

namespace routes = core::frontend::bound_service_routes;

TEST(BoundServiceRoutes, AnswerTheServicesValues) {
  std::atomic<bool> msi{false};
  routes::Services services{
      .getDeviceFeaturesForAllDevices =
          [] {
            core::mm_device_info::MMDeviceApiInfo headset;
            headset.DeviceId = 7;
            headset.MMDeviceId = "{0.0.1}";
            headset.DeviceName = "Headset";
            return std::vector<core::mm_device_info::MMDeviceApiInfo>{headset};
          },
      .isMSISupportedCHID = [&msi] { return msi.load(); },
      .subAppActions = {},
      .eqPresets = {},
      .wireless = {}};
  core::frontend::DrevonAPI api;
  api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
  core::frontend::route_testing::RouteServer server;
  ASSERT_TRUE(server.Start(std::move(api)));

  auto a = server.Call("GET", "/v1/mmDevicesMetadata");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(nlohmann::json::parse(a.body),
            nlohmann::json::parse(
                R"({"devices":[{"deviceId":7,"mmDeviceId":"{0.0.1}","deviceName":"Headset","supportedFeatures":[]}]})"));
  EXPECT_EQ(server.Call("GET", "/oemInfo").body, R"({"oemInfo": {"isMsi":false}})");
  msi = true;
  EXPECT_EQ(server.Call("GET", "/oemInfo").body, R"({"oemInfo": {"isMsi":true}})");
}

}  // namespace bound_service_routes_test

namespace bound_service_routes_test {

// The handler objects over recording fakes: each call leaves its name and arguments in `calls`,
// and each failing call answers the error set for it.
class BoundServiceHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    routes::Services services;
    services.getDeviceFeaturesForAllDevices = [] { return std::vector<core::mm_device_info::MMDeviceApiInfo>{}; };
    services.isMSISupportedCHID = [] { return false; };
    services.subAppActions = {
        .SaveSubAppActionsV2 =
            [this](const std::string& name, std::vector<routes::SAActionV2> actions) -> base::Status {
          Record("save " + name + " " + std::to_string(actions.size()));
          return failure("save");
        },
        .GetBindableActions =
            [this](std::int64_t id) {
              Record("bindable " + std::to_string(id));
              core::domains::DeviceSupportedSubAppActionsV2 control;
              control.DeviceControl = "dial";
              return std::vector<core::domains::DeviceSupportedSubAppActionsV2>{control};
            }};
    services.eqPresets = {
        .GetAllGameEQPresets =
            [this] {
              Record("game");
              return std::vector<core::domains::GameEQPreset>{};
            },
        .GetAllCustomEQPresets =
            [this](std::int64_t id) {
              Record("custom " + std::to_string(id));
              return std::vector<core::domains::CustomEQPreset>{};
            },
        .UpsertCustomPEQToUnsaved =
            [this](const core::domains::FrontendPEqData& d) {
              Record("upsert " + std::to_string(d.DeviceId) + " " + d.DisplayName);
              return failure("upsert");
            },
        .SaveUnsavedEQData =
            [this](std::int64_t id) {
              Record("saveEq " + std::to_string(id));
              return failure("saveEq");
            },
        .RevertUnsavedData =
            [this](std::int64_t id) {
              Record("revert " + std::to_string(id));
              return failure("revert");
            },
        .RemoveCustomEQPreset =
            [this](std::string_view id) {
              Record("remove " + std::string(id));
              return failure("remove");
            },
        .RenameCustomEQPreset =
            [this](std::string_view id, std::string_view name, std::string_view alias) {
              Record("rename " + std::string(id) + " " + std::string(name) + " " + std::string(alias));
              return failure("rename");
            }};
    services.wireless = {.GetWirelessConnectionStatuses =
                             [this] {
                               Record("statuses");
                               core::wireless_device_connection::WirelessDevConnStatus st;
                               st.DeviceId = 4;
                               st.IsConnected = true;
                               return std::vector<core::wireless_device_connection::WirelessDevConnStatus>{st};
                             },
                         .WirelessDeviceRefreshAndBroadcast = [this] { Record("refresh"); }};
    core::frontend::DrevonAPI api;
    api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
    ASSERT_TRUE(server.Start(std::move(api)));
  }

  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  base::Status failure(const std::string& call) {
    std::lock_guard lock(mu);
    auto it = failing.find(call);
    if (it == failing.end()) return {};
    return base::Fail(it->second);
  }
  void Fail(const std::string& call, base::Error err) {
    std::lock_guard lock(mu);
    failing.insert_or_assign(call, std::move(err));
  }

  std::mutex mu;
  std::vector<std::string> calls;
  std::map<std::string, base::Error> failing;
  core::frontend::route_testing::RouteServer server;
};

constexpr char kUuid[] = "0a1b2c3d-0000-4abc-8def-0123456789ab";

TEST_F(BoundServiceHandlers, EveryRowReachesItsOperation) {
  struct Case {
    std::string method, path, body, wantBody, wantCall;
  };
  const std::string rename = R"({"id":"p1","displayName":"Bass","aliasName":"b"})";
  const Case cases[] = {
      {"POST", "/v2/subAppActions", R"({"subAppName":"murmel","actions":[{"id":"a"},{"id":"b"}]})", "{}", "save murmel 2"},
      {"GET", "/v2/subAppActions/12/bindableActions", "",
       R"({"bindableActions": [{"deviceControl":"dial","actions":[]}]})", "bindable 12"},
      {"GET", "/parametricEQ/deviceGameEQPreset", "", R"({"gameEqPresets": []})", "game"},
      {"POST", "/parametricEQ/7/deviceCustomEQPreset", "", R"({"customEqPresetKey": []})", "custom 7"},
      {"POST", "/parametricEQ/addOrEditCustomEQPreset", R"({"device_id":7,"displayName":"Mine"})", "{}", "upsert 7 Mine"},
      {"POST", "/parametricEQ/7/saveAllCustomPEQ", "", "{}", "saveEq 7"},
      {"POST", "/parametricEQ/7/revertCustomPEQ", "", "{}", "revert 7"},
      {"POST", std::string("/parametricEQ/") + kUuid + "/removeCustomEQPreset", "", "{}", std::string("remove ") + kUuid},
      {"POST", "/parametricEQ/renameCustomEQPreset", rename, "{}", "rename p1 Bass b"},
      {"GET", "/v1/wirelessDeviceConnectionStatus", "",
       R"({"devices": [{"deviceId":4,"productId":0,"deviceName":"","mmDevices":null,"isConnected":true}]})", "statuses"},
      {"POST", "/v1/refreshWirelessDeviceConnectionStatus", "", "{}", "refresh"},
  };
  for (const auto& c : cases) {
    auto a = server.Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.body, c.wantBody) << c.path;
    EXPECT_EQ(Calls(), std::vector<std::string>{c.wantCall}) << c.path;
  }
}

TEST_F(BoundServiceHandlers, PathsOutsideTheTableReachNothing) {
  const std::pair<std::string, std::string> misses[] = {
      // The custom presets are read on POST only.
      {"GET", "/parametricEQ/7/deviceCustomEQPreset"},
      // A preset id only in its 8-4-4-4-12 form, the third group starting with 1 to 5.
      {"POST", "/parametricEQ/0a1b2c3d0000-4abc-8def-0123456789ab/removeCustomEQPreset"},
      {"POST", "/parametricEQ/0a1b2c3d-0000-6abc-8def-0123456789ab/removeCustomEQPreset"},
      {"POST", "/parametricEQ/p1/removeCustomEQPreset"},
      {"GET", "/v2/subAppActions/x/bindableActions"},
  };
  for (const auto& [method, path] : misses) {
    EXPECT_EQ(server.Call(method, path).status, 404) << method << " " << path;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(BoundServiceHandlers, SavingSubAppActionsAnswersItsStatusWithTheErrorText) {
  const std::string both = R"({"subAppName":"murmel","actions":[{"id":"a"}]})";
  struct Case {
    std::string name, body;
    std::optional<base::Error> serviceErr;
    long status;
    std::string wantBody;
    bool saved;
  };
  const Case cases[] = {
      {"empty name", R"({"subAppName":"","actions":[{"id":"a"}]})", {}, 422,
       R"({"error": "Sub App Name cannot be empty"})", false},
      {"no name", R"({"actions":[{"id":"a"}]})", {}, 422, R"({"error": "Sub App Name cannot be empty"})", false},
      {"empty actions", R"({"subAppName":"murmel","actions":[]})", {}, 422,
       R"({"error": "Sub App Actions cannot be empty"})", false},
      {"refusal from the service, wrapped", both,
       base::Errorf("saving murmel: %w", routes::ErrSubAppActionsEmpty()), 422,
       R"({"error": "saving murmel: Sub App Actions cannot be empty"})", true},
      {"name refusal from the service", both, routes::ErrSubAppNameEmpty(), 422,
       R"({"error": "Sub App Name cannot be empty"})", true},
      // Same text, another error: not a refusal.
      {"look-alike text", both, base::Error("Sub App Name cannot be empty"), 500,
       R"({"error": "Sub App Name cannot be empty"})", true},
      {"store failure", both, base::Error("Failed to update sub app action v2 to db, failed count: 1/1"), 500,
       R"({"error": "Failed to update sub app action v2 to db, failed count: 1/1"})", true},
  };
  for (const auto& c : cases) {
    if (c.serviceErr) Fail("save", *c.serviceErr);
    auto a = server.Call("POST", "/v2/subAppActions", c.body);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.wantBody) << c.name;
    EXPECT_EQ(Calls().size(), c.saved ? 1u : 0u) << c.name;
    std::lock_guard lock(mu);
    failing.clear();
  }
}

TEST_F(BoundServiceHandlers, FailingEqEditsAnswerTheErrorBody) {
  const std::pair<std::string, std::string> rows[] = {
      {"saveEq", "/parametricEQ/7/saveAllCustomPEQ"},
      {"revert", "/parametricEQ/7/revertCustomPEQ"},
      {"remove", std::string("/parametricEQ/") + kUuid + "/removeCustomEQPreset"},
  };
  for (const auto& [call, path] : rows) {
    Fail(call, base::Error("no such preset"));
    auto a = server.Call("POST", path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, R"({"error": {"message": "Something bad happened"}})") << path;
  }
}

}  // namespace bound_service_routes_test

namespace bound_service_routes_test {

namespace eq = core::models::device_game_eq_preset;

class NoPushes final : public eq::FrontendBroadcasterService {
 public:
  base::Status EqPresetsChange(std::int64_t) override { return {}; }
  base::Status ReloadDeviceConfig(std::int64_t, const std::string&) override { return {}; }
};

// A user without configurations.
class NoConfigurations final : public eq::ConfigurationModelService {
 public:
  base::Result<std::vector<core::domains::Configuration>> ConfigurationsForDevice(std::int64_t, std::int64_t) override {
    return std::vector<core::domains::Configuration>{};
  }
  base::Result<core::domains::Configuration> GetLastActiveConfiguration(std::int64_t, std::int64_t) override {
    return core::domains::Configuration{};
  }
  base::Status UpdateConfigurationSettingsWith(std::string_view, core::models::configuration::SettingsChange) override {
    return base::Fail("no such configuration");
  }
  base::Status UpdateWith(const std::string&, std::string_view, core::models::configuration::ConfigurationChange) override {
    return base::Fail("no such configuration");
  }
};

class OneUser final : public eq::userService {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 1;
    return u;
  }
};

// The EQ rows over the real preset service on a core database in a file.
class EqPresetRowsOnTheStore : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto service = eq::NewService(std::make_shared<core::db::CoreDB>(), std::make_shared<NoPushes>(),
                                  std::make_shared<NoConfigurations>(), std::make_shared<OneUser>());
    ASSERT_TRUE(service);
    routes::Services services;
    services.eqPresets = routes::EqPresetsOver(service);
    core::frontend::DrevonAPI api;
    api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
    ASSERT_TRUE(server.Start(std::move(api)));
    Exec("insert into device_game_eq_presets (id, display_name, alias_name, eq_preset_data, device_id, preset_type, "
         "metadata, supported_mode) values (?, 'Mine', 'm', '{}', 7, 1, '', 3)",
         core::db::Params(std::string(kUuid)));
  }
  core::frontend::route_testing::RouteServer server;
};

TEST_F(EqPresetRowsOnTheStore, CustomPresetsAreListedRenamedAndRemoved) {
  auto listed = nlohmann::json::parse(server.Call("POST", "/parametricEQ/7/deviceCustomEQPreset").body);
  ASSERT_EQ(listed["customEqPresetKey"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["customEqPresetKey"][0]["id"], kUuid);
  EXPECT_EQ(nlohmann::json::parse(server.Call("POST", "/parametricEQ/8/deviceCustomEQPreset").body),
            nlohmann::json::parse(R"({"customEqPresetKey":[]})"));

  const std::string rename = std::string(R"({"id":")") + kUuid + R"(","displayName":"Bass","aliasName":"b"})";
  EXPECT_EQ(server.Call("POST", "/parametricEQ/renameCustomEQPreset", rename).body, "{}");
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where display_name = 'Bass' and alias_name = 'b'"), 1);

  const std::string remove = std::string("/parametricEQ/") + kUuid + "/removeCustomEQPreset";
  EXPECT_EQ(server.Call("POST", remove).body, "{}");
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where id = ?", core::db::Params(std::string(kUuid))), 0);
  // Gone now: the service's failure is the error body.
  EXPECT_EQ(server.Call("POST", remove).body, R"({"error": {"message": "Something bad happened"}})");
}

}  // namespace bound_service_routes_test
