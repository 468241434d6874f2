#include <gtest/gtest.h>

#include <algorithm>

#include "shared/types/vyrel_types/names.h"
#include "shared/types/vyrel_types/types.h"

namespace vyrel_types {
namespace vyrel_types_test {

TEST(VyrelNames, ValidityRule) {
  struct Case {
    const char* name;
    const char* gameError;  // nullptr: valid
  };
  const Case cases[] = {
      {"MY_GAME-2", nullptr},
      {"X", nullptr},
      {"0", nullptr},
      {"", "Game string not specified"},
      {"My_GAME", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"MY GAME", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"MY.GAME", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"\xC3\x89T\xC3\x89", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      // A byte that begins no character, and one that ends none.
      {"GAME\xFF", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"\xC3GAME", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"GAME\n", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
      {"@[`{/:", "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto game = GameNameCheckValidity(c.name);
    auto event = EventNameCheckValidity(c.name);
    if (c.gameError == nullptr) {
      EXPECT_TRUE(game);
      EXPECT_TRUE(event);
    } else {
      ASSERT_FALSE(game);
      EXPECT_EQ(game.error().Text(), c.gameError);
      ASSERT_FALSE(event);
      std::string eventText = c.gameError;
      eventText.replace(0, 4, "Event");
      EXPECT_EQ(event.error().Text(), eventText);
    }
  }
  // A name is its whole length: a NUL within it is a disallowed character.
  EXPECT_FALSE(GameNameCheckValidity(std::string_view("GAME\0X", 6)));
  EXPECT_FALSE(EventNameCheckValidity(std::string_view("\0", 1)));
  EXPECT_EQ(ErrDeinitializeTimer().Text(), "Deinitialize timer not within accepted range: 1000 - 60000 ms");
  EXPECT_EQ(ErrTooManyEvents().Text(), "A maximum of 100 registered events is allowed per game");
}

TEST(VyrelNames, ZoneSpecifiers) {
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<std::string> five = sorted({"rgb-5-zone", "rgb-8-zone", "rgb-10-zone", "rgb-12-zone",
                                                "rgb-17-zone", "rgb-24-zone", "rgb-52-zone", "rgb-103-zone"});
  EXPECT_EQ(sorted(ApplicableRgbZonedDeviceSpecifiers("five")), five);
  EXPECT_EQ(sorted(ApplicableRgbZonedDeviceSpecifiers("five:")), five);
  EXPECT_EQ(sorted(ApplicableRgbZonedDeviceSpecifiers("five::")), five);
  EXPECT_EQ(ApplicableRgbZonedDeviceSpecifiers("one").size(), 12u);
  EXPECT_EQ(ApplicableRgbZonedDeviceSpecifiers("six").size(), 7u);
  EXPECT_EQ(ApplicableRgbZonedDeviceSpecifiers("one-hundred-three"), std::vector<std::string>{"rgb-103-zone"});
  EXPECT_EQ(sorted(ApplicableRgbZonedDeviceSpecifiers("fifty-two")),
            sorted({"rgb-52-zone", "rgb-103-zone"}));
  EXPECT_EQ(ApplicableRgbZonedDeviceSpecifiers("twenty-four").size(), 2u + 1u);
  EXPECT_TRUE(ApplicableRgbZonedDeviceSpecifiers("all").empty());
  EXPECT_TRUE(ApplicableRgbZonedDeviceSpecifiers("Five").empty());
  EXPECT_TRUE(ApplicableRgbZonedDeviceSpecifiers("one-hundred-four").empty());
}

TEST(VyrelRecords, JsonForms) {
  GameMetadata m;
  m.Id = "abc";
  m.Game = "MY_GAME";
  m.GameDisplayName = "My Game";
  m.DeinitializeTimerLengthMillis = 15000;
  m.Enabled = true;
  m.Options = {{"x", 1}};
  m.OptionsString = "never written";
  EXPECT_EQ(*base::JsonMarshal(m),
            R"({"is":"abc","game":"MY_GAME","game_display_name":"My Game","deinitialize_timer_length_ms":15000,)"
            R"("developer":"","enabled":true,"options":{"x":1}})");
  m.AutoclipHelperText = "help";
  EXPECT_NE(base::JsonMarshal(m)->find(R"("autoclip_helper_text":"help")"), std::string::npos);

  GameMetadata fromMap;
  ASSERT_TRUE(DecodeGameMetadataMap(nlohmann::json{{"id", "x1"}, {"game", "G"}}, fromMap));
  EXPECT_EQ(fromMap.Id, "x1");
  EXPECT_EQ(fromMap.Game, "G");

  GameEvent posted;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"game":"G","event":"HEALTH","data":{"value":42}})", posted));
  EXPECT_EQ(posted.Game, "G");
  EXPECT_EQ(posted.Event, "HEALTH");
  EXPECT_EQ(posted.DataJson["value"], 42);
  EXPECT_TRUE(posted.Data.empty());

  VyrelDevice d;
  d.Id = 1;
  d.DeviceFileDeviceTypes = {"rgb-per-key-zones"};
  d.Invalid = true;
  const std::string text = *base::JsonMarshal(d);
  EXPECT_LT(text.find("\"screen_dimensions\""), text.find("\"game_event_handlers\""));
  EXPECT_LT(text.find("\"game_event_handlers\""), text.find("\"zone_to_custom_zone_keys_lookup\""));
  EXPECT_EQ(text.find("Invalid"), std::string::npos);
  EXPECT_TRUE(d.ContainsDeviceType("rgb-per-key-zones"));
  EXPECT_FALSE(d.ContainsDeviceType("rgb-per-key"));

  GameEventWithMultipleHandlers withHandlers;
  withHandlers.Metadata.Game = "G";
  withHandlers.HandlerJsons = {nlohmann::json{{"mode", "color"}}};
  withHandlers.HandlerDatas = {"x"};
  EXPECT_EQ(*base::JsonMarshal(withHandlers),
            R"({"game":"G","event":"","icon_id":0,"min_value":0,"max_value":0,"value_optional":false,"data_fields":[],)"
            R"("handlers":[{"mode":"color"}]})");

  AutoclipRuleWithMetadata rule;
  rule.RuleID = "r";
  EXPECT_EQ(base::JsonMarshal(rule)->substr(0, 13), R"({"RuleID":"r")");
}

}  // namespace vyrel_types_test
}  // namespace vyrel_types
