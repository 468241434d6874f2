// The client's configuration editor, macros and stored commands through the running core, with
// the core API key the hub handed it: a configuration of the demo keyboard posted with a key
// colour is deployed (the simulated keyboard's trace shows the report), saved and read back; a
// macro and a stored command round-trip through their routes. Signed in through the log-in
// stand-in, a forced cloud sync uploads the keyboard and its configurations to an account-sync
// stand-in, and the sync state then names when it ran.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "lib/web/testing/accounts_fake.h"
#include "lib/web/testing/testing.h"

namespace configuration_routes_road_test {

using namespace std::chrono_literals;
using nlohmann::json;

class ConfigurationRoutesRoad : public e2e::ClientRoadTest {
 protected:
  explicit ConfigurationRoutesRoad(std::string folder = "e2e_configuration_routes") : ClientRoadTest(std::move(folder)) {}

  // The body of a 200 answer as JSON (a discarded value when it is not JSON).
  base::Result<json> Core(const std::string& method, const std::string& path, const std::string& body = "") {
    auto a = CoreCall(method, path, body, [](const web::HttpResponse& r) { return r.status == 200; });
    if (!a) return base::Fail(a.error());
    return json::parse(a->body, nullptr, false);
  }
  // The keyboard's device id once its "Default" configuration exists (0 before).
  std::int64_t Keyboard() {
    std::int64_t id = 0;
    e2e::WaitFor(
        [&] {
          const std::string text = suite_->CoreText(
              "select d.id from devices d join configurations c on c.device_id = d.id "
              "where d.name = 'kelvara_demo_keyboard' and c.name = 'Default' and c.is_deleted = 0");
          id = text.empty() ? 0 : std::stoll(text);
          return id != 0;
        },
        90s);
    return id;
  }
};

TEST_F(ConfigurationRoutesRoad, AKeyboardConfigurationIsDeployedSavedAndReadBackAndAMacroAndACommandRoundTrip) {
  const std::int64_t keyboard = Keyboard();
  ASSERT_NE(keyboard, 0) << "the keyboard's configurations were not made";

  // W, A, S and D in red: the keyboard's key-colour report.
  const std::vector<int> keys = {0x1a, 0x04, 0x16, 0x07};
  const json colours = {{"key-colors", {{"count", 4}, {"r", 255}, {"g", 0}, {"b", 0},
                                        {"keys", {0x1a, 0x04, 0x16, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}}};
  const std::string red = e2e::KeyColors(255, 0, 0, keys);
  auto created = Core("POST", "/configuration",
                      json{{"device_id", keyboard}, {"name", "Road colours"}, {"settings", colours.dump()}}.dump());
  ASSERT_TRUE(created) << created.error().Text();
  const std::string id = (*created)["configuration"].value("id", "");
  ASSERT_FALSE(id.empty()) << created->dump();
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        for (const auto& line : e2e::ReadTrace(suite_->trace())) {
          if (line.device == "keyboard" && line.kind == "output" && line.hex == red) return true;
        }
        return false;
      },
      30s))
      << "no key-colour report " << red;

  const json dimmed = {{"brightness", {{"level", 40}}}};
  auto saved = Core("PUT", "/configuration/" + id + "/save",
                    json{{"device_id", keyboard}, {"name", "Road colours, dimmed"}, {"settings", dimmed.dump()}}.dump());
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, json::object());
  auto read = Core("GET", "/configuration/" + id);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ((*read)["configuration"]["name"], "Road colours, dimmed") << read->dump();
  EXPECT_EQ(json::parse((*read)["configuration"].value("settings", "{}"), nullptr, false), dimmed) << read->dump();

  auto macro = Core("POST", "/macro", R"({"name": "Road combo", "events": "[]", "recordingOptions": "{}"})");
  ASSERT_TRUE(macro) << macro.error().Text();
  const std::string macroId = macro->value("macro_id", "");
  ASSERT_FALSE(macroId.empty()) << macro->dump();
  auto renamed = Core("PUT", "/macro/" + macroId, R"({"name": "Road combo 2", "events": "[]"})");
  ASSERT_TRUE(renamed) << renamed.error().Text();
  auto readMacro = Core("GET", "/macro/" + macroId);
  ASSERT_TRUE(readMacro) << readMacro.error().Text();
  EXPECT_EQ((*readMacro)["macro"]["name"], "Road combo 2") << readMacro->dump();
  auto unbound = Core("GET", "/macro/" + macroId + "/configs");
  ASSERT_TRUE(unbound) << unbound.error().Text();
  EXPECT_EQ(*unbound, json::parse(R"({"configs": []})"));
  auto deleted = Core("DELETE", "/macro/" + macroId);
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_EQ(*deleted, json::object());

  auto command = Core("POST", "/kveCommand", R"({"command_type": "toggle_recording", "name": "Road record"})");
  ASSERT_TRUE(command) << command.error().Text();
  const std::string commandId = command->value("kve_command_id", "");
  ASSERT_FALSE(commandId.empty()) << command->dump();
  auto readCommand = Core("GET", "/kveCommand/" + commandId);
  ASSERT_TRUE(readCommand) << readCommand.error().Text();
  EXPECT_EQ((*readCommand)["kve_command"]["name"], "Road record") << readCommand->dump();
  auto listed = Core("GET", "/kveCommands");
  ASSERT_TRUE(listed) << listed.error().Text();
  bool found = false;
  for (const json& c : (*listed)["kve_commands"]) found = found || c.value("id", "") == commandId;
  EXPECT_TRUE(found) << listed->dump();
  auto removed = Core("DELETE", "/kveCommand/" + commandId);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(*removed, json::object());
}

// The account-sync service played by a loopback stand-in that keeps every uploaded document and
// answers it back unchanged, so that the merge finds nothing to change.
class ForcedSyncRoad : public ConfigurationRoutesRoad {
 protected:
  ForcedSyncRoad() : ConfigurationRoutesRoad("e2e_forced_sync") {}

  void BeforeHubStarts() override {
    auto accounts = web::testing::AccountsFake::Start();
    ASSERT_TRUE(accounts) << accounts.error().Text();
    accounts_ = std::move(*accounts);
    ASSERT_TRUE(suite_->UseAccounts(accounts_->Url(), accounts_->CertificatePem()));
    auto sync = web::testing::TestServer::Start();
    ASSERT_TRUE(sync) << sync.error().Text();
    sync_ = std::move(*sync);
    sync_->SetHandler([this](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      if (r.method != "PUT" || r.path != "/account") return {.status = 404, .body = "{}"};
      std::lock_guard g(mu_);
      uploads_.push_back(json::parse(r.body, nullptr, false));
      return {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = r.body};
    });
    ASSERT_TRUE(suite_->UseAccountSync(sync_->Url(""), sync_->CertificatePem()));
  }
  // The keyboard's entry of the last uploaded document (null before one arrived).
  json UploadedKeyboard() {
    std::lock_guard g(mu_);
    if (uploads_.empty() || !uploads_.back().contains("devices")) return nullptr;
    for (const json& d : uploads_.back()["devices"]) {
      if (d.value("name", "") == "kelvara_demo_keyboard") return d;
    }
    return nullptr;
  }

  // Before the stand-in, whose handler uses them until it stops.
  std::mutex mu_;
  std::vector<json> uploads_;
  std::unique_ptr<web::testing::AccountsFake> accounts_;
  std::unique_ptr<web::testing::TestServer> sync_;
};

TEST_F(ForcedSyncRoad, AForcedSyncUploadsTheKeyboardWithItsConfigurations) {
  ASSERT_NE(Keyboard(), 0) << "the keyboard's configurations were not made";
  const auto account = accounts_->Account();
  auto [status, login] = Ask("POST", "/login", json{{"email", account.email}, {"password", account.password}}.dump());
  ASSERT_EQ(status, 200) << login.dump();
  ASSERT_EQ(login["user"]["loggedIn"], true) << login.dump();

  auto before = Core("GET", "/cloudSyncInfo");
  ASSERT_TRUE(before) << before.error().Text();
  // The signed-in user's devices are linked on a task of the log-in: ask again until the upload
  // holds the keyboard with its configurations.
  json keyboard;
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        auto forced = Core("POST", "/forceCloudSync");
        if (!forced || *forced != json::object()) return false;
        e2e::WaitFor([&] { return !(keyboard = UploadedKeyboard()).is_null(); }, 5s);
        return !keyboard.is_null() && keyboard["configurations"].is_array() && !keyboard["configurations"].empty();
      },
      90s))
      << "upload: " << keyboard.dump();
  bool hasDefault = false;
  for (const json& c : keyboard["configurations"]) hasDefault = hasDefault || c.value("name", "") == "Default";
  EXPECT_TRUE(hasDefault) << keyboard.dump();
  const auto requests = sync_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Authorization").rfind("Bearer access-", 0), 0u)
      << "the upload carries the signed-in user's token";

  json info;
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        auto got = Core("GET", "/cloudSyncInfo");
        if (!got) return false;
        info = *got;
        return !info["cloud_sync_info"].value("last_sync_at", "").empty();
      },
      30s))
      << info.dump();
}

}  // namespace configuration_routes_road_test
