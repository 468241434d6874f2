// The built-in CS:GO and Dota 2 rules. Sequences of state updates come from the fixtures in
// data/: each file has a base frame, the steps that bring the rule state back to its start
// between sequences, and sequences whose steps give an event, its value and a patch of the base
// frame (JSON merge patch) with the timeline event, the clips and the rule state expected.
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/models/reelmark/reelmark_game_events/tests/rules_fixture.h"
#include "lib/base/json.h"

namespace builtin_rules_test {

using namespace game_events_testing;

nlohmann::json Fixture(const std::string& name) {
  std::ifstream in(std::string(std::getenv("KV_TEST_DATA")) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

class BuiltinRulesTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    if (HasFatalFailure()) return;
    rules_->RegisterBuiltinAutoclipEvents();
    // The hub answers the stored rule lists with every rule enabled for the user.
    for (const auto& r : store_->Requests()) {
      if (r.path == "/reelmark/autoclipRules") {
        auto body = nlohmann::json::parse(r.body);
        Broadcast("EVENT_AUTOCLIP_RULES", body);
      }
    }
    ASSERT_TRUE(WaitRulesChanged(2));
  }

  rd::ReelmarkVyrelEvent Step(const std::string& game, const nlohmann::json& base, const nlohmann::json& step) {
    nlohmann::json frame = base;
    if (step.contains("frame")) frame.merge_patch(step["frame"]);
    nlohmann::json data = {{"frame", frame}};
    if (step.contains("value")) data["value"] = step["value"];
    // Numbers as the socket decodes them: doubles.
    data = *base::JsonParse(data.dump());
    ge::gameEvent ev{game, step["event"].get<std::string>(), data, 1, 1700000000123456789};
    return game == "CSGO" ? rules_->csgoEventHandlers(ev) : rules_->dota2EventHandlers(ev);
  }

  // Runs every sequence of the fixture through the game's processor on this task, which stands in
  // for the event routine, and checks each step.
  void RunSequences(const std::string& game, const std::string& file) {
    const auto fixture = Fixture(file);
    const auto& base = fixture["frame"];
    size_t clipsBefore = SettleClips().size();
    for (const auto& seq : fixture["sequences"]) {
      const std::string name = seq["name"];
      for (const auto& step : fixture["reset"]) (void)Step(game, base, step);
      clipsBefore = SettleClips().size();
      int index = 0;
      for (const auto& step : seq["steps"]) {
        SCOPED_TRACE(name + ", step " + std::to_string(index++) + " " + step["event"].get<std::string>());
        auto got = Step(game, base, step);
        if (step.contains("timeline")) {
          const auto& want = step["timeline"];
          EXPECT_TRUE(got.Valid);
          EXPECT_EQ(got.EventType, want["type"]);
          EXPECT_EQ(got.LocalizedNameKey, want["key"]);
          EXPECT_EQ(got.DisplayNameSuffix, want.value("suffix", ""));
          EXPECT_EQ(got.DisplayNamePrefix, want.value("prefix", ""));
          EXPECT_EQ(got.InternalTimestamp, 1700000000123456789);
        } else {
          EXPECT_EQ(got, rd::ReelmarkVyrelEvent{});
        }
        auto clips = SettleClips();
        std::vector<Clip> made(clips.begin() + static_cast<std::ptrdiff_t>(clipsBefore), clips.end());
        clipsBefore = clips.size();
        std::vector<Clip> want;
        for (const auto& k : step.value("clips", nlohmann::json::array())) want.push_back({game, k.get<std::string>()});
        EXPECT_EQ(made, want);
        if (step.contains("state")) {
          EXPECT_EQ(rules_->CsgoRoundState(), step["state"].get<int>());
        }
        if (step.contains("streak")) {
          EXPECT_EQ(rules_->Dota2KillStreak(), step["streak"].get<int64_t>());
        }
      }
    }
  }
};

TEST_F(BuiltinRulesTest, TheListsSentToTheHub) {
  std::map<std::string, nlohmann::json> posted;
  // Each game is registered, with the events it handles, before its lists: the hub refuses the
  // lists of a game it does not know.
  std::map<std::string, std::set<std::string>> registered;
  std::set<std::string> known;
  for (const auto& r : store_->Requests()) {
    if (r.method != "POST") continue;
    auto body = nlohmann::json::parse(r.body);
    const std::string game = body["game"].get<std::string>();
    if (r.path == "/game_metadata") {
      known.insert(game);
      continue;
    }
    if (r.path == "/register_game_event") {
      EXPECT_TRUE(known.count(game)) << game << " " << body["event"];
      registered[game].insert(body["event"].get<std::string>());
      continue;
    }
    EXPECT_TRUE(known.count(game)) << r.path << " before " << game << " was registered";
    posted[r.path + " " + game] = body.contains("rules") ? body["rules"] : body["events"];
  }
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(registered["CSGO"].size(), 10u);
  EXPECT_TRUE(registered["CSGO"].count("UPDATE-ROUND_OVER"));
  EXPECT_EQ(registered["DOTA2"].size(), 5u);
  auto rule = [](const char* key, const char* label, const char* labelKey) {
    return nlohmann::json{{"rule_key", key}, {"label", label}, {"localized_label_key", labelKey}, {"enabled", true}};
  };
  EXPECT_EQ(posted["/reelmark/autoclipRules CSGO"],
            nlohmann::json({rule("3_kills_per_round", "3+ kills in a round", "csgo_triple_kill_event"),
                            rule("headshot", "Any headshot kill", "csgo_headshot_kill_event"),
                            rule("knife_kill", "Any knife kill", "csgo_knife_kill_event")}));
  EXPECT_EQ(posted["/reelmark/autoclipRules DOTA2"],
            nlohmann::json({rule("multikill", "Multikill", "multi_kill_event"),
                            rule("low_health_kill", "Low Health Kill", "low_health_kill_event")}));
  const auto& csgo = posted["/reelmark/timelineEvents CSGO"];
  ASSERT_EQ(csgo.size(), 9u);
  EXPECT_EQ(csgo[0],
            TimelineEntry("UPDATE-ROUND_KILLHS", "HEADSHOT", 0, "reelmark.timelineEvents.killedEnemyWithHeadshot"));
  EXPECT_EQ(csgo[8], TimelineEntry("UPDATE-FLASHED", "DEFAULT", 0, "reelmark.timelineEvents.gotFlashed"));
  const auto& dota = posted["/reelmark/timelineEvents DOTA2"];
  ASSERT_EQ(dota.size(), 5u);
  EXPECT_EQ(dota[4], TimelineEntry("UPDATE-BOUGHT-BACK", "STAR", 0, "gameEvents.dota2.boughtBack"));

  // The handled events: the listed ones, and the round's end for CS:GO.
  for (const auto& e : csgo) {
    EXPECT_TRUE(rules_->isHandledEvent("CSGO", e["event"])) << e["event"];
    EXPECT_TRUE(registered["CSGO"].count(e["event"].get<std::string>())) << e["event"];
  }
  EXPECT_TRUE(rules_->isHandledEvent("CSGO", "UPDATE-ROUND_OVER"));
  for (const auto& e : dota) {
    EXPECT_TRUE(rules_->isHandledEvent("DOTA2", e["event"])) << e["event"];
    EXPECT_TRUE(registered["DOTA2"].count(e["event"].get<std::string>())) << e["event"];
  }
  EXPECT_FALSE(rules_->isHandledEvent("DOTA2", "UPDATE-ROUND_OVER"));
}

TEST_F(BuiltinRulesTest, CsgoRounds) { RunSequences("CSGO", "csgo_rounds.json"); }
TEST_F(BuiltinRulesTest, CsgoPurchasesFlashesAndGrenades) { RunSequences("CSGO", "csgo_purchases.json"); }
TEST_F(BuiltinRulesTest, Dota2StreaksAndLowHealth) { RunSequences("DOTA2", "dota2_streaks.json"); }

TEST(BuiltinRules, TheCsgoFilterKeepsTheFirstOfTheHighestPriority) {
  auto typed = [](std::string type, std::string key) {
    rd::ReelmarkVyrelEvent e;
    e.Valid = true;
    e.EventType = std::move(type);
    e.LocalizedNameKey = std::move(key);
    return e;
  };
  struct Case {
    std::vector<rd::ReelmarkVyrelEvent> events;
    rd::ReelmarkVyrelEvent want;
  };
  const std::vector<Case> cases = {
      {{typed("KILL", "a"), typed("HEADSHOT", "b"), typed("DEATH", "c")}, typed("HEADSHOT", "b")},
      {{typed("DEFAULT", "a"), typed("", "b")}, {}},
      {{typed("DEATH", "a"), typed("WIN", "b"), typed("WIN", "c"), typed("KILL", "d")}, typed("WIN", "b")},
      {{typed("STAR", "a"), typed("DEATH", "b"), typed("DEATH", "c")}, typed("DEATH", "b")},
      {{}, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ge::gameEvents::csgoFilterEvents(cases[i].events), cases[i].want) << i;
  }
}

TEST(BuiltinRules, WeaponNames) {
  EXPECT_EQ(ge::WeaponDisplayName("weapon_hegrenade"), "HE grenade");
  EXPECT_EQ(ge::WeaponDisplayName("weapon_sg556"), "SG: 553");
  EXPECT_EQ(ge::WeaponDisplayName("weapon_knife_butterfly"), "Butterfly: Knife");
  EXPECT_EQ(ge::WeaponDisplayName("weapon_unknown"), "weapon_unknown");
}

// Through the socket and the event routine: another game's event between two CS:GO events starts
// the round afresh, and the hub's own CS:GO timeline list keeps the built-in processor and filter.
TEST_F(BuiltinRulesTest, AnotherGamesEventResetsTheRound) {
  Broadcast("EVENT_TIMELINE_EVENTS", {{"game", "ROCKET_RALLY"}, {"events", {TimelineEntry("GOAL", "WIN", 0, "")}}});
  ASSERT_TRUE(Eventually([&] { return rules_->isHandledEvent("ROCKET_RALLY", "GOAL"); }));
  const nlohmann::json death = {{"value", 1},
                                {"frame",
                                 {{"map", {{"mode", "competitive"}}},
                                  {"player", {{"steamid", "1"}, {"state", {{"round_kills", 3}}}}},
                                  {"provider", {{"steamid", "1"}}}}}};
  size_t seen = 0;
  auto send = [&](const std::string& game, const std::string& event, const nlohmann::json& data) {
    Dispatch(game, event, data, static_cast<int>(seen));
    auto got = WaitTimeline(++seen);
    ASSERT_EQ(got.size(), seen);
    EXPECT_EQ(got.back().VyrelGame, game);
    EXPECT_EQ(got.back().Trigger, event);
  };
  send("CSGO", "UPDATE-DEAD", death);
  EXPECT_EQ(SettleClips(), (std::vector<Clip>{{"CSGO", "3_kills_per_round"}}));
  send("CSGO", "UPDATE-DEAD", death);  // the same round: no second clip
  EXPECT_EQ(SettleClips().size(), 1u);
  send("ROCKET_RALLY", "GOAL", {{"value", 1}});
  send("CSGO", "UPDATE-DEAD", death);
  EXPECT_EQ(SettleClips().size(), 2u);

  Broadcast("EVENT_TIMELINE_EVENTS",
            {{"game", "CSGO"}, {"events", {TimelineEntry("UPDATE-DEAD", "DEATH", 0, "reelmark.timelineEvents.died")}}});
  ASSERT_TRUE(Eventually([&] { return !rules_->isHandledEvent("CSGO", "UPDATE-ROUND_KILLS"); }));
  EXPECT_TRUE(rules_->isHandledEvent("CSGO", "UPDATE-ROUND_OVER"));
  auto h = rules_->getGameHandler("CSGO");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->FilterEvents);
  send("CSGO", "UPDATE-DEAD", {{"value", 1}});
  EXPECT_EQ(WaitTimeline(seen).back().EventType, "DEATH");  // still the CS:GO processor's event
  EXPECT_EQ(WaitTimeline(seen).back().LocalizedNameKey, "reelmark.timelineEvents.died");
}

}  // namespace builtin_rules_test
