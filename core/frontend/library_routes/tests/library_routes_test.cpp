// The library, preset, image-sync and library admin routes on the real UI API server with the
// core key, over a core database in a SQLite file: the library scanner asks a loopback hub for
// its scan, games are added through a recording application model, image sync plays into a
// recording dispatcher.
#include "core/frontend/library_routes/library_routes.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/tests/store_fixture.h"
#include "core/device/support/declaration.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "core/image_sync/image_sync.h"
#include "core/models/application/tests/recording_instance.h"
#include "core/models/device/device.h"
#include "core/models/library_scanning/library_scanning.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::frontend::library_routes {
namespace library_routes_test {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono_literals::operator""ms;

constexpr char kPreset[] = "0a1b2c3d-0000-4000-8000-00000000abcd";
constexpr char kScan[] = "/publicApiInternal/scan_and_add_featured_games/v1";
constexpr char kTooSoon[] = R"({"error": "Function called too recently, please try again later"})";

class User final : public models::user::ServiceInterface {
 public:
  base::Result<models::user::User> GetCurrent() override {
    models::user::User u;
    u.Id = 3;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

class CountingDispatcher final : public image_sync::Dispatcher {
 public:
  void Dispatch(const std::string&, const std::string&, parenth::Data*) override { ++dispatched; }
  base::Status DeinitializeGame(const std::string&) override { return {}; }
  std::atomic<int> dispatched{0};
};

Game Scanned(const std::string& id, const std::string& uniqueId) {
  Game g;
  g.ID = id;
  g.Name = id;
  g.Directory = "/games/" + id;
  g.UniqueIdentifier = uniqueId;
  return g;
}

class LibraryRoutes : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("delete from game_library_featured_games");
    Exec("insert into game_library_featured_games (id, name, steam_app_id) values (4, 'Shooter', '730')");
    models::application::SetInstance(apps_);
    auto hub = ::web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    // Every scan request: refused, or answered and followed by the scanned list.
    hub_->SetHandler([this](const ::web::testing::RecordedRequest& r) {
      if (r.path != "/scanForApplications") return ::web::testing::ScriptedResponse{.status = 404};
      if (refuse_) return ::web::testing::ScriptedResponse{.dropConnection = true};
      scanner_->HandleData({Scanned("shooter", "1_730"), Scanned("notes", "3_n")});
      return ::web::testing::ScriptedResponse{.status = 200};
    });
    auto api = std::make_shared<utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(),
                                                                                hub_->CertificatePem(), "core-token");
    scanner_ = std::make_shared<models::library_scanning::service>(
        users_, "https://" + hub_->Address(), std::make_shared<utils::core_module_ipc::service>(api), 2000ms);
    core::models::device::Services deviceServices;
    deviceServices.config = std::make_shared<config::FakeConfig>(config_);
    devices_ = std::make_shared<models::device::DeviceModel>(std::move(deviceServices));
    image_sync::Services syncServices;
    syncServices.dispatcher = dispatcher_;
    syncServices.track = [](const std::string&, const std::string&, utils::analytics::Properties) -> base::Status {
      return {};
    };
    imageSync_ = std::make_shared<image_sync::service>(std::move(syncServices));
  }
  void TearDown() override {
    server_.reset();
    imageSync_.reset();
    if (scanner_) scanner_->Shutdown();
    hub_.reset();
    models::application::SetInstance(nullptr);
    StoreTest::TearDown();
  }

  AddGames addGames() {
    return [this](const std::vector<Game>& featured, const std::vector<Game>& other) {
      models::application::add_library_games::Services services;
      services.devices = devices_;
      services.users = users_;
      services.applications = apps_;
      return models::application::add_library_games::AddLibraryGames(services, featured, other);
    };
  }
  Handlers handlers() {
    Handlers h;
    h.GameLibrary = {.GameLibrary = scanner_, .AddLibraryGames = addGames(), .RateLimit = rateLimit_};
    h.LoadoutPresets = {
        .GetAllPresetsV1 = [] {
          loadouts::PresetInfoV1 p;
          p.ID = kPreset;
          p.Name = "Sniper";
          p.PresetMetadata = "7";
          return base::Result<std::vector<loadouts::PresetInfoV1>>(std::vector{p});
        },
        .CreateConfigurationFromLoadoutPresetV1 = [](const std::string& id) -> base::Result<std::string> {
          return "made-from-" + id;
        },
        .CreateAndDeployConfigurationFromLoadoutPresetV1 = [](const std::string& id) -> base::Result<std::string> {
          return "deployed-from-" + id;
        }};
    h.ImageSync.ImageSync = imageSync_;
    return h;
  }
  AdminLibraryHandler adminHandler() {
    auto h = ProcessAdminHandler(devices_);
    h.AddLibraryGames = addGames();
    h.CurrentUser = [this] { return users_->GetCurrent(); };
    return h;
  }
  // The server with every table of this package, the admin and test ones behind their gates.
  void Start(AdminLibraryHandler admin, bool adminApis = true, const std::function<void(config::FakeConfig&)>& configure = {}) {
    DrevonAPI api;
    api.tables.push_back([h = handlers()](web::Server& s) { RegisterRoutes(s, h); });
    api.gated.push_back({RouteGate::kAdmin, [admin](web::Server& s) { RegisterAdminRoutes(s, admin); }});
    api.gated.push_back({RouteGate::kTest, [admin](web::Server& s) { RegisterTestRoutes(s, admin); }});
    server_ = std::make_unique<route_testing::RouteServer>();
    ASSERT_TRUE(server_->Start(std::move(api), adminApis, configure));
  }
  // Outside production, so the test route is there too.
  void Start() {
    Start(adminHandler(), true, [](config::FakeConfig& cfg) { cfg.DBEnv = "development"; });
  }
  route_testing::RouteAnswer Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return server_->Call(method, path, body);
  }
  size_t ScanRequests() const { return hub_->Requests().size(); }

  std::shared_ptr<User> users_ = std::make_shared<User>();
  std::shared_ptr<models::application::testing::RecordingInstance> apps_ =
      std::make_shared<models::application::testing::RecordingInstance>();
  std::unique_ptr<::web::testing::TestServer> hub_;
  std::atomic<bool> refuse_{false};
  std::shared_ptr<models::library_scanning::service> scanner_;
  std::shared_ptr<models::device::DeviceModel> devices_;
  std::shared_ptr<CountingDispatcher> dispatcher_ = std::make_shared<CountingDispatcher>();
  std::shared_ptr<image_sync::service> imageSync_;
  base::FakeClock clock_;
  std::shared_ptr<ScanRateLimit> rateLimit_ = std::make_shared<ScanRateLimit>(&clock_);
  std::unique_ptr<route_testing::RouteServer> server_;
};

TEST_F(LibraryRoutes, EveryRowReachesItsHandler) {
  Start();
  struct Case {
    std::string method, path, body, answer;
  } cases[] = {
      {"GET", "/loadouts/presets", "",
       std::string(R"({"presets": {"version":1,"presets":[{"id":")") + kPreset +
           R"(","name":"Sniper","preset_metadata":"7","preset_type":"","game_ids":[]}]}})"},
      {"PUT", std::string("/loadouts/presets/") + kPreset + "/createAndDeploy", "",
       std::string(R"({"configId": "deployed-from-)") + kPreset + "\"}"},
      {"POST", std::string("/loadouts/presets/") + kPreset + "/create", "",
       std::string(R"({"configId": "made-from-)") + kPreset + "\"}"},
      {"POST", "/libraryGames/add", R"({"featured_games":[],"other_games":[{"name":"Notes","exe_path":"/n/notes"}]})", "{}"},
      {"POST", "/imageSync/enable", "", "{}"},
      {"POST", "/imageSync/previewGif", R"({"frames":[{"image":["AQI="],"delay":30}]})", "{}"},
      {"POST", "/imageSync/stopPreviewGif", "", "{}"},
      {"POST", "/imageSync/disable", "", "{}"},
      {"POST", "/admin/libraryGames/addAllFeaturedGames", "", "{}"},
      {"POST", "/admin/testAddingDevices", "", "{}"},
  };
  Exec("delete from devices");
  for (const auto& c : cases) {
    auto a = Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.body, c.answer) << c.path;
  }
  // The added game, then the featured game of each admin route.
  const std::string shooter = "Shooter|/game/path/Shooter/Shooter.exe||/game/path/Shooter/|||0";
  EXPECT_THAT(apps_->Created(), ElementsAre("Notes|/n/notes|||||0", shooter, shooter));
}

TEST_F(LibraryRoutes, TheLibraryScanAnswersTheSplitListOrTheHiddenError) {
  Start();
  auto a = Call("GET", "/libraryGames");
  ASSERT_EQ(a.status, 200);
  auto body = json::parse(a.body);
  ASSERT_EQ(body["LibraryGames"]["featured_games"].size(), 1u) << a.body;
  EXPECT_EQ(body["LibraryGames"]["featured_games"][0]["featured_game_id"], 4);
  EXPECT_EQ(body["LibraryGames"]["other_games"][0]["id"], "notes");
  // The client's scan waits for the icons.
  EXPECT_EQ(hub_->Requests()[0].body, R"({"extract_icons_synchronously":true})");
  EXPECT_TRUE(apps_->Created().empty());  // a scan adds nothing

  refuse_ = true;
  a = Call("GET", "/libraryGames");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, communication::kHiddenErrorBody);
}

TEST_F(LibraryRoutes, TheFeaturedScanAddsOnlyTheFeaturedGamesOncePerMinute) {
  Start();
  auto first = Call("POST", kScan);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{}");
  EXPECT_EQ(hub_->Requests()[0].body, R"({"extract_icons_synchronously":false})");
  EXPECT_THAT(apps_->Created(), ElementsAre("shooter|||/games/shooter|1_730|featured-game-icon featured-game-icon-4|0"));

  clock_.Advance(std::chrono::seconds(59));
  auto again = Call("POST", kScan);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, kTooSoon);
  EXPECT_EQ(ScanRequests(), 1u);

  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Call("POST", kScan).status, 200);
  EXPECT_EQ(ScanRequests(), 2u);
}

TEST_F(LibraryRoutes, AFailedFeaturedScanIsHiddenAndStillBlocksTheNext) {
  Start();
  refuse_ = true;
  auto failed = Call("POST", kScan);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, communication::kHiddenErrorBody);
  refuse_ = false;
  EXPECT_EQ(Call("POST", kScan).body, kTooSoon);
  clock_.Advance(std::chrono::seconds(60));
  EXPECT_EQ(Call("POST", kScan).status, 200);
  EXPECT_EQ(apps_->Created().size(), 1u);
}

TEST_F(LibraryRoutes, OfTwoConcurrentFeaturedScansOnlyOneRuns) {
  Start();
  std::vector<std::future<route_testing::RouteAnswer>> calls;
  for (int i = 0; i < 2; ++i) calls.push_back(std::async(std::launch::async, [this] { return Call("POST", kScan); }));
  std::vector<long> statuses;
  for (auto& c : calls) statuses.push_back(c.get().status);
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<long>{200, 400}));
  EXPECT_EQ(ScanRequests(), 1u);
}

TEST_F(LibraryRoutes, AddingEveryFeaturedGameMakesItsPathsAsTheLibraryComparesThem) {
  Exec("delete from game_library_featured_games");
  Exec("insert into game_library_featured_games (id, name) values (9, 'Some Game')");
  Start();
  EXPECT_EQ(Call("POST", "/admin/libraryGames/addAllFeaturedGames").body, "{}");
  // name | executable | image | folder | unique id | icon style | scanner
  EXPECT_THAT(apps_->Created(), ElementsAre("Some Game|/game/path/Some Game/Some Game.exe||/game/path/Some Game/|||0"));
  domains::FeaturedGameInfo some;
  some.Id = 9;
  some.Name = "Some Game";
  auto games = FeaturedLibraryGames({some});
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].FeaturedGameId, 9);
}

TEST_F(LibraryRoutes, TheAdminAndTestRoutesAnswerOnlyBehindTheirGates) {
  struct Case {
    bool adminApis;
    std::string env;
    bool preRelease;
    long addAll, testAdding;
  } cases[] = {
      {false, "production", false, 404, 404},
      {true, "production", false, 200, 404},
      {false, "production", true, 404, 200},
      {false, "development", false, 404, 200},
  };
  Exec("delete from devices");
  for (const auto& c : cases) {
    Start(adminHandler(), c.adminApis, [&](config::FakeConfig& cfg) {
      cfg.DBEnv = c.env;
      cfg.PreRelease = c.preRelease;
    });
    EXPECT_EQ(Call("POST", "/admin/libraryGames/addAllFeaturedGames").status, c.addAll) << c.env << c.adminApis;
    EXPECT_EQ(Call("POST", "/admin/testAddingDevices").status, c.testAdding) << c.env << c.preRelease;
    server_.reset();
  }
}

TEST_F(LibraryRoutes, TheDeviceAddingTestStopsAtTheFirstFailingDeviceAndAddsGamesOnlyAfterAll) {
  auto declaration = std::make_shared<device::support::DeviceDeclaration>();
  struct Case {
    std::string name;
    std::function<base::Status(const domains::Device&)> add;
    std::function<base::Status()> eval;
    std::string answer;
    std::vector<std::int64_t> reached;
  } cases[] = {
      {"all pass", [](const domains::Device&) -> base::Status { return {}; }, []() -> base::Status { return {}; }, "{}",
       {1, 2}},
      {"a link fails", [](const domains::Device& d) -> base::Status {
         if (d.Id == 1) return base::Fail("no user table");
         return {};
       },
       []() -> base::Status { return {}; }, R"({"error": "Error adding device 1 (Mouse One): no user table"})", {1}},
      {"zones fail", [](const domains::Device&) -> base::Status { return {}; },
       []() -> base::Status { return base::Fail("zones must be a list"); },
       R"({"error": "Error calculating glimsync data for device 2 (Pad Two): zones must be a list"})", {1, 2}},
      {"a device throws", [](const domains::Device& d) -> base::Status {
         if (d.Id == 1) throw std::runtime_error("index out of range");
         return {};
       },
       []() -> base::Status { return {}; }, R"({"error": "Panic when adding device 1 (Mouse One): \"index out of range\""})",
       {1}},
  };
  for (auto& c : cases) {
    apps_ = std::make_shared<models::application::testing::RecordingInstance>();
    std::mutex mu;
    std::vector<std::int64_t> reached;
    std::vector<std::uint32_t> lookedUp;
    auto h = adminHandler();
    h.AllExistingDevices = [] {
      domains::Device mouse;
      mouse.Id = 1;
      mouse.FullName = "Mouse One";
      mouse.ProductId = 0x10;
      mouse.ConnectedProductId = 0x11;
      domains::Device pad = mouse;
      pad.Id = 2;
      pad.FullName = "Pad Two";
      pad.ProductId = 0x20;
      return base::Result<std::vector<domains::Device>>(std::vector{mouse, pad});
    };
    h.AddDeviceToUser = [&](const models::user::User& user, const domains::Device& d) {
      EXPECT_EQ(user.Id, 3);
      {
        std::lock_guard g(mu);
        reached.push_back(d.Id);
      }
      return c.add(d);
    };
    // Only the pad's own product id and the mouse's connected one have a declaration.
    h.Declaration = [&](std::uint32_t pid) -> base::Result<std::shared_ptr<device::support::DeviceDeclaration>> {
      std::lock_guard g(mu);
      lookedUp.push_back(pid);
      if (pid == 0x10) return std::shared_ptr<device::support::DeviceDeclaration>();
      if (pid == 0x11 || pid == 0x20) return declaration;
      return base::Fail("no such device");
    };
    h.EvalGlimSyncZoneData = [&](device::support::DeviceDeclaration& decl) {
      EXPECT_EQ(&decl, declaration.get());
      std::lock_guard g(mu);
      return reached.back() == 2 ? c.eval() : base::Status{};
    };
    Start(h, false, [](config::FakeConfig& cfg) { cfg.DBEnv = "development"; });
    auto a = Call("POST", "/admin/testAddingDevices");
    EXPECT_EQ(a.status, c.answer == "{}" ? 200 : 400) << c.name;
    EXPECT_EQ(a.body, c.answer) << c.name;
    EXPECT_EQ(reached, c.reached) << c.name;
    // The featured games come only after every device passed.
    EXPECT_EQ(apps_->Created().size(), c.answer == "{}" ? 1u : 0u) << c.name;
    if (c.name == "all pass") {
      EXPECT_EQ(lookedUp, (std::vector<std::uint32_t>{0x10, 0x11, 0x20}));
    }
    server_.reset();
  }
}

TEST_F(LibraryRoutes, TheDeviceAddingTestWithNoStoredDevicesOnlyAddsTheFeaturedGames) {
  Exec("delete from devices");
  auto h = adminHandler();
  h.AddDeviceToUser = [](const models::user::User&, const domains::Device&) -> base::Status {
    ADD_FAILURE() << "no device to add";
    return {};
  };
  Start(h, false, [](config::FakeConfig& cfg) { cfg.DBEnv = "development"; });
  auto a = Call("POST", "/admin/testAddingDevices");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  EXPECT_THAT(apps_->Created(), ElementsAre("Shooter|/game/path/Shooter/Shooter.exe||/game/path/Shooter/|||0"));
}

TEST_F(LibraryRoutes, TheStoredAnimationIsReadBackAfterAnUpdate) {
  Start();
  EXPECT_EQ(Call("POST", "/imageSync/updateGif", R"({"frames":[{"image":["AQI=","Aw=="],"delay":50}]})").body, "{}");
  EXPECT_EQ(Call("GET", "/imageSync").body,
            R"({"image_sync": {"gif_data":{"frames":[{"image":["AQI=","Aw=="],"delay":50}]},"enabled":false}})");
  EXPECT_EQ(Call("POST", "/imageSync/enable").body, "{}");
  EXPECT_THAT(Call("GET", "/imageSync").body, HasSubstr(R"("enabled":true)"));
  // Enabled with frames stored, the animation plays.
  EXPECT_TRUE(imageSync_->Running());
}

}  // namespace library_routes_test
}  // namespace core::frontend::library_routes
