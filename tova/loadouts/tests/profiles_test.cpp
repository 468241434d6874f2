// The profile service's queries, renaming and deletion, and its status, eligibility and the
// switch that turns profiles on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tova/loadouts/tests/service_fixture.h"

namespace loadouts_profiles_test {

namespace tl = tova::loadouts;
using ::loadouts::LoadoutsConfig;
using Mode = loadouts_service_fixture::Mode;

// The tests write profiles straight into the store, choose a mode, call the service and compare
// the returned value with the rows and the relay's frames. Frames pile up for the length of a
// test, so checks on a single call first note how many were sent and look only at the later ones.
// Where a test runs several cases, they share one database and one set of fakes, so state left by
// an earlier case matters unless it is cleared.
class LoadoutsProfiles : public loadouts_service_fixture::Fixture {
 protected:
  std::vector<std::string> Names(const std::vector<::loadouts::Loadout>& list) {
    std::vector<std::string> out;
    for (const auto& l : list) out.push_back(l.Name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LoadoutsProfiles, ListsReadsAndTheActiveProfile) {
  Create("Desktop");
  const std::string game = Create("Game", {}, {{"game", "1_4"}});
  // Game "1_404" has no entry in the library below, which is what makes its binding data empty.
  Create("Unknown game", {}, {{"game", "1_404"}});
  ::loadouts::CondensedLibraryGame older, later;
  older.UniqueIdentifier = later.UniqueIdentifier = "1_4";
  older.Name = "Old";
  later.Name = "New";
  later.Directory = "/g";
  later.ExecutablePath = "/g/x";
  later.ImagePath = "/i.png";
  games_->games = {older, later};

  // The virtual profile comes last, only when asked for and while profiles are off.
  struct Case {
    Mode mode;
    bool include;
    bool virtualLast;
  };
  for (const Case& c : {Case{Mode::kLegacy, true, true}, Case{Mode::kOff, true, true}, Case{Mode::kOn, true, false},
                        Case{Mode::kOff, false, false}}) {
    SetMode(c.mode);
    auto list = svc_->GetLoadouts(c.include);
    ASSERT_TRUE(list);
    // Three stored profiles, and the virtual one as the fourth.
    ASSERT_EQ(list->size(), c.virtualLast ? 4u : 3u);
    EXPECT_EQ(list->back().ID == "virtualLoadout", c.virtualLast);
  }

  auto withData = svc_->GetLoadoutsWithBindingData(false);
  ASSERT_TRUE(withData);
  for (const auto& l : *withData) {
    // "Desktop" has no binding, so there is no data to look at.
    if (l.Bindings.empty()) continue;
    const auto& b = l.Bindings.front();
    // The later library entry wins; a game not in the library carries empty data.
    if (b.Value == "1_4") {
      EXPECT_EQ(b.Data, (::loadouts::BindingData{"New", "/g", "/g/x", "/i.png"}));
    } else {
      EXPECT_EQ(b.Data, ::loadouts::BindingData{}) << b.Value;
    }
  }

  // Profiles on and nothing deployed: the virtual profile is the active one.
  SetMode(Mode::kOn);
  auto active = svc_->GetActiveLoadout();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ID, "virtualLoadout");
  // The deploy time alone decides which stored profile is active; no deployment through the
  // service is needed.
  ASSERT_TRUE(store_->updateLoadoutDeployTime(game));
  EXPECT_EQ(svc_->GetActiveLoadout()->ID, game);
  SetMode(Mode::kOff);
  // The deploy time is still in the store, but with profiles off it is not consulted for the
  // answer.
  EXPECT_EQ(svc_->GetActiveLoadout()->ID, "virtualLoadout");
  EXPECT_EQ(svc_->GetDevicesFamily().size(), 11u);
}

TEST_F(LoadoutsProfiles, BindingsAndRenaming) {
  const std::string a = Create("A", {}, {{"custom", "a"}});
  const std::string b = Create("B", {}, {{"custom", "b"}});
  SetMode(Mode::kLegacy);
  // Legacy mode is refused like plain off: it takes the profiles switch, not just the absence of
  // legacy mode, to let bindings change.
  EXPECT_EQ(svc_->SetBindingsForLoadout(a, {{"game", "1_1"}}).error().Text(), "Profiles are currently disabled");
  SetMode(Mode::kOn);
  // A binding belongs to one profile at a time across the whole store, so taking B's fails with
  // the store's conflict error passed through.
  auto taken = svc_->SetBindingsForLoadout(a, {{"custom", "b"}});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(tl::IsConflictError(taken.error()));
  ASSERT_TRUE(svc_->SetBindingsForLoadout(a, {{"game", "1_1"}}));
  // One frame for two calls: the refused one announced nothing.
  EXPECT_EQ(Frames(), std::vector<std::string>{Modified(a)});

  // Renaming works in every mode; the profile's own name may be given again.
  SetMode(Mode::kOff);
  struct Case {
    std::string id, name;
    bool taken;
  };
  // The order matters. "B" is refused to A at first, then B becomes "Bee", and the same request by
  // A succeeds as the last case.
  for (const Case& c : {Case{a, "B", true}, Case{a, "A", false}, Case{b, "Bee", false}, Case{a, "B", false}}) {
    const size_t before = relay_->Sent().size();
    auto renamed = svc_->UpdateLoadoutName(c.id, c.name);
    if (c.taken) {
      ASSERT_FALSE(renamed) << c.name;
      // Here the caller gets the service's own error for a taken name, whereas a taken binding
      // shows the store's conflict.
      EXPECT_TRUE(base::Is(renamed.error(), tl::ErrLoadoutNameTaken()));
      EXPECT_EQ(relay_->Sent().size(), before);
      continue;
    }
    // Two checks in one: the call succeeded, and it returned a profile rather than none.
    ASSERT_TRUE(renamed && *renamed) << c.name;
    EXPECT_EQ((*renamed)->Name, c.name);
    EXPECT_EQ(Frames(before), std::vector<std::string>{Modified(c.id)});
  }
}

TEST_F(LoadoutsProfiles, Deletion) {
  struct Case {
    std::string name;
    Mode mode;
    bool autoCreate;
    std::string target;  // "default", "active", "slot3", "shared", "missing"
    // Empty when the deletion should succeed. A "%s" stands for the target's id, which is known
    // only once the profile has been created.
    std::string error;
    std::vector<int64_t> resets;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"the active profile: the default deployed first", Mode::kOn, false, "active", "", {},
       {"EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", "EVENT_LOADOUT_MODIFIED"}},
      {"the default with profiles on", Mode::kOn, false, "default", "cannot delete default non game loadout: %s", {}, {}},
      {"the default in legacy mode", Mode::kLegacy, false, "default", "", {}, {"EVENT_LOADOUT_MODIFIED"}},
      {"profiles off", Mode::kOff, false, "slot3", "Profiles are currently disabled", {}, {}},
      {"bound to slot 3", Mode::kOn, false, "slot3", "", {71}, {"EVENT_LOADOUT_MODIFIED"}},
      {"own core configs only", Mode::kOn, true, "shared", "", {},
       {"EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS", "EVENT_LOADOUT_MODIFIED"}},
      {"one that does not exist", Mode::kOn, true, "missing", "", {}, {"EVENT_LOADOUT_MODIFIED"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without profiles. The shortcut rows are emptied, not deleted, so that the
    // slot can be assigned again later.
    ASSERT_TRUE(temp_.db->Exec("DELETE FROM loadouts_configs; DELETE FROM loadouts_bindings; DELETE FROM loadouts;"
                               "UPDATE loadouts_shortcut_bindings SET loadout_id = ''"));
    // These records live in the fakes and survive the wipe of the tables. The relay is not
    // cleared; its count is noted just before the deletion instead.
    shortcuts_->reset.clear();
    analytics_->tracked.clear();
    SetMode(c.mode);
    flags_->autoCreate = c.autoCreate;
    const std::string desktop = Create("Desktop", {{"drevon", "1", "shared"}});
    // "shared" is used by both profiles, "own2" and "own3" by this one alone; the auto-created
    // case depends on that difference.
    const std::string game = Create("Game " + std::to_string(++n), {{"drevon", "1", "shared"}, {"drevon", "2", "own2"}, {"drevon", "3", "own3"}},
                                    {{"game", "1_" + std::to_string(n)}});
    // "missing" is used as an id that no profile has; "active", "slot3" and "shared" all mean the
    // game profile, prepared differently below.
    std::string target = c.target == "default" ? desktop : c.target == "missing" ? "missing" : game;
    if (c.target == "active") {
      ASSERT_TRUE(store_->updateLoadoutDeployTime(desktop));
      // Deploy times are stored to the millisecond. Without the pause both could get the same one,
      // and which profile is active would be left open.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ASSERT_TRUE(store_->updateLoadoutDeployTime(game));
    }
    if (c.target == "slot3") {
      ASSERT_TRUE(store_->updateShortcutMapping(3, game));
    }
    const size_t before = relay_->Sent().size();

    auto st = svc_->DeleteLoadout(target);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      std::string want = c.error;
      if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, target);
      EXPECT_EQ(st.error().Text(), want);
      // A refused deletion must leave the profile in place and announce nothing.
      EXPECT_TRUE(Read(target).ID == target);
      EXPECT_EQ(relay_->Sent().size(), before);
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_FALSE(store_->getLoadout(target)->has_value());
    EXPECT_EQ(shortcuts_->reset, c.resets);
    EXPECT_EQ(Events(before), c.events);
    // The modification is announced last, after any other event, and even for an id that was never
    // in the store.
    EXPECT_EQ(Frames(before).back(), Modified(target));
    if (c.target == "active") {
      EXPECT_EQ(*store_->getActiveLoadoutId(), desktop);
      // The change to "Desktop" is the first frame: the default takes over before the active
      // profile disappears.
      EXPECT_NE(Frames(before).front().find(R"("profileName":"Desktop")"), std::string::npos);
    }
    if (c.target == "shared") {
      // "shared" is not in the list because "Desktop" still uses it; announcing it would take away
      // a configuration in use.
      EXPECT_EQ(Frames(before).front(),
                R"(ServiceGroup|{"event":"EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS","data":{"version":1,"configIds":["own2","own3"]}})");
    }
    // Only legacy mode counts as not eligible, and there the deletion goes untracked.
    const bool eligible = c.mode != Mode::kLegacy;
    EXPECT_EQ(analytics_->tracked, eligible ? std::vector<std::string>{"Pivra Profile Deleted"} : std::vector<std::string>{});
  }
}

TEST_F(LoadoutsProfiles, EligibilityIsAnnouncedOncePerUserAndFamily) {
  SetMode(Mode::kLegacy);
  ASSERT_TRUE(svc_->SetEligible());
  ASSERT_TRUE(svc_->SetEligible());
  // Two calls, one frame: the second finds the user already eligible.
  EXPECT_EQ(Frames(), std::vector<std::string>{
                          R"(*|{"event":"EVENT_LOADOUTS_STATUS_CHANGE_V1","data":{"active":true,"profiles_enabled":false}})"});
  auto status = svc_->GetStatusV1();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (::loadouts::LoadoutStatusV1{true, false}));

  const size_t before = relay_->Sent().size();
  for (const char* id : {"161", "161", "999", "366"}) ASSERT_TRUE(svc_->SetDeviceFamilyEligible(id)) << id;
  // Four calls, two writes: 161 stores the keyboard key, its repeat finds it set, 999 belongs to
  // no family and 366 stores the mouse key.
  EXPECT_EQ(keyStore_->writes, 2);
  auto frames = Frames(before);
  ASSERT_EQ(frames.size(), 2u);
  // Only the beginning is compared, since more fields follow the value.
  EXPECT_TRUE(frames[0].starts_with(
      R"(FrontendGroup|{"event":"EVENT_APP_KEYSTORE_CHANGED","data":{"app":"tova","key":"loadoutsKeyboardEligible","value":"true",)"))
      << frames[0];
  EXPECT_NE(frames[1].find(R"("key":"loadoutsMouseEligible")"), std::string::npos);
  EXPECT_EQ(keyStore_->store.GetAppKeyPair("tova", "loadoutsMouseEligible")->value, "true");
}

TEST_F(LoadoutsProfiles, SwitchingProfilesOnAndOff) {
  // Never eligible and never deployed by hand: the switch goes on and stays on despite the error.
  SetMode(Mode::kLegacy);
  auto failed = svc_->EnableProfiles();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "No last manually deployed profile found when enabling profiles");
  EXPECT_TRUE(svc_->IsProfilesEnabled());
  // A user who is not eligible gets no "Desktop" made, so there is nothing that could be deployed.
  EXPECT_EQ(*store_->getLoadoutsCount(), 0);
  ASSERT_TRUE(svc_->DisableProfiles());
  // Counted from the start of the test, so this also shows that the failed switching on sent
  // nothing; the one event is from switching off.
  EXPECT_EQ(Events(), (std::vector<std::string>{"EVENT_LOADOUTS_STATUS_CHANGE_V1"}));
  // Already off: nothing sent, nothing tracked.
  analytics_->tracked.clear();
  ASSERT_TRUE(svc_->DisableProfiles());
  EXPECT_EQ(relay_->Sent().size(), 1u);
  EXPECT_TRUE(analytics_->tracked.empty());

  // A fresh eligible installation: "Desktop" is made from the cache and deployed, then deployed
  // again: two profile-change notifications.
  SetMode(Mode::kOff);
  // Profiles are off and the store is empty, so this config waits outside it until "Desktop" is
  // made; it shows up as "lit" in the deployed frame below.
  ASSERT_TRUE(svc_->AddConfigToActiveLoadout({"glim", "", "lit"}, false));
  const size_t before = relay_->Sent().size();
  ASSERT_TRUE(svc_->EnableProfiles());
  EXPECT_EQ(Events(before), (std::vector<std::string>{"EVENT_DEFAULT_LOADOUT_CREATED", "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE",
                                                      "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", "EVENT_LOADOUT_MODIFIED",
                                                      "EVENT_LOADOUTS_STATUS_CHANGE_V1"}));
  auto frames = Frames(before);
  // Both deployments are of the same profile with the same configs, so their frames are equal to
  // the byte.
  EXPECT_EQ(frames[1], frames[2]);
  EXPECT_NE(frames[1].find(R"("configs":[{"config_type":"glim","config_metadata":"","config_id":"lit"}])"), std::string::npos);
  EXPECT_EQ(frames.back(), R"(*|{"event":"EVENT_LOADOUTS_STATUS_CHANGE_V1","data":{"active":true,"profiles_enabled":true}})");
  auto def = svc_->GetDefaultLoadout();
  ASSERT_TRUE(def && *def);
  EXPECT_EQ(frames[3], Modified((*def)->ID));
  EXPECT_EQ(analytics_->tracked.back(), "Setting Changed");
  // One switch for each of the two deployments; the failed attempt at the start added none.
  EXPECT_EQ(analytics_->switches.size(), 2u);
}

}  // namespace loadouts_profiles_test
