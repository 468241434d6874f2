// Presets turned into configurations on a real database: fixture preset rows, the real
// configuration model, device records, scripted onboard-profile functions and a loopback hub.
#include "core/models/loadout_presets/loadout_presets.h"

#include <gmock/gmock.h>

#include "core/db/db.h"
#include "core/models/application/application.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::models::loadout_presets {
namespace loadout_presets_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace cfg = core::models::configuration;

// User::GetCurrent answers this id and ActiveConfiguration stores it, so the import finds the row
// as the current user's own.
constexpr std::int64_t kUser = cfg::testing::kUser;
constexpr std::int64_t kMouse = 31;     // connected, with onboard functions
constexpr std::int64_t kApp = 32;       // an application device, connected
constexpr std::int64_t kOffline = 33;   // not connected
// The handler writes it in decimal, so this device's calls read "<name> 272105521 ...".
constexpr std::uint32_t kMousePid = 0x10380031;

// Answers a user with nothing but the id set, which is enough for looking up and creating
// configurations.
class User final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = kUser;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

// The onboard functions: assign_new_config_name sets "name", generate_new_guid answers `guid`
// (or fails with `guidError`), assign_new_guid sets "guid". Every call is noted as
// "<name> <pid> <params>".
class OnboardHandler : public core::device::testing::FakeDeviceHandler {
 public:
  // An empty optional stands for a function that ran without an error and returned no value, a
  // third outcome beside a value and `guidError`.
  std::optional<nlohmann::json> guid = nlohmann::json("guid-1");
  std::optional<base::Error> guidError;
  std::vector<std::string> calls;

  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    // The call is noted before the error is answered, so a failing generate_new_guid still counts
    // in `calls`.
    calls.push_back(name + " " + std::to_string(pid));
    if (guidError) return {std::nullopt, guidError};
    return {guid, std::nullopt};
  }
  core::device::JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                                             const std::vector<nlohmann::json>& params) override {
    // The parameters are dumped as one JSON array with sorted object keys, which is why the
    // expected texts go on with "[{" after the product id.
    calls.push_back(name + " " + std::to_string(pid) + " " + nlohmann::json(params).dump());
    // A copy of the settings is changed and returned, so the changes reach the stored
    // configuration just through the caller taking over this answer. `at` throws when a parameter
    // is missing.
    nlohmann::json settings = params.at(0);
    if (name == "assign_new_config_name") settings["name"] = params.at(1);
    if (name == "assign_new_guid") settings["guid"] = params.at(1);
    return {settings, std::nullopt};
  }
};

// Wires the presets service to the inherited configuration model, a device model over database
// rows and a loopback hub. Tests steer it through `onboard` and the hub's handler, then read the
// stored configurations back.
class LoadoutPresets : public cfg::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    cfg::SetInstance(model_);
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub = std::move(*started);
    // The body is read from `hubAnswer` at the time of the request, so the handler depends on this
    // fixture being alive.
    hub->SetHandler([this](const web::testing::RecordedRequest&) {
      return web::testing::ScriptedResponse{.status = 200, .body = hubAnswer};
    });
    auto api = std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub->Address(),
                                                                                     hub->CertificatePem(), "core-token");
    deviceConfig.DBEnv = "test";
    core::models::device::Services s;
    // The device model gets a copy of `deviceConfig`, so DBEnv has to be set before this line.
    s.config = std::make_shared<core::config::FakeConfig>(deviceConfig);
    // The presets service below shares this handler, so `calls` notes the calls made through
    // either of them.
    s.handler = onboard;
    presets.ConfigurationService = model_;
    presets.UserService = std::make_shared<User>();
    presets.DeviceService = std::make_shared<core::models::device::DeviceModel>(std::move(s));
    presets.DeviceHandler = onboard;
    presets.TovaLoadoutAPI = std::make_shared<core::utils::core_module_ipc::tovaLoadoutsService>(api);

    // The application row has a nonzero connected_product_id, so its type 6 and not a missing
    // connection is what keeps the onboard functions away from it. The offline row has the mouse's
    // type 2 and a 0 there, which isolates the other condition.
    Exec("insert into devices (id, product_id, name, type, connected_product_id) values (?, 1, 'mouse', 2, ?), "
         "(?, 2, 'app', 6, 99), (?, 3, 'offline', 2, 0)",
         core::db::Params(kMouse, static_cast<std::int64_t>(kMousePid), kApp, kOffline));
    // The configuration model's own view of the devices; the mouse is connected, for the
    // deploying form.
    for (std::int64_t id : {kMouse, kApp, kOffline}) {
      domains::Device d;
      d.Id = id;
      if (id == kMouse) {
        d.ConnectedProductId = kMousePid;
        d.Connected = 1;
      }
      devices_->devices[id] = d;
    }
    // 'bad' holds valid JSON that is an array, so it gets past parsing and fails for not being an
    // object. It shares the offline device with 'off'.
    Exec("insert into loadout_presets (id, name, device_id, settings, undeployed_settings) values "
         "('fps', 'Shooter', ?, '{\"dpi\":800,\"lights\":\"red\",\"rate\":1000}', '{\"macros\":[],\"keep\":true}'), "
         "('app', 'App preset', ?, '{\"a\":1}', '{}'), ('off', 'Offline', ?, '{\"b\":2.5}', '{}'), "
         "('bad', 'Bad', ?, '[1]', '{}')",
         core::db::Params(kMouse, kApp, kOffline, kOffline));
    Exec("insert into loadout_presets_games (preset_id, game_unique_id) values ('fps', '1_730'), ('fps', '9_fn')");
  }
  void TearDown() override {
    // Members are destroyed in reverse order of declaration, so `hubAnswer` would go before `hub`.
    // Stopping the server here keeps its handler from reading a destroyed string.
    hub.reset();
    LinkedModelTest::TearDown();
  }
  static std::string Settings(const std::string& id) { return Load(id).Settings; }
  // The user's active configuration of the device, whose keys the import rows name.
  void ActiveConfiguration(std::int64_t device, const std::string& settings, const std::string& undeployed) {
    // The id is built from the device: 31 gives 'active-31', the id by which the import test later
    // breaks this row.
    Exec("insert into configurations (id, device_id, name, user_id, active, settings, undeployedsettings) values "
         "('active-' || ?, ?, 'Mine', ?, 1, ?, ?)",
         core::db::Params(device, device, kUser, settings, undeployed));
  }

  core::config::FakeConfig deviceConfig;
  std::shared_ptr<OnboardHandler> onboard = std::make_shared<OnboardHandler>();
  std::unique_ptr<web::testing::TestServer> hub;
  std::string hubAnswer = R"({"updated":true})";
  loadoutPresetsService presets;
};

TEST_F(LoadoutPresets, PresetsAreListedWithTheirGames) {
  auto all = presets.GetAllPresetsV1();
  ASSERT_TRUE(all);
  std::vector<std::string> texts;
  for (const auto& p : *all) texts.push_back(base::JsonMarshal(p).value());
  // The presets may come in any order, but each is compared as text, so the order of keys and of
  // game_ids counts. preset_metadata is the device id as text, and a preset without games gives an
  // empty list, not null.
  EXPECT_THAT(texts, UnorderedElementsAre(
                         R"({"id":"fps","name":"Shooter","preset_metadata":"31","preset_type":"drevon","game_ids":["1_730","9_fn"]})",
                         R"({"id":"app","name":"App preset","preset_metadata":"32","preset_type":"drevon","game_ids":[]})",
                         R"({"id":"off","name":"Offline","preset_metadata":"33","preset_type":"drevon","game_ids":[]})",
                         R"({"id":"bad","name":"Bad","preset_metadata":"33","preset_type":"drevon","game_ids":[]})"));
}

TEST_F(LoadoutPresets, APresetThatCannotBeReadCreatesNothing) {
  auto missing = presets.CreateConfigurationFromLoadoutPresetV1("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(core::db::ErrNoRows()));
  auto notObject = presets.CreateConfigurationFromLoadoutPresetV1("bad");
  EXPECT_FALSE(notObject);
  // Both failures come before anything is stored; a row here would mean that the configuration was
  // created ahead of reading the preset.
  EXPECT_EQ(Count("select count(*) from configurations"), 0);
}

TEST_F(LoadoutPresets, ImportKeysCopyTheUsersValuesWholeWhereTheyExist) {
  // "lights" is listed but the user's configuration lacks it: the preset's value stays.
  ActiveConfiguration(kMouse, R"({"dpi":{"x":1600,"y":1600},"rate":125})", R"({"macros":[1,2],"other":0})");
  // "rate" and "other" are in the user's configuration but not listed here, so they must not be
  // taken over.
  Exec("insert into loadouts_presets_device_import_keys (device_id, settings_import_keys, "
       "undeployed_settings_import_keys) values (?, '[\"dpi\",\"lights\"]', '[\"macros\"]')",
       core::db::Params(kMouse));
  // Without a new guid the expected settings carry no "guid" key and show just the import and the
  // name.
  onboard->guidError = base::Error("no guid here");
  auto id = presets.CreateConfigurationFromLoadoutPresetV1("fps");
  ASSERT_TRUE(id) << id.error().Text();
  auto made = Load(*id);
  // "dpi" is listed and present, so the object replaces 800 whole; "rate" is not listed, so 1000
  // stays and not the user's 125.
  EXPECT_EQ(made.Settings, R"({"dpi":{"x":1600,"y":1600},"lights":"red","name":"Shooter","rate":1000})");
  EXPECT_EQ(made.UndeployedSettings, R"({"keep":true,"macros":[1,2]})");

  // A device without a row keeps the preset's documents as they are (re-written canonically).
  auto plain = presets.CreateConfigurationFromLoadoutPresetV1("off");
  ASSERT_TRUE(plain);
  // No "name" is added either, since the device is not connected and assign_new_config_name does
  // not run for it.
  EXPECT_EQ(Settings(*plain), R"({"b":2.5})");

  // An import that fails (the user's configuration is no object) is only logged.
  Exec("update configurations set settings = 'broken' where id = 'active-31'");
  // The configurations created above are active too; switching them off leaves the broken row as
  // the active one that the import reads.
  Exec("update configurations set active = 0 where id != 'active-31'");
  auto despite = presets.CreateConfigurationFromLoadoutPresetV1("fps");
  ASSERT_TRUE(despite);
  // The raw string needs the delimiter j because the name "Shooter (1)" contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(Settings(*despite), R"j({"dpi":800,"lights":"red","name":"Shooter (1)","rate":1000})j");
}

TEST_F(LoadoutPresets, OnboardFunctionsRunOnlyForAConnectedDeviceThatIsNoApplication) {
  // 'app' is connected but an application, 'off' has an ordinary type but is not connected: one
  // preset for each condition.
  for (const char* preset : {"app", "off"}) {
    SCOPED_TRACE(preset);
    ASSERT_TRUE(presets.CreateConfigurationFromLoadoutPresetV1(preset));
  }
  EXPECT_THAT(onboard->calls, IsEmpty());

  auto id = presets.CreateConfigurationFromLoadoutPresetV1("fps");
  ASSERT_TRUE(id);
  const std::string pid = std::to_string(kMousePid);
  // The order matters: the settings returned by assign_new_config_name, now with "name", are what
  // assign_new_guid receives. Numbers reach the functions as floating-point values, hence 800.0.
  EXPECT_THAT(onboard->calls,
              ElementsAre("assign_new_config_name " + pid + R"( [{"dpi":800.0,"lights":"red","rate":1000.0},"Shooter"])",
                          "generate_new_guid " + pid,
                          "assign_new_guid " + pid +
                              R"( [{"dpi":800.0,"lights":"red","name":"Shooter","rate":1000.0},"guid-1"])"));
  auto made = Load(*id);
  // The 800.0 that went through the functions is stored as 800 again.
  EXPECT_EQ(made.Settings, R"({"dpi":800,"guid":"guid-1","lights":"red","name":"Shooter","rate":1000})");
  EXPECT_EQ(made.Name, "Shooter");
  EXPECT_EQ(made.Active, 1);
  EXPECT_EQ(Count("select is_pivra_auto_created from configurations where id = ?", core::db::Params(*id)), 1);
  // The new configuration is marked active, yet this form sends nothing to the device.
  EXPECT_TRUE(calls_.Of("DeployToDevice").empty());
}

TEST_F(LoadoutPresets, AGuidThatCannotBeMadeOrIsNoTextIsHandledByKind) {
  // A failing generate_new_guid: created, named, without a new identifier.
  onboard->guidError = base::Error("unknown function");
  auto without = presets.CreateConfigurationFromLoadoutPresetV1("fps");
  ASSERT_TRUE(without);
  EXPECT_EQ(Settings(*without), R"({"dpi":800,"lights":"red","name":"Shooter","rate":1000})");
  // The two calls are assign_new_config_name and generate_new_guid; assign_new_guid is skipped
  // when there is no guid to assign.
  EXPECT_EQ(onboard->calls.size(), 2u);

  // A number instead of text stops the creation.
  onboard->guidError.reset();
  // A number and a missing value are refused alike; unlike an error from the function, both mean
  // that it ran and gave an unusable answer.
  for (const auto& answer : {std::optional<nlohmann::json>(nlohmann::json(7)), std::optional<nlohmann::json>()}) {
    onboard->guid = answer;
    auto refused = presets.CreateConfigurationFromLoadoutPresetV1("fps");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "Error generating new guid: generate_new_guid did not return a string");
  }
  // The one row is from the tolerated failure above; the two refusals stored nothing.
  EXPECT_EQ(Count("select count(*) from configurations"), 1);
}

TEST_F(LoadoutPresets, EachCreationGetsAFreeName) {
  auto first = presets.CreateConfigurationFromLoadoutPresetV1("app");
  auto second = presets.CreateConfigurationFromLoadoutPresetV1("app");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(Load(*first).Name, "App preset");
  // The first creation holds "App preset", so the second gets a number appended instead of failing
  // on the taken name.
  EXPECT_EQ(Load(*second).Name, "App preset (1)");
}

TEST_F(LoadoutPresets, TheDeployingFormDeploysAndUpdatesTheActiveProfile) {
  auto id = presets.CreateAndDeployConfigurationFromLoadoutPresetV1("fps");
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(calls_.Of("DeployToDevice").size(), 1u);
  // The request arrives over a real connection, so the test waits for it before taking the last
  // one with back().
  ASSERT_TRUE(hub->WaitForRequests(1));
  auto seen = hub->Requests().back();
  EXPECT_EQ(seen.path, "/v1/loadouts/defaultConfig/addOrUpdate");
  // config_metadata is the device id 31 as text, and config_id must be the id just returned to the
  // caller.
  EXPECT_EQ(seen.body, R"({"config_type":"drevon","config_metadata":"31","config_id":")" + *id + R"("})");

  // A hub that refuses does not fail the creation.
  hub->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500}; });
  auto despite = presets.CreateAndDeployConfigurationFromLoadoutPresetV1("fps");
  ASSERT_TRUE(despite);
  // The name shows that a second configuration was really stored next to "Shooter" although the
  // hub answered 500.
  EXPECT_EQ(Load(*despite).Name, "Shooter (1)");
}

}  // namespace loadout_presets_test
}  // namespace core::models::loadout_presets
