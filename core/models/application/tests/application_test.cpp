/*
 * Runs the application model against an in-memory hub and a real store, checking both the answers
 * it gives and the requests it sends. A test fills the hub with games and profiles, calls Start to
 * load them into the model, then calls the model. Results are read from three places: the requests
 * the hub recorded, the profiles the hub now holds (HubConfigs), and the applications the model
 * has cached (LinkedConfigs). The model's cache follows the hub only through a refetch, so a
 * change made with SetGames or SetProfiles after Start stays unseen until one happens.
 */
#include "core/models/application/application.h"

#include <gmock/gmock.h>

#include "core/db/configurations.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/application/tests/fake_hub.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/message.h"

namespace core::models::application {
namespace application_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Game;
using testing::Profile;
using LC = loadouts::LoadoutsConfig;

// Records handlers so a test can raise an event by hand.
class RecordingEvents : public eventing::IEventManager {
 public:
  // Keyed by event name: a second registration for the same event replaces the first, so a test
  // raises the latest handler.
  std::map<std::string, eventing::HandlerFunc> handlers;
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    handlers[event] = std::move(handler);
    return "id";
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string, eventing::eventHandler) override {}
};

// The hub and settings are shared with the model, so a test can change their contents or make a
// route fail while the model is in use.
class ApplicationModelTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    hub_ = std::make_shared<testing::FakeHub>();
    settings_ = std::make_shared<testing::FakeSettings>();
    // With true here the model would do nothing at all, as the first test shows; false and an
    // absent key both give the working mode.
    settings_->values["loadoutsEligible"] = false;
    // The model is built but not initialized, which leaves the test free to fill the hub before
    // the first fetch.
    model_ = std::make_shared<instance>(hub_);
  }
  // Call it after SetGames and SetProfiles: Initialize is where the model first loads both lists
  // and registers its event handler.
  void Start() {
    events_ = std::make_shared<RecordingEvents>();
    model_->Initialize(settings_, events_);
    // Drops the fetches made by Initialize, so that a later count such as Fetches("v1/loadouts")
    // == 1 covers the test's own calls.
    hub_->ClearRequests();
  }
  // Stores a configuration for the device and returns its id. A failed insert marks the test as
  // failed but does not stop it; the id is then "".
  static std::string AddConfig(const char* name, int64_t device) {
    auto id = core::db::CreateMutableConfiguration(name, 1, device, 0, "{}", "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // Configs of the hub's profile `id`.
  std::vector<LC> HubConfigs(const std::string& id) {
    for (const loadouts::Loadout& l : hub_->Profiles()) {
      if (l.ID == id) return l.Configs;
    }
    // An unknown id gives the same empty list as a profile without configs.
    return {};
  }
  // Configs of the model's application `id`, as its metadata shows them.
  std::vector<std::string> LinkedConfigs(const std::string& id) {
    // Each entry reads "<config>@<device>", for example "c1@7". Software links are kept in
    // SoftwareMetadata and so do not show up here.
    std::vector<std::string> out;
    for (const domains::Application& a : model_->GetAllAppsFromLoadouts()) {
      if (a.Id != id) continue;
      for (const auto& m : a.ConfigurationMetadata) out.push_back(m.Id + "@" + std::to_string(m.DeviceId));
    }
    return out;
  }

  std::shared_ptr<testing::FakeHub> hub_;
  std::shared_ptr<testing::FakeSettings> settings_;
  std::shared_ptr<RecordingEvents> events_;
  std::shared_ptr<instance> model_;
};

// In this mode operations report success with empty results instead of errors, so callers cannot
// tell from the status that nothing was done.
TEST_F(ApplicationModelTest, ProfileModeOrNoSettingsServiceMakesEveryOperationInert) {
  hub_->SetGames({Game("3_a", "Alpha")});
  hub_->SetProfiles({Profile("p1", "3_a", {{"drevon", "7", "c1"}, {"glim", "", "g1"}})});
  struct Case {
    const char* name;
    bool withSettings;
  };
  for (Case c : {Case{"loadoutsEligible true", true}, Case{"no settings service", false}}) {
    SCOPED_TRACE(c.name);
    // A new model for each case; the fixture's own model_ is never initialized in this test.
    auto model = std::make_shared<instance>(hub_);
    auto settings = std::make_shared<testing::FakeSettings>();
    settings->values["loadoutsEligible"] = true;
    // The event manager is null in both cases, so Initialize has to get by without one here.
    model->Initialize(c.withSettings ? settings : nullptr, nullptr);
    EXPECT_THAT(model->GetAllAppsFromLoadouts(), IsEmpty());
    auto created = model->Create(1, "Alpha", "", "", "", "3_a", "", 0);
    ASSERT_TRUE(created);
    // An empty Id is the sign that no application was made.
    EXPECT_EQ(created->Id, "");
    EXPECT_TRUE(model->Delete("p1"));
    // This id is not in the store. In the working mode that is an error, so success here shows
    // that the mode is checked before the configuration is looked up.
    EXPECT_TRUE(model->AssociateAppToConfig("p1", "missing-config"));
    EXPECT_TRUE(model->DissociateAppFromConfig("p1", "c1"));
    EXPECT_TRUE(model->DissociateAllAppsForConfig("c1"));
    // "glim" is refused as a software name in the working mode; here the mode check comes first
    // and the name does not matter.
    EXPECT_TRUE(model->AssociateAppToSoftwareConfig("p1", "g2", "glim"));
    EXPECT_TRUE(model->DissociateAppFromSoftwareConfig("p1", "glimSyncV2"));
    EXPECT_EQ(*model->GetConfigAlreadyUsingApplication("p1", "c2", 7, 0), "");
    // Requests includes GETs, so this also proves that Initialize fetched nothing.
    EXPECT_THAT(hub_->Requests(), IsEmpty());
  }
}

// An application is a join of a scanned game and a profile bound to its identifier. A game without
// a profile (3_x) and a profile without a game (p3) both drop out, which leaves two of the three
// games.
TEST_F(ApplicationModelTest, ApplicationsComeFromScannedGamesWithGameProfilesSortedByLowerCaseName) {
  settings_->values.clear();  // "loadoutsEligible" absent: the older mode
  hub_->SetGames({Game("3_b", "beta"), Game("3_x", "No profile"), Game("3_a", "Alpha")});
  // The three configs of p1 take three paths: "drevon" becomes a device link, "glim" becomes a
  // software link, and "murmel" is shown in neither list.
  hub_->SetProfiles({Profile("p1", "3_a", {{"drevon", "7", "c1"}, {"glim", "", "g1"}, {"murmel", "m", "m1"}}),
                     Profile("p2", "3_b", {{"drevon", "not a number", "c9"}}), Profile("p3", "")});
  Start();

  auto apps = model_->GetAllAppsFromLoadouts();
  ASSERT_EQ(apps.size(), 2u);
  // The name comes from the game. The profile's own name is "profile p1".
  EXPECT_EQ(apps[0].Name, "Alpha");
  EXPECT_EQ(apps[1].Name, "beta");
  const domains::Application& a = apps[0];
  EXPECT_EQ(a.Id, "p1");
  EXPECT_EQ(a.Path, "/games/Alpha/run");
  EXPECT_EQ(a.LibraryPath, "/games/Alpha/");
  EXPECT_EQ(a.ImagePath, "/img/Alpha.png");
  EXPECT_EQ(a.LibraryGameUniqueId, "3_a");
  EXPECT_EQ(a.ScannerId, 3);
  ASSERT_EQ(a.ConfigurationMetadata.size(), 1u);
  EXPECT_EQ(a.ConfigurationMetadata[0].Id, "c1");
  EXPECT_EQ(a.ConfigurationMetadata[0].DeviceId, 7);
  ASSERT_EQ(a.SoftwareMetadata.size(), 1u);
  EXPECT_EQ(a.SoftwareMetadata[0].ConfigId, "g1");
  EXPECT_EQ(a.SoftwareMetadata[0].SoftwareId, "glimSyncV2");
  ASSERT_EQ(apps[1].ConfigurationMetadata.size(), 1u);
  // The link is kept with device 0 rather than dropped.
  EXPECT_EQ(apps[1].ConfigurationMetadata[0].DeviceId, 0) << "metadata that is no number";
}

// A profile holds at most one added link per device, and asking for a second one is a success that
// changes nothing. The steps build on each other: each starts from the configs the previous one
// left at the hub.
TEST_F(ApplicationModelTest, LinkingKeepsOtherConfigsAndAnExistingLinkOfTheDevice) {
  // Both are real rows, because linking reads the configuration from the store and takes the
  // device from there; the caller passes no device.
  std::string c2 = AddConfig("Second", 7);
  std::string c3 = AddConfig("Other device", 8);
  hub_->SetGames({Game("3_a", "Alpha")});
  hub_->SetProfiles({Profile("p1", "3_a", {{"drevon", "7", "c1"}, {"glim", "", "g1"}, {"murmel", "m", "m1"}})});
  Start();

  // Device 7 is linked already (to c1): nothing is sent.
  ASSERT_TRUE(model_->AssociateAppToConfig("p1", c2));
  EXPECT_THAT(hub_->Changes(), IsEmpty());

  ASSERT_TRUE(model_->AssociateAppToConfig("p1", c3));
  auto changes = hub_->Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Method, "PUT");
  EXPECT_EQ(changes[0].Route, "loadouts/p1/configs");
  // The PUT replaces the profile's whole config list, so the model must send back the entries it
  // does not touch, even types it does not map such as "murmel". Leaving one out would delete it.
  // The new link goes last, with device 8 written as text.
  EXPECT_EQ(changes[0].Body,
            "{\"configs\":[{\"config_type\":\"drevon\",\"config_metadata\":\"7\",\"config_id\":\"c1\"},"
            "{\"config_type\":\"glim\",\"config_metadata\":\"\",\"config_id\":\"g1\"},"
            "{\"config_type\":\"murmel\",\"config_metadata\":\"m\",\"config_id\":\"m1\"},"
            "{\"config_type\":\"drevon\",\"config_metadata\":\"8\",\"config_id\":\"" + c3 + "\"}]}");
  EXPECT_EQ(hub_->Fetches("v1/loadouts"), 1u) << "refetched after the change";
  EXPECT_THAT(LinkedConfigs("p1"), ElementsAre("c1@7", c3 + "@8"));

  // Software links: any "glim" config blocks another; removal keeps the rest.
  hub_->ClearRequests();
  ASSERT_TRUE(model_->AssociateAppToSoftwareConfig("p1", "g2", "glimSyncV2"));
  EXPECT_THAT(hub_->Changes(), IsEmpty());
  ASSERT_TRUE(model_->DissociateAppFromSoftwareConfig("p1", "glimSyncV2"));
  // Removing g1 keeps the other three in their order, including the link to c3 added above.
  EXPECT_THAT(HubConfigs("p1"), ElementsAre(LC{"drevon", "7", "c1"}, LC{"murmel", "m", "m1"}, LC{"drevon", "8", c3}));
  ASSERT_TRUE(model_->AssociateAppToSoftwareConfig("p1", "g2", "glimSyncV2"));
  // With the old "glim" entry gone the same call now goes through and appends g2.
  EXPECT_EQ(HubConfigs("p1").back(), (LC{"glim", "", "g2"}));

  ASSERT_TRUE(model_->DissociateAppFromConfig("p1", "c1"));
  EXPECT_THAT(LinkedConfigs("p1"), ElementsAre(c3 + "@8"));
  hub_->ClearRequests();
  ASSERT_TRUE(model_->DissociateAppFromConfig("p1", "c1"));
  EXPECT_THAT(hub_->Changes(), IsEmpty()) << "nothing to remove, nothing sent";

  // The two unknowns differ: a configuration missing from the store is an error, while an unknown
  // profile is a success that sends nothing.
  EXPECT_FALSE(model_->AssociateAppToConfig("p1", "no-such-config"));
  ASSERT_TRUE(model_->AssociateAppToConfig("unknown-profile", c3));
  EXPECT_THAT(hub_->Changes(), IsEmpty());
}

// Errors raised by the model itself and one passed on from the hub reach the caller as plain text,
// which is compared exactly.
TEST_F(ApplicationModelTest, ErrorsOfTheModelAndOfTheHub) {
  hub_->SetGames({Game("3_a", "Alpha")});
  hub_->SetProfiles({Profile("p1", "3_a", {{"glim", "", "g1"}})});
  Start();

  struct Case {
    const char* name;
    base::Status status;
    const char* text;
  };
  // Reduces a Create result to its status, so that all rows fit one table type.
  auto status = [](base::Result<domains::Application> r) -> base::Status {
    if (!r) return base::Fail(r.error());
    return {};
  };
  // Must be set before the table below, since the model calls run while the table is being built,
  // not in the loop.
  hub_->failing.insert("PUT loadouts/p1/configs");
  std::string c = AddConfig("Mine", 7);
  Case cases[] = {
      {"software name", model_->AssociateAppToSoftwareConfig("p1", "g1", "glim"), "unknown software app 'glim'"},
      {"software name on removal", model_->DissociateAppFromSoftwareConfig("p1", "murmel"),
       "unknown software app 'murmel'"},
      {"nothing to find a game by", status(model_->Create(1, "", "", "", "", "", "", 0)),
       "cannot create game without unique ID or path"},
      {"identifier no profile binds", status(model_->Create(1, "", "", "", "", "9_z", "", 0)),
       "tried to create app with no name and a non-existant game uid (9_z)"},
      {"hub refuses", model_->AssociateAppToConfig("p1", c), "Internal server error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.status);
    EXPECT_EQ(k.status.error().Text(), k.text);
  }
  // The fake hub refuses before it stores anything, so the profile still has just its first link.
  EXPECT_THAT(HubConfigs("p1"), ElementsAre(LC{"glim", "", "g1"}));
  EXPECT_THAT(LinkedConfigs("p1"), IsEmpty()) << "a refused change leaves the cached profile";
}

// Create tries the cached applications first, then asks the hub for a new profile. Given only a
// path, it first has the hub look up the game, because making a profile needs the identifier and
// name.
TEST_F(ApplicationModelTest, CreateFindsOrMakesTheGamesProfile) {
  hub_->SetGames({Game("3_a", "Alpha"), Game("3_b", "Beta"), Game("3_c", "Gamma")});
  hub_->SetProfiles({Profile("p1", "3_a")});
  Start();

  // An identifier alone is enough here, as p1 is already bound to 3_a; no name is needed.
  auto byUid = model_->Create(1, "", "", "", "", "3_a", "", 0);
  ASSERT_TRUE(byUid) << byUid.error().Text();
  EXPECT_EQ(byUid->Id, "p1");
  EXPECT_THAT(hub_->Requests(), IsEmpty()) << "found in the cache";

  auto named = model_->Create(1, "Beta", "", "", "", "3_b", "", 0);
  ASSERT_TRUE(named) << named.error().Text();
  // The fake hub forms this id from the identifier: "3_b" gives "profile-3_b".
  EXPECT_EQ(named->Id, "profile-3_b");
  EXPECT_EQ(named->Name, "Beta");

  // By path: the hub's library gives the name and identifier.
  hub_->ClearRequests();
  auto byPath = model_->Create(1, "", "/games/Gamma/run", "", "", "", "", 0);
  ASSERT_TRUE(byPath) << byPath.error().Text();
  EXPECT_EQ(byPath->Id, "profile-3_c");
  auto changes = hub_->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Route, "addGame");
  EXPECT_EQ(changes[0].Body, "{\"path\":\"/games/Gamma/run\"}");
  EXPECT_EQ(changes[1].Route, "loadouts/withGame");
  EXPECT_EQ(changes[1].Body, "{\"uid\":\"3_c\",\"name\":\"Gamma\"}");

  // A profile for a game that is not among the scanned games.
  auto unscanned = model_->Create(1, "Delta", "", "", "", "3_d", "", 0);
  // The hub did make the profile, but no scanned game matches 3_d, so the join yields no
  // application and Create reports an error.
  ASSERT_FALSE(unscanned);
  EXPECT_EQ(unscanned.error().Text(), "could not find game loadout after creating");
}

// The removal is not atomic across profiles: p1 is already changed when p2 is refused, and p3 is
// not tried. The refetch after the failure is what keeps the cache in step with this partial
// result.
TEST_F(ApplicationModelTest, DissociateAllStopsAtTheFirstRefusedProfileAndStillRefetches) {
  hub_->SetGames({Game("3_a", "A"), Game("3_b", "B"), Game("3_c", "C")});
  hub_->SetProfiles({Profile("p1", "3_a", {{"drevon", "7", "c1"}}), Profile("p2", "3_b", {{"drevon", "7", "c1"}}),
                     Profile("p3", "3_c", {{"drevon", "8", "c1"}, {"drevon", "7", "c5"}})});
  Start();
  // Set after Start, and for p2 alone, so that p1 before it succeeds.
  hub_->failing.insert("PUT loadouts/p2/configs");

  auto st = model_->DissociateAllAppsForConfig("c1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Internal server error");
  EXPECT_THAT(HubConfigs("p1"), IsEmpty());
  EXPECT_THAT(HubConfigs("p2"), ElementsAre(LC{"drevon", "7", "c1"}));
  // p3 still holds its link to c1, which shows that the loop ended at p2.
  EXPECT_THAT(HubConfigs("p3"), ElementsAre(LC{"drevon", "8", "c1"}, LC{"drevon", "7", "c5"}));
  EXPECT_EQ(hub_->Fetches("v1/loadouts"), 1u);
  EXPECT_THAT(LinkedConfigs("p1"), IsEmpty());
  EXPECT_THAT(LinkedConfigs("p3"), ElementsAre("c1@8", "c5@7"));
}

// Looks for a link of the profile on the given device whose configuration is not the one asked
// about, and answers with that configuration's name; "" means there is none.
TEST_F(ApplicationModelTest, ConfigAlreadyUsingTheApplicationIsAnotherOfTheSameDevice) {
  std::string mine = AddConfig("Mine", 7);
  std::string other = AddConfig("Racing", 7);
  hub_->SetGames({Game("3_a", "A")});
  // The link on device 8 points to "x", which is not in the store; the last check relies on that.
  hub_->SetProfiles({Profile("p1", "3_a", {{"drevon", "8", "x"}, {"drevon", "7", mine}})});
  Start();
  EXPECT_EQ(*model_->GetConfigAlreadyUsingApplication("p1", mine, 7, 0), "") << "only itself";
  // The answer is the name "Mine", not the id held in the link.
  EXPECT_EQ(*model_->GetConfigAlreadyUsingApplication("p1", other, 7, 0), "Mine");
  EXPECT_EQ(*model_->GetConfigAlreadyUsingApplication("p9", other, 7, 0), "") << "unknown profile";
  // Device 8 leads to "x", and its name cannot be read, so the result is an error rather than "".
  auto missing = model_->GetConfigAlreadyUsingApplication("p1", mine, 8, 0);
  EXPECT_FALSE(missing) << "the linked configuration does not exist";
}

// The id goes into the route, so characters with a meaning in a URL must be escaped: "/" becomes
// "%2F" and "?" becomes "%3F", while dots stay. Unescaped, this id would climb out of "loadouts/"
// and start a query.
TEST_F(ApplicationModelTest, ProfileIdsStayOnePathSegment) {
  std::string c = AddConfig("Mine", 7);
  hub_->SetGames({Game("3_a", "A")});
  hub_->SetProfiles({Profile("../settings?x", "3_a")});
  Start();
  ASSERT_TRUE(model_->AssociateAppToConfig("../settings?x", c));
  // The fake hub compares ids with the escaped route text and finds no match, so it answers
  // success and keeps the profile. That is why only the routes are checked.
  ASSERT_TRUE(model_->Delete("../settings?x"));
  auto changes = hub_->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Route, "loadouts/..%2Fsettings%3Fx/configs");
  EXPECT_EQ(changes[1].Method, "DELETE");
  EXPECT_EQ(changes[1].Route, "loadouts/..%2Fsettings%3Fx");
}

// The scanned event makes the model fetch both lists again. If either fetch fails, the old
// application stays listed instead of the list becoming empty.
TEST_F(ApplicationModelTest, ScannedEventRefetchesAndAFailedRefetchKeepsTheLists) {
  hub_->SetGames({Game("3_a", "A")});
  hub_->SetProfiles({Profile("p1", "3_a")});
  Start();
  ASSERT_TRUE(events_->handlers.contains(std::string(eventing::EVENT_APPLICATIONS_SCANNED)));

  hub_->SetGames({Game("3_a", "A"), Game("3_b", "B")});
  hub_->SetProfiles({Profile("p1", "3_a"), Profile("p2", "3_b")});
  for (const char* route : {"GET scannedGames", "GET v1/loadouts"}) {
    SCOPED_TRACE(route);
    // Assigning replaces the whole set, so each pass has exactly one failing route.
    hub_->failing = {route};
    // The handler is called without a message, so it must not read one. The check follows at once,
    // which relies on the refetch being done when the handler returns.
    events_->handlers[std::string(eventing::EVENT_APPLICATIONS_SCANNED)](nullptr);
    EXPECT_EQ(model_->GetAllAppsFromLoadouts().size(), 1u);
  }
  hub_->failing.clear();
  events_->handlers[std::string(eventing::EVENT_APPLICATIONS_SCANNED)](nullptr);
  EXPECT_EQ(model_->GetAllAppsFromLoadouts().size(), 2u);

  // A deleted profile leaves the list once the hub accepts.
  ASSERT_TRUE(model_->Delete("p2"));
  EXPECT_EQ(model_->GetAllAppsFromLoadouts().size(), 1u);
}

}  // namespace application_test
}  // namespace core::models::application
