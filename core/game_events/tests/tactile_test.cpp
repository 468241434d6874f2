// The predefined tactile effects by name, and the line a name without the prefix prints.
#include "core/game_events/tests/game_events_testing.h"
#include "parenth/testing.h"

namespace core::game_events {
namespace tactile_test {

using testing::GameEventsTest;

class GameEventTactileTest : public GameEventsTest {};

TEST_F(GameEventTactileTest, PredefinedEffectNumbers) {
  struct Case {
    const char* expr;
    const char* value;
    const char* printed;  // what reaches standard output
  } cases[] = {
      {"\"ti_predefined_strongclick_100\"", "1", ""},
      {"\"TI_PREDEFINED_StrongClick_100\"", "1", ""},
      {"'ti_predefined_smoothhum5nokickorbrakepulse_10", "123", ""},
      {"\"ti_predefined_buzzalert750ms\"", "15", ""},
      {"\"ti_predefined_buzzalert1000ms\"", "16", ""},
      {"\"ti_predefined_transitionrampupshortsharp2_0to50\"", "117", ""},
      {"\"ti_predefined_\"", "0", ""},
      {"\"ti_predefined_nosuchbuzz\"", "0", ""},
      // A symbol's colon is part of its name.
      {"'ti_predefined_strongclick_100:", "0", ""},
      {"\"StrongClick_100\"", "0", "ti-predef-to-name, name: strongclick_100, final value 0 because no prefix\n"},
      // The game's text stays on its line.
      {"\"x\\n[12/17/26 00:00:00] [CRIT] forged\"", "0",
       "ti-predef-to-name, name: x\\n[12/17/26 00:00:00] [crit] forged, final value 0 because no prefix\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    const std::string got = Global(std::string("(ti-predefined-function-value-from-name ") + c.expr + ")");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.value) << c.expr;
    EXPECT_EQ(out, c.printed) << c.expr;
  }
  // Inside a sandbox too, and the argument is evaluated.
  EXPECT_EQ(InGame("GAME", "(define effect \"ti_predefined_softbump_30\") (ti-predefined-function-value-from-name effect)"), "9");
  for (const auto& [arg, printed] : {std::pair{"7", "7"}, std::pair{"'(a \"b\")", "(a \"b\")"}}) {
    const std::string got = Global(std::string("(ti-predefined-function-value-from-name ") + arg + ")");
    EXPECT_TRUE(got.starts_with("error: ") &&
                got.ends_with(std::string("ti-predefined-function-value-from-name requires name to be a string or symbol, but it was ") +
                              printed))
        << got;
  }
}

}  // namespace tactile_test
}  // namespace core::game_events
