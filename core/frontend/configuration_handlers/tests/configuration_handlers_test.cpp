// The configuration routes on the real UI API server with the core key, over a core database
// file and the real configuration model, whose device writes, pushes and analytics are
// recorded; the account synchroniser's queue is recorded and the hub's profile route is a
// loopback stand-in.
#include "core/frontend/configuration_handlers/configuration_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/cloud/models/account/tests/recording_synchronizer.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/models/user/fake.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/web/testing/testing.h"

namespace configuration_handlers_test {

namespace handlers = core::frontend::configuration_handlers;
namespace cfg = core::models::configuration;
using cfg::testing::kDevice;
using cfg::testing::kPid;
using cfg::testing::kPidText;
using cfg::testing::kUser;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);
constexpr char kUnknownId[] = "11111111-2222-4333-8444-555555555555";

// The device records as the database holds them.
struct StoredDevices final : cfg::deviceModel {
  base::Result<core::domains::Device> Find(std::int64_t id) override { return core::db::FindDeviceById(id); }
};

// Device writes recorded by the model's handler, and the plain device functions as
// "Function <pid> <name>"; "get_onboard_configs" answers two profiles.
class DeviceFunctions final : public cfg::testing::RecordingDeviceHandler {
 public:
  explicit DeviceFunctions(cfg::testing::Calls& calls) : RecordingDeviceHandler(calls), calls_(calls) {}
  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    auto st = calls_.Note("Function " + std::to_string(pid) + " " + name);
    if (!st) return {std::nullopt, st.error()};
    if (name == "get_onboard_configs") return {json{{"profiles", {1, 2}}}, std::nullopt};
    return {json(true), std::nullopt};
  }

 private:
  cfg::testing::Calls& calls_;
};

// The settings a sync device reports.
struct ReportedSettings final : cfg::syncSettingsReader {
  base::Result<std::string> SyncSettings(core::device::support::DeviceDeclaration&) override {
    return std::string(R"({"a":2})");
  }
};

class ConfigurationHandlers : public cfg::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    // The demo keyboard, connected, and a second device that is not.
    Exec("INSERT INTO devices(id, product_id, name, full_name, connected_product_id, settings, undeployedsettings) "
         "VALUES (?, ?, 'demo_kb', 'Demo Keyboard', ?, '{\"a\":1}', '{}'), (8, 4700, 'demo_mouse', 'Demo Mouse', 0, "
         "'{\"m\":1}', '{}')",
         {kDevice, static_cast<std::int64_t>(kPid), static_cast<std::int64_t>(kPid)});
    model_->SetDeviceModel(std::make_shared<StoredDevices>());
    model_->SetDeviceHandler(handler_);
    model_->SetSyncSettingsReader(std::make_shared<ReportedSettings>());
    support_->declarations[kPid] = std::make_shared<core::device::support::DeviceDeclaration>();
    support_->declarations[4700] = std::make_shared<core::device::support::DeviceDeclaration>();
    cfg::SetInstance(model_);
    users_->id = kUser;

    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub) << hub.error().Text();
    hub_ = std::move(*hub);
    profiles_ = std::make_shared<core::utils::core_module_ipc::tovaLoadoutsService>(
        std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(),
                                                                              hub_->CertificatePem(), "core-token"));
    handlers::Services s;
    s.Users = users_;
    s.Configurations = model_;
    s.Devices = std::make_shared<StoredDevices>();
    s.Handler = handler_;
    s.Sync = [sync = sync_] { return sync; };
    s.AddOrUpdateDrevonConfigToActiveLoadout = [p = profiles_](std::int64_t device, const std::string& id) {
      return p->AddOrUpdateDrevonConfigToActiveLoadout(device, id);
    };
    core::frontend::DrevonAPI api;
    api.tables.push_back([s](core::frontend::web::Server& server) { handlers::RegisterRoutes(server, s); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }

  static std::string Add(const char* name, std::int64_t device = kDevice) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, 0, R"({"a":1})", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  core::frontend::route_testing::RouteAnswer Call(const std::string& method, const std::string& path,
                                                  const std::string& body = "") {
    return server_.Call(method, path, body);
  }
  json Ok(const std::string& method, const std::string& path, const std::string& body = "") {
    auto a = Call(method, path, body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.find("\"error\""), std::string::npos) << method << " " << path << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  std::vector<std::string> Writes() { return calls_.Of("DeployToDevice"); }

  std::shared_ptr<DeviceFunctions> handler_ = std::make_shared<DeviceFunctions>(calls_);
  std::shared_ptr<core::models::user::FakeUserService> users_ = std::make_shared<core::models::user::FakeUserService>();
  std::shared_ptr<core::cloud::models::account::testing::RecordingSynchronizer> sync_ =
      std::make_shared<core::cloud::models::account::testing::RecordingSynchronizer>();
  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> profiles_;
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(ConfigurationHandlers, RoutesReachTheirHandlersOnlyWithAnIdentifier) {
  const std::string id = Add("Mine");
  const std::string path = "/configuration/" + id;
  // The save stores without deploying; the plain PUT stores and deploys.
  EXPECT_EQ(Call("PUT", path + "/save", R"({"name": "Saved", "settings": "{\"a\":3}"})").body, "{}");
  EXPECT_EQ(Load(id).Name, "Saved");
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Call("PUT", path, R"({"name": "Deployed", "settings": "{\"a\":4}"})").body, "{}");
  EXPECT_EQ(Writes(), std::vector<std::string>{"DeployToDevice " + kPidText + " " + id + " post=1 force=0 macros=0 commands=0"});
  // GET reads it; DELETE deletes it.
  EXPECT_EQ(Ok("GET", path)["configuration"]["name"], "Deployed");
  EXPECT_EQ(Call("DELETE", path).body, "{}");
  EXPECT_EQ(Load(id).IsDeleted, 1);

  // "liveDeploy" is no identifier: the live deploy answers, not a {uuid} route.
  calls_.Clear();
  EXPECT_EQ(Call("POST", "/configuration/liveDeploy", R"({"device_id": 7, "settings": "{\"a\":9}"})").body, "{}");
  EXPECT_EQ(Writes().size(), 1u);
  for (const char* method : {"PUT", "GET", "DELETE"}) {
    EXPECT_EQ(Call(method, "/configuration/liveDeploy").status, 404) << method;
    EXPECT_EQ(Call(method, "/configuration/not-an-id").status, 404) << method;
  }
}

TEST_F(ConfigurationHandlers, CreatingDeploysAndQueuesASyncOfTheNewConfiguration) {
  const json created = Ok("POST", "/configuration",
                          R"({"id": "ignored", "device_id": 7, "name": "Fresh", "active": 1, "settings": "{\"a\":5}"})")
                              ["configuration"];
  const std::string id = created.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_NE(id, "ignored");
  EXPECT_EQ(created["name"], "Fresh");
  EXPECT_EQ(Load(id).Settings, R"({"a":5})");
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_EQ(sync_->Lines(), std::vector<std::string>{"config 1 " + id});

  // Without the deploy: stored, synced, nothing written.
  calls_.Clear();
  const std::string quiet = Ok("POST", "/configuration/noDeploy", R"({"device_id": 7, "name": "Quiet"})")["configuration"]
                                .value("id", "");
  ASSERT_FALSE(quiet.empty());
  EXPECT_EQ(Load(quiet).Active, 0);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(sync_->Lines().back(), "config 1 " + quiet);

  // Without a current user nothing is created.
  users_->fail = true;
  EXPECT_EQ(Call("POST", "/configuration", R"({"device_id": 7, "name": "Nobody"})").body, kHidden);
  EXPECT_EQ(Count("SELECT count(*) FROM configurations WHERE name = 'Nobody'"), 0);
}

TEST_F(ConfigurationHandlers, ASaveStoresUnderThePathIdAndOnlyAStoreAndDeployQueuesASync) {
  const std::string id = Add("Mine");
  const std::string other = Add("Other");
  EXPECT_EQ(Call("PUT", "/configuration/" + id + "/save", R"({"id": ")" + other + R"(", "name": "Renamed"})").body, "{}");
  EXPECT_EQ(Load(id).Name, "Renamed");
  EXPECT_EQ(Load(other).Name, "Other");
  EXPECT_TRUE(sync_->Lines().empty());

  EXPECT_EQ(Call("PUT", "/configuration/" + id, R"({"id": ")" + other + R"(", "name": "Again"})").body, "{}");
  EXPECT_EQ(Load(id).Name, "Again");
  EXPECT_EQ(Load(other).Name, "Other");
  EXPECT_EQ(sync_->Lines(), std::vector<std::string>{"config 1 " + id});
}

TEST_F(ConfigurationHandlers, ADeployWritesTheActiveProfileAndAFailedProfileWriteFailsTheRequest) {
  const std::string id = Add("Mine");
  hub_->Enqueue("/v1/loadouts/defaultConfig/addOrUpdate", {.status = 200, .body = R"({"updated": true})"});
  EXPECT_EQ(Call("POST", "/configuration/" + id + "/deploy").body, "{}");
  auto seen = hub_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  const json entry = json::parse(seen[0].body, nullptr, false);
  EXPECT_EQ(entry.dump().find(id) != std::string::npos, true) << seen[0].body;
  EXPECT_EQ(entry.dump().find("\"7\"") != std::string::npos, true) << seen[0].body;

  // The hub answers 500: the device runs the configuration, but the request fails.
  calls_.Clear();
  hub_->Enqueue("/v1/loadouts/defaultConfig/addOrUpdate", {.status = 500, .body = "{}"});
  EXPECT_EQ(Call("POST", "/configuration/" + id + "/deploy").body, kHidden);
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_EQ(core::db::LastActiveConfigurationFor(kDevice, kUser)->Id, id);

  // A forced deploy leaves the profile alone.
  calls_.Clear();
  EXPECT_EQ(Call("POST", "/configuration/" + id + "/forceDeploy").body, "{}");
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_EQ(hub_->Requests().size(), 2u);
}

TEST_F(ConfigurationHandlers, OnlyASuccessfulDeleteQueuesASync) {
  const std::string id = Add("Mine");
  EXPECT_EQ(Call("DELETE", std::string("/configuration/") + kUnknownId).body, kHidden);
  EXPECT_TRUE(sync_->Lines().empty());
  EXPECT_EQ(Call("DELETE", "/configuration/" + id).body, "{}");
  EXPECT_EQ(sync_->Lines(), std::vector<std::string>{"config 1 " + id});
  // The sync is not the answer: a failing queue still answers {}.
  const std::string second = Add("Second");
  sync_->Fail("config");
  EXPECT_EQ(Call("DELETE", "/configuration/" + second).body, "{}");
}

TEST_F(ConfigurationHandlers, OnboardConfigurationsAreReadOnlyFromAConnectedDevice) {
  EXPECT_EQ(Ok("POST", "/device/7/readconfigurations"), json::parse(R"({"onboard_configurations": {"profiles": [1, 2]}})"));
  EXPECT_EQ(calls_.Of("Function"), std::vector<std::string>{"Function " + kPidText + " get_onboard_configs"});
  calls_.Clear();
  EXPECT_EQ(Call("POST", "/device/8/readconfigurations").body, "{}");
  EXPECT_EQ(Call("POST", "/device/99/readconfigurations").body, kHidden);
  calls_.Fail("Function");
  EXPECT_EQ(Call("POST", "/device/7/readconfigurations").body, kHidden);
}

TEST_F(ConfigurationHandlers, ALiveDeployStoresNothingAndRunsThePostStepOnlyForAConnectedProduct) {
  const std::string id = Add("Mine");
  const std::string body = R"({"id": ")" + id + R"(", "device_id": 7, "settings": "{\"a\":42}"})";
  EXPECT_EQ(Call("POST", "/configuration/liveDeploy", body).body, "{}");
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_EQ(calls_.Of("Function"), std::vector<std::string>{"Function " + kPidText + " post-live-deploy"});
  EXPECT_EQ(Load(id).Settings, R"({"a":1})");

  // The same device without a connected product id: no device write and no post step.
  Exec("UPDATE devices SET connected_product_id = 0 WHERE id = 7");
  calls_.Clear();
  EXPECT_EQ(Call("POST", "/configuration/liveDeploy", body).body, "{}");
  EXPECT_TRUE(calls_.Of("Function").empty());
}

TEST_F(ConfigurationHandlers, SyncFromDeviceMergesTheDeviceSettingsAndMakesItTheSyncConfiguration) {
  const std::string id = Add("Mine");
  EXPECT_EQ(Call("POST", "/configuration/" + id + "/syncFromDevice").body, "{}");
  const auto merged = Load(id);
  EXPECT_EQ(json::parse(merged.Settings)["a"], 2) << merged.Settings;
  EXPECT_EQ(merged.SyncConfig, 1);
  EXPECT_EQ(Writes().size(), 1u);

  // Without a connected product id the model finds no declaration for product id 0.
  Exec("UPDATE devices SET connected_product_id = 0 WHERE id = 7");
  const std::string second = Add("Second");
  EXPECT_EQ(Call("POST", "/configuration/" + second + "/syncFromDevice").body, kHidden);
  EXPECT_EQ(Load(second).SyncConfig, 0);
}

TEST_F(ConfigurationHandlers, CreatingFromASyncDeviceFallsBackToItsProductId) {
  // The mouse is not connected: the settings declared for its product id are merged.
  const json created =
      Ok("POST", "/configuration/createFromSyncDevice", R"({"device_id": 8, "name": "From mouse", "settings": "{\"a\":1,\"m\":1}"})");
  const std::string id = created["syncConfiguration"].value("id", "");
  ASSERT_FALSE(id.empty()) << created.dump();
  EXPECT_EQ(json::parse(created["syncConfiguration"].value("settings", "{}")), json::parse(R"({"a":2,"m":1})"))
      << created.dump();
  EXPECT_EQ(Load(id).SyncConfig, 1);
  EXPECT_EQ(sync_->Lines(), std::vector<std::string>{"config 1 " + id});

  // An unknown device creates nothing.
  EXPECT_EQ(Call("POST", "/configuration/createFromSyncDevice", R"({"device_id": 99, "name": "None"})").body, kHidden);
  EXPECT_EQ(Count("SELECT count(*) FROM configurations WHERE name = 'None'"), 0);
}

TEST_F(ConfigurationHandlers, ValidationAndTheDeviceList) {
  Add("Taken");
  EXPECT_EQ(Ok("POST", "/configuration/validate", R"({"device_id": 7, "name": "Taken"})"),
            json::parse(R"({"validation": {"nameValidations": ["configNameTaken"], "appValidations": []}})"));
  const json listed = Ok("GET", "/device/7/configurations")["configurations"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Taken");
}

TEST_F(ConfigurationHandlers, TheProfileCopyIsUndeployedAndMarkedAsMadeAutomatically) {
  const std::string id = Add("Mine");
  const json answer = Ok("POST", "/v1/loadouts/configs/" + id + "/duplicate",
                         R"({"name": "Mine", "profileName": "Raid", "profileType": "game"})");
  ASSERT_EQ(answer.size(), 1u) << answer.dump();
  const std::string copy = answer.value("configId", "");
  ASSERT_FALSE(copy.empty());
  EXPECT_NE(copy, id);
  const auto stored = Load(copy);
  EXPECT_EQ(stored.IsPivraAutoCreated, 1);
  EXPECT_EQ(stored.Active, 0);
  EXPECT_NE(stored.Name, "Mine");
  EXPECT_TRUE(Writes().empty());

  // The errors name their step.
  handlers::LoadoutConfigsHandler direct{.ConfigurationService = model_, .UserService = users_};
  auto missing = direct.duplicateConfigV1(kUnknownId, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind(std::string("Error duplicating configuration ") + kUnknownId + ": ", 0), 0u)
      << missing.error().Text();
  users_->fail = true;
  auto nobody = direct.duplicateConfigV1(id, {});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().Text(), "Error getting current user: hub down");
}

}  // namespace configuration_handlers_test
