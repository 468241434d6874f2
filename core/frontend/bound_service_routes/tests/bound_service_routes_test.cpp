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
#include "core/models/sub_app_actions_v2/sub_app_actions_v2.h"

namespace bound_service_routes_test {

namespace routes = core::frontend::bound_service_routes;

// Covers the two rows that RegisterRoutes adds itself. The three handler records stay empty, which
// is fine because none of their rows is called here.
TEST(BoundServiceRoutes, AnswerTheServicesValues) {
  // Atomic because the handlers run on the server's tasks while the test changes the flag. It is
  // declared before the server, so it is destroyed after it.
  std::atomic<bool> msi{false};
  routes::Services services{
      .getDeviceFeaturesForAllDevices =
          [] {
            core::mm_device_info::MMDeviceApiInfo headset;
            // The features are left unset, and the reply must then show them as an empty list, not
            // as null.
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
  // The services are captured by copy, and RegisterRoutes takes another copy by value, so the
  // table does not depend on this local.
  api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
  core::frontend::route_testing::RouteServer server;
  ASSERT_TRUE(server.Start(std::move(api)));

  auto a = server.Call("GET", "/v1/mmDevicesMetadata");
  EXPECT_EQ(a.status, 200);
  // Both sides are parsed, so key order and spacing do not count here.
  EXPECT_EQ(nlohmann::json::parse(a.body),
            nlohmann::json::parse(
                R"({"devices":[{"deviceId":7,"mmDeviceId":"{0.0.1}","deviceName":"Headset","supportedFeatures":[]}]})"));
  // Compared as raw text, which also pins the spacing: a space after the outer colon and none
  // inside the inner object.
  EXPECT_EQ(server.Call("GET", "/oemInfo").body, R"({"oemInfo": {"isMsi":false}})");
  // The flag changes after the routes are registered, so the second reply shows that the check is
  // asked again on each request and not kept from the first.
  msi = true;
  EXPECT_EQ(server.Call("GET", "/oemInfo").body, R"({"oemInfo": {"isMsi":true}})");
}

}  // namespace bound_service_routes_test

namespace bound_service_routes_test {

// The handler objects over recording fakes: each call leaves its name and arguments in `calls`,
// and each failing call answers the error set for it.
class BoundServiceHandlers : public ::testing::Test {
 protected:
  // Every callback is filled here, unlike in the other fixtures, so any row of the table can be
  // requested.
  void SetUp() override {
    routes::Services services;
    services.getDeviceFeaturesForAllDevices = [] { return std::vector<core::mm_device_info::MMDeviceApiInfo>{}; };
    services.isMSISupportedCHID = [] { return false; };
    services.subAppActions = {
        .SaveSubAppActionsV2 =
            [this](const std::string& name, std::vector<routes::SAActionV2> actions) -> base::Status {
          // Name and number of actions make the entry, so a body for murmel with two actions is
          // recorded as "save murmel 2".
          Record("save " + name + " " + std::to_string(actions.size()));
          // The call is recorded before its result is looked up, so a failing call leaves its
          // entry too.
          return failure("save");
        },
        .GetBindableActions =
            [this](std::int64_t id) {
              Record("bindable " + std::to_string(id));
              core::domains::DeviceSupportedSubAppActionsV2 control;
              // The control's actions stay empty, which the listing must show as "actions":[].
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
              // Device id and display name both come from the body, so this entry also proves that
              // the body was decoded: "upsert 7 Mine".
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
                               // Id and connection flag are the two fields set; the expected reply
                               // shows the defaults of the others, among them a null mmDevices.
                               st.DeviceId = 4;
                               st.IsConnected = true;
                               return std::vector<core::wireless_device_connection::WirelessDevConnStatus>{st};
                             },
                         .WirelessDeviceRefreshAndBroadcast = [this] { Record("refresh"); }};
    core::frontend::DrevonAPI api;
    api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
    ASSERT_TRUE(server.Start(std::move(api)));
  }

  // Called on the server's tasks while the test thread reads through Calls, hence the lock.
  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  // Hands over the entries and leaves the list empty, so each check sees just the calls made since
  // the one before.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  // A call with no error set for it succeeds. An entry stays in force for later requests until
  // Fail replaces it, as nothing removes it.
  base::Status failure(const std::string& call) {
    std::lock_guard lock(mu);
    auto it = failing.find(call);
    if (it == failing.end()) return {};
    return base::Fail(it->second);
  }
  // Assigns over an earlier entry, since a plain insert would keep the first error and a test that
  // sets several in turn would go on seeing that one.
  void Fail(const std::string& call, base::Error err) {
    std::lock_guard lock(mu);
    failing.insert_or_assign(call, std::move(err));
  }

  // Guards both calls and failing.
  std::mutex mu;
  std::vector<std::string> calls;
  std::map<std::string, base::Error> failing;
  // Declared last and so destroyed first: the handlers reach the mutex, the list and the map
  // through this, and those must outlive the server.
  core::frontend::route_testing::RouteServer server;
};

// The third group starts with 4, inside the 1 to 5 that the route pattern accepts.
constexpr char kUuid[] = "0a1b2c3d-0000-4abc-8def-0123456789ab";

// Sends one request for each route of the three handler records and checks the reply together with
// the recorded call, so a row wired to the wrong callback shows up even where the reply is a plain
// {}.
TEST_F(BoundServiceHandlers, EveryRowReachesItsOperation) {
  struct Case {
    std::string method, path, body, wantBody, wantCall;
  };
  // "p1" is enough as an id here, because the rename row reads it from the body.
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
    // Comparing with a one-element list requires exactly one call. It also empties the record, so
    // the next row starts from nothing.
    EXPECT_EQ(Calls(), std::vector<std::string>{c.wantCall}) << c.path;
  }
}

TEST_F(BoundServiceHandlers, PathsOutsideTheTableReachNothing) {
  // The first bad id lacks the dash after its eighth digit, the second has 6abc as its third
  // group, and "p1" is no UUID at all. The last row puts a letter where the pattern wants digits.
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
  // Checked once after the loop, which is enough because nothing else in this test takes the
  // entries.
  EXPECT_TRUE(Calls().empty());
}

// The service's own refusals are answered 422 as the route's are, matched through any wrapping.
// The core's service never refuses this way (the route checks first), so a fake answers them.
TEST_F(BoundServiceHandlers, RefusalsFromTheServiceAnswer422ThroughAnyWrapping) {
  // Name and actions are both present, so the route's own checks pass and the error can come from
  // the fake alone.
  const std::string body = R"({"subAppName":"murmel","actions":[{"id":"a"}]})";
  struct Case {
    std::string name;
    base::Error serviceErr;
    long status;
    std::string wantBody;
  };
  const Case cases[] = {
      {"refusal from the service, wrapped", base::Errorf("saving murmel: %w", routes::ErrSubAppActionsEmpty()), 422,
       R"({"error": "saving murmel: Sub App Actions cannot be empty"})"},
      {"name refusal from the service", routes::ErrSubAppNameEmpty(), 422, R"({"error": "Sub App Name cannot be empty"})"},
      // Same text, another error: not a refusal.
      {"look-alike text", base::Error("Sub App Name cannot be empty"), 500, R"({"error": "Sub App Name cannot be empty"})"},
  };
  for (const auto& c : cases) {
    // Replaces the error of the previous case; the request itself is the same each time, so the
    // differing statuses come from the error.
    Fail("save", c.serviceErr);
    auto a = server.Call("POST", "/v2/subAppActions", body);
    EXPECT_EQ(a.status, c.status) << c.name;
    // The body carries the whole text, prefix included: "saving murmel: Sub App Actions cannot be
    // empty".
    EXPECT_EQ(a.body, c.wantBody) << c.name;
    // The recorded call proves that the request got past the route's checks, which would give the
    // same 422 without calling the service.
    EXPECT_EQ(Calls(), std::vector<std::string>{"save murmel 1"}) << c.name;
  }
}

// Unlike a failed save of sub-app actions, a failed EQ edit is answered with status 200, and the
// error sits in the body.
TEST_F(BoundServiceHandlers, FailingEqEditsAnswerTheErrorBody) {
  // The first string is the key that the fixture's failure() looks up, the second the path that
  // leads to that callback.
  const std::pair<std::string, std::string> rows[] = {
      {"saveEq", "/parametricEQ/7/saveAllCustomPEQ"},
      {"revert", "/parametricEQ/7/revertCustomPEQ"},
      {"remove", std::string("/parametricEQ/") + kUuid + "/removeCustomEQPreset"},
  };
  for (const auto& [call, path] : rows) {
    Fail(call, base::Error("no such preset"));
    auto a = server.Call("POST", path);
    EXPECT_EQ(a.status, 200) << path;
    // The text "no such preset" set above does not reach the client; a general message stands in
    // its place.
    EXPECT_EQ(a.body, R"({"error": {"message": "Something bad happened"}})") << path;
  }
}

}  // namespace bound_service_routes_test

namespace bound_service_routes_test {

namespace eq = core::models::device_game_eq_preset;

// Accepts both pushes and drops them, so no preset operation can fail because of a push.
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
  // Succeeds with a default configuration, whereas the two updates below fail. A preset operation
  // that passed on an update's failure would therefore be seen in its reply.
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

// Always the same user, so the service never meets a failed lookup of the current user.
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
  // The base SetUp comes first, ahead of the CoreDB handle and the insert below.
  void SetUp() override {
    StoreTest::SetUp();
    auto service = eq::NewService(std::make_shared<core::db::CoreDB>(), std::make_shared<NoPushes>(),
                                  std::make_shared<NoConfigurations>(), std::make_shared<OneUser>());
    ASSERT_TRUE(service);
    routes::Services services;
    // Just the EQ record is filled. The other rows are registered as well, but their callbacks are
    // empty and must not be requested from this fixture.
    services.eqPresets = routes::EqPresetsOver(service);
    core::frontend::DrevonAPI api;
    api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
    ASSERT_TRUE(server.Start(std::move(api)));
    // Written straight into the table after the service was built, so a listing that shows this
    // row must have read it from the store. It belongs to device 7.
    Exec("insert into device_game_eq_presets (id, display_name, alias_name, eq_preset_data, device_id, preset_type, "
         "metadata, supported_mode) values (?, 'Mine', 'm', '{}', 7, 1, '', 3)",
         core::db::Params(std::string(kUuid)));
  }
  // A member of the derived class, so it is destroyed before the StoreTest base.
  core::frontend::route_testing::RouteServer server;
};

// The steps build on each other: the row from SetUp is listed, renamed, removed and then removed
// again, so their order matters.
TEST_F(EqPresetRowsOnTheStore, CustomPresetsAreListedRenamedAndRemoved) {
  auto listed = nlohmann::json::parse(server.Call("POST", "/parametricEQ/7/deviceCustomEQPreset").body);
  ASSERT_EQ(listed["customEqPresetKey"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["customEqPresetKey"][0]["id"], kUuid);
  // The one stored row is device 7's, so device 8 must get an empty list: the listing goes by the
  // id in the path.
  EXPECT_EQ(nlohmann::json::parse(server.Call("POST", "/parametricEQ/8/deviceCustomEQPreset").body),
            nlohmann::json::parse(R"({"customEqPresetKey":[]})"));

  const std::string rename = std::string(R"({"id":")") + kUuid + R"(","displayName":"Bass","aliasName":"b"})";
  EXPECT_EQ(server.Call("POST", "/parametricEQ/renameCustomEQPreset", rename).body, "{}");
  // Looks in the table itself, because the {} reply says no more than that no error was returned.
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where display_name = 'Bass' and alias_name = 'b'"), 1);

  const std::string remove = std::string("/parametricEQ/") + kUuid + "/removeCustomEQPreset";
  EXPECT_EQ(server.Call("POST", remove).body, "{}");
  // Counts by id and not by name, since the rename above has already changed the name.
  EXPECT_EQ(Count("select count(*) from device_game_eq_presets where id = ?", core::db::Params(std::string(kUuid))), 0);
  // Gone now: the service's failure is the error body.
  EXPECT_EQ(server.Call("POST", remove).body, R"({"error": {"message": "Something bad happened"}})");
}

}  // namespace bound_service_routes_test

namespace bound_service_routes_test {

namespace saa = core::models::sub_app_actions_v2;

// The hub's side of the sub-application actions: an event socket that takes every broadcast and
// a view in which no sub-application runs.
class QuietHub final : public saa::EventManager, public saa::SubAppsView {
 public:
  base::Status BroadcastEvent(std::string_view, const base::JsonAny&) override { return {}; }
  // Every registration gets the same id, and the handler is dropped, so no event ever comes in
  // from this side.
  std::string Register(std::string, std::function<void(const nlohmann::json&)>) override { return "1"; }
  // The failure is carried inside the response, in Err, and not as a separate result.
  module_ipc::IpcResponse Get(const std::string&, const std::string&) override {
    module_ipc::IpcResponse r;
    r.Err = base::Error("sub app not ready");
    return r;
  }
  bool IsSubAppReady(const std::string&) override { return false; }
  // Neither callback is kept, so the service never hears of a sub-app becoming ready or disabled.
  void RegisterSubAppDisabledCallback(const std::string&, std::function<void()>) override {}
  void RegisterSubAppReadyCallback(const std::string&, std::function<void()>) override {}
};

// The client pushes, as "<push> <device id>".
class RecordedPushes final : public saa::FrontendBroadcaster {
 public:
  base::Status ReloadDeviceConfigs(std::int64_t id) override { return Push("reload", id); }
  // The payload is ignored; a push counts by its kind and device id alone, as in "actions 280".
  base::Status SubAppActionsChangeV2(std::int64_t id, const base::JsonAny&) override { return Push("actions", id); }
  // Both overrides end here, so the two kinds share one list and their relative order is kept.
  base::Status Push(const std::string& what, std::int64_t id) {
    std::lock_guard lock(mu);
    pushes.push_back(what + " " + std::to_string(id));
    return {};
  }
  // Empties the list as it reads it, so a later check is not met by pushes from an earlier
  // request.
  std::vector<std::string> Taken() {
    std::lock_guard lock(mu);
    return std::exchange(pushes, {});
  }
  std::mutex mu;
  std::vector<std::string> pushes;
};

// The devices' side: device files, the profile bridge and power notices, none reached by saving
// or listing actions.
class NoDevices final : public saa::DeviceService,
                        public saa::DeviceHandler,
                        public saa::ProfileBridge,
                        public saa::PowerEvents {
 public:
  // Fails for every id and names it in the text, so id 5 gives "no device 5".
  base::Result<core::domains::Device> Find(std::int64_t id) override { return base::Fail("no device " + std::to_string(id)); }
  // The calls from here on do nothing, and those with a status report success, so they cannot be
  // the cause of a failed save.
  void EvalDeviceFunction(std::uint32_t, const std::string&) override {}
  void EvalDeviceFunctionWithParams(std::uint32_t, const std::string&, const std::vector<nlohmann::json>&) override {}
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string&, const generic_device_settings::PropertyMap&) override {
    return {};
  }
  base::Status RegisterPowerEventCallback(std::function<void(int)>) override { return {}; }
};

// The sub-application action rows over the real actions service on a core database in a file.
class SubAppActionRowsOnTheStore : public core::db::testing::StoreTest {
 protected:
  // Like the EQ fixture, but for the sub-app actions record; the base SetUp again runs before the
  // CoreDB is made.
  void SetUp() override {
    StoreTest::SetUp();
    auto hub = std::make_shared<QuietHub>();
    auto devices = std::make_shared<NoDevices>();
    // One hub object serves as both event socket and sub-app view, and one devices object fills
    // four places, since each class implements all the interfaces asked of it.
    auto service = saa::subAppActionsV2Service::NewSubAppActionsV2Service(
        {std::make_shared<core::db::CoreDB>(), hub, pushes, hub, devices, devices, devices, devices});
    routes::Services services;
    services.subAppActions = routes::SubAppActionsOver(service);
    core::frontend::DrevonAPI api;
    api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
    ASSERT_TRUE(server.Start(std::move(api)));
  }
  // Created with the fixture, so it exists when SetUp hands it to the service, and the test keeps
  // its own pointer to read the pushes.
  std::shared_ptr<RecordedPushes> pushes = std::make_shared<RecordedPushes>();
  core::frontend::route_testing::RouteServer server;
};

TEST_F(SubAppActionRowsOnTheStore, SavedActionsAreListedForTheControlsThatTakeThem) {
  // Two actions of different types, so that each can land on another control: a toggle with a tag
  // and a boolean value, and a finite range with a number.
  const std::string body =
      R"({"subAppName":"Murmel","actions":[{"id":"mic-mute","actionName":"MIC_MUTE","actionType":"toggle",)"
      R"("tags":["streamer-mic"],"value":true},{"id":"gain","actionName":"GAIN","actionType":"finite-range","value":3}]})";
  auto saved = server.Call("POST", "/v2/subAppActions", body);
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "{}");
  // The name was sent as "Murmel" and is found as "murmel", so it is stored in lower case; a query
  // for the sent spelling would not be the same test.
  EXPECT_EQ(Count("select count(*) from device_bindable_actions where sub_app_name = 'murmel'"), 2);
  // Every device that takes actions hears of them.
  EXPECT_EQ(pushes->Taken(), (std::vector<std::string>{"actions 280", "reload 280", "actions 281", "reload 281"}));

  // The Vocane V1's button takes the toggle, its knob the range.
  auto listed = nlohmann::json::parse(server.Call("GET", "/v2/subAppActions/281/bindableActions").body);
  // Two entries are expected, the button first and the knob second; the checks below rely on that
  // order.
  ASSERT_EQ(listed["bindableActions"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["bindableActions"][0]["deviceControl"], "button_2");
  // The size is asserted, not just expected, before the element is read. One entry also shows that
  // the range was not offered to the button.
  ASSERT_EQ(listed["bindableActions"][0]["actions"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["bindableActions"][0]["actions"][0]["id"], "mic-mute");
  // The value comes back as a JSON boolean, so its type survives being stored and read again.
  EXPECT_EQ(listed["bindableActions"][0]["actions"][0]["value"], true);
  EXPECT_EQ(listed["bindableActions"][1]["deviceControl"], "knob_2");
  EXPECT_EQ(listed["bindableActions"][1]["actions"][0]["id"], "gain");
  // A device without controls, or none the service knows, lists nothing; the listing never fails.
  EXPECT_EQ(server.Call("GET", "/v2/subAppActions/280/bindableActions").body, R"({"bindableActions": []})");
  // Id 5 was not among the devices pushed to either, and it still gets an empty list and no error.
  EXPECT_EQ(server.Call("GET", "/v2/subAppActions/5/bindableActions").body, R"({"bindableActions": []})");
}

// Runs against one store that is not emptied between cases. The refused bodies come first and
// leave 0 rows; the last case then stores 1, so the order of the cases matters.
TEST_F(SubAppActionRowsOnTheStore, SavingAnswersItsStatusWithTheErrorText) {
  struct Case {
    std::string name, body;
    long status;
    std::string wantBody;
    std::int64_t stored;  // rows of the table afterwards
  };
  // A body without the name key is refused like one with an empty name, since the field keeps its
  // empty default. In the last case "a" has no value and is stored, while "b" carries [1] and is
  // not, hence "1/2" in the text.
  const Case cases[] = {
      {"empty name", R"({"subAppName":"","actions":[{"id":"a"}]})", 422, R"({"error": "Sub App Name cannot be empty"})", 0},
      {"no name", R"({"actions":[{"id":"a"}]})", 422, R"({"error": "Sub App Name cannot be empty"})", 0},
      {"empty actions", R"({"subAppName":"murmel","actions":[]})", 422, R"({"error": "Sub App Actions cannot be empty"})", 0},
      // A list is no value the store keeps: that action fails, the others are stored.
      {"store failure",
       R"({"subAppName":"murmel","actions":[{"id":"a","actionType":"toggle"},{"id":"b","actionType":"toggle","value":[1]}]})",
       500, R"({"error": "Failed to update sub app action v2 to db, failed count: 1/2. Failed Actions: [b]"})", 1},
  };
  for (const auto& c : cases) {
    auto a = server.Call("POST", "/v2/subAppActions", c.body);
    // 422 means the body was refused before the service was called; 500 means the service ran and
    // reported a failure.
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.wantBody) << c.name;
    // Counts the whole table, not one sub-app's rows, so a row stored under any name would be
    // noticed.
    EXPECT_EQ(Count("select count(*) from device_bindable_actions"), c.stored) << c.name;
    // Nothing is pushed unless every action was stored.
    EXPECT_TRUE(pushes->Taken().empty()) << c.name;
  }
}

}  // namespace bound_service_routes_test
