// The known-games list through the running suite: the hub's first check at its start fetches the
// list from the maker's site that the installation's base environment names (a loopback
// stand-in, trusted through the same file), downloads the tile of a game that never registered
// into its icons folder, and the main API's /known_games offers that game with its tile.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "lib/web/testing/testing.h"

namespace known_games_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Setup order matters: the site has its handler and the suite knows the site before the hub
// starts, because the check under test runs at that start. The members are pointers so that
// TearDown can cope with a SetUp that stopped early at a failed assertion.
class KnownGamesRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_known_games_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    auto site = web::testing::TestServer::Start();
    ASSERT_TRUE(site) << site.error().Text();
    site_ = std::move(*site);
    site_->SetHandler([this](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      if (r.path == "/api/v1/kve/vyrel-apps") {
        // The nested braces build an array with one object in it. Its tile address points back at
        // this same server, so following the list leads to the handler's next branch; any other
        // path gets a 404.
        nlohmann::json list = nlohmann::json::array(
            {{{"id", "kg-1"}, {"game_name", "UNREGISTERED_GAME"}, {"game_display_name", "Unregistered Game"},
              {"website_uri", "https://game.test"}, {"developer", "Studio"}, {"enabled", true}, {"version", 1},
              {"app_tile_image", site_->Url("/img/tile.png")}, {"app_logo", ""}}});
        return {.status = 200, .body = list.dump()};
      }
      if (r.path == "/img/tile.png") return {.status = 200, .body = "tile bytes"};
      return {.status = 404};
    });
    ASSERT_TRUE(suite_->UseMakerSite(site_->Url("/"), site_->CertificatePem()));
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
  }
  void TearDown() override {
    // The suite is released before the site stops, so the site outlasts its client.
    if (suite_ && HasFailure()) std::cerr << "hub log:\n" << e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
    if (site_) site_->Stop();
  }
  // Compares the whole recorded path, so a request with anything added to it does not count.
  bool Requested(const std::string& path) const {
    for (const auto& r : site_->Requests()) {
      if (r.path == path) return true;
    }
    return false;
  }

  std::unique_ptr<e2e::Suite> suite_;
  std::unique_ptr<web::testing::TestServer> site_;
};

TEST_F(KnownGamesRoad, TheFirstCheckMirrorsTheListAndKnownGamesOffersTheUnregisteredGameWithItsTile) {
  // A recorded request shows only that the hub asked, not that the tile is on disk, so the poll
  // below also reads the file.
  ASSERT_TRUE(e2e::WaitFor([&] { return Requested("/api/v1/kve/vyrel-apps") && Requested("/img/tile.png"); }, 60s))
      << "the hub did not check the known-games list";
  auto client = e2e::DesktopClient::Connect(*suite_);
  ASSERT_TRUE(client) << client.error().Text();

  nlohmann::json game;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        auto known = (*client)->Get("/known_games");
        if (!known || known->status != 200) return false;
        // With exceptions off, a malformed body parses to a discarded value, which is no object,
        // so the poll simply tries again.
        auto body = nlohmann::json::parse(known->body, nullptr, false);
        if (!body.is_object() || !body["known_games"].is_array() || body["known_games"].empty()) return false;
        // Stored outside the lambda before the tile is checked, so a timeout prints the last entry
        // seen.
        game = body["known_games"][0];
        const std::string tile = game.value("local_app_tile_path", "");
        return !tile.empty() && e2e::Read(tile) == "tile bytes";
      },
      30s))
      << game.dump();
  EXPECT_EQ(game["game"], "UNREGISTERED_GAME");
  EXPECT_EQ(game["game_display_name"], "Unregistered Game");
  EXPECT_EQ(game["game_id"], "kg-1");
  const fs::path tile = game["local_app_tile_path"].get<std::string>();
  EXPECT_EQ(tile.filename(), "VYREL-TILE-IMAGE-UNREGISTERED_GAME.png");
  EXPECT_EQ(tile.parent_path().filename(), "externalAppIcons");
  // A tile outside the home directory would have a relative path that climbs, such as
  // "../icons/a.png"; one inside has no ".." in it.
  EXPECT_EQ(fs::relative(tile, suite_->home()).string().find(".."), std::string::npos) << tile;
}

}  // namespace known_games_test
