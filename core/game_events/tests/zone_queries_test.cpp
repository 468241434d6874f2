// The zone-use queries on the fixture's per-key keyboard and composite-zone headset, the marking
// of unusable zones, selectors, the merged-lighting cache and the device lists, in Lisp.
#include <algorithm>

#include "core/game_events/tests/game_events_testing.h"
#include "parenth/testing.h"

namespace core::game_events {
namespace zone_queries_test {

using parenth::testing::EvalCase;
using testing::GameEventsTest;
using testing::kHeadset;
using testing::kKeyboard;

constexpr auto kError = EvalCase::kErrorContains;

class GameEventZoneQueriesTest : public GameEventsTest {
 protected:
  void SetUp() override {
    GameEventsTest::SetUp();
    auto sb = GetSandboxForGame("GAME");
    ASSERT_TRUE(sb.has_value()) << sb.error().Text();
    env_ = (*sb)->Env.get();
  }
  // Evaluates in GAME's sandbox, with KB and HS naming the two devices' ids.
  std::string Eval(const std::string& text) {
    auto r = parenth::ParseAndEvalAllInEnvironment(Ids() + text, env_);
    return r ? parenth::String(*r) : "error: " + r.error().Text();
  }
  void Cases(std::initializer_list<EvalCase> cases) {
    std::vector<EvalCase> withIds;
    for (const EvalCase& c : cases) withIds.push_back({Ids() + c.input, c.want, c.kind});
    parenth::testing::RunEvalCases(withIds, env_);
  }
  // Records `zone` for `event` at `level` under `specifier` (Lisp text) with `type`.
  void Use(const std::string& event, const std::string& zone, int level, const std::string& specifier, int type) {
    ASSERT_EQ(Eval("(add-event-zone-use-at-level-with-specifier-and-type \"" + event + "\" \"" + zone + "\" " +
                   std::to_string(level) + " " + specifier + " " + std::to_string(type) + ")"),
              "\"OK\"");
  }
  // A list answer's strings, sorted (the per-key and composite answers have no order).
  std::string Sorted(const std::string& text) {
    auto r = parenth::ParseAndEvalAllInEnvironment(Ids() + text, env_);
    if (!r) return "error: " + r.error().Text();
    std::vector<std::string> names;
    for (const auto& el : parenth::ToArray(r->get())) names.push_back(parenth::StringValue(el.get()));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }
  static std::string Ids() {
    return "(define KB " + std::to_string(kKeyboard) + ") (define HS " + std::to_string(kHeadset) + ") ";
  }
  parenth::SymbolTableFrame* env_ = nullptr;
};

TEST_F(GameEventZoneQueriesTest, PerKeyAndCompositeZonesFollowTheLevelsPriority) {
  ConnectKeyboardAndHeadset();
  const std::string kb = std::to_string(kKeyboard), hs = std::to_string(kHeadset);
  // A lower level's list replaces a higher one's.
  Use("LEVELS", "high", BuiltinGameSpecificLevel, "\"rgb-per-key-zones\"", 1);
  Use("LEVELS", "low", Hax0rLevel, "\"rgb-per-key-zones\"", 1);
  // Tactile records give no lighting zone; records of every type count.
  Use("TYPES", "buzz", BuiltinGameSpecificLevel, "\"rgb-per-key-zones\"", 2);
  Use("ALL", "every", BuiltinGameSpecificLevel, "\"keyboard\"", 15);
  // At the user level a product id counts only for the asked device.
  Use("MINE", "mine", UserGameSpecificLevel, kb, 1);
  Use("THEIRS", "theirs", UserGameSpecificLevel, hs, 1);
  // The disabling names are never answered.
  for (const char* z : {"disabled", "vibrate-disabled", "screen-disabled"}) Use("OFF", z, GameSpecificLevel, "\"rgb-per-key-zones\"", 15);
  // Composite devices: the headset by its type, not the keyboard's.
  Use("HEAD", "ear", GameSpecificLevel, "\"headset\"", 1);
  Use("HEAD", "nokeys", GameSpecificLevel, "\"keyboard\"", 1);
  Use("COMP", "ring", BuiltinGameSpecificLevel, "\"rgb-composite-zones\"", 15);
  EXPECT_EQ(Sorted("(get-per-key-zones-in-use KB)"), "every low mine nokeys");
  // The headset's own id at the user level counts for the headset.
  EXPECT_EQ(Sorted("(get-composite-zones-in-use HS)"), "ear ring theirs");
}

TEST_F(GameEventZoneQueriesTest, ASpecifierKeepsTheDecisionOfTheLevelThatFirstMetIt) {
  ConnectKeyboardAndHeadset();
  const std::string kb = std::to_string(kKeyboard);
  // The keyboard's id first met at level 2 while another id is asked: false at levels 1 and 0
  // as well, although the keyboard is a connected per-key device.
  Use("USER", "user", UserGameSpecificLevel, kb, 1);
  Use("HAX", "zero", Hax0rLevel, kb, 1);
  EXPECT_EQ(Sorted("(get-per-key-zones-in-use 5)"), "");
  // First met at level 3, it holds for the levels below it, the user level included.
  Use("GAME3", "three", GameSpecificLevel, kb, 1);
  EXPECT_EQ(Sorted("(get-per-key-zones-in-use 5)"), "three user zero");
}

TEST_F(GameEventZoneQueriesTest, PerKeyQueryMessages) {
  Cases({
      {"(get-per-key-zones-in-use \"KB\")",
       "get-per-key-zones-in-use and get-composite-zones-in-use must be passed a device product ID as an integer", kError},
      {"(get-composite-zones-in-use 1.5)", "must be passed a device product ID as an integer", kError},
      {"(get-per-key-zones-in-use KB)", "()"},
  });
  const std::string outside = Global("(get-composite-zones-in-use 5)");
  EXPECT_TRUE(outside.ends_with(
      "get-per-key-zones-in-use and get-composite-zones-in-use can only be executed within a game sandbox environment"))
      << outside;
}

TEST_F(GameEventZoneQueriesTest, ZonesByEventList) {
  const std::string kb = std::to_string(kKeyboard);
  // Level 0 holds the specifier with tactile records only: the event answers nothing, level 3's
  // lighting is not looked at.
  Use("BUZZ", "buzz", Hax0rLevel, "\"keyboard\"", 2);
  Use("BUZZ", "light", GameSpecificLevel, "\"keyboard\"", 1);
  // Without the specifier the product id decides.
  Use("BYID", "id-zone", GameSpecificLevel, kb, 15);
  Use("BYID", "later", BuiltinGameSpecificLevel, "\"keyboard\"", 1);
  // "disabled" among the chosen records empties the event.
  Use("OFF", "wasd", GameSpecificLevel, "\"keyboard\"", 1);
  Use("OFF", "disabled", GameSpecificLevel, "\"keyboard\"", 1);
  Use("TWICE", "wasd", BuiltinGameSpecificLevel, "\"keyboard\"", 1);
  Use("TWICE", "esc", BuiltinGameSpecificLevel, "\"keyboard\"", 1);
  const std::string q = "(get-lighting-zones-in-use-by-event-list-and-specifier-info \"GAME\" ";
  Cases({
      {q + "'(\"BUZZ\" \"BYID\" \"OFF\" \"TWICE\" \"TWICE\" \"NONE\") \"keyboard\" KB)",
       "(\"id-zone\" \"wasd\" \"esc\" \"wasd\" \"esc\")"},
      {q + "'() \"keyboard\" KB)", "()"},
      // The named game's sandbox is made on first use.
      {"(get-lighting-zones-in-use-by-event-list-and-specifier-info \"FRESH\" '(\"BYID\") \"keyboard\" KB)", "()"},
      {"(get-lighting-zones-in-use-by-event-list-and-specifier-info 'GAME 5 5 5)",
       "get-lighting-zones-in-use-by-event-list-and-specifier-info requires game name to be a string", kError},
      {q + "5 5 5)", "get-lighting-zones-in-use-by-event-list-and-specifier-info requires a list of event names", kError},
      {q + "'() 'keyboard 5)", "get-lighting-zones-in-use-by-event-list-and-specifier-info requires a string specifier", kError},
      {q + "'() \"keyboard\" 1.5)", "get-lighting-zones-in-use-by-event-list-and-specifier-info requires an integer PID", kError},
      {q + "'(\"BYID\" BYID) \"keyboard\" KB)",
       "get-lighting-zones-in-use-by-event-list requires the event names to be provided as strings", kError},
  });
  EXPECT_TRUE(FindSandbox("FRESH"));
}

TEST_F(GameEventZoneQueriesTest, ZonesForADevice) {
  const std::string kb = std::to_string(kKeyboard);
  // Tactile records at level 0 do not decide the lighting query: level 3 does.
  Use("MIXED", "buzz", Hax0rLevel, "\"keyboard\"", 2);
  Use("MIXED", "lit", GameSpecificLevel, "\"keyboard\"", 1);
  Use("MIXED", "not-reached", BuiltinGameSpecificLevel, "\"keyboard\"", 1);
  // Within a level the caller's specifiers come before the id.
  Use("ORDER", "by-id", GameSpecificLevel, kb, 15);
  Use("ORDER", "by-type", GameSpecificLevel, "\"keyboard\"", 15);
  // The screen query: "screen-disabled" decides the event, lower-priority levels are not asked.
  Use("SCREEN", "lcd", Hax0rLevel, "\"keyboard\"", 4);
  Use("SCREEN", "screen-disabled", Hax0rLevel, "\"keyboard\"", 4);
  Use("SCREEN", "lcd2", GameSpecificLevel, "\"keyboard\"", 4);
  Use("SCREEN2", "lcd3", GameSpecificLevel, "\"keyboard\"", 15);
  auto sorted = [&](const std::string& query) { return Sorted(query); };
  EXPECT_EQ(sorted("(get-lighting-zones-in-use-for-device \"GAME\" '(keyboard) KB)"), "by-type lcd3 lit");
  EXPECT_EQ(sorted("(get-lighting-zones-in-use-for-device \"GAME\" '() KB)"), "by-id");
  EXPECT_EQ(sorted("(get-tactile-zones-in-use-for-device \"GAME\" '(\"keyboard\") KB)"), "buzz by-type lcd3");
  EXPECT_EQ(sorted("(get-screen-zones-in-use-for-device \"GAME\" '(\"keyboard\") KB)"), "by-type lcd3");
  Cases({
      {"(get-lighting-zones-in-use-for-device 5 5 5)", "get-lighting-zones-in-use-for-device game argument must be a string", kError},
      {"(get-lighting-zones-in-use-for-device \"GAME\" 5 5)",
       "get-lighting-zones-in-use-for-device specifiers argument must be a list of strings or symbols", kError},
      {"(get-screen-zones-in-use-for-device \"GAME\" '(5) 5)",
       "get-screen-zones-in-use-for-device specifiers argument must be a list of strings or symbols", kError},
      {"(get-tactile-zones-in-use-for-device \"GAME\" '() \"5\")", "get-tactile-zones-in-use-for-device PID must be an integer",
       kError},
  });
}

TEST_F(GameEventZoneQueriesTest, DisablingAZoneForOneDevice) {
  ConnectKeyboardAndHeadset();
  Use("EV", "wasd", GameSpecificLevel, "\"keyboard\"", 1);
  Use("EV", "esc", GameSpecificLevel, "\"keyboard\"", 1);
  Use("TWICE", "wasd", GameSpecificLevel, "\"keyboard\"", 1);
  Use("TWICE", "wasd", GameSpecificLevel, "\"keyboard\"", 1);
  Use("OTHER", "esc", GameSpecificLevel, "\"keyboard\"", 1);
  const std::string forKb = "(get-lighting-zones-in-use-for-device \"GAME\" '(\"keyboard\") KB)";
  const std::string forHs = "(get-lighting-zones-in-use-for-device \"GAME\" '(\"keyboard\") HS)";
  ASSERT_EQ(Sorted(forKb), "esc esc wasd wasd wasd");
  // One trailing colon is dropped: "wasd::" names "wasd:", which no record uses.
  EXPECT_EQ(Eval("(disable-unusable-lighting-zone \"GAME\" 'wasd:: '(\"keyboard\") KB)"), "()");
  EXPECT_EQ(Sorted(forKb), "esc esc wasd wasd wasd");
  EXPECT_EQ(Eval("(disable-unusable-lighting-zone \"GAME\" 'wasd: '(\"keyboard\") KB)"), "()");
  EXPECT_EQ(Sorted(forKb), "esc");
  EXPECT_EQ(Sorted(forHs), "esc esc wasd wasd wasd");
  {
    auto sb = FindSandbox("GAME");
    std::lock_guard g(sb->mu);
    auto& level = sb->ZonesAndTypesUsedBySpecifierByEventsByLevel[DisabledUnusableStuffLevel];
    const std::vector<ZoneAndEventType> once{{"disabled", 1}}, twice{{"disabled", 1}, {"disabled", 1}};
    EXPECT_EQ(level["EV"][std::to_string(kKeyboard)], once);
    EXPECT_EQ(level["TWICE"][std::to_string(kKeyboard)], twice);
    EXPECT_FALSE(level.contains("OTHER"));
  }
  // The per-key answer: level 1's "disabled" list replaces the events' zones, "disabled" itself
  // is not answered.
  EXPECT_EQ(Sorted("(get-per-key-zones-in-use KB)"), "esc");
  EXPECT_EQ(Eval("(get-lighting-zones-in-use-by-event-list-and-specifier-info \"GAME\" '(\"EV\" \"OTHER\") \"none\" KB)"),
            "()");
  Cases({
      {"(disable-unusable-lighting-zone 5 'z '() KB)", "disable-unusable-lighting-zone game argument must be a string", kError},
      {"(disable-unusable-lighting-zone \"GAME\" 5 '() KB)", "disable-unusable-lighting-zone zone argument must be a string or symbol",
       kError},
      {"(disable-unusable-lighting-zone \"GAME\" 'z 5 KB)",
       "disable-unusable-lighting-zone specifiers argument must be a list of strings or symbols", kError},
      {"(disable-unusable-lighting-zone \"GAME\" 'z '(5) KB)",
       "disable-unusable-lighting-zonee specifiers argument must be a list of strings or symbols", kError},
      {"(disable-unusable-lighting-zone \"GAME\" 'z '() \"KB\")", "disable-unusable-lighting-zone PID must be an integer", kError},
  });
}

TEST_F(GameEventZoneQueriesTest, Selectors) {
  Cases({
      {"(get-event-from-selector 'vibrate-on-zone:)", "2"},
      {"(get-event-from-selector \"show\")", "1"},
      {"(get-event-from-selector \"initialize\")", "0"},
      {"(list (get-event-from-selector 'show-text-lines-on-zone) (get-event-from-selector 'flush-merged-lighting::) "
       "(get-event-from-selector \"get-initialization-status\") (get-event-from-selector 'screen-disabled))",
       "(4 1 0 4)"},
      {"(get-event-from-selector \"show:\")", "get-event-from-selector: selector type show: unknown", EvalCase::kErrorContains},
      {"(get-event-from-selector 'shine)", "get-event-from-selector: selector type shine unknown", EvalCase::kErrorContains},
      {"(get-event-from-selector 5)", "get-event-from-selector argument must be a string or symbol", EvalCase::kErrorContains},
  });
}

TEST_F(GameEventZoneQueriesTest, MergedLightingCacheIsKeyedByTheLow32Bits) {
  Cases({
      {"(cache-merged-lighting 4294967301 '(1 2 3))", "()"},
      {"(get-cached-merged-lighting 5)", "(1 2 3)"},
      {"(cache-merged-lighting 5 \"replaced\")", "()"},
      {"(get-cached-merged-lighting 4294967301)", "\"replaced\""},
      {"(get-cached-merged-lighting 6)", "()"},
      {"(is-merged-lighting-enabled)", "#f"},
      {"(get-cached-merged-lighting \"5\")", "get-cached-merged-lighting needs to be passed an integer PID", EvalCase::kErrorContains},
      {"(cache-merged-lighting 5.0 1)", "cache-merged-lighting needs to be passed an integer PID", EvalCase::kErrorContains},
  });
  // The built-ins share the cache the device hooks flush.
  EXPECT_EQ(parenth::String(GetCachedMergedLighting(5).get()), "\"replaced\"");
  EnableMergedLighting();
  EXPECT_EQ(Eval("(is-merged-lighting-enabled)"), "#t");
  disableAndDeleteMergedLighting();
  EXPECT_EQ(Eval("(list (is-merged-lighting-enabled) (get-cached-merged-lighting 5))"), "(#f ())");
}

TEST_F(GameEventZoneQueriesTest, DeviceListsAndMappedIds) {
  const std::string lists =
      "(list (get-connected-rgb-per-key-zone-device-pids) (get-connected-rgb-composite-zone-device-pids) "
      "(connected-unlocked-vyrel-device-ids))";
  EXPECT_EQ(Eval(lists), "(() () ())");
  ConnectKeyboardAndHeadset();
  const std::string kb = std::to_string(kKeyboard), hs = std::to_string(kHeadset);
  // The game-integration devices in the runtime's order.
  std::string connected;
  for (std::uint32_t id : testing::DeviceRuntime().service->ConnectedDeviceIds()) {
    if (id == kKeyboard || id == kHeadset) connected += (connected.empty() ? "" : " ") + std::to_string(id);
  }
  EXPECT_EQ(Eval(lists), "((" + kb + ") (" + hs + ") (" + connected + "))");
  TemporaryLock(kHeadset);
  EXPECT_EQ(Eval(lists), "((" + kb + ") () (" + kb + "))");
  UnlockTemporaryLock(kHeadset);
  // Both interfaces belong to the keyboard's product.
  Cases({
      {"(get-mapped-pids-for-main-pid KB (list HS 7 KB))", "(" + hs + " " + kb + ")"},
      {"(get-mapped-pids-for-main-pid HS (list HS KB))", "()"},
      {"(get-mapped-pids-for-main-pid KB '())", "()"},
      {"(get-mapped-pids-for-main-pid \"KB\" '())",
       "get-mapped-pids-for-main-pid takes a product ID as an integer for its first argument", EvalCase::kErrorContains},
      {"(get-mapped-pids-for-main-pid KB 5)",
       "get-mapped-pids-for-main-pid takes a list of potential device IDs to attempt to map to as its second argument",
       EvalCase::kErrorContains},
      {"(get-mapped-pids-for-main-pid KB '(\"s\"))", "potential connected PID must be an int, got: \"s\"", EvalCase::kErrorContains},
  });
}

}  // namespace zone_queries_test
}  // namespace core::game_events
