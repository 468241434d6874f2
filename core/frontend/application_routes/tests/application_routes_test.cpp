// The application, application-information and keyboard routes on the real UI API server with
// the core key: a recording application model, a recording detector queue beside the real
// detector before its job runs, the real keyboard region service and a core database file.
#include "core/frontend/application_routes/application_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/tests/store_fixture.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "core/models/application/application.h"
#include "core/models/application/application_detector/application_detector.h"
#include "core/utils/keyboardregion/keyboardregion.h"
#include "lib/base/format.h"

namespace application_routes_test {

namespace routes = core::frontend::application_routes;
using core::domains::Application;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);
constexpr char kApp[] = "0b7f2c1e-4d5a-4c3b-9e8f-1a2b3c4d5e6f";
constexpr char kConfig[] = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

// Records every call with its arguments; `failing` makes every modification fail.
class RecordingApplications final : public core::models::application::InstanceI {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  bool failing = false;

  base::Result<std::vector<Application>> ApplicationsForUser(std::int64_t userId) override {
    record(base::Sprintf("ApplicationsForUser %d", userId));
    Application a;
    a.Id = kApp;
    a.Name = "Game";
    return std::vector<Application>{a};
  }
  base::Status AssociateAppToConfig(std::string_view app, std::string_view config) override {
    return step(base::Sprintf("AssociateAppToConfig %s %s", app, config));
  }
  base::Status AssociateAppToSoftwareConfig(std::string_view app, std::string_view config,
                                            std::string_view software) override {
    return step(base::Sprintf("AssociateAppToSoftwareConfig %s %s %s", app, config, software));
  }
  base::Result<Application> Create(std::int64_t userId, const std::string& name, const std::string& path,
                                   const std::string& image, const std::string& library, const std::string& uid,
                                   const std::string& css, std::int64_t scanner) override {
    record(base::Sprintf("Create %d %s %s [%s] %s %s %s %d", userId, name, path, image, library, uid, css, scanner));
    if (failing) return base::Fail("cannot create game without unique ID or path");
    Application a;
    a.Id = kApp;
    a.Name = name;
    a.Path = path;
    return a;
  }
  base::Status Delete(std::string_view app) override { return step(base::Sprintf("Delete %s", app)); }
  base::Status DissociateAllAppsForConfig(std::string_view) override { return {}; }
  base::Status DissociateAppFromConfig(std::string_view app, std::string_view config) override {
    return step(base::Sprintf("DissociateAppFromConfig %s %s", app, config));
  }
  base::Status DissociateAppFromSoftwareConfig(std::string_view app, std::string_view software) override {
    return step(base::Sprintf("DissociateAppFromSoftwareConfig %s %s", app, software));
  }
  std::vector<Application> GetAllAppsFromLoadouts() override { return {}; }
  base::Result<std::string> GetConfigAlreadyUsingApplication(std::string_view, std::string_view, std::int64_t,
                                                             std::int64_t) override {
    return std::string();
  }
  void Initialize(std::shared_ptr<core::models::application::settingsService>,
                  std::shared_ptr<eventing::IEventManager>) override {}

 private:
  void record(std::string call) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(call));
  }
  base::Status step(std::string call) {
    record(std::move(call));
    if (failing) return base::Fail("loadouts update returned bad status (500)");
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class ApplicationRoutes : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    core::utils::keyboardregion::SetKeyboardRegionService(nullptr);
  }
  void Serve() {
    routes::Handlers h;
    h.Applications.ApplicationsService = apps_;
    h.Applications.CurrentUser = [this]() -> base::Result<core::models::user::User> {
      if (userFails_) return base::Fail("no current user");
      core::models::user::User u;
      u.Id = 42;
      return u;
    };
    h.Applications.QueueApplicationPath = queue_;
    h.AppMetadata.GetAppInfo = [this]() -> base::Result<core::db::keyvalue_datastore::AppInfo> {
      if (userFails_) return base::Fail("No UUID found");
      core::db::keyvalue_datastore::AppInfo info;
      info.Version = "1.2.3";
      info.GUID = "guid-1";
      info.DBEnv = "production";
      return info;
    };
    h.KeyboardRegion.KeyboardRegionService = core::utils::keyboardregion::KeyboardRegionService();
    core::frontend::DrevonAPI api;
    api.tables.push_back([h](core::frontend::web::Server& s) { routes::RegisterRoutes(s, h); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }
  // "{app}" and "{config}" become the two ids.
  static std::string Path(std::string text) {
    const std::pair<std::string, std::string> ids[] = {{"{app}", kApp}, {"{config}", kConfig}};
    for (const auto& [token, id] : ids) {
      for (auto at = text.find(token); at != std::string::npos; at = text.find(token)) text.replace(at, token.size(), id);
    }
    return text;
  }

  std::shared_ptr<RecordingApplications> apps_ = std::make_shared<RecordingApplications>();
  std::mutex queuedMu_;
  std::vector<std::string> queued_;
  std::function<bool(std::string)> queue_ = [this](std::string path) {
    std::lock_guard g(queuedMu_);
    queued_.push_back(std::move(path));
    return true;
  };
  bool userFails_ = false;
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(ApplicationRoutes, EachApplicationRouteReachesItsModelOperationWithThePathGroups) {
  Serve();
  struct Case {
    std::string method, path, call;
  };
  const std::vector<Case> cases = {
      {"POST", "/application/{app}/associateConfiguration/{config}", "AssociateAppToConfig {app} {config}"},
      {"POST", "/application/{app}/dissociateConfiguration/{config}", "DissociateAppFromConfig {app} {config}"},
      {"POST", "/application/{app}/associateSoftwareConfiguration/glimSyncV2/{config}", "AssociateAppToSoftwareConfig {app} {config} glimSyncV2"},
      {"POST", "/application/{app}/dissociateSoftwareConfiguration/glimSyncV2", "DissociateAppFromSoftwareConfig {app} glimSyncV2"},
      {"DELETE", "/application/{app}", "Delete {app}"},
  };
  for (const Case& c : cases) {
    auto a = server_.Call(c.method, Path(c.path));
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.body, "{}") << c.path;
    ASSERT_FALSE(apps_->Calls().empty()) << c.path;
    EXPECT_EQ(apps_->Calls().back(), Path(c.call));
  }
  // A failing model step is the hidden error, still with status 200.
  apps_->failing = true;
  for (const Case& c : cases) {
    auto a = server_.Call(c.method, Path(c.path));
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.body, kHidden) << c.path;
  }
}

TEST_F(ApplicationRoutes, IdsOutsideTheIdentifierFormNeverReachTheModel) {
  Serve();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"POST", "/application/deployConfigs/associateConfiguration/{config}"},
      {"POST", "/application/{app}/associateConfiguration/1c2d3e4f-5a6b-6c7d-8e9f-0a1b2c3d4e5f"},  // third group 6
      {"POST", "/application/0b7f2c1e4d5a4c3b9e8f1a2b3c4d5e6f/dissociateConfiguration/{config}"},
      {"POST", "/application/{app}/associateSoftwareConfiguration/glim-sync/{config}"},
      {"POST", "/application/{app}/dissociateSoftwareConfiguration/"},
      {"DELETE", "/application/0b7f2c1e-4d5a-4c3b-9e8f-1a2b3c4d5e6"},
      {"DELETE", "/application/{app}/extra"},
      {"GET", "/application/{app}"},
  };
  for (const auto& [method, path] : refused) {
    auto a = server_.Call(method, Path(path));
    EXPECT_EQ(a.status, 404) << method << " " << Path(path);
    EXPECT_EQ(a.body, "Page not found") << Path(path);
  }
  EXPECT_TRUE(apps_->Calls().empty());
}

TEST_F(ApplicationRoutes, ListingAndCreationGoThroughTheCurrentUser) {
  Serve();
  auto list = server_.Call("GET", "/applications");
  EXPECT_EQ(json::parse(list.body)["applications"][0]["id"], kApp) << list.body;
  // The client's image is dropped; the other fields reach the model.
  auto created = server_.Call("POST", "/application",
                              R"({"name":"Game","path":"/games/Game/game.exe","image_path":"/x.png","library_path":"/games",)"
                              R"("library_game_unique_id":"uid-1","special_icon_css":"css","scanner_id":3})");
  EXPECT_EQ(json::parse(created.body)["application"]["name"], "Game") << created.body;
  EXPECT_EQ(apps_->Calls(), (std::vector<std::string>{"ApplicationsForUser 42",
                                                      "Create 42 Game /games/Game/game.exe [] /games uid-1 css 3"}));
  // A failed creation and a missing user are hidden errors; without a user nothing is asked.
  apps_->failing = true;
  EXPECT_EQ(server_.Call("POST", "/application", R"({"name":"Game"})").body, kHidden);
  userFails_ = true;
  EXPECT_EQ(server_.Call("GET", "/applications").body, kHidden);
  EXPECT_EQ(server_.Call("POST", "/application", R"({"name":"Game"})").body, kHidden);
  EXPECT_EQ(apps_->Calls().size(), 3u);
}

TEST_F(ApplicationRoutes, TheForegroundPathGoesToTheDetectorQueueAndTheAnswerIsAlwaysEmpty) {
  Serve();
  auto a = server_.Call("POST", "/application/deployConfigs", R"({"name":"ignored","path":"/Applications/Game.app"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  std::lock_guard g(queuedMu_);
  EXPECT_EQ(queued_, std::vector<std::string>{"/Applications/Game.app"});
}

TEST_F(ApplicationRoutes, DeployConfigsBeforeTheDetectorStartsAnswersAtOnce) {
  namespace detection = core::models::application::application_detector;
  auto detector = std::make_shared<detection::applicationDetectorService>(detection::Services{});
  detector->SetDetectionEnabled(true);  // enabled, but its job does not run yet
  queue_ = routes::ProcessHandlers(detector, nullptr).Applications.QueueApplicationPath;
  Serve();
  const auto start = std::chrono::steady_clock::now();
  auto a = server_.Call("POST", "/application/deployConfigs", R"({"path":"/Applications/Game.app"})");
  EXPECT_EQ(a.body, "{}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Without a detector at all, the same.
  queue_ = routes::ProcessHandlers(nullptr, nullptr).Applications.QueueApplicationPath;
  EXPECT_FALSE(queue_("/Applications/Game.app"));
}

TEST_F(ApplicationRoutes, ApplicationInformationAndItsFailure) {
  Serve();
  auto info = json::parse(server_.Call("GET", "/appInfo").body);
  EXPECT_EQ(info["application_info"]["version"], "1.2.3");
  EXPECT_EQ(info["application_info"]["guid"], "guid-1");
  EXPECT_EQ(info["application_info"]["device_metadata"], json::array());
  userFails_ = true;
  EXPECT_EQ(server_.Call("GET", "/appInfo").body, kHidden);
}

TEST_F(ApplicationRoutes, TheRegionChangeAnswersUnderThePostedRegion) {
  Serve();
  EXPECT_EQ(server_.Call("GET", "/keyboardRegion").body, R"({"region": ""})");
  auto us = server_.Call("POST", "/keyboardRegion/regionChanged", R"({"region": "US"})");
  EXPECT_EQ(json::parse(us.body), json::parse(R"({"US": "us_english"})")) << us.body;
  auto german = server_.Call("POST", "/keyboardRegion/regionChanged", R"({"region": "com.apple.keylayout.German"})");
  ASSERT_EQ(json::parse(german.body).size(), 1u);
  EXPECT_TRUE(json::parse(german.body).contains("com.apple.keylayout.German")) << german.body;
  // The region is the client's text: the answer stays one JSON object under exactly that key.
  auto quoted = server_.Call("POST", "/keyboardRegion/regionChanged", R"({"region": "x\": 1, \"y"})");
  auto parsed = json::parse(quoted.body, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << quoted.body;
  EXPECT_EQ(parsed, json::parse(R"({"x\": 1, \"y": "us_english"})")) << quoted.body;
  // A report too short to name a layout fails and leaves no region behind.
  EXPECT_EQ(server_.Call("POST", "/keyboardRegion/regionChanged", R"({"region": "U"})").body, kHidden);
  EXPECT_EQ(server_.Call("GET", "/keyboardRegion").body, R"({"region": ""})");
}

TEST_F(ApplicationRoutes, TheLayoutFallbackIsStoredPerDevice) {
  Serve();
  // A device without a row gets layout 0, stored.
  EXPECT_EQ(server_.Call("GET", "/keyboardLayoutFallback/7").body, R"({"layout_id": 0})");
  EXPECT_EQ(Count("SELECT count(*) FROM layout_ids WHERE device_id = 7"), 1);
  EXPECT_EQ(server_.Call("POST", "/keyboardLayoutFallback/set", R"({"device_id": 7, "layout_id": 3})").body, "{}");
  EXPECT_EQ(server_.Call("GET", "/keyboardLayoutFallback/7").body, R"({"layout_id": 3})");
  EXPECT_EQ(server_.Call("GET", "/keyboardLayoutFallback/8").body, R"({"layout_id": 0})");
}

}  // namespace application_routes_test
