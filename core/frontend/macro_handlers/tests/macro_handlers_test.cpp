// The macro routes on the real UI API server with the core key, over a core database file with
// the real macro, binding and configuration models (device writes recorded) and the account
// synchroniser's queue recorded.
#include "core/frontend/macro_handlers/macro_handlers.h"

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
#include "core/models/kve_command/kve_command.h"
#include "core/models/macro/macro.h"
#include "core/models/user/fake.h"

namespace macro_handlers_test {

namespace handlers = core::frontend::macro_handlers;
namespace cfg = core::models::configuration;
using cfg::testing::kUser;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);

struct StoredDevices final : cfg::deviceModel {
  base::Result<core::domains::Device> Find(std::int64_t id) override { return core::db::FindDeviceById(id); }
};

class MacroHandlers : public cfg::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    // A keyboard that keeps macros on board and a mouse that does not.
    Exec("INSERT INTO devices(id, product_id, name, full_name, has_onboard_macros) VALUES "
         "(7, 4660, 'demo_kb', 'Demo Keyboard', 1), (8, 4700, 'demo_mouse', 'Demo Mouse', 0)");
    model_->SetDeviceModel(std::make_shared<StoredDevices>());
    cfg::SetInstance(model_);
    users_->id = kUser;
    handlers::Services s;
    s.Users = users_;
    s.Macros = std::make_shared<core::models::macro::MacroModel>(handler_);
    s.Bindings = std::make_shared<core::models::kve_command::BindingModel>();
    s.Configurations = model_;
    s.Devices = std::make_shared<StoredDevices>();
    s.Sync = [sync = sync_] { return sync; };
    core::frontend::DrevonAPI api;
    api.tables.push_back([s](core::frontend::web::Server& server) { handlers::RegisterRoutes(server, s); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }

  std::string Config(const char* name, std::int64_t device) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, 0, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  void Bind(const std::string& config, const std::string& macro) {
    Exec("INSERT INTO bindings(config_id, type, macro_id) VALUES (?, 'macro', ?)", {config, macro});
  }
  std::string NewMacro(const std::string& name) {
    auto a = server_.Call("POST", "/macro", json{{"name", name}, {"events", "[]"}, {"recordingOptions", "{}"}}.dump());
    auto id = json::parse(a.body, nullptr, false).value("macro_id", "");
    EXPECT_FALSE(id.empty()) << a.body;
    return id;
  }
  json Get(const std::string& path) { return json::parse(server_.Call("GET", path).body, nullptr, false); }
  // The configuration ids of a configs answer, with their device names.
  static std::vector<std::string> Listed(const json& answer) {
    std::vector<std::string> out;
    for (const json& c : answer["configs"]) out.push_back(c["config"].value("name", "") + "@" + c.value("device_name", ""));
    return out;
  }

  std::shared_ptr<core::models::user::FakeUserService> users_ = std::make_shared<core::models::user::FakeUserService>();
  std::shared_ptr<core::cloud::models::account::testing::RecordingSynchronizer> sync_ =
      std::make_shared<core::cloud::models::account::testing::RecordingSynchronizer>();
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(MacroHandlers, ACreatedAndUpdatedMacroIsSyncedAndReadBack) {
  const std::string id = NewMacro("Combo");
  EXPECT_EQ(sync_->Lines(), std::vector<std::string>{"macro 1 " + id});
  EXPECT_EQ(Get("/macro/" + id)["macro"]["name"], "Combo");
  // An id nobody stored is the look-up's error, not an empty macro.
  auto unknown = server_.Call("GET", "/macro/0a1b2c3d-0000-4000-8000-00000000abcd");
  EXPECT_EQ(unknown.body, kHidden);

  // The path's id is the one stored, whatever the body names.
  const std::string other = NewMacro("Other");
  EXPECT_EQ(server_.Call("PUT", "/macro/" + id, json{{"id", other}, {"name", "Renamed"}, {"events", "[]"}}.dump()).body,
            "{}");
  EXPECT_EQ(Get("/macro/" + id)["macro"]["name"], "Renamed");
  EXPECT_EQ(Get("/macro/" + other)["macro"]["name"], "Other");
  EXPECT_EQ(sync_->Lines().back(), "macro 1 " + id);
  EXPECT_EQ(Get("/macros")["macros"].size(), 2u);

  // Without a current user nothing is created and nothing queued.
  users_->fail = true;
  const std::size_t queued = sync_->Lines().size();
  EXPECT_EQ(server_.Call("POST", "/macro", R"({"name": "Nobody"})").body, kHidden);
  EXPECT_EQ(Count("SELECT count(*) FROM macros WHERE name = 'Nobody'"), 0);
  EXPECT_EQ(sync_->Lines().size(), queued);
}

TEST_F(MacroHandlers, ValidationAnswersTheNameFindingsOnPostOnly) {
  NewMacro("Taken");
  EXPECT_EQ(json::parse(server_.Call("POST", "/macro/validate", R"({"name": "taken"})").body),
            json::parse(R"({"macroValidation": ["nameTaken"]})"));
  EXPECT_EQ(json::parse(server_.Call("POST", "/macro/validate", R"({"name": "Fresh"})").body),
            json::parse(R"({"macroValidation": []})"));
  EXPECT_EQ(server_.Call("GET", "/macro/validate").status, 404);
}

TEST_F(MacroHandlers, TheConfigurationsThatBindAMacro) {
  const std::string macro = NewMacro("Bound");
  const std::string unused = NewMacro("Unused");
  EXPECT_EQ(Get("/macro/" + unused + "/configs"), json::parse(R"({"configs": []})"));

  Bind(Config("Keys", 7), macro);
  Bind(Config("Clicks", 8), macro);
  EXPECT_EQ(Listed(Get("/macro/" + macro + "/configs")), (std::vector<std::string>{"Keys@demo_kb", "Clicks@demo_mouse"}));
  EXPECT_EQ(Listed(Get("/macro/" + macro + "/onBoardConfigs")), std::vector<std::string>{"Keys@demo_kb"});

  // One configuration of a device without a record fails the whole answer.
  Bind(Config("Orphan", 99), macro);
  EXPECT_EQ(server_.Call("GET", "/macro/" + macro + "/configs").body, kHidden);
}

TEST_F(MacroHandlers, ADeleteQueuesOneSyncOfTheMacroAndTheConfigurationsThatUsedIt) {
  const std::string macro = NewMacro("Gone");
  const std::string keys = Config("Keys", 7);
  const std::string clicks = Config("Clicks", 8);
  Bind(keys, macro);
  Bind(clicks, macro);
  const std::size_t before = sync_->Lines().size();
  EXPECT_EQ(server_.Call("DELETE", "/macro/" + macro).body, "{}");
  auto lines = sync_->Lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "sync 1 " + keys + "," + clicks + " " + macro);
  EXPECT_EQ(Get("/macro/" + macro)["macro"]["is_deleted"], 1);

  // Here the queue's failure is the answer's.
  const std::string second = NewMacro("Second");
  sync_->Fail("sync");
  EXPECT_EQ(server_.Call("DELETE", "/macro/" + second).body, kHidden);
}

TEST_F(MacroHandlers, NewMacrosAndTheirMark) {
  const std::string id = NewMacro("Recorded");
  auto marked = core::models::macro::MacroModel(handler_).MarkAsNew(id);
  ASSERT_TRUE(marked) << marked.error().Text();
  ASSERT_EQ(Get("/macros/new")["macros"].size(), 1u);
  EXPECT_EQ(server_.Call("POST", "/macros/clearNew").body, "{}");
  EXPECT_EQ(Get("/macros/new"), json::parse(R"({"macros": []})"));
}

}  // namespace macro_handlers_test
