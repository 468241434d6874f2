// Every core-to-hub call of the profiles, desktop-client and scanner clients against a loopback
// HTTPS hub pinned to its own certificate: method, route, exact body and bearer, then what each
// call makes of the hub's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "core/utils/core_module_ipc/application_scanning.h"
#include "core/utils/core_module_ipc/client_management.h"
#include "core/utils/core_module_ipc/core_module_ipc.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc {
namespace hub_calls_test {

class CoreHubCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub = std::move(*started);
    api = std::make_shared<tova_api::ApiInstance>("https://" + hub->Address(), hub->CertificatePem(), "core-token");
    profiles = std::make_unique<tovaLoadoutsService>(api);
    scanner = std::make_unique<service>(api);
    auto made = NewTovaClientManagementService(api);
    ASSERT_TRUE(made);
    client = *made;
  }
  void Answer(const std::string& path, int status, std::string body) { hub->Enqueue(path, {.status = status, .body = std::move(body)}); }

  std::unique_ptr<web::testing::TestServer> hub;
  std::shared_ptr<tova_api::ApiInstance> api;
  std::unique_ptr<tovaLoadoutsService> profiles;
  std::unique_ptr<service> scanner;
  std::shared_ptr<tovaClientManagmementService> client;
};

TEST_F(CoreHubCalls, EveryCallSendsItsMethodRouteBodyAndBearer) {
  hub->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200}; });
  loadouts::PresetListV1 presets{1, {{"p1", "Preset", "meta", "drevon", {}}}};
  loadouts::LoadoutDeviceNoStatus pad;
  pad.Id = 42;
  pad.ProductId = 0x4B560040;
  pad.Name = "kelvara_demo_pad";
  pad.DeviceType = 4;
  pad.HideDeviceCard = true;
  pad.FirstConnectionTime.value = base::Time::FromUnix(1700000000).UTC();

  struct Case {
    std::function<bool()> call;
    std::string method, target, body;
  };
  const std::vector<Case> cases = {
      {[&] { return scanner->SendScanForApplicationsRequestToTova(true).has_value(); }, "POST", "/scanForApplications",
       R"({"extract_icons_synchronously":true})"},
      {[&] { return scanner->SendGetApplicationScannerInfo().has_value(); }, "GET", "/applicationScannerInfo", ""},
      {[&] { return client->SendStartClientToTova(std::nullopt).has_value(); }, "POST", "/startClient",
       R"({"clientArguments":null})"},
      {[&] { return client->SendStartClientToTova(std::vector<std::string>{"--page", "sync"}).has_value(); }, "POST",
       "/startClient", R"({"clientArguments":["--page","sync"]})"},
      {[&] { return client->GetClientThreadId().has_value(); }, "GET", "/clientThreadId", ""},
      {[&] { return profiles->AddDrevonConfigToActiveLoadout(7, "c-7").has_value(); }, "POST",
       "/v1/loadouts/defaultConfig/add", R"({"config_type":"drevon","config_metadata":"7","config_id":"c-7"})"},
      {[&] { return profiles->AddOrUpdateDrevonConfigToActiveLoadout(1234, "c").has_value(); }, "POST",
       "/v1/loadouts/defaultConfig/addOrUpdate", R"({"config_type":"drevon","config_metadata":"1234","config_id":"c"})"},
      {[&] { return profiles->RemoveDefaultConfig(42).has_value(); }, "DELETE", "/v1/loadouts/defaultConfig/drevon/42", "null"},
      {[&] { return profiles->RemoveDefaultDrevonConfigs().has_value(); }, "DELETE", "/v1/loadouts/defaultConfig/drevon", "null"},
      {[&] { return profiles->DeleteDrevonConfigFromLoadouts(3, "old").has_value(); }, "POST", "/v1/loadouts/deleteConfig",
       R"({"config_type":"drevon","config_metadata":"3","config_id":"old"})"},
      {[&] { return profiles->UpdateConfigPresets(presets).has_value(); }, "PUT", "/v1/loadouts/presets",
       R"({"version":1,"presetList":{"version":1,"presets":[{"id":"p1","name":"Preset","preset_metadata":"meta",)"
       R"("preset_type":"drevon","game_ids":[]}]},"appName":"drevon","createFromPresetPath":"loadouts/presets/:id/create",)"
       R"("skipCreateFromPreset":false})"},
      {[&] { return profiles->UpdateDrevonDevices({pad}).has_value(); }, "POST", "/v1/loadouts/cacheDevices",
       R"({"version":1,"devices":[{"id":42,"productId":1263927360,"name":"kelvara_demo_pad","fullName":"","displayName":"",)"
       R"("type":4,"deviceTypeName":"","hideDeviceCard":true,"childDeviceName":"",)"
       R"("firstConnectionTime":"2023-11-14T22:13:20Z"}],"appName":"drevon"})"},
      {[&] { return profiles->GetLoadouts(true).has_value(); }, "GET", "/v1/loadouts?includeVirtualProfile", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    EXPECT_TRUE(cases[i].call());
    ASSERT_TRUE(hub->WaitForRequests(i + 1));
    auto seen = hub->Requests().back();
    EXPECT_EQ(seen.method, cases[i].method);
    EXPECT_EQ(seen.target, cases[i].target);
    EXPECT_EQ(seen.body, cases[i].body);
    EXPECT_EQ(seen.Header("Authorization"), "Bearer core-token");
  }
}

TEST_F(CoreHubCalls, AnswersDecodeAndEmptyAnswersAreNoValue) {
  // The profile entry: "updated" as sent, false for an empty answer, null or an object without it.
  struct Entry {
    std::string body;
    bool updated;
  };
  for (const Entry& e : {Entry{R"({"updated":true})", true}, Entry{"", false}, Entry{"null", false}, Entry{"{}", false},
                         Entry{R"({"updated":false})", false}}) {
    SCOPED_TRACE(e.body);
    Answer("/v1/loadouts/defaultConfig/addOrUpdate", 200, e.body);
    auto r = profiles->AddOrUpdateDrevonConfigToActiveLoadout(7, "c");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, e.updated);
  }
  Answer("/v1/loadouts/defaultConfig/add", 200, R"({"updated":"yes"})");
  EXPECT_FALSE(profiles->AddDrevonConfigToActiveLoadout(7, "c")) << "a wrong-typed answer is a decoding error";

  Answer("/applicationScannerInfo", 200, "");
  auto none = scanner->SendGetApplicationScannerInfo();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  Answer("/applicationScannerInfo", 200,
         R"({"applicationScannerInfo":[{"scanner_name":"steam","installed":true,"scanner_install_path":"/s",)"
         R"("application_install_paths":["/g"]}]})");
  auto one = scanner->SendGetApplicationScannerInfo();
  ASSERT_TRUE(one) << one.error().Text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].ScannerName, "steam");
  EXPECT_EQ((*one)[0].ApplicationInstallPaths, (std::vector<std::string>{"/g"}));

  // The thread id is unsigned 32-bit: the largest fits, a negative or a larger one does not.
  Answer("/clientThreadId", 200, R"({"clientThreadId":4294967295})");
  auto id = client->GetClientThreadId();
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, 4294967295u);
  for (const char* bad : {R"({"clientThreadId":-1})", R"({"clientThreadId":4294967296})"}) {
    Answer("/clientThreadId", 200, bad);
    EXPECT_FALSE(client->GetClientThreadId()) << bad;
  }
}

TEST_F(CoreHubCalls, RefusedCallsReturnTheTransportError) {
  hub->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 404}; });
  std::string url = "https://" + hub->Address();
  EXPECT_EQ(profiles->RemoveDefaultConfig(42).error().Text(),
            "404: Request path " + url + "/v1/loadouts/defaultConfig/drevon/42 not found");
  EXPECT_EQ(profiles->DeleteDrevonConfigFromLoadouts(1, "c").error().Text(),
            "404: Request path " + url + "/v1/loadouts/deleteConfig not found");
  EXPECT_FALSE(profiles->AddDrevonConfigToActiveLoadout(1, "c"));
  EXPECT_FALSE(profiles->UpdateConfigPresets({}));
  EXPECT_FALSE(scanner->SendScanForApplicationsRequestToTova(false));
  EXPECT_FALSE(client->SendStartClientToTova(std::nullopt));
  EXPECT_FALSE(client->GetClientThreadId());
}

TEST_F(CoreHubCalls, DeviceCachingRetriesFourTimesASecondApart) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> at;
  hub->SetHandler([&](const web::testing::RecordedRequest&) {
    std::lock_guard lock(mu);
    at.push_back(std::chrono::steady_clock::now());
    return web::testing::ScriptedResponse{.status = 500};
  });
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("hub-calls", base::LogLevel::kFinest, logs);

  auto started = std::chrono::steady_clock::now();
  auto st = profiles->UpdateDrevonDevices({});
  auto returned = std::chrono::steady_clock::now();
  ASSERT_FALSE(st);
  std::string url = "https://" + hub->Address() + "/v1/loadouts/cacheDevices";
  EXPECT_EQ(st.error().Text(), "First attempt at caching Drevon devices to Tova failed with error: 500: Internal server "
                               "error at URL " + url + ", retrying");
  EXPECT_LT(returned - started, std::chrono::milliseconds(900)) << "the first failure returns before any retry";

  ASSERT_TRUE(hub->WaitForRequests(5, 15 * base::kSecond));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(at.size(), 5u) << "one try and four retries, then nothing";
    for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(950));
  }
  base::DefaultLogger().Flush();
  int lines = 0;
  for (const auto& m : logs->Messages()) lines += m == "Error caching drevon devices to Tova: 500: Internal server error at URL " + url;
  EXPECT_EQ(lines, 4);
  base::DefaultLogger().RemoveFilter("hub-calls");

  // A hub that answers the second retry ends the retries there.
  hub->SetHandler({});
  Answer("/v1/loadouts/cacheDevices", 500, "");
  Answer("/v1/loadouts/cacheDevices", 500, "");
  Answer("/v1/loadouts/cacheDevices", 200, "");
  ASSERT_FALSE(profiles->UpdateDrevonDevices({}));
  ASSERT_TRUE(hub->WaitForRequests(8, 15 * base::kSecond));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(hub->Requests().size(), 8u);
}

TEST(HubClientConstructors, RefuseAMissingArgument) {
  auto client = NewTovaClientManagementService(nullptr);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(), "apiInstance cannot be nil: nil argument");
  auto registration = NewTovaRegistrationService(nullptr, nullptr);
  ASSERT_FALSE(registration);
  EXPECT_EQ(registration.error().Text(), "apiInstance cannot be nil: nil argument");
}

}  // namespace hub_calls_test
}  // namespace core::utils::core_module_ipc
