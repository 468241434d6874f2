// The featured/other split of scanned games over featured-game rows, with the user's
// applications from a stand-in application model.
#include "core/models/drevon_library_scanning/drevon_library_scanning.h"

#include <gmock/gmock.h>

#include "core/db/tests/store_fixture.h"
#include "core/models/application/tests/recording_instance.h"

namespace core::models::drevon_library_scanning {
namespace drevon_library_scanning_test {

using Game = loadouts::CondensedLibraryGame;

Game MakeGame(const std::string& id, const std::string& uniqueId, const std::string& directory) {
  Game g;
  g.ID = id;
  g.Name = "Game " + id;
  g.Directory = directory;
  g.ExecutablePath = directory + "/run";
  g.UniqueIdentifier = uniqueId;
  g.ImagePath = "/img/" + id + ".png";
  g.SpecialIconCss = "icon-" + id;
  g.ScannerId = 4;
  g.Tags = {"t"};
  return g;
}

std::vector<std::string> Ids(const std::vector<Game>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.ID);
  return out;
}

class DrevonLibraryFilter : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Featured game 11 is in Steam (730) and Epic (fn); 12 also claims Steam 730 but comes later;
    // 13 is in every store under "x" except Twitch, which it lacks.
    Exec("insert into game_library_featured_games (id, name, steam_app_id, epic_app_id) values "
         "(11, 'Shooter', '730', 'fn'), (12, 'Copy', '730', '')");
    Exec("insert into game_library_featured_games (id, name, steam_app_id, origin_app_id, gog_galaxy_app_id, "
         "blizzard_app_id, windows_game_explorer_app_id, riot_app_id, uplay_app_id, epic_app_id) values "
         "(13, 'Everywhere', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x')");
    core::models::application::SetInstance(apps);
  }
  void TearDown() override {
    core::models::application::SetInstance(nullptr);
    StoreTest::TearDown();
  }
  std::shared_ptr<core::models::application::testing::RecordingInstance> apps =
      std::make_shared<core::models::application::testing::RecordingInstance>();
};

TEST_F(DrevonLibraryFilter, IdentifiersMakeAGameFeaturedOnlyInTheirExactForm) {
  struct Case {
    std::string uniqueId;
    std::int64_t featuredId;  // 0: not featured
  };
  const std::vector<Case> cases = {
      {"1_730", 11},   // first match in table order
      {"9_fn", 11},    {"2_x", 13}, {"3_x", 13}, {"4_x", 13}, {"6_x", 13}, {"7_x", 13}, {"8_x", 13}, {"9_x", 13},
      {"5_x", 0},      // a store the game has no id in
      {"5_", 0},       // an empty store id matches no game without one
      {"0_730", 0},    {"10_730", 0}, {"-1_730", 0}, {"a_730", 0}, {"1_730_2", 0}, {"1730", 0},
      {"", 0},         {"_730", 0},   {"1_7300", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uniqueId);
    auto result = FilterGamesForDrevon({MakeGame("g", c.uniqueId, "/games/g")}, 1);
    ASSERT_TRUE(result.status) << result.status.error().Text();
    if (c.featuredId == 0) {
      EXPECT_TRUE(result.featured.empty());
      ASSERT_EQ(result.other.size(), 1u);
      EXPECT_EQ(result.other[0].FeaturedGameId, 0);
    } else {
      EXPECT_TRUE(result.other.empty());
      ASSERT_EQ(result.featured.size(), 1u);
      EXPECT_EQ(result.featured[0].FeaturedGameId, c.featuredId);
    }
  }
}

TEST_F(DrevonLibraryFilter, RepeatedDirectoriesAndExistingApplicationsAreDropped) {
  domains::Application byPath;
  byPath.LibraryPath = "/games/owned";
  byPath.LibraryGameUniqueId = "7_elsewhere";
  domains::Application byId;
  byId.LibraryPath = "/somewhere/else";
  byId.LibraryGameUniqueId = "1_730";
  apps->apps = {byPath, byId};
  std::vector<Game> scanned = {
      MakeGame("a", "9_fn", "/games/a"),         // featured, stays
      MakeGame("b", "12_z", "/games/b"),         // other, stays
      MakeGame("c", "2_x", "/games/a"),          // featured, same directory as a: dropped
      MakeGame("d", "99_q", "/games/b"),         // other, same directory as b: dropped
      MakeGame("e", "1_730", "/games/e"),        // featured, an application's unique id: dropped
      MakeGame("f", "5_q", "/games/owned"),      // other, an application's library path: dropped
      MakeGame("g", "3_x", "/games/g"),          // featured, stays
      MakeGame("h", "4_q", "/games/h"),          // other, stays
      MakeGame("i", "6_x", "/games/b"),          // featured list has no /games/b yet: stays
  };
  auto result = FilterGamesForDrevon(scanned, 1);
  ASSERT_TRUE(result.status);
  EXPECT_EQ(Ids(result.featured), (std::vector<std::string>{"a", "g", "i"}));
  EXPECT_EQ(Ids(result.other), (std::vector<std::string>{"b", "h"}));
  // A featured game keeps every scanned field and gets its featured id; other games are unchanged.
  Game expected = scanned[0];
  expected.FeaturedGameId = 11;
  EXPECT_EQ(base::JsonMarshal(result.featured[0]).value(), base::JsonMarshal(expected).value());
  EXPECT_EQ(result.featured[0].Tags, expected.Tags);
  EXPECT_EQ(base::JsonMarshal(result.other[0]).value(), base::JsonMarshal(scanned[1]).value());
}

TEST_F(DrevonLibraryFilter, AFailingApplicationListReturnsTheClassifiedLists) {
  apps->failList = base::Error("hub unreachable");
  auto result = FilterGamesForDrevon({MakeGame("a", "1_730", "/x"), MakeGame("b", "1_1", "/x")}, 1);
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().Text(), "hub unreachable");
  // Classified, not yet filtered: the repeated directory is still there.
  EXPECT_EQ(Ids(result.featured), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Ids(result.other), (std::vector<std::string>{"b"}));

  Exec("drop table game_library_featured_games");
  auto broken = FilterGamesForDrevon({MakeGame("a", "1_730", "/x")}, 1);
  EXPECT_FALSE(broken.status);
  EXPECT_TRUE(broken.featured.empty());
  EXPECT_TRUE(broken.other.empty());
}

}  // namespace drevon_library_scanning_test
}  // namespace core::models::drevon_library_scanning
