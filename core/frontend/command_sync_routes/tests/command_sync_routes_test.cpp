// The stored-command, device-hiding and cloud-sync routes on the real UI API server with the core
// key, over a core database file with the real command model, the user-device links and the
// account synchroniser's queue recorded.
#include "core/frontend/command_sync_routes/command_sync_routes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/cloud/models/account/tests/recording_synchronizer.h"
#include "core/db/tests/store_fixture.h"
#include "core/db/user_devices.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "core/models/kve_command/kve_command.h"
#include "core/models/user/fake.h"
#include "lib/base/log.h"

namespace command_sync_routes_test {

namespace routes = core::frontend::command_sync_routes;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);
constexpr char kUnknownId[] = "11111111-2222-4333-8444-555555555555";

// Every line the process logs while it is installed, debug lines included.
class CapturedLog {
 public:
  CapturedLog() {
    base::DefaultLogger().AddFilter(kName, base::LogLevel::kDebug, writer_);
  }
  ~CapturedLog() { base::DefaultLogger().RemoveFilter(kName); }
  std::string Text() {
    base::DefaultLogger().Flush();
    std::lock_guard g(writer_->mu);
    return writer_->text;
  }

 private:
  static constexpr char kName[] = "command-routes-capture";
  struct Writer final : base::LogWriter {
    void LogWrite(const base::LogRecord& r) override {
      std::lock_guard g(mu);
      text += r.message + "\n";
    }
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<Writer> writer_ = std::make_shared<Writer>();
};

class CommandSyncRoutes : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO devices(id, product_id, name, full_name) VALUES (7, 4660, 'demo_kb', 'Demo Keyboard')");
    Exec("INSERT INTO users_devices(user_id, device_id) VALUES (1, 7)");
    routes::Services s = routes::ProcessServices();
    s.Users = users_;
    s.Commands = std::make_shared<core::models::kve_command::KveCommandModel>();
    s.Sync = [sync = sync_] { return sync; };
    core::frontend::DrevonAPI api;
    api.tables.push_back([s](core::frontend::web::Server& server) { routes::RegisterRoutes(server, s); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }
  json Call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto a = server_.Call(method, path, body);
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
  }

  std::shared_ptr<core::models::user::FakeUserService> users_ = std::make_shared<core::models::user::FakeUserService>();
  std::shared_ptr<core::cloud::models::account::testing::RecordingSynchronizer> sync_ =
      std::make_shared<core::cloud::models::account::testing::RecordingSynchronizer>();
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(CommandSyncRoutes, AStoredCommandRoundTripsForTheCurrentUser) {
  const json created = Call("POST", "/kveCommand",
                            R"({"id": "mine", "local_id": 77, "user_id": 99, "command_type": "launch_application",)"
                            R"( "name": "Editor", "path": "/usr/bin/editor", "params": "{}", "linked_application_id": 3})");
  const std::string id = created.value("kve_command_id", "");
  ASSERT_FALSE(id.empty()) << created.dump();
  EXPECT_NE(id, "mine");
  const json stored = Call("GET", "/kveCommand/" + id)["kve_command"];
  EXPECT_EQ(stored["user_id"], 1) << stored.dump();
  EXPECT_NE(stored["local_id"], 77);
  EXPECT_EQ(stored["path"], "/usr/bin/editor");
  EXPECT_EQ(stored["linked_application_id"], 3);
  EXPECT_EQ(Call("GET", "/kveCommands")["kve_commands"].size(), 1u);

  // The path's id is the one changed.
  const std::string other = Call("POST", "/kveCommand", R"({"command_type": "toggle_recording", "name": "Rec"})")
                                .value("kve_command_id", "");
  EXPECT_EQ(Call("PUT", "/kveCommand/" + id, R"({"id": ")" + other + R"(", "command_type": "launch_application", "name": "Renamed"})"),
            json::object());
  EXPECT_EQ(Call("GET", "/kveCommand/" + id)["kve_command"]["name"], "Renamed");
  EXPECT_EQ(Call("GET", "/kveCommand/" + other)["kve_command"]["name"], "Rec");

  EXPECT_EQ(Call("DELETE", "/kveCommand/" + id), json::object());
  EXPECT_EQ(Call("GET", "/kveCommand/" + id), json::parse(kHidden));
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    EXPECT_EQ(server_.Call(method, std::string("/kveCommand/") + kUnknownId, method[0] == 'P' ? R"({"name": "x"})" : "").body,
              kHidden)
        << method;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM kve_commands"), 1);
}

TEST_F(CommandSyncRoutes, ACommandPostedWithoutTheJsonContentTypeCreatesNothing) {
  for (const char* type : {"", "text/plain", "application/json; charset=utf-8"}) {
    EXPECT_EQ(server_.Call("POST", "/kveCommand", R"({"command_type": "launch_application", "name": "x"})", type).body, kHidden)
        << type;
  }
  users_->fail = true;
  EXPECT_EQ(server_.Call("POST", "/kveCommand", R"({"command_type": "launch_application", "name": "x"})").body, kHidden);
  EXPECT_EQ(Count("SELECT count(*) FROM kve_commands"), 0);
}

TEST_F(CommandSyncRoutes, TheTypedTextOfATextMacroNeverReachesTheLog) {
  constexpr char kTyped[] = "hunter2-typed-secret";
  CapturedLog log;
  const std::string body = json{{"command_type", "text_macro"}, {"name", "Login"}, {"params", std::string(R"({"text":")") + kTyped + "\"}"}}.dump();
  const std::string id = Call("POST", "/kveCommand", body).value("kve_command_id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Call("PUT", "/kveCommand/" + id, body), json::object());
  EXPECT_EQ(server_.Call("PUT", std::string("/kveCommand/") + kUnknownId, body).body, kHidden);
  EXPECT_EQ(server_.Call("POST", "/kveCommand", body, "text/plain").body, kHidden);
  EXPECT_NE(Call("GET", "/kveCommand/" + id)["kve_command"].value("params", "").find(kTyped), std::string::npos);
  // A form body is still a body: its values are not logged either.
  const std::string form = std::string("command_type=text_macro&params=") + kTyped;
  EXPECT_EQ(server_.Call("POST", "/kveCommand", form, "application/x-www-form-urlencoded").body, kHidden);
  (void)server_.Call("PUT", "/kveCommand/" + id + "?view=1", form, "application/x-www-form-urlencoded");
  const std::string logged = log.Text();
  EXPECT_NE(logged.find("/kveCommand"), std::string::npos) << "the requests are logged, so the check can fail";
  EXPECT_NE(logged.find("view"), std::string::npos) << "a query's parameters are still shown";
  EXPECT_EQ(logged.find(kTyped), std::string::npos) << logged;
}

TEST_F(CommandSyncRoutes, HidingADeviceQueuesTheSyncOfItsConfigurations) {
  EXPECT_EQ(Call("POST", "/device/7/hide"), json::object());
  EXPECT_TRUE(core::db::IsDeviceHiddenForUser(1, 7));
  EXPECT_EQ(sync_->WaitForLines(1), std::vector<std::string>{"device 1 7"});

  // Without a current user nothing is hidden or queued.
  Exec("UPDATE users_devices SET hidden = 0");
  users_->fail = true;
  EXPECT_EQ(Call("POST", "/device/7/hide"), json::parse(kHidden));
  EXPECT_FALSE(core::db::IsDeviceHiddenForUser(1, 7));
  EXPECT_EQ(sync_->Lines().size(), 1u);
}

TEST_F(CommandSyncRoutes, CloudSyncRequestsAreQueuedEvenWithNobodyLoggedIn) {
  EXPECT_EQ(Call("POST", "/cloudSync"), json::object());
  EXPECT_EQ(Call("POST", "/forceCloudSync"), json::object());
  users_->fail = true;
  EXPECT_EQ(Call("POST", "/cloudSync"), json::object());
  sync_->Fail("account");
  EXPECT_EQ(Call("POST", "/forceCloudSync"), json::object());
  EXPECT_EQ(sync_->Lines(), (std::vector<std::string>{"account 1 force=0", "account 1 force=1", "account 0 force=0",
                                                      "account 0 force=1"}));
}

}  // namespace command_sync_routes_test
