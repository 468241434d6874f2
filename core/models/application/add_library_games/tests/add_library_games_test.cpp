// Library games added on a real database: applications through a recording application model,
// the featured games' default configurations through the configuration model.
#include "core/models/application/add_library_games/add_library_games.h"

#include <gmock/gmock.h>

#include "core/db/configurations.h"
#include "core/models/application/tests/recording_instance.h"
#include "core/models/configuration/tests/linked_model_fixture.h"

namespace core::models::application::add_library_games {
namespace add_library_games_test {

using ::testing::ElementsAre;
namespace cfg = core::models::configuration;

constexpr std::int64_t kUser = cfg::testing::kUser;
constexpr std::int64_t kPad = 21;    // the user's device
constexpr std::int64_t kOther = 22;  // a device the user does not have
constexpr std::int64_t kHidden = 23;  // the user's hidden device

class User final : public core::models::user::ServiceInterface {
 public:
  std::optional<base::Error> fail;
  base::Result<core::models::user::User> GetCurrent() override {
    if (fail) return base::Fail(*fail);
    core::models::user::User u;
    u.Id = kUser;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

loadouts::CondensedLibraryGame Game(const std::string& name, const std::string& uniqueId, std::int64_t featuredId = 0) {
  loadouts::CondensedLibraryGame g;
  g.ID = name;
  g.Name = name;
  g.Directory = "/games/" + name;
  g.ExecutablePath = "/games/" + name + "/" + name + ".exe";
  g.UniqueIdentifier = uniqueId;
  g.FeaturedGameId = featuredId;
  g.ImagePath = "/img/" + name;
  g.SpecialIconCss = "css-" + name;
  g.ScannerId = 1;
  return g;
}

class AddLibraryGamesTest : public cfg::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    cfg::SetInstance(model_);
    SetInstance(apps);
    deviceConfig.DBEnv = "test";
    core::models::device::Services s;
    s.config = std::make_shared<core::config::FakeConfig>(deviceConfig);
    s.handler = handler_;
    services.devices = std::make_shared<core::models::device::DeviceModel>(std::move(s));
    services.users = user;
    // The configuration model's view of the pad.
    domains::Device pad;
    pad.Id = kPad;
    devices_->devices[kPad] = pad;
    Exec("insert into devices (id, product_id, name, full_name) values (21, 1, 'pad', 'Pad'), "
         "(22, 2, 'other', 'Other'), (23, 3, 'hidden', 'Hidden')");
    Exec("insert into users_devices (user_id, device_id, hidden) values (?, 21, 0), (?, 23, 1), (99, 22, 0)",
         core::db::Params(kUser, kUser));
    // Featured game 5: one configuration for a device the user lacks, two for the pad, one for
    // the hidden device. Featured game 6: none.
    Exec("insert into game_library_featured_configs (featured_game_id, device_id, name, settings, undeployed_settings) "
         "values (5, 22, 'Not mine', 'not json', 'not json'), (5, 21, 'Shooter A', '{\"dpi\":800}', '{\"u\":1}'), "
         "(5, 21, 'Shooter B', '{\"dpi\":1600}', '[]'), (5, 23, 'Hidden', '{}', '{}')");
  }
  void TearDown() override {
    SetInstance(nullptr);
    LinkedModelTest::TearDown();
  }
  core::config::FakeConfig deviceConfig;
  std::shared_ptr<User> user = std::make_shared<User>();
  std::shared_ptr<testing::RecordingInstance> apps = std::make_shared<testing::RecordingInstance>();
  Services services;
};

TEST_F(AddLibraryGamesTest, FeaturedGamesGetTheirConfigurationsOnTheUsersDevices) {
  ASSERT_TRUE(AddLibraryGames(services, {Game("shooter", "1_730", 5), Game("puzzle", "9_p", 6)},
                              {Game("notes", "3_n")}));
  // Each game's application, in order; the configuration model finds the featured game's
  // application by its unique id and links each new configuration to it.
  auto created = apps->Created();
  ASSERT_EQ(created.size(), 7u);
  EXPECT_EQ(created[0], "shooter|/games/shooter/shooter.exe|/img/shooter|/games/shooter|1_730|css-shooter|1");
  EXPECT_EQ(created[1], "||||1_730||0");
  EXPECT_THAT(created[2], ::testing::StartsWith("link app-2 "));
  EXPECT_EQ(created[3], "||||1_730||0");
  EXPECT_THAT(created[4], ::testing::StartsWith("link app-3 "));
  EXPECT_EQ(created[5], "puzzle|/games/puzzle/puzzle.exe|/img/puzzle|/games/puzzle|9_p|css-puzzle|1");
  EXPECT_EQ(created[6], "notes|/games/notes/notes.exe|/img/notes|/games/notes|3_n|css-notes|1");

  // Only the pad's two configurations, inactive, with the shipped documents, not deployed.
  EXPECT_EQ(Count("select count(*) from configurations where is_deleted = 0"), 2);
  EXPECT_EQ(Count("select count(*) from configurations where device_id = 21 and user_id = ? and active = 0 and "
                  "is_pivra_auto_created = 0",
                  core::db::Params(kUser)),
            2);
  EXPECT_EQ(Text("select settings from configurations where name = 'Shooter A'"), "{\"dpi\":800}");
  EXPECT_EQ(Text("select undeployedsettings from configurations where name = 'Shooter B'"), "[]");
  EXPECT_TRUE(calls_.Of("DeployToDevice").empty());
}

TEST_F(AddLibraryGamesTest, InvalidDocumentsStopTheAddingAndKeepWhatWasMade) {
  struct Case {
    std::string settings, undeployed;
  };
  for (const Case& c : std::vector<Case>{{"{}", ""}, {"", "{}"}, {"{\"a\":", "{}"}, {"{}", "{} {}"}}) {
    SCOPED_TRACE(c.settings + " / " + c.undeployed);
    Exec("delete from configurations");
    Exec("delete from game_library_featured_configs where featured_game_id = 7");
    Exec("insert into game_library_featured_configs (featured_game_id, device_id, name, settings, undeployed_settings) "
         "values (7, 21, 'Good', '{}', '{}'), (7, 21, 'Broken', ?, ?), (7, 21, 'After', '{}', '{}')",
         core::db::Params(c.settings, c.undeployed));
    auto st = AddLibraryGames(services, {Game("racer", "1_9", 7)}, {Game("notes", "3_n")});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "settings or undeployed settings not valid JSON data for featured config Broken for "
                                 "device ID 21");
    // The configuration made before the broken one stays; nothing after it, and no other game.
    EXPECT_EQ(Count("select count(*) from configurations"), 1);
    EXPECT_EQ(Text("select name from configurations"), "Good");
    auto created = apps->Created();
    EXPECT_EQ(std::count_if(created.begin(), created.end(), [](const std::string& l) { return l.starts_with("notes|"); }), 0);
  }
}

TEST_F(AddLibraryGamesTest, FailuresBeforeAndBetweenGamesAreReturned) {
  user->fail = base::Error("no user");
  auto noUser = AddLibraryGames(services, {}, {Game("notes", "3_n")});
  ASSERT_FALSE(noUser);
  EXPECT_EQ(noUser.error().Text(), "no user");
  EXPECT_TRUE(apps->Created().empty());
  user->fail.reset();

  // The second other game fails: the first stays, the third is never tried.
  apps->failCreate = {"b"};
  auto st = AddLibraryGames(services, {}, {Game("a", "3_a"), Game("b", "3_b"), Game("c", "3_c")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "hub refused b");
  EXPECT_THAT(apps->Created(), ElementsAre(::testing::StartsWith("a|")));
}

}  // namespace add_library_games_test
}  // namespace core::models::application::add_library_games
