// Custom zones, zone-use records and the rgb-zoned-device built-ins in Lisp, their messages in
// check order, and records written while another task reads them.
#include <atomic>
#include <thread>

#include "core/game_events/binding_files.h"
#include "core/game_events/tests/game_events_testing.h"
#include "parenth/testing.h"

namespace core::game_events {
namespace zones_test {

using parenth::testing::EvalCase;
using testing::GameEventsTest;

constexpr auto kError = EvalCase::kErrorContains;

// Whether `got` (a printed value or "error: " and the error) is an error ending in `message`
// (the evaluator puts the failing expression in front).
::testing::AssertionResult FailsWith(const std::string& got, const std::string& message) {
  if (got.starts_with("error: ") && got.ends_with(message)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got;
}

class GameEventZonesTest : public GameEventsTest {
 protected:
  // The records of `game` at `level` for `event`: specifier -> "zone/type ...".
  std::map<std::string, std::string> Records(const std::string& game, int level, const std::string& event) {
    std::map<std::string, std::string> out;
    auto sb = FindSandbox(game);
    if (!sb) return out;
    std::lock_guard g(sb->mu);
    auto& byEvent = sb->ZonesAndTypesUsedBySpecifierByEventsByLevel[level];
    auto it = byEvent.find(event);
    if (it == byEvent.end()) return out;
    for (const auto& [specifier, uses] : it->second) {
      std::string text;
      for (const auto& u : uses) text += (text.empty() ? "" : " ") + u.Zone + "/" + std::to_string(u.EventType);
      out[specifier] = text;
    }
    return out;
  }
  bool HasEvent(const std::string& game, int level, const std::string& event) {
    auto sb = FindSandbox(game);
    std::lock_guard g(sb->mu);
    return sb->ZonesAndTypesUsedBySpecifierByEventsByLevel[level].contains(event);
  }
  using Specifiers = std::map<std::string, std::string>;
};

TEST_F(GameEventZonesTest, EveryBuiltinThatNeedsASandboxSaysSoOutsideOne) {
  const char* needing[][2] = {
      {"(add-custom-zone '(a 1))", "add-custom-zone"},
      {"(get-custom-zones)", "get-custom-zones"},
      {"(cleanup-custom-zones)", "cleanup-custom-zones"},
      {"(add-event-per-key-zone-use \"EV\" 'z)", "add-event-per-key-zone-use"},
      {"(add-event-zone-use-with-specifier \"EV\" 'z \"s\")", "add-event-zone-use-with-specifier"},
      {"(add-event-zone-use-with-specifier-and-type \"EV\" 'z \"s\" 1)", "add-event-zone-use-with-specifier-and-type"},
      {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z 1 \"s\" 1)",
       "add-event-zone-use-at-level-with-specifier-and-type"},
      {"(clear-event-per-key-zones-at-level \"EV\" 1)", "clear-event-per-key-zones-at-level"},
      {"(all-events-use-this-per-key-zone 'z)", "all-events-use-this-per-key-zone"},
      // The list is tested first, so only a list reaches the sandbox test.
      {"(define-custom-zones '())", "define-custom-zones"},
  };
  for (const auto& [text, name] : needing) {
    EXPECT_TRUE(FailsWith(Global(text), std::string(name) + " can only be executed within a game sandbox environment")) << text;
  }
  EXPECT_TRUE(FailsWith(Global("(define-custom-zones 5)"), "define-custom-zones requires a list of zone definitions as its argument"));
  // The specifier built-ins need none.
  EXPECT_EQ(Global("(list (is-rgb-zoned-device-specifier 'rgb-zoned-device) (applicable-rgb-zoned-device-specifiers 12))"),
            "(#t ())");
}

TEST_F(GameEventZonesTest, CustomZoneDefinitions) {
  InSandbox("GAME", {
                        {"(get-custom-zones)", "()"},
                        // Names lose every trailing colon; the later definition wins.
                        {"(define-custom-zones '((wasd:: 26 4) (\"wasd\" 22 7)))", "\"OK\""},
                        {"(get-custom-zones)", "((\"wasd\" 22 7))"},
                        {"(define-custom-zones '())", "\"OK\""},
                        // Element by element: the definitions before the bad one stay.
                        {"(define-custom-zones '((keep 1) (bad 4.5) (never 3)))",
                         "The second and succeeding values in a zone definition list must be an integer representing a HID keycode",
                         kError},
                        {"(add-custom-zone '(7 1))",
                         "The first value in a zone definition list must be a string or symbol specifying the name of the zone", kError},
                        {"(add-custom-zone 5)", "A zone definition must be a list", kError},
                        {"(define-custom-zones '(5))", "A zone definition must be a list", kError},
                        // The empty list is the zone with the empty name and no keys.
                        {"(add-custom-zone '())", "\"OK\""},
                        {"(add-custom-zone (list \"esc:\" 41))", "\"OK\""},
                        {"(length (get-custom-zones))", "4"},
                        {"(list (assoc \"keep\" (get-custom-zones)) (assoc \"esc\" (get-custom-zones)) (assoc \"\" (get-custom-zones)))",
                         "((\"keep\" 1) (\"esc\" 41) (\"\"))"},
                        {"(assoc \"never\" (get-custom-zones))", "()"},
                    });
  auto sb = FindSandbox("GAME");
  std::lock_guard g(sb->mu);
  EXPECT_EQ(sb->CustomZones["wasd"], (std::vector<std::int64_t>{22, 7}));
  EXPECT_FALSE(sb->CustomZones.contains("wasd:"));
}

TEST_F(GameEventZonesTest, CleanupTellsTheLibraryOfZonesNoOtherGameDefines) {
  const char* recorder =
      "(define removed '())"
      "(define (on-device-all-connected target message . args) (set! removed (append removed (list (list target message (car args))))) 'ok)"
      "'ok";
  ASSERT_EQ(InGame("GAME", recorder), "ok");
  InSandbox("OTHER", {{"(add-custom-zone '(shared 1))", "\"OK\""}});
  InSandbox("GAME", {
                        {"(define-custom-zones '((mine 1 2) (shared 3)))", "\"OK\""},
                        {"(add-event-per-key-zone-use \"EV\" 'mine)", "\"OK\""},
                        {"(cleanup-custom-zones)", "()"},
                        {"removed", "((rgb-per-key-zones remove-zone: mine:) (rgb-composite-zones remove-zone: mine:))"},
                        // Only the devices are cleaned: the zones and records stay.
                        {"(length (get-custom-zones))", "2"},
                    });
  EXPECT_EQ(Records("GAME", BuiltinGameSpecificLevel, "EV"), (Specifiers{{"rgb-per-key-zones", "mine/1"}}));
}

TEST_F(GameEventZonesTest, ZoneUseRecordsKeepTheirSpecifiersAndTypes) {
  {
    LoadingModeScope hax0r(LoadingModeScope::kHax0r);
    InSandbox("GAME", {{"(add-event-per-key-zone-use \"HAX\" 'wasd::)", "\"OK\""}});
  }
  InSandbox("GAME", {
                        {"(add-event-per-key-zone-use \"EV\" \"keys\")", "\"OK\""},
                        {"(add-event-zone-use-with-specifier \"EV\" 'z 4660)", "\"OK\""},
                        {"(add-event-zone-use-with-specifier \"EV\" 'z 'rgb-per-key-zones:)", "\"OK\""},
                        {"(add-event-zone-use-with-specifier-and-type \"EV\" \"buzz\" \"headset\" TactileType)", "\"OK\""},
                        {"(add-event-zone-use-with-specifier-and-type \"EV\" \"buzz\" \"headset\" TactileType)", "\"OK\""},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'lcd: UserGameSpecificLevel 272146433 ScreenedType)",
                         "\"OK\""},
                        // A zone that is no zone word widens to no specifier: nothing is recorded.
                        {"(add-event-zone-use-with-specifier \"WIDE\" 'bogus \"rgb-zoned-device\")", "\"OK\""},
                        {"(add-event-zone-use-with-specifier-and-type \"WIDE\" 'five \"rgb-zoned-device::\" LightingType)", "\"OK\""},
                    });
  EXPECT_EQ(Records("GAME", Hax0rLevel, "HAX"), (Specifiers{{"rgb-per-key-zones", "wasd/1"}}));
  EXPECT_EQ(Records("GAME", BuiltinGameSpecificLevel, "EV"), (Specifiers{{"rgb-per-key-zones", "keys/1"},
                                                                         {"4660", "z/15"},
                                                                         {"rgb-per-key-zones:", "z/15"},
                                                                         {"headset", "buzz/2 buzz/2"}}));
  EXPECT_EQ(Records("GAME", UserGameSpecificLevel, "EV"), (Specifiers{{"272146433", "lcd/4"}}));
  Specifiers five;
  for (const char* s : {"rgb-5-zone", "rgb-8-zone", "rgb-10-zone", "rgb-12-zone", "rgb-17-zone", "rgb-24-zone", "rgb-52-zone",
                        "rgb-103-zone"}) {
    five[s] = "five/1";
  }
  EXPECT_EQ(Records("GAME", BuiltinGameSpecificLevel, "WIDE"), five);
}

TEST_F(GameEventZonesTest, ZoneUseMessagesInCheckOrder) {
  InSandbox("GAME", {
                        {"(add-event-per-key-zone-use 'EV 5)", "Event name must be a string", kError},
                        {"(add-event-per-key-zone-use \"EV\" 5)", "Zone name must be a string or symbol", kError},
                        {"(add-event-zone-use-with-specifier 'EV 5 1.5)",
                         "add-event-zone-use-with-specifier requires event name to be a string", kError},
                        {"(add-event-zone-use-with-specifier \"EV\" 5 1.5)",
                         "add-event-zone-use-with-specifier requires zone name to be a string or symbol", kError},
                        {"(add-event-zone-use-with-specifier \"EV\" 'z 1.5)",
                         "add-event-zone-use-with-specifier requires specifier to be a string, symbol, or integer [product id]", kError},
                        {"(add-event-zone-use-with-specifier-and-type 'EV 5 1.5 3)",
                         "add-event-zone-use-with-specifier-and-type requires event name", kError},
                        {"(add-event-zone-use-with-specifier-and-type \"EV\" 5 1.5 3)",
                         "add-event-zone-use-with-specifier-and-type requires zone name", kError},
                        {"(add-event-zone-use-with-specifier-and-type \"EV\" 'z 1.5 3)",
                         "add-event-zone-use-with-specifier-and-type requires specifier", kError},
                        {"(add-event-zone-use-with-specifier-and-type \"EV\" 'z 's 3)",
                         "add-event-zone-use-with-specifier-and-type requires the type to be LightingType, ScreenedType, TactileType, or "
                         "AllEventTypes",
                         kError},
                        {"(add-event-zone-use-with-specifier-and-type \"EV\" 'z 's 1.0)",
                         "add-event-zone-use-with-specifier-and-type requires the type to be", kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type 'EV 5 \"x\" 1.5 3)",
                         "add-event-zone-use-at-level-with-specifier-and-type requires event name to be a string", kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 5 \"x\" 1.5 3)",
                         "add-event-zone-use-at-level-with-specifier-and-type requires zone name to be a string or symbol", kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z \"x\" 1.5 3)",
                         "add-event-zone-use-at-level-with-specifier-and-type requires level value to be an integer", kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z 5 1.5 3)", "Invalid level value", kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z -1 1.5 3)", "Invalid level value", kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z 0 1.5 3)",
                         "add-event-zone-use-at-level-with-specifier-and-type requires specifier to be a string, symbol, or integer [product id]",
                         kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z 0 's \"1\")",
                         "add-event-zone-use-at-level-with-specifier-and-type requires type to be one of LightingType, ScreenedType, "
                         "TactileType, or AllEventTypes",
                         kError},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'z 0 's 3)",
                         "add-event-zone-use-at-level-with-specifier-and-type requires the type to be LightingType", kError},
                        {"(clear-event-per-key-zones-at-level 'EV 1.5)",
                         "clear-event-per-key-zones-at-level requires event name to be a string", kError},
                        {"(clear-event-per-key-zones-at-level \"EV\" 1.5)",
                         "clear-event-per-key-zones-at-level requires level value to be an integer", kError},
                        {"(clear-event-per-key-zones-at-level \"EV\" 5)", "clear-event-per-key-zones-at-level: Invalid level value",
                         kError},
                        {"(all-events-use-this-per-key-zone 5)", "Zone name must be a string or symbol", kError},
                    });
  // No failing call recorded anything.
  auto sb = FindSandbox("GAME");
  std::lock_guard g(sb->mu);
  for (const auto& level : sb->ZonesAndTypesUsedBySpecifierByEventsByLevel) EXPECT_TRUE(level.empty());
}

TEST_F(GameEventZonesTest, TheLevelBuiltinsAreRefusedInBothLoadingModes) {
  for (auto mode : {LoadingModeScope::kHax0r, LoadingModeScope::kHandlerText}) {
    LoadingModeScope scope(mode);
    InSandbox("GAME", {
                          {"(add-event-zone-use-at-level-with-specifier-and-type 'EV 5 \"x\" 1.5 3)",
                           "add-event-zone-use-at-level-with-specifier-and-type is not valid for usage in hax0r mode", kError},
                          {"(clear-event-per-key-zones-at-level 'EV 1.5)",
                           "clear-event-per-key-zones-at-level is not valid for usage in hax0r mode", kError},
                          // The zone-use built-ins with a default level are not refused.
                          {"(add-event-per-key-zone-use \"EV\" 'z)", "\"OK\""},
                      });
  }
  // Hax0r mode records at level 0, handler-text mode at the default level 4.
  EXPECT_EQ(Records("GAME", Hax0rLevel, "EV"), (Specifiers{{"rgb-per-key-zones", "z/1"}}));
  EXPECT_EQ(Records("GAME", BuiltinGameSpecificLevel, "EV"), (Specifiers{{"rgb-per-key-zones", "z/1"}}));
}

TEST_F(GameEventZonesTest, ClearingALevelEmptiesTheEventButKeepsIt) {
  InSandbox("GAME", {
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'keys GameSpecificLevel \"rgb-per-key-zones\" 1)",
                         "\"OK\""},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'buzz GameSpecificLevel \"headset\" 2)", "\"OK\""},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'lcd GameSpecificLevel 5 4)", "\"OK\""},
                        {"(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'keep UserGameSpecificLevel \"keyboard\" 1)",
                         "\"OK\""},
                        {"(clear-event-per-key-zones-at-level \"EV\" GameSpecificLevel)", "\"OK\""},
                        {"(clear-event-per-key-zones-at-level \"NONE\" GameSpecificLevel)", "\"OK\""},
                    });
  EXPECT_TRUE(HasEvent("GAME", GameSpecificLevel, "EV"));
  EXPECT_TRUE(Records("GAME", GameSpecificLevel, "EV").empty());
  EXPECT_FALSE(HasEvent("GAME", GameSpecificLevel, "NONE"));
  EXPECT_EQ(Records("GAME", UserGameSpecificLevel, "EV"), (Specifiers{{"keyboard", "keep/1"}}));
}

TEST_F(GameEventZonesTest, AllEventsUseAZoneOnlyTheEventsBoundSoFar) {
  InSandbox("GAME", {
                        {"(handler \"A\" (lambda (d) 1))", "\"OK\""},
                        {"(handler \"B\" (lambda (d) 1))", "\"OK\""},
                        {"(all-events-use-this-per-key-zone 'wasd:)", "\"OK\""},
                        {"(handler \"C\" (lambda (d) 1))", "\"OK\""},
                    });
  EXPECT_EQ(Records("GAME", BuiltinGameSpecificLevel, "A"), (Specifiers{{"rgb-per-key-zones", "wasd/1"}}));
  EXPECT_EQ(Records("GAME", BuiltinGameSpecificLevel, "B"), (Specifiers{{"rgb-per-key-zones", "wasd/1"}}));
  EXPECT_FALSE(HasEvent("GAME", BuiltinGameSpecificLevel, "C"));
}

TEST_F(GameEventZonesTest, ZonedDeviceSpecifiers) {
  auto env = parenth::testing::NewTestEnvironment();
  parenth::testing::RunEvalCases({
      {"(list (is-rgb-zoned-device-specifier \"rgb-zoned-device\") (is-rgb-zoned-device-specifier 'rgb-zoned-device::) "
       "(is-rgb-zoned-device-specifier \"rgb-5-zone\"))",
       "(#t #t #f)"},
      {"(is-rgb-zoned-device-specifier 5)", "is-rgb-zoned-device-specifier requires a string or symbol as its argument", kError},
      {"(applicable-rgb-zoned-device-specifiers \"one-hundred-three\")", "(\"rgb-103-zone\")"},
      {"(length (applicable-rgb-zoned-device-specifiers 'five:))", "8"},
      {"(list (applicable-rgb-zoned-device-specifiers 12) (applicable-rgb-zoned-device-specifiers \"bogus\"))", "(() ())"},
      // Colours pair with zones by position; a zone that is no zone word skips its colour.
      {"(define c1 (list 1 2 3)) (define c2 (list 4 5 6))"
       "(define expanded (expand-color-and-zone-list-to-rgb-zoned-devices (list c1 c2) '(\"one\" three: bogus)))"
       "(length expanded)",
       "12"},
      {"(assoc 'rgb-1-zone expanded)", "(rgb-1-zone ((1 2 3)) (one))"},
      {"(assoc 'rgb-2-zone expanded)", "(rgb-2-zone ((1 2 3)) (one))"},
      {"(assoc 'rgb-3-zone expanded)", "(rgb-3-zone ((1 2 3) (4 5 6)) (one three:))"},
      {"(assoc 'rgb-103-zone expanded)", "(rgb-103-zone ((1 2 3) (4 5 6)) (one three:))"},
      // The colours are the given cells, not copies.
      {"(set-car! c1 9) (caar (cadr (assoc 'rgb-3-zone expanded)))", "9"},
      // Fewer colours than zones: the empty list stands in.
      {"(assoc 'rgb-2-zone (expand-color-and-zone-list-to-rgb-zoned-devices '() '(two)))", "(rgb-2-zone (()) (two))"},
      {"(expand-color-and-zone-list-to-rgb-zoned-devices '() '())", "()"},
      {"(expand-color-and-zone-list-to-rgb-zoned-devices 5 5)",
       "expand-color-and-zone-list-to-rgb-zoned-devices must be passed the same list of args as show-on-zones, a list of colors and "
       "a list of zones.  Color list was not a list",
       EvalCase::kErrorContains},
      {"(expand-color-and-zone-list-to-rgb-zoned-devices '() 5)",
       "expand-color-and-zone-list-to-rgb-zoned-devices must be passed the same list of args as show-on-zones, a list of colors and "
       "a list of zones.  Zones list was not a list",
       EvalCase::kErrorContains},
      {"(expand-color-and-zone-list-to-rgb-zoned-devices '() '(one 7))",
       "expand-color-and-zone-list-to-rgb-zoned-devices must be passed the same list of args as show-on-zones, a list of colors and "
       "a list of zones.  Zone value was not a list or symbol",
       EvalCase::kErrorContains},
  }, env.get());
}

// Handler text, as a game posts it, defines a zone and lights exactly its keys on each event.
TEST_F(GameEventZonesTest, HandlerTextLightsTheKeysOfItsOwnZone) {
  ConnectKeyboardAndHeadset();
  auto st = LoadParenthGameHandlers("GAME", R"((add-custom-zone '(own-zone: 29 27 6))
(handler "SHOW-ZONE"
  (lambda (data)
    (let ((keys (cdr (assoc "own-zone" (get-custom-zones)))))
      (for-each (lambda (pid)
                  (when (vyrel-device-has-type? pid "keyboard")
                    (vyrel-show-on-keys pid keys (list 0 (value: data) 0))))
                (unhandled-device-ids LightingType))))))");
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  dispatch("GAME", "SHOW-ZONE", Frame(R"({"value":200})"), true, true, nullptr);
  auto calls = driver->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Handle, 11u);
  const std::vector<std::uint8_t> payload(calls[0].Packet.begin() + 8, calls[0].Packet.begin() + 28);
  EXPECT_EQ(payload, (std::vector<std::uint8_t>{3, 0, 200, 0, 29, 27, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The records are written on the evaluating task while the default handler-zone report reads
// them on another (run under ThreadSanitizer, a missing guard shows as a race).
TEST_F(GameEventZonesTest, RecordsWrittenWhileTheDefaultZoneReportReadsThem) {
  auto sb = GetSandboxForGame("GAME");
  ASSERT_TRUE(sb.has_value());
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      auto zones = GetDefaultHandlerZonesMap();
      for (const auto& [game, events] : zones) {
        for (const auto& [event, bySpecifier] : events) {
          for (const auto& [specifier, names] : bySpecifier) EXPECT_LE(names.size(), std::size_t{kWrites});
        }
      }
    }
  });
  for (int i = 0; i < kWrites; ++i) {
    auto r = parenth::ParseAndEvalAllInEnvironment(
        "(add-event-zone-use-at-level-with-specifier-and-type \"EV\" 'keys GameSpecificLevel \"rgb-per-key-zones\" 1)"
        "(add-event-per-key-zone-use \"EV\" 'wasd)",
        (*sb)->Env.get());
    if (!r) {
      ADD_FAILURE() << r.error().Text();
      break;
    }
  }
  done = true;
  reader.join();
  auto zones = GetDefaultHandlerZonesMap();
  EXPECT_EQ(zones["GAME"]["EV"]["rgb-per-key-zones"].size(), std::size_t{kWrites});
}

}  // namespace zones_test
}  // namespace core::game_events
