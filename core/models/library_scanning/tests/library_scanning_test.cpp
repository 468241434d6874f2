// Library scans against a loopback hub: the request, the scanned list the hub's event hands
// over, late and left-over lists, and scans without a hub.
#include "core/models/library_scanning/library_scanning.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <future>

#include "core/db/tests/store_fixture.h"
#include "core/models/application/tests/recording_instance.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::models::library_scanning {
namespace library_scanning_test {

using Game = loadouts::CondensedLibraryGame;
using std::chrono_literals::operator""ms;

class User final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 3;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

Game MakeGame(const std::string& id, const std::string& uniqueId) {
  Game g;
  g.ID = id;
  g.Name = id;
  g.Directory = "/games/" + id;
  g.UniqueIdentifier = uniqueId;
  return g;
}

std::vector<std::string> Ids(const std::vector<Game>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.ID);
  return out;
}

class LibraryScan : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Exec("insert into game_library_featured_games (id, name, steam_app_id) values (4, 'Shooter', '730')");
    core::models::application::SetInstance(apps);
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub = std::move(*started);
    // Each scan request: the hub's answer, then whatever `onScan` does (the scanned event).
    hub->SetHandler([this](const web::testing::RecordedRequest& r) {
      if (r.path != "/scanForApplications") return web::testing::ScriptedResponse{.status = 404};
      if (refuse) return web::testing::ScriptedResponse{.dropConnection = true};
      if (onScan) onScan();
      return web::testing::ScriptedResponse{.status = 200};
    });
  }
  void TearDown() override {
    scanner.reset();
    hub.reset();
    core::models::application::SetInstance(nullptr);
    StoreTest::TearDown();
  }
  std::unique_ptr<service> Make(bool withHub) {
    auto api = std::make_shared<core::utils::core_module_ipc::tova_api::ApiInstance>(
        withHub ? "https://" + hub->Address() : "", hub->CertificatePem(), "core-token");
    return std::make_unique<service>(std::make_shared<User>(), withHub ? "https://" + hub->Address() : "",
                                     std::make_shared<core::utils::core_module_ipc::service>(api), 300ms);
  }

  std::shared_ptr<core::models::application::testing::RecordingInstance> apps =
      std::make_shared<core::models::application::testing::RecordingInstance>();
  std::unique_ptr<web::testing::TestServer> hub;
  std::function<void()> onScan;
  std::atomic<bool> refuse{false};
  std::unique_ptr<service> scanner;
};

TEST_F(LibraryScan, TheScannedListIsSplitForTheUser) {
  scanner = Make(true);
  domains::Application owned;
  owned.LibraryPath = "/games/owned";
  apps->apps = {owned};
  onScan = [&] { scanner->HandleData({MakeGame("shooter", "1_730"), MakeGame("owned", "5_o"), MakeGame("notes", "3_n")}); };
  auto [result, st] = scanner->RunLibraryScanAndDrevonHandler(true);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(Ids(result.FeaturedGames), (std::vector<std::string>{"shooter"}));
  EXPECT_EQ(result.FeaturedGames[0].FeaturedGameId, 4);
  EXPECT_EQ(Ids(result.OtherGames), (std::vector<std::string>{"notes"}));
  ASSERT_EQ(hub->Requests().size(), 1u);
  EXPECT_EQ(hub->Requests()[0].method, "POST");
  EXPECT_EQ(hub->Requests()[0].body, R"({"extract_icons_synchronously":true})");
  EXPECT_EQ(base::JsonMarshal(result).value(),
            R"({"featured_games":[{"id":"shooter","name":"shooter","directory":"/games/shooter","exe_path":"",)"
            R"("launcher_executables":[],"unique_identifier":"1_730","featured_game_id":4,"image_path":"",)"
            R"("special_icon_css":"","scanner_id":0,"uninstalled":false,"tags":[]}],"other_games":[{"id":"notes",)"
            R"("name":"notes","directory":"/games/notes","exe_path":"","launcher_executables":[],)"
            R"("unique_identifier":"3_n","featured_game_id":0,"image_path":"","special_icon_css":"","scanner_id":0,)"
            R"("uninstalled":false,"tags":[]}]})");
}

TEST_F(LibraryScan, AListWithNoScanWaitingIsDroppedAndTheScanTimesOut) {
  scanner = Make(true);
  // Before any scan, and after a scan gave up: nobody accepts the list.
  scanner->HandleData({MakeGame("early", "3_e")});
  auto [none, timedOut] = scanner->RunLibraryScanAndDrevonHandler(false);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Text(), "application scanning timed out while waiting for the results to run the drevon handler");
  EXPECT_TRUE(none.FeaturedGames.empty() && none.OtherGames.empty());
  EXPECT_EQ(hub->Requests().back().body, R"({"extract_icons_synchronously":false})");
  scanner->HandleData({MakeGame("late", "3_l")});

  onScan = [&] { scanner->HandleData({MakeGame("fresh", "3_f")}); };
  auto [result, st] = scanner->RunLibraryScanAndDrevonHandler(false);
  ASSERT_TRUE(st);
  EXPECT_EQ(Ids(result.OtherGames), (std::vector<std::string>{"fresh"}));
}

TEST_F(LibraryScan, AListLeftOverWaitsForTheNextScanAndShutdownEndsIt) {
  scanner = Make(true);
  // Two lists while one scan waits: the first ends it, the second waits in its sending task.
  onScan = [&] {
    scanner->HandleData({MakeGame("first", "3_a")});
    scanner->HandleData({MakeGame("second", "3_b")});
  };
  auto [first, st1] = scanner->RunLibraryScanAndDrevonHandler(false);
  ASSERT_TRUE(st1);
  onScan = nullptr;
  auto [second, st2] = scanner->RunLibraryScanAndDrevonHandler(false);
  ASSERT_TRUE(st2);
  std::vector<std::string> both = {Ids(first.OtherGames).at(0), Ids(second.OtherGames).at(0)};
  EXPECT_THAT(both, ::testing::UnorderedElementsAre("first", "second"));

  // A list left waiting when the service shuts down does not hold the shutdown.
  onScan = [&] {
    scanner->HandleData({MakeGame("x", "3_x")});
    scanner->HandleData({MakeGame("y", "3_y")});
  };
  ASSERT_TRUE(scanner->RunLibraryScanAndDrevonHandler(false).second);
  auto destroyed = std::async(std::launch::async, [&] { scanner.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(LibraryScan, WithoutAHubOrWithAFailingOneNoListIsAccepted) {
  // No hub: no request, the wait runs out.
  scanner = Make(false);
  auto [none, noHub] = scanner->RunLibraryScanAndDrevonHandler(true);
  ASSERT_FALSE(noHub);
  EXPECT_THAT(noHub.error().Text(), ::testing::HasSubstr("timed out"));
  EXPECT_TRUE(hub->Requests().empty());
  EXPECT_TRUE(scanner->RunLibraryScan(true));

  // A refused request ends the scan at once, and the flag is cleared: a list that comes
  // afterwards is not taken by the next scan.
  scanner = Make(true);
  refuse = true;
  auto [failed, refused] = scanner->RunLibraryScanAndDrevonHandler(true);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(failed.OtherGames.empty());
  refuse = false;
  scanner->HandleData({MakeGame("after", "3_z")});
  auto [later, st] = scanner->RunLibraryScanAndDrevonHandler(true);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), ::testing::HasSubstr("timed out"));
}

}  // namespace library_scanning_test
}  // namespace core::models::library_scanning
