// The hub's usage events.
#include "tova/analytics/events.h"

#include <gtest/gtest.h>

namespace analytics_events_test {

using nlohmann::json;

TEST(AnalyticsEvents, AppStartedNamesTheReasonAndTheDisplay) {
  struct Case {
    bool automatic;
    std::string campaign;
    ::platform::screen::Rect display;
    std::string reason;
    unsigned width, height;
  };
  const Case cases[] = {
      {true, "spring", {0, 0, 2560.7, 1440.2}, "auto_startup", 2560, 1440},
      {false, "spring", {0, 0, 1920, 1080}, "spring", 1920, 1080},
      {false, "", {0, 0, 1920, 1080}, "", 1920, 1080},
      {false, "x", {}, "x", 0, 0},  // no display
  };
  for (const auto& c : cases) {
    ::platform::screen::SimulatedDisplay display(c.display);
    auto e = tova::analytics::AppStarted(c.automatic, c.campaign, display);
    EXPECT_EQ(e.Event, "App Started");
    EXPECT_TRUE(e.UserID.empty());
    EXPECT_EQ(json(e.Properties),
              json({{"app", "tova"},
                    {"reason", c.reason},
                    {"resolution_width", c.width},
                    {"resolution_height", c.height},
                    {"hdr_enabled", false}}))
        << c.reason << " " << c.width;
  }
}

TEST(AnalyticsEvents, AppStoppedRoundsTheSessionHalfAwayFromZeroAndMarksUnknownTimes) {
  const base::Time start = base::Time::FromUnix(1'800'000'000);
  struct Case {
    base::Time start, end;
    int64_t seconds;
  };
  const Case cases[] = {
      {start, start.Add(2500 * base::kMillisecond), 3},
      {start, start.Add(2499 * base::kMillisecond), 2},
      {start, start.Add(3600 * base::kSecond), 3600},
      {start, start, 0},
      {base::Time(), start, -1},                       // unset start
      {start, base::Time(), -1},                       // unset end
      {start, start.Add(-1 * base::kSecond), -1},          // negative
  };
  for (const auto& c : cases) {
    auto e = tova::analytics::AppStopped(c.start, c.end, "signal");
    EXPECT_EQ(e.Event, "App Stopped");
    EXPECT_EQ(json(e.Properties), json({{"app", "tova"}, {"session_seconds", c.seconds}, {"reason", "signal"}}))
        << c.seconds;
  }
}

TEST(AnalyticsEvents, ProfileSwitchesNameTheGameOnlyForAutomaticSwitches) {
  struct Case {
    std::string switchType;
    int64_t scanner;
    std::string uniqueId;
    json game;  // null: no game properties
  };
  const Case cases[] = {
      {"manual", 1, "1_570", nullptr},
      {"shortcut", 1, "1_570", nullptr},
      {"automatic", 1, "1_570", {{"game_id", "steam:570"}, {"game_unique_id", "1_570"}, {"game_name", "Dota"}}},
      {"automatic", 1, "570", {{"game_id", "steam:570"}, {"game_unique_id", "570"}, {"game_name", "Dota"}}},
      {"automatic", 1, "", {{"game_id", "Default"}, {"game_unique_id", "Default"}, {"game_name", "Default"}}},
      {"automatic", 0, "0_570", {{"game_id", "Default"}, {"game_unique_id", "Default"}, {"game_name", "Default"}}},
  };
  for (const auto& c : cases) {
    auto e = tova::analytics::PivraProfileSwitched("Work", c.switchType, "custom", "Dota", c.scanner, c.uniqueId);
    EXPECT_EQ(e.Event, "Pivra Profile Switched");
    json want = {{"app", "tova"}, {"profile_name", "Work"}, {"switch_type", c.switchType}, {"profile_type", "custom"}};
    if (!c.game.is_null()) want.update(c.game);
    EXPECT_EQ(json(e.Properties), want) << c.switchType << " " << c.uniqueId;
  }
  // The prefix removed is the scanner's own number only.
  EXPECT_EQ(tova::analytics::getGameID(1, "11_x"), "steam:11_x");
}

}  // namespace analytics_events_test
