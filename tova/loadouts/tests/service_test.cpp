// The profile service over a real store, with fakes of settings, overlays, analytics, the
// shortcut manager and a recording relay: the modes, the cache of default configs, the default
// and virtual profiles, deployment by hand, by shortcut, automatic and at start-up.
#include "tova/loadouts/service.h"

#include <gtest/gtest.h>

#include <map>
#include <chrono>
#include <mutex>
#include <thread>

#include "tova/loadouts/tests/service_fixture.h"

namespace loadouts_service_test {

namespace tl = tova::loadouts;
using ::loadouts::LoadoutsConfig;

using Mode = loadouts_service_fixture::Mode;
using loadouts_service_fixture::FakeSettings;

// Tests share the fixture's members: svc_ is the service under test, store_ the real store behind
// it, relay_ the record of frames sent. A test usually picks a mode, prepares profiles directly in
// the store, calls the service or delivers an event, then reads back both the store and the
// frames.
class LoadoutsService : public loadouts_service_fixture::Fixture {};

// Exactly one dependency is null in each round, so the error text has to name that one.
// ASSERT_FALSE comes before error() is read, because a successful result holds no error.
TEST_F(LoadoutsService, NewRefusesEachMissingDependency) {
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*drop)(tl::Dependencies&);
    const char* text;
  };
  const Case cases[] = {
      {[](tl::Dependencies& d) { d.store = nullptr; }, "no db provided"},
      {[](tl::Dependencies& d) { d.eventManager = nullptr; }, "no eventManager provided"},
      {[](tl::Dependencies& d) { d.eventDistributor = nullptr; }, "no eventDistributor provided"},
      {[](tl::Dependencies& d) { d.settings = nullptr; }, "no settings provided"},
      {[](tl::Dependencies& d) { d.overlays = nullptr; }, "no overlays provided"},
      {[](tl::Dependencies& d) { d.subAppIpc = nullptr; }, "no sub app ipc provided"},
      {[](tl::Dependencies& d) { d.analytics = nullptr; }, "no analytics provided"},
      {[](tl::Dependencies& d) { d.shortcutManager = nullptr; }, "no shortcutManager provided"},
      {[](tl::Dependencies& d) { d.appScanner = nullptr; }, "no appScanner provided"},
      {[](tl::Dependencies& d) { d.configs = nullptr; }, "no configs provided"},
  };
  for (const Case& c : cases) {
    // The copy is made afresh in each round. Reusing one object would carry the earlier nulls
    // along, and New could then name a dependency dropped in a former case.
    tl::Dependencies d = deps_;
    c.drop(d);
    auto made = tl::service::New(d);
    ASSERT_FALSE(made) << c.text;
    EXPECT_EQ(made.error().Text(), c.text);
  }
}

// The settings are filled in one at a time on the same service, so the answers must come from the
// current values and not from a state kept since construction.
TEST_F(LoadoutsService, ModesFollowTheSettingsAndAFailedReadCountsFalse) {
  // Nothing stored: every read fails.
  EXPECT_TRUE(svc_->IsLegacyMode());
  EXPECT_FALSE(svc_->IsProfilesEnabled());
  EXPECT_FALSE(svc_->IsAutoDeployOn());
  // Automatic deployment needs two settings. With profiles enabled alone it is still off; it turns
  // on when autoDeployLoadouts is true as well.
  settings_->values["pivraProfilesEnabled"] = true;
  EXPECT_FALSE(svc_->IsAutoDeployOn());
  settings_->values["autoDeployLoadouts"] = true;
  EXPECT_TRUE(svc_->IsAutoDeployOn());
  // Legacy mode is the absence of eligibility: a missing or unreadable loadoutsEligible reads as
  // false and therefore means legacy, while true ends it.
  settings_->values["loadoutsEligible"] = true;
  EXPECT_FALSE(svc_->IsLegacyMode());
}

// Both modes report the same target, glim with empty metadata, first with id "a" and then with
// "b". The cache is kept across the change of mode, so the second report meets the entry of the
// first.
TEST_F(LoadoutsService, OutsideProfilesOnAReportOnlyFeedsTheVirtualProfile) {
  EXPECT_TRUE(svc_->getVirtualLoadout().Configs.empty());
  for (Mode m : {Mode::kLegacy, Mode::kOff}) {
    SetMode(m);
    // The relay's record keeps growing through a test. Taking its size first lets Frames(before)
    // return just what the next call sent.
    const size_t before = relay_->Sent().size();
    auto updated = svc_->AddConfigToActiveLoadout({"glim", "", m == Mode::kLegacy ? "a" : "b"}, false);
    ASSERT_TRUE(updated);
    // The returned flag tells whether the active profile was changed, not whether the report was
    // stored; the cache took it although the flag is false.
    EXPECT_FALSE(*updated);
    EXPECT_EQ(Frames(before), std::vector<std::string>{Modified("virtualLoadout")});
  }
  auto virt = svc_->getVirtualLoadout();
  EXPECT_EQ(virt.ID, "virtualLoadout");
  EXPECT_EQ(virt.Name, "Active Configs");
  // One entry per target: the later report replaced the earlier.
  EXPECT_EQ(virt.Configs, (std::vector<LoadoutsConfig>{{"glim", "", "b"}}));
}

// Walks one target through no active profile, overwrite false and overwrite true, with the default
// profile and the active profile being two different ones.
TEST_F(LoadoutsService, AddConfigToTheActiveProfileByOverwriteFlag) {
  SetMode(Mode::kOn);
  // Nothing deployed yet: the cache only.
  auto none = svc_->AddConfigToActiveLoadout({"drevon", "5", "first"}, true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(relay_->Sent().empty());

  // Desktop has no bindings and so serves as the default profile; the game binding keeps Game from
  // being one.
  const std::string desktop = Create("Desktop");
  const std::string game = Create("Game", {{"glim", "", "mine"}}, {{"game", "1_1"}});
  // Stamping the deploy time through the store makes Game active without the frames a deployment
  // by the service would send, so the events checked below come from the reports alone.
  ASSERT_TRUE(store_->updateLoadoutDeployTime(game));

  // Overwrite false on a target the active profile has: no change there, but the default
  // profile gains the target and the cache takes the reported id.
  auto kept = svc_->AddConfigToActiveLoadout({"glim", "", "reported"}, false);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ(Read(game).Configs, (std::vector<LoadoutsConfig>{{"glim", "", "mine"}}));
  EXPECT_EQ(Read(desktop).Configs, (std::vector<LoadoutsConfig>{{"glim", "", "reported"}}));
  // The drevon entry dates from the report made before any profile existed. It stays in the cache
  // and was not copied into Desktop later, as Desktop holds just the glim entry.
  EXPECT_EQ(svc_->getVirtualLoadout().Configs,
            (std::vector<LoadoutsConfig>{{"drevon", "5", "first"}, {"glim", "", "reported"}}));
  // The gain of the default profile is announced by this single event. EVENT_LOADOUT_MODIFIED
  // joins it further down, once the active profile itself has taken a config.
  EXPECT_EQ(Events(), std::vector<std::string>{"EVENT_LOADOUTS_LOADOUT_MODIFIED_V1"});

  // Overwrite true: the active profile takes it, the default keeps its own.
  const size_t before = relay_->Sent().size();
  auto replaced = svc_->AddConfigToActiveLoadout({"glim", "", "new"}, true);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(Read(game).Configs, (std::vector<LoadoutsConfig>{{"glim", "", "new"}}));
  // Desktop already has the glim target, so "new" does not reach it: the overwrite flag applies to
  // the active profile, and the default profile is filled only where it lacks a target.
  EXPECT_EQ(Read(desktop).Configs, (std::vector<LoadoutsConfig>{{"glim", "", "reported"}}));
  EXPECT_EQ(Events(before),
            (std::vector<std::string>{"EVENT_LOADOUTS_LOADOUT_MODIFIED_V1", "EVENT_LOADOUT_MODIFIED"}));
  EXPECT_EQ(Frames(before).back(), Modified(game));
}

// Here one profile plays both roles, so the step for the active profile and the step for the
// default profile could both act on the same rows.
TEST_F(LoadoutsService, TheDefaultProfileAsActiveChangesOnceAndAnIdenticalOverwriteIsAnnounced) {
  SetMode(Mode::kOn);
  const std::string desktop = Create("Desktop", {{"glim", "", "same"}});
  ASSERT_TRUE(store_->updateLoadoutDeployTime(desktop));
  auto updated = svc_->AddConfigToActiveLoadout({"glim", "", "same"}, true);
  ASSERT_TRUE(updated);
  // Writing the id that is already there counts as an update: the result is true and both events
  // go out, with no comparison of old and new value.
  EXPECT_TRUE(*updated);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EVENT_LOADOUTS_LOADOUT_MODIFIED_V1", "EVENT_LOADOUT_MODIFIED"}));
  EXPECT_EQ(Frames().back(), Modified(desktop));
  // A new target goes into the default profile once, not twice.
  ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"drevon", "2", "d"}, false));
  // The vector comparison is sensitive to order and to duplicates. A second insertion of drevon 2
  // would fail it, and drevon is read before glim although it was added later.
  EXPECT_EQ(Read(desktop).Configs, (std::vector<LoadoutsConfig>{{"drevon", "2", "d"}, {"glim", "", "same"}}));
}

// No profile is created, so even with profiles on the two reports go to the cache alone. Each
// round fills the cache and must leave it empty for the next one.
TEST_F(LoadoutsService, RemovingADefaultConfigAnnouncesTheVirtualProfileExceptWithProfilesOff) {
  struct Case {
    Mode mode;
    bool sent;
  };
  for (const Case& c : {Case{Mode::kLegacy, true}, Case{Mode::kOff, false}, Case{Mode::kOn, true}}) {
    SetMode(c.mode);
    ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"drevon", "1", "x"}, false));
    ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"glim", "", "g"}, false));
    const size_t before = relay_->Sent().size();
    svc_->RemoveDefaultConfig("drevon", "1");
    // Removing a target that is not cached is harmless and is still announced in the modes that
    // announce, which is why three calls give three frames and not two.
    svc_->RemoveDefaultConfig("drevon", "not cached");
    svc_->RemoveDefaultConfigsOfType("glim");
    // The cache is emptied in all three modes; the mode decides just whether the removal is
    // announced.
    EXPECT_TRUE(svc_->getVirtualLoadout().Configs.empty());
    std::vector<std::string> expected;
    // With profiles off the list stays empty, so the comparison below then demands that no frame
    // at all was sent.
    if (c.sent) expected.assign(3, Modified("virtualLoadout"));
    EXPECT_EQ(Frames(before), expected) << static_cast<int>(c.mode);
  }
}

// With profiles off the virtual id is the one accepted target. The refusal has to come before any
// write or frame, which the unchanged configs and the empty relay show.
TEST_F(LoadoutsService, SetConfigsForLoadoutWithProfilesOffTouchesOnlyTheVirtualProfile) {
  SetMode(Mode::kOff);
  const std::string real = Create("Real", {{"glim", "", "r"}});
  auto refused = svc_->SetConfigsForLoadout(real, {{"glim", "", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Attempted to update real loadouts profile " + real + " when profiles are disabled");
  EXPECT_EQ(Read(real).Configs, (std::vector<LoadoutsConfig>{{"glim", "", "r"}}));
  EXPECT_TRUE(relay_->Sent().empty());

  ASSERT_TRUE(svc_->SetConfigsForLoadout("virtualLoadout", {{"glim", "", "v"}}));
  // Order matters in this comparison: the change with the full config list goes out first, then
  // the notice that the virtual profile was modified. The virtual profile travels with an empty
  // profileName and the type "Virtual".
  EXPECT_EQ(Frames(), (std::vector<std::string>{
                          R"(*|{"event":"EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE","data":{"version":1,"configs":[{"config_type":"glim","config_metadata":"","config_id":"v"}],"hasForegroundAppChange":false,"hasLoadoutChange":true,"foregroundAppChangeData":{"path":"","pid":0,"hwnd":0},"profileName":"","profileType":"Virtual"}})",
                          Modified("virtualLoadout")}));
  EXPECT_EQ(svc_->getVirtualLoadout().Configs, (std::vector<LoadoutsConfig>{{"glim", "", "v"}}));
}

// A is made active through the store, so B can be edited while another profile is in force.
// Sending B's configs on would apply settings of a profile that is not deployed.
TEST_F(LoadoutsService, SetConfigsForAProfileNotActiveTellsNoSubApplication) {
  SetMode(Mode::kOn);
  const std::string a = Create("A");
  const std::string b = Create("B");
  ASSERT_TRUE(store_->updateLoadoutDeployTime(a));
  ASSERT_TRUE(svc_->SetConfigsForLoadout(b, {{"glim", "", "b"}}));
  EXPECT_EQ(Frames(), std::vector<std::string>{Modified(b)});
  ASSERT_TRUE(svc_->SetConfigsForLoadout(a, {{"glim", "", "a"}}));
  // Index 1 skips the frame caused by the edit of B. For a stored profile the modified notice
  // precedes the change, the reverse of the order used for the virtual profile.
  EXPECT_EQ(Events(1), (std::vector<std::string>{"EVENT_LOADOUT_MODIFIED", "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE"}));
}

// The cache is filled in legacy mode and used after the switch to profiles on, so what was
// reported earlier becomes the content of the new default profile.
TEST_F(LoadoutsService, TheDefaultProfileIsCreatedFromTheCacheAndDeployedOnce) {
  SetMode(Mode::kLegacy);
  ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"glim", "", "cached"}, false));
  SetMode(Mode::kOn);
  const size_t before = relay_->Sent().size();
  svc_->CreateDefaultLoadoutForConnectedDevice();
  auto def = svc_->GetDefaultLoadout();
  // Two layers are checked: the result must be a success, and the optional inside it must hold a
  // profile.
  ASSERT_TRUE(def && *def);
  EXPECT_EQ((*def)->Configs, (std::vector<LoadoutsConfig>{{"glim", "", "cached"}}));
  EXPECT_EQ(*store_->getActiveLoadoutId(), (*def)->ID);
  // The first deployment of the default profile writes the manual time too, so a later start that
  // looks for the last manually deployed profile can find it.
  EXPECT_EQ((*store_->getLastManuallyDeployedLoadout())->ID, (*def)->ID);
  // Creation is announced before the deployment that follows it, so a listener hears of the
  // profile before it becomes active.
  EXPECT_EQ(Events(before), (std::vector<std::string>{"EVENT_DEFAULT_LOADOUT_CREATED",
                                                      "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE"}));
  EXPECT_EQ(Frames(before).front(), R"(*|{"event":"EVENT_DEFAULT_LOADOUT_CREATED","data":null})");
  // A second time: the name exists, nothing happens.
  const size_t again = relay_->Sent().size();
  svc_->CreateDefaultLoadoutForConnectedDevice();
  EXPECT_EQ(relay_->Sent().size(), again);
  EXPECT_EQ(*store_->getLoadoutsCount(), 1);
}

// A default profile is recognised by having no bindings, not by its name alone. Names are unique,
// so this bound "Desktop" also prevents Initialize from creating a proper one, and that conflict
// is swallowed.
TEST_F(LoadoutsService, ADesktopWithBindingsIsNoDefaultAndBlocksOneSilently) {
  SetMode(Mode::kOn);
  Create("Desktop", {}, {{"custom", "desk"}});
  svc_->Initialize();
  auto def = svc_->GetDefaultLoadout();
  ASSERT_TRUE(def);
  // The look-up succeeds and holds nothing: having no default profile is an answer, not an error.
  EXPECT_FALSE(def->has_value());
  EXPECT_TRUE(relay_->Sent().empty());
  EXPECT_EQ(*store_->getLoadoutsCount(), 1);
}

// The first deployment leaves one notice, one analytics entry and a time stamp. The second call
// must return success before touching any of them.
TEST_F(LoadoutsService, AManualDeployOfTheActiveProfileChangesNothing) {
  SetMode(Mode::kOn);
  const std::string a = Create("A", {}, {{"custom", "a"}});
  ASSERT_TRUE(svc_->ManualDeployLoadout(a));
  ASSERT_EQ(overlays_->shown, std::vector<std::string>{"A/manual"});
  ASSERT_EQ(analytics_->switches.size(), 1u);
  // For a profile with a custom binding the last three fields, which describe a game, stay empty
  // or zero.
  EXPECT_EQ(analytics_->switches[0], (tl::ProfileSwitch{"A", "manual", "Custom", "", 0, ""}));
  // The stamp is kept in nanoseconds for an exact comparison; a repeated write of the deploy time
  // would move it.
  const auto stamp = Read(a).LastDeployTime.value.UnixNano();
  const size_t sent = relay_->Sent().size();

  ASSERT_TRUE(svc_->ManualDeployLoadout(a));
  EXPECT_EQ(Read(a).LastDeployTime.value.UnixNano(), stamp);
  EXPECT_EQ(relay_->Sent().size(), sent);
  EXPECT_EQ(overlays_->shown.size(), 1u);
  EXPECT_EQ(analytics_->switches.size(), 1u);

  EXPECT_EQ(svc_->ManualDeployLoadout("missing").error().Text(), "loadout missing does not exist");
  SetMode(Mode::kOff);
  // Profile a is still the active one, yet the call fails: the check of the mode comes before the
  // early exit for an active profile.
  EXPECT_EQ(svc_->ManualDeployLoadout(a).error().Text(), "Profiles are currently disabled");
}

// Legacy mode keeps the bookkeeping of a deployment, both times and the change frame, and leaves
// out what is shown to the user or counted.
TEST_F(LoadoutsService, InLegacyModeADeployWritesTimesAndAnnouncesWithoutNoticeOrAnalytics) {
  SetMode(Mode::kLegacy);
  const std::string a = Create("A", {{"glim", "", "x"}});
  ASSERT_TRUE(svc_->ManualDeployLoadout(a));
  EXPECT_EQ(*store_->getActiveLoadoutId(), a);
  EXPECT_EQ((*store_->getLastManuallyDeployedLoadout())->ID, a);
  EXPECT_TRUE(overlays_->shown.empty());
  EXPECT_TRUE(analytics_->switches.empty());
  // The list holds a single frame. Profile A has no bindings, so its type is "Default" although
  // its name is not "Desktop".
  EXPECT_EQ(Frames(), std::vector<std::string>{
                          R"(*|{"event":"EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE","data":{"version":1,"configs":[{"config_type":"glim","config_metadata":"","config_id":"x"}],"hasForegroundAppChange":false,"hasLoadoutChange":true,"foregroundAppChangeData":{"path":"","pid":0,"hwnd":0},"profileName":"A","profileType":"Default"}})"});
}

// Covers the way from a delivered event through the slot table to a deployment. The cases build on
// one another, since the active profile carries over from row to row.
TEST_F(LoadoutsService, ShortcutsDeployTheirSlotOnlyWithProfilesSwitchedOn) {
  SetMode(Mode::kOn);
  svc_->Initialize();  // registers the handlers (and makes "Desktop")
  auto desktop = svc_->GetDefaultLoadout();
  ASSERT_TRUE(desktop && *desktop);
  const std::string five = Create("Five", {}, {{"custom", "5"}});
  const std::string one = Create("One", {}, {{"custom", "1"}});
  ASSERT_TRUE(svc_->UpdateShortcutMapping(5, five));
  ASSERT_TRUE(svc_->UpdateShortcutMapping(1, one));
  // The profile is looked up before the slot is written, so a slot cannot be pointed at an unknown
  // id through the service.
  EXPECT_EQ(svc_->UpdateShortcutMapping(2, "nope").error().Text(), "update shortcut: loadout nope does not exist");

  struct Case {
    nlohmann::json payload;
    std::string event;
    std::string active;
  };
  const std::string desktopId = (*desktop)->ID;
  // The slot is the shortcut id less 68: 73 gives slot 5 and 70 gives slot 2, while 68 and 74 give
  // 0 and 6, outside the five slots. A row that deploys nothing expects the profile of the row
  // before it. The key is accepted in lower case too, and the sub-application action deploys slot
  // 1.
  const Case cases[] = {
      {{{"ShortcutId", 68}}, "EVENT_KEYBOARD_SHORTCUT", desktopId},
      {{{"ShortcutId", 74}}, "EVENT_KEYBOARD_SHORTCUT", desktopId},
      {{{"shortcutid", 73}}, "EVENT_KEYBOARD_SHORTCUT", five},
      {{{"ShortcutId", 70}}, "EVENT_KEYBOARD_SHORTCUT", five},  // slot 2 is free
      {{{"id", "e7cbbeb9-394a-403f-91db-c97ed7d73f02"}}, "EVENT_SUB_APP_ACTIONS_DATA_CHANGED", one},
      {"not an object", "EVENT_KEYBOARD_SHORTCUT", one},
  };
  for (const Case& c : cases) {
    // Deploy times have millisecond steps: keep deployments apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    // The active profile is read straight after Deliver, so the handler has to finish its work
    // within this call.
    events_->Deliver(c.event, c.payload);
    EXPECT_EQ(*store_->getActiveLoadoutId(), c.active) << c.payload.dump();
  }
  EXPECT_EQ(overlays_->shown.back(), "One/shortcut");
  // A deployment by shortcut is a user's choice and counts as manual: it moves the manual time,
  // though the notice names it "shortcut".
  EXPECT_EQ((*store_->getLastManuallyDeployedLoadout())->ID, one);

  // Switched off, in any mode, a shortcut deploys nothing.
  for (Mode m : {Mode::kLegacy, Mode::kOff}) {
    SetMode(m);
    // Id 73 belongs to slot 5, whose profile is not the active one. A handler that ignored the
    // mode would therefore show up as a change from One to Five.
    events_->Deliver("EVENT_KEYBOARD_SHORTCUT", {{"ShortcutId", 73}});
    EXPECT_EQ(*store_->getActiveLoadoutId(), one);
  }
  ASSERT_TRUE(svc_->RemoveShortcutMapping(5));
  // Slots count from 1 and the vector from 0, so index 4 is slot 5. Removal empties the slot's
  // profile id and keeps the slot itself in the list.
  EXPECT_EQ((*svc_->GetShortcutMappings())[4], (::loadouts::ShortcutMapping{5, ""}));
}

// An automatic deployment is driven by a change of the foreground application, so its frames carry
// that application's data beside the profile.
TEST_F(LoadoutsService, AutomaticDeploysSendTheForegroundForm) {
  SetMode(Mode::kOn);
  const ::loadouts::AppChangeData change{"/games/x", 12, 34, "X", "1_9", 1};
  // Without a profile the call fails, but the change of application is still sent. That frame has
  // hasLoadoutChange false and type "Unknown", so receivers learn of the application and keep
  // their configs.
  auto failed = svc_->AutoDeployLoadout(std::nullopt, change);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "deployment requested of loadout, which does not exist");
  EXPECT_EQ(Frames(), std::vector<std::string>{
                          R"(*|{"event":"EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE","data":{"version":1,"configs":[],"hasForegroundAppChange":true,"hasLoadoutChange":false,"foregroundAppChangeData":{"path":"/games/x","pid":12,"hwnd":34},"profileName":"","profileType":"Unknown"}})"});

  const std::string game = Create("X", {{"glim", "", "g"}}, {{"game", "1_9"}});
  ASSERT_TRUE(svc_->ManualDeployLoadout(game));
  // The manual time is noted after a manual deployment and must survive the automatic one, as it
  // records what the user last chose.
  const auto manual = Read(game).LastManualDeployTime.value.UnixNano();
  const size_t before = relay_->Sent().size();
  // No early exit: the active profile is deployed again, only the last deploy time moves.
  ASSERT_TRUE(svc_->AutoDeployLoadout(Read(game), change));
  EXPECT_EQ(Read(game).LastManualDeployTime.value.UnixNano(), manual);
  EXPECT_EQ(Frames(before), std::vector<std::string>{
                                R"(*|{"event":"EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE","data":{"version":1,"configs":[{"config_type":"glim","config_metadata":"","config_id":"g"}],"hasForegroundAppChange":true,"hasLoadoutChange":true,"foregroundAppChangeData":{"path":"/games/x","pid":12,"hwnd":34},"profileName":"X","profileType":"Game"}})"});
  // The last three fields are taken from the application change: the name "X", the number 1 and
  // the id "1_9".
  EXPECT_EQ(analytics_->switches.back(), (tl::ProfileSwitch{"X", "automatic", "Game", "X", 1, "1_9"}));
  EXPECT_EQ(overlays_->shown.back(), "X/automatic");

  // An empty list still counts as a profile change.
  svc_->NotifyAppChange(change, std::vector<LoadoutsConfig>{}, "n", "Custom");
  // An absent list and an empty list differ: the failed call above had no profile and reported no
  // profile change, whereas an empty list given here reports one.
  EXPECT_NE(Frames().back().find(R"("configs":[],"hasForegroundAppChange":true,"hasLoadoutChange":true)"),
            std::string::npos);
}

// Initialize creates and deploys Desktop, which sends frames of its own; the mark is taken
// afterwards so that they are not counted.
TEST_F(LoadoutsService, EachReadyReportAnnouncesTheActiveProfile) {
  SetMode(Mode::kOn);
  svc_->Initialize();
  const size_t before = relay_->Sent().size();
  events_->Deliver("EVENT_SUB_APP_READY", nullptr);
  events_->Deliver("EVENT_SUB_APP_READY", nullptr);
  auto frames = Frames(before);
  // The size is asserted, not just expected, because the next lines index both frames.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_NE(frames[0].find(R"("profileName":"Desktop","profileType":"Default")"), std::string::npos);
  // Ready reports in legacy mode announce nothing.
  SetMode(Mode::kLegacy);
  events_->Deliver("EVENT_SUB_APP_READY", nullptr);
  // The two earlier frames are still in the record, so an unchanged total means that the report in
  // legacy mode added none.
  EXPECT_EQ(relay_->Sent().size(), before + 2);
}

// A switch the hub answered holds when the core ends before applying it: in legacy mode each
// ready report sends the last switch again, less the targets the core chose anew since.
TEST_F(LoadoutsService, InLegacyModeReadyReportsResendTheLastSwitchUntilTheCoreChoosesAnew) {
  SetMode(Mode::kLegacy);
  svc_->Initialize();
  // Reports also send modified notices. Filtering for the change event leaves the frames that
  // carry a switch, whatever else was sent in between.
  auto changes = [&](size_t from) {
    std::vector<std::string> out;
    for (const std::string& f : Frames(from)) {
      if (f.find("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE") != std::string::npos) out.push_back(f);
    }
    return out;
  };
  size_t mark = relay_->Sent().size();
  events_->Deliver("EVENT_SUB_APP_READY", nullptr);
  EXPECT_TRUE(changes(mark).empty()) << "no switch yet";

  const std::string raid = Create("Raid", {{"drevon", "1", "k"}, {"drevon", "2", "m"}});
  mark = relay_->Sent().size();
  ASSERT_TRUE(svc_->ManualDeployLoadout(raid));
  const auto sent = changes(mark);
  ASSERT_EQ(sent.size(), 1u);
  // Two rounds show that sending the switch again does not use it up, and the comparison requires
  // the same text as the first time.
  for (int i = 0; i < 2; ++i) {
    mark = relay_->Sent().size();
    events_->Deliver("EVENT_SUB_APP_READY", nullptr);
    EXPECT_EQ(changes(mark), sent) << "ready report " << i;
  }
  // The core reports the user's own choice for device 1; the report a starting core makes
  // (without overwrite) is no choice.
  ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"drevon", "2", "old"}, false));
  // Overwrite true marks a choice made anew, so target drevon 1 leaves the remembered switch. The
  // report for drevon 2 just before had the flag false and leaves its entry in place.
  ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"drevon", "1", "k2"}, true));
  mark = relay_->Sent().size();
  events_->Deliver("EVENT_SUB_APP_READY", nullptr);
  const auto left = changes(mark);
  ASSERT_EQ(left.size(), 1u);
  // Of the two configs of Raid, drevon 2 remains, and with the id "m" from the switch, not the
  // reported "old".
  EXPECT_NE(left[0].find(R"("configs":[{"config_type":"drevon","config_metadata":"2","config_id":"m"}])"), std::string::npos)
      << left[0];
  EXPECT_NE(left[0].find(R"("profileName":"Raid")"), std::string::npos) << left[0];
}

// At start-up the last choice is restored without notice, analytics or frames.
TEST_F(LoadoutsService, StartUpDeploysAutomaticallyAndSilently) {
  SetMode(Mode::kOn);
  // An unbound Desktop must exist beforehand. Otherwise Initialize would create one and announce
  // it, and the check for an empty relay would fail.
  const std::string desktop = Create("Desktop");
  const std::string last = Create("Last", {}, {{"custom", "l"}});
  ASSERT_TRUE(store_->updateLoadoutDeployAndManualDeployTime(last));
  const auto manual = Read(last).LastManualDeployTime.value.UnixNano();
  // Auto-deploy off: the last manually deployed profile.
  settings_->values["autoDeployLoadouts"] = false;
  svc_->Initialize();
  // The restored deployment leaves the manual time alone, as an automatic one does; the program
  // starting is no choice of the user.
  EXPECT_EQ(Read(last).LastManualDeployTime.value.UnixNano(), manual);
  EXPECT_GT(Read(last).LastDeployTime.value.UnixNano(), 0);
  EXPECT_TRUE(relay_->Sent().empty());
  EXPECT_TRUE(analytics_->switches.empty());
  // The comparison is exact, so the order of registration counts, and a handler added or dropped
  // in Initialize has to be reflected here.
  EXPECT_EQ(events_->Registered(),
            (std::vector<std::string>{"EVENT_SUB_APP_READY", "EVENT_APPLICATIONS_SCANNED", "EVENT_KEYBOARD_SHORTCUT",
                                      "EVENT_SUB_APP_ACTIONS_DATA_CHANGED"}));
  (void)desktop;
}

}  // namespace loadouts_service_test
