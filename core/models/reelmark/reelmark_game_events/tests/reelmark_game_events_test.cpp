#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"

#include <gtest/gtest.h>

#include "core/models/reelmark/reelmark_game_events/tests/rules_fixture.h"
#include "lib/base/time.h"

namespace reelmark_game_events_test {

using namespace game_events_testing;

int64_t Nanos(const std::string& rfc3339) { return base::ParseRFC3339(rfc3339)->UnixNano(); }

rd::ReelmarkVyrelEvent Timed(const std::string& game, const std::string& type, const nlohmann::json& dispatch) {
  rd::ReelmarkVyrelEvent e;
  e.Valid = true;
  e.VyrelGame = game;
  e.EventType = type;
  e.DispatchId = dispatch;
  return e;
}

TEST_F(RulesTest, HubListedEventsBecomeTimelineEventsAndOthersNeverQueue) {
  StoredGame rally;
  rally.events = {TimelineEntry("GOAL_SCORED_BIG", "KILLSTREAK", 1, "rally.goal"),
                  TimelineEntry("SAVE", "killstreak", 0, "rally.save"), TimelineEntry("DEMO", "BANANA", 2, "")};
  Store("ROCKET_RALLY", rally);

  // The first event of a game asks the hub for both lists; an unlisted event goes no further.
  Dispatch("ROCKET_RALLY", "NOT_LISTED", {{"value", 1}});
  ASSERT_TRUE(Eventually([&] { return Asked("/reelmark/autoclipRules/ROCKET_RALLY") == 1; }));
  // A record made on demand processes the listed events at once, with no broadcast of the list
  // (after a restart the hub does not send it again).
  ASSERT_TRUE(Eventually([&] { return rules_->isHandledEvent("ROCKET_RALLY", "SAVE"); }));
  EXPECT_TRUE(rules_->getGameHandler("ROCKET_RALLY")->ProcessEvent);

  struct Case {
    std::string event;
    std::string type;
    bool previewable;
    std::string key;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"GOAL_SCORED_BIG", "KILLSTREAK", true, "rally.goal", "GOAL SCORED BIG"},
      {"SAVE", "DEFAULT", false, "rally.save", "SAVE"},  // icon ids are matched with case
      {"DEMO", "DEFAULT", true, "", "DEMO"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Dispatch("ROCKET_RALLY", c.event, {{"value", 1}}, static_cast<int>(i + 7));
    auto got = WaitTimeline(i + 1);
    ASSERT_EQ(got.size(), i + 1) << c.event;
    const auto& e = got.back();
    EXPECT_TRUE(e.Valid);
    EXPECT_EQ(e.EventType, c.type) << c.event;
    EXPECT_EQ(e.Previewable, c.previewable) << c.event;
    EXPECT_EQ(e.LocalizedNameKey, c.key) << c.event;
    EXPECT_EQ(e.UnlocalizedDisplayName, c.display);
    EXPECT_EQ(e.Trigger, c.event);
    EXPECT_EQ(e.VyrelGame, "ROCKET_RALLY");
    EXPECT_EQ(e.DispatchId, nlohmann::json(i + 7));
    EXPECT_EQ(e.InternalTimestamp, Nanos("2026-03-04T05:06:07+01:00"));
    EXPECT_EQ(e.DisplayNamePrefix, "");
    EXPECT_EQ(e.DisplayNameSuffix, "");
  }
  SettleClips();
  EXPECT_EQ(WaitTimeline(3).size(), 3u);
  // The record was made once.
  EXPECT_EQ(Asked("/reelmark/timelineEvents/ROCKET_RALLY"), 1u);
  auto first = store_->Requests().front();
  EXPECT_EQ(first.Header("Authorization"), "Bearer core-token");
}

TEST_F(RulesTest, OnDemandRecordsFollowTheHubsAnswers) {
  Store("QUIET", {});  // empty lists
  StoredGame alias;
  alias.answeredName = "REAL_NAME";
  alias.events = {TimelineEntry("E", "WIN", 0, "")};
  Store("ALIAS", alias);
  StoredGame broken;
  broken.timelineStatus = 500;
  broken.timelineBody = "store failed";
  Store("BROKEN", broken);
  StoredGame malformed;
  malformed.timelineBody = R"({"timeline_events":{"game":"MALFORMED","events":[{"event":"A","icon_id":"WIN"}]}})";
  Store("MALFORMED", malformed);
  StoredGame notAnObject;
  notAnObject.timelineBody = R"({"timeline_events":"none"})";
  Store("NOT_AN_OBJECT", notAnObject);

  struct Case {
    std::string game;
    bool found;             // a record under the name asked for
    size_t askedPerLookup;  // store requests for each lookup of the name
  };
  const std::vector<Case> cases = {
      {"QUIET", true, 0},    // asked once (below), then never again
      {"ALIAS", false, 2},   // stored under the answered name, so asked every time
      {"BROKEN", false, 1},  // the failed timeline request stops before the rules
      {"MALFORMED", false, 2}, {"NOT_AN_OBJECT", false, 2}, {"", false, 0}, {"CSGO", false, 0},  // built in only
      {"DOTA2", false, 0},
  };
  ASSERT_TRUE(rules_->getGameHandler("QUIET"));
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      size_t before = store_->Requests().size();
      auto h = rules_->getGameHandler(c.game);
      EXPECT_EQ(static_cast<bool>(h), c.found) << c.game;
      if (!h) {
        EXPECT_EQ(h.error().Text(), "no reelmark handler for game");
      }
      EXPECT_EQ(store_->Requests().size() - before, c.askedPerLookup) << c.game << " round " << round;
    }
  }
  auto quiet = rules_->getGameHandler("QUIET");
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->ValidEvents && quiet->ValidEvents->empty());
  EXPECT_TRUE(quiet->AutoclipRules && quiet->AutoclipRules->empty());
  EXPECT_TRUE(quiet->ProcessEvent);
  EXPECT_TRUE(quiet->ProcessAutoclip);
  EXPECT_TRUE(rules_->isHandledEvent("REAL_NAME", "E"));
  EXPECT_FALSE(rules_->isHandledEvent("REAL_NAME", "F"));
  EXPECT_TRUE(Logged("Error while getting : "));
}

TEST_F(RulesTest, RuleListsFromTheHubDecideAutomaticClips) {
  {
    // The socket registrations were followed by one binding of the screen notices.
    std::lock_guard lock(mu_);
    EXPECT_EQ(bindings_, 1);
  }
  Broadcast("EVENT_AUTOCLIP_RULES", {{"game", "ROCKET"}, {"rules", {Rule("goal", true), Rule("save", false)}}});
  ASSERT_TRUE(WaitRulesChanged(1));

  // Through the socket: a request for an enabled rule makes a clip.
  Broadcast("EVENT_GAME_AUTOCLIP_DISPATCHED", {{"game", "ROCKET"}, {"key", "goal"}});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu_);
    return clips_.size() == 1;
  }));
  // Handed over directly: a disabled rule, an unknown rule and a game without a record make none.
  rules_->triggerAutoclip(rd::AutoclipData{"ROCKET", "save"});
  rules_->triggerAutoclip(rd::AutoclipData{"ROCKET", "unknown"});
  rules_->triggerAutoclip(rd::AutoclipData{"NO_SUCH_GAME", "goal"});
  rules_->triggerAutoclip(rd::AutoclipData{"ROCKET", "goal"});
  EXPECT_EQ(SettleClips(), (std::vector<Clip>{{"ROCKET", "goal"}, {"ROCKET", "goal"}}));

  // A later list replaces the earlier one.
  Broadcast("EVENT_AUTOCLIP_RULES", {{"game", "ROCKET"}, {"rules", {Rule("save", true)}}});
  ASSERT_TRUE(WaitRulesChanged(2));
  rules_->triggerAutoclip(rd::AutoclipData{"ROCKET", "goal"});
  rules_->triggerAutoclip(rd::AutoclipData{"ROCKET", "save"});
  EXPECT_EQ(SettleClips().back(), (Clip{"ROCKET", "save"}));
  EXPECT_EQ(SettleClips().size(), 3u);

  // Payloads that do not decode are logged; the client still hears that rules changed.
  Broadcast("EVENT_AUTOCLIP_RULES", {{"game", "ROCKET"}, {"rules", "none"}});
  ASSERT_TRUE(WaitRulesChanged(3));
  EXPECT_TRUE(
      Logged("Cannot execute autoclip websocket callback because data could not be converted into the "
             "correct format: map[string]interface {}{"));
  Broadcast("EVENT_GAME_AUTOCLIP_DISPATCHED", "goal");
  EXPECT_TRUE(WaitLog("Failed converting autoclip data"));
}

TEST_F(RulesTest, TheAimTrainerClipsEverythingUntilTheHubSendsItsRules) {
  rules_->RegisterDbAutoclipEvents();
  for (const char* e : {"GAME_START", "GAME_END", "HIGH_SCORE_ACHIEVED"}) {
    EXPECT_TRUE(rules_->isHandledEvent("3D_AIM_TRAINER", e)) << e;
  }
  rules_->triggerAutoclip(rd::AutoclipData{"3D_AIM_TRAINER", "anything"});
  EXPECT_EQ(SettleClips(), (std::vector<Clip>{{"3D_AIM_TRAINER", "anything"}}));

  Broadcast("EVENT_AUTOCLIP_RULES", {{"game", "3D_AIM_TRAINER"}, {"rules", {Rule("high_score", true)}}});
  ASSERT_TRUE(WaitRulesChanged(1));
  rules_->triggerAutoclip(rd::AutoclipData{"3D_AIM_TRAINER", "anything"});
  rules_->triggerAutoclip(rd::AutoclipData{"3D_AIM_TRAINER", "high_score"});
  EXPECT_EQ(SettleClips(), (std::vector<Clip>{{"3D_AIM_TRAINER", "anything"}, {"3D_AIM_TRAINER", "high_score"}}));
  // The hub's list completes the record: its events stay.
  EXPECT_TRUE(rules_->isHandledEvent("3D_AIM_TRAINER", "GAME_END"));
  EXPECT_FALSE(rules_->getGameHandler("3D_AIM_TRAINER")->ProcessEvent);
}

TEST_F(RulesTest, TimelineListsFromTheHubAndBadPayloads) {
  Broadcast("EVENT_TIMELINE_EVENTS", {{"game", "SPEEDWAY"}, {"events", {TimelineEntry("LAP_DONE", "STAR", 0, "k")}}});
  // (The store knows no SPEEDWAY: only the broadcast makes its record.)
  ASSERT_TRUE(Eventually([&] { return rules_->isHandledEvent("SPEEDWAY", "LAP_DONE"); }));

  // A time stamp that does not parse is replaced by the time of arrival.
  int64_t before = base::Time::Now().UnixNano();
  Dispatch("SPEEDWAY", "LAP_DONE", {{"value", 1}}, "d-1", "yesterday");
  auto got = WaitTimeline(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(got[0].InternalTimestamp, before);
  EXPECT_LE(got[0].InternalTimestamp, base::Time::Now().UnixNano());
  EXPECT_EQ(got[0].EventType, "STAR");
  EXPECT_EQ(got[0].DispatchId, "d-1");
  EXPECT_TRUE(Logged("Error parsing event timestamp"));

  Broadcast("EVENT_TIMELINE_EVENTS", {{"game", 5}});
  EXPECT_TRUE(Eventually([&] {
    return Logged(
        "Cannot execute timeline websocket callback because data could not be converted into the correct "
        "format: map[string]interface {}{\"game\":5}");
  }));
  Broadcast("EVENT_GAME_EVENT_DISPATCHED", "not an event");
  EXPECT_TRUE(WaitLog("Failed converting dispatch data"));
}

TEST_F(RulesTest, AutomaticClipNames) {
  Text("reelmark.settings.autocapture.title", "Auto Clip");
  Text("reelmark.autoClipTitle.csgo_headshot_kill_event", "Headshot");
  const std::vector<rd::AutoclipRuleData> rules = {
      {"knife_kill", "Any knife kill", "csgo_knife_kill_event", true},
      {"headshot", "Any headshot kill", "csgo_headshot_kill_event", true},
      {"headshot", "second", "other", true},
      {"scored", "Scored", "", true},  // a game's rule with its label as text only
      {"unnamed", "", "", true},
  };
  struct Case {
    std::string key;
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"headshot", "Auto Clip: Headshot", ""},  // the first rule of the key
      {"missing", "Auto Clip: ", "can't find autoclip data for event: missing"},
      {"knife_kill", "Auto Clip: ", "no text for reelmark.autoClipTitle.csgo_knife_kill_event"},
      {"scored", "Auto Clip: Scored", ""},
      {"unnamed", "Auto Clip: ", "autoclip rule unnamed has no label"},
  };
  for (const auto& c : cases) {
    auto [name, st] = rules_->GetAutoClipName("CSGO", c.key, rules);
    EXPECT_EQ(name, c.name) << c.key;
    EXPECT_EQ(st ? "" : st.error().Text(), c.error) << c.key;
  }
  EXPECT_TRUE(Logged("Error getting autoclip name label no text for"));
  // Only a key without its text is an error line: a rule without a key looks nothing up.
  for (const std::string& line : log_->Messages()) {
    EXPECT_NE(line, "Error getting autoclip name label no text for reelmark.autoClipTitle.");
  }
  // Without the title text the name starts with ": ".
  {
    std::lock_guard lock(mu_);
    texts_.erase("reelmark.settings.autocapture.title");
  }
  EXPECT_EQ(rules_->GetAutoClipName("", "headshot", rules).first, ": Headshot");
}

TEST_F(RulesTest, FilterEventsKeepsOneEventPerDispatch) {
  rules_->RegisterBuiltinAutoclipEvents();
  rules_->initTimelineEvents("SPEEDWAY", {});
  const std::vector<rd::ReelmarkVyrelEvent> events = {
      Timed("CSGO", "KILL", 7),          Timed("CSGO", "HEADSHOT", 7), Timed("SPEEDWAY", "STAR", 8),
      Timed("CSGO", "DEATH", 7),         Timed("SPEEDWAY", "WIN", 9),  Timed("SPEEDWAY", "KILL", 9),
      Timed("CSGO", "DEFAULT", nullptr), Timed("CSGO", "", nullptr),
  };
  auto got = rules_->FilterEvents(events);
  const std::vector<rd::ReelmarkVyrelEvent> want = {
      Timed("CSGO", "HEADSHOT", 7),                            // the CS:GO filter's pick
      Timed("SPEEDWAY", "STAR", 8),                            // alone in its dispatch
      Timed("SPEEDWAY", "WIN", 9),                             // no filter: the whole group
      Timed("SPEEDWAY", "KILL", 9),  // and nothing of a priority adds nothing
  };
  EXPECT_EQ(got, want);
}

TEST(ValuePaths, ReadsAndTheirErrors) {
  const auto data = nlohmann::json::parse(R"({
    "frame": {"player": "Ann", "map": {"round": 2.9, "back": -2.9, "name": "dust", "none": null, "obj": {"a": 1}}},
    "value": 3
  })");
  struct Case {
    std::string what;
    base::Status result;
    std::string error;
  };
  auto st = [](auto r) -> base::Status {
    if (!r) return base::Fail(r.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"not an object", st(ge::getRawValue(nlohmann::json::array(), {"a"})), "data passed in is not an object"},
      {"empty path", st(ge::getRawValue(data, {})), "path is empty"},
      {"below a text", st(ge::getRawValue(data, {"frame", "player", "state"})),
       "node at path /frame/player is not an object"},
      {"missing", st(ge::getRawValue(data, {"frame", "nope", "x"})),
       "node at path /frame/nope doesn't exist or is null"},
      {"null", st(ge::getRawValue(data, {"frame", "map", "none"})),
       "node at path /frame/map/none doesn't exist or is null"},
      {"int of a text", st(ge::getInt(data, {"frame", "map", "name"})),
       "data path /frame/map/name does not point to a float, got dust with type: string instead"},
      {"string of a number", st(ge::getString(data, {"value"})),
       "data path /value does not point to an string, got 3 instead"},
      {"object of a text", st(ge::getJsonObj(data, {"frame", "player"})),
       "data path /frame/player does not point to an JSON object, got Ann instead"},
      {"object", st(ge::getJsonObj(data, {"frame", "map", "obj"})), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result ? "" : c.result.error().Text(), c.error) << c.what;
  }
  EXPECT_EQ(*ge::getInt(data, {"frame", "map", "round"}), 2);
  EXPECT_EQ(*ge::getInt(data, {"frame", "map", "back"}), -2);
  EXPECT_EQ(*ge::getInt(data, {"value"}), 3);
  EXPECT_EQ(*ge::getString(data, {"frame", "map", "name"}), "dust");
  EXPECT_EQ(*ge::getInt(nlohmann::json::parse(R"({"v":1e300})"), {"v"}), std::numeric_limits<int64_t>::max());
}

}  // namespace reelmark_game_events_test
