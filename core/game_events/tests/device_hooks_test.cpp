// Hooks into every running game, the temporarily locked set, merged lighting and the status
// queries.
#include "core/game_events/device_hooks.h"

#include "core/game_events/tests/game_events_testing.h"

namespace core::game_events {
namespace device_hooks_test {

using testing::GameEventsTest;
using testing::kKeyboard;

// Each game's library is replaced by a recorder of the messages it gets.
constexpr const char* kRecorder =
    "(define log '())"
    "(define (note x) (set! log (append log (list x))))"
    "(define (on-device-all-connected target msg . args) (note (list 'all target msg)) (if (== target 666) (error \"flush failed\") 'ok))"
    "(define Generic-Initializer"
    "  {uninitialized: #t"
    "   status: '()"
    "   reinitialize-if-active: (lambda (g) (note (list 'reinit g)))"
    "   add-device-if-active: (lambda (id g) (note (list 'add id g)))"
    "   on-all-flashers: (lambda (msg . args) (note (cons msg args)))"
    "   get-initialization-status: (lambda () status)"
    "   clear-screener-names: (lambda () (error \"no screeners\"))})"
    "'ok";

class DeviceHooksTest : public GameEventsTest {
 protected:
  void Recorder(const std::string& game) { ASSERT_EQ(InGame(game, kRecorder), "ok"); }
  void SetStatus(const std::string& game, bool initialised, const std::string& status) {
    ASSERT_NE(InGame(game, std::string("(set-slot! Generic-Initializer uninitialized: ") + (initialised ? "#f" : "#t") +
                               ") (set-slot! Generic-Initializer status: " + status + ")"),
              "");
  }
};

TEST_F(DeviceHooksTest, HooksReachEveryGameWithTheirIds) {
  Recorder("A");
  Recorder("B");
  ReinitializeActiveGames();
  InitializeDeviceForActiveGames(7);
  DisconnectDevice(8);
  ResetDeviceInActiveGames(0);  // nothing
  ResetDeviceInActiveGames(9);
  for (const char* game : {"A", "B"}) {
    EXPECT_EQ(InGame(game, "log"), std::string("((reinit \"") + game + "\") (add 7 \"" + game +
                                       "\") (remove-device: 1 8) (all 9 reset:))");
  }
  auto cleared = ClearScreenerNameList("A");
  ASSERT_FALSE(cleared.has_value());
  EXPECT_NE(cleared.error().Text().find("no screeners"), std::string::npos);
}

TEST_F(DeviceHooksTest, TemporaryLockResetsOncePerLock) {
  Recorder("A");
  TemporaryLock(5);
  TemporaryLock(5);
  EXPECT_TRUE(IsTemporarilyLocked(5));
  EXPECT_EQ(InGame("A", "log"), "((all 5 reset:))");
  UnlockTemporaryLock(5);
  EXPECT_FALSE(IsTemporarilyLocked(5));
  TemporaryLock(5);
  EXPECT_EQ(InGame("A", "log"), "((all 5 reset:) (all 5 reset:))");
}

TEST_F(DeviceHooksTest, MergedLightingFlushesThroughTheFirstInitialisedGame) {
  EnableMergedLighting();
  CacheMergedLighting(1, parenth::IntegerWithValue(1));
  EXPECT_TRUE(isMergedLightingEnabled());
  // No initialised game: only emptied.
  ASSERT_TRUE(FlushMergedLighting().has_value());
  EXPECT_FALSE(isMergedLightingEnabled());
  EXPECT_FALSE(GetCachedMergedLighting(1));

  Recorder("A");
  Recorder("B");
  SetStatus("B", true, "'()");
  EXPECT_TRUE(IsAnyGameInitialized());
  EXPECT_EQ(firstInitializedGameSandboxEnvironment()->GameName, "B");
  EnableMergedLighting();
  CacheMergedLighting(666, parenth::IntegerWithValue(1));
  CacheMergedLighting(4, parenth::IntegerWithValue(2));
  auto st = FlushMergedLighting();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("flush failed"), std::string::npos);
  // Both ids were flushed (the failure does not stop the others), in B only.
  const std::string log = InGame("B", "log");
  EXPECT_NE(log.find("(all 666 flush-merged-lighting:)"), std::string::npos) << log;
  EXPECT_NE(log.find("(all 4 flush-merged-lighting:)"), std::string::npos) << log;
  EXPECT_EQ(InGame("A", "log"), "()");
  EXPECT_FALSE(isMergedLightingEnabled());
  EXPECT_FALSE(GetCachedMergedLighting(4));
}

TEST_F(DeviceHooksTest, ScreenEventsAreActiveWhenAnInitialisedGameSaysSo) {
  hub->Replies["game_metadata/A"] = R"({"game_metadata":{"game_display_name":"First","enabled":true}})";
  hub->Replies["game_metadata/B"] = R"({"game_metadata":{"game_display_name":"Second","enabled":true}})";
  Recorder("A");
  Recorder("B");
  SetStatus("A", true, "'((x screen #f 42) ())");
  SetStatus("B", true, "'((x screen #t 42))");
  EXPECT_EQ(CheckActiveOledEventsForDevice(42), (std::pair<bool, std::string>{true, "Second"}));
  EXPECT_EQ(CheckActiveOledEventsForDevice(43), (std::pair<bool, std::string>{false, "Second"}));
  SetStatus("A", true, "'((x screen 1 42))");  // not a boolean
  EXPECT_EQ(CheckActiveOledEventsForDevice(42), (std::pair<bool, std::string>{false, "First"}));
  SetStatus("A", true, "5");
  EXPECT_EQ(CheckActiveOledEventsForDevice(42), (std::pair<bool, std::string>{false, "First"}));
  SetStatus("A", false, "'((x screen #t 42))");  // not initialised: skipped
  EXPECT_EQ(CheckActiveOledEventsForDevice(42), (std::pair<bool, std::string>{true, "Second"}));
}

TEST_F(DeviceHooksTest, DefaultHandlerZonesPreferLevelThreeUnlessItIsEmpty) {
  auto sb = GetSandboxForGame("GAME");
  ASSERT_TRUE(sb.has_value());
  {
    std::lock_guard g((*sb)->mu);
    auto& levels = (*sb)->ZonesAndTypesUsedBySpecifierByEventsByLevel;
    levels[3]["EV"]["rgb-per-key-zones"] = {{"wasd:", 1}, {"esc:", 1}};
    levels[3]["EMPTY"] = {};
    levels[4]["EV"]["keyboard"] = {{"ignored:", 1}};
    levels[4]["EMPTY"]["rgb-1-zone"] = {{"one:", 1}};
    levels[4]["ONLY4"]["headset"] = {{"two:", 2}};
  }
  auto zones = GetDefaultHandlerZonesMap();
  using Zones = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
  EXPECT_EQ(zones["GAME"], (Zones{{"EV", {{"rgb-per-key-zones", {"wasd:", "esc:"}}}},
                                 {"EMPTY", {{"rgb-1-zone", {"one:"}}}},
                                 {"ONLY4", {{"headset", {"two:"}}}}}));
}

TEST_F(DeviceHooksTest, LockedDevicesAreLeftOutOfDispatch) {
  ConnectKeyboardAndHeadset();
  EXPECT_EQ(InGame("GAME", "(define seen '()) 'ok"), "ok");
  ASSERT_TRUE(Bind(4, "GAME", "EV", "(lambda (data) (set! seen (unhandled-device-ids LightingType)))", "").has_value());
  TemporaryLock(kKeyboard);
  dispatch("GAME", "EV", Frame("{}"), true, true, nullptr);
  EXPECT_EQ(InGame("GAME", "seen"), "()");
  UnlockTemporaryLock(kKeyboard);
  dispatch("GAME", "EV", Frame("{}"), true, true, nullptr);
  EXPECT_EQ(InGame("GAME", "seen"), "(" + std::to_string(kKeyboard) + ")");
}

}  // namespace device_hooks_test
}  // namespace core::game_events
