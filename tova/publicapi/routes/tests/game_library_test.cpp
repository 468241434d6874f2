// The game-library rows of the main API on the hub's own library service, over the real TLS
// server with tokens enforced.
#include <gtest/gtest.h>

#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova_publicapi_routes_game_library_test {

using MainApiGameLibrary = ::tova::publicapi::testing::HubServices;

TEST_F(MainApiGameLibrary, ScansListTagsAndRemovesThroughTheRows) {
  scanner_->Tell({{.AppID = "730", .Name = "Counter Strike", .Directory = "/Games/Steam/common/Counter Strike", .Scanner = 1}});
  auto sock = Socket("/sock", tova::publicapi::authentication::kFrontendClient);
  ASSERT_TRUE(sock);

  // The scan answers once it is done, and the library reaches the client's socket.
  auto scanned = Send("POST", "/scanForApplications", R"({"extract_icons_synchronously":false})");
  EXPECT_EQ(scanned.status, 200);
  EXPECT_EQ(scanned.body, "{}");
  auto event = NextEvent(*sock, "EVENT_APPLICATIONS_SCANNED");
  ASSERT_TRUE(event.is_object());
  ASSERT_EQ(event["data"]["applications"].size(), 1u);
  EXPECT_EQ(event["data"]["applications"][0]["unique_identifier"], "1_730");

  // Tags are answered exactly as sent, order included, and stored.
  auto tagged = Send("PUT", "/scannedGames/1_730/tags", R"({"tags":["zeta","alpha","mid"]})");
  EXPECT_EQ(tagged.status, 200);
  EXPECT_EQ(tagged.body, R"({"tags": ["zeta","alpha","mid"]})");
  auto games = Json(Send("GET", "/scannedGames"))["scannedGames"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["tags"], nlohmann::json::parse(R"(["zeta","alpha","mid"])"));
  EXPECT_EQ(games[0]["directory"], "/Games/Steam/common/Counter Strike/");

  // An installed entry from a scanner cannot be removed.
  auto refused = Send("DELETE", "/scannedGames/1_730");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body,
            R"({"error": "Unique identifier 1_730 does not match an uninstalled or manually added game"})");

  // A game added by hand is answered, listed and removed, with a broadcast after each write.
  auto added = Send("PUT", "/addGame", R"({"path":"/Games/Foo/bin64/foo"})");
  EXPECT_EQ(added.status, 200);
  auto game = Json(added)["addGame"];
  EXPECT_EQ(game["name"], "Foo");
  EXPECT_EQ(game["unique_identifier"], "-1_Foo");
  EXPECT_EQ(game["scanner_id"], -1);
  EXPECT_FALSE(game.contains("UnsanitizedDirectory"));
  EXPECT_EQ(NextEvent(*sock, "EVENT_APPLICATIONS_SCANNED")["data"]["applications"].size(), 2u);
  auto removed = Send("DELETE", "/scannedGames/-1_Foo");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "{}");
  EXPECT_EQ(NextEvent(*sock, "EVENT_APPLICATIONS_SCANNED")["data"]["applications"].size(), 1u);

  auto info = Json(Send("GET", "/applicationScannerInfo"))["applicationScannerInfo"];
  // The registry's eighteen store scanners, then the test's own.
  ASSERT_EQ(info.size(), 19u);
  EXPECT_EQ(info[2], nlohmann::json::parse(R"({"scanner_name":"Epic Games Launcher","installed":false,)"
                                           R"("scanner_install_path":"","application_install_paths":null})"));
  EXPECT_EQ(info[18]["scanner_name"], "Steam");
  EXPECT_EQ(info[18]["installed"], true);

  // Without the client's token none of the rows answers.
  EXPECT_EQ(Send("GET", "/scannedGames", "", "").status, 401);
  EXPECT_EQ(Send("PUT", "/addGame", R"({"path":"/x/y"})", "").status, 401);
}

}  // namespace tova_publicapi_routes_game_library_test
