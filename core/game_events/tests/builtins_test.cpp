// The handler and sandbox built-ins in Lisp, their messages in check order, registration, the
// stored-event installation, and escape attempts from restricted sandboxes.
#include "core/game_events/builtins.h"

#include <fstream>
#include <functional>

#include "core/game_events/tests/game_events_testing.h"
#include "parenth/testing.h"

namespace core::game_events {
namespace builtins_test {

namespace fs = std::filesystem;
using parenth::testing::EvalCase;
using testing::GameEventsTest;
using testing::kKeyboard;

class BuiltinsTest : public GameEventsTest {
 protected:
  // Uses `library` as the game-integration library of the sandboxes made from now on.
  void UseLibrary(const std::string& library) {
    const fs::path install = dataDir / "install";
    fs::create_directories(install / "game-integration" / "lib");
    std::ofstream(install / "game-integration" / "lib" / "generic-initializer.lsp") << library;
    settings->InstallDir = install.string();
  }
};

TEST_F(BuiltinsTest, AllFiftyRegisterInOrderWithTheirCountsAndForms) {
  // Name, argument count, special form.
  struct Entry {
    const char* name;
    const char* count;
    bool special;
  };
  const Entry want[] = {
      {"handle-event", "2", false},
      {"handler", "2", true},
      {"handler-with-level", "4", true},
      {"handler-with-post-event", "2", true},
      {"load-stored-game-events", "0", false},
      {"load-in-game-sandbox", "2", false},
      {"eval-in-game-sandbox", "2", false},
      {"game-sandbox", "0", false},
      {"current-env-if-inside-game-sandbox", "0", false},
      {"load-hax0r-bindings", "0", false},
      {"load-custom-game-bindings", "0", false},
      {"unhandled-device-ids", "1", false},
      {"handle-device-id", "2", false},
      {"event-autoinit-exclusion", "1", false},
      {"event-run-when-disabled", "1", false},
      {"define-custom-zones", "1", false},
      {"add-custom-zone", "1", false},
      {"get-custom-zones", "0", false},
      {"cleanup-custom-zones", "0", false},
      {"add-event-per-key-zone-use", "2", false},
      {"add-event-zone-use-at-level-with-specifier-and-type", "5", false},
      {"add-event-zone-use-with-specifier", "3", false},
      {"add-event-zone-use-with-specifier-and-type", "4", false},
      {"clear-event-per-key-zones-at-level", "2", false},
      {"get-composite-zones-in-use", "1", false},
      {"get-per-key-zones-in-use", "1", false},
      {"all-events-use-this-per-key-zone", "1", false},
      {"deinitialize-timer-length", "1", false},
      {"get-deinitialize-timer-length", "0", false},
      {"no-reinitialize", "0", false},
      {"is-reinitialize-allowed", "0", false},
      {"ti-predefined-function-value-from-name", "1", false},
      {"get-connected-rgb-per-key-zone-device-pids", "0", false},
      {"get-connected-rgb-composite-zone-device-pids", "0", false},
      {"connected-unlocked-vyrel-device-ids", "0", false},
      {"is-rgb-zoned-device-specifier", "1", false},
      {"applicable-rgb-zoned-device-specifiers", "1", false},
      {"expand-color-and-zone-list-to-rgb-zoned-devices", "2", false},
      {"get-lighting-zones-in-use-by-event-list-and-specifier-info", "4", false},
      {"get-cached-merged-lighting", "1", false},
      {"cache-merged-lighting", "2", false},
      {"is-merged-lighting-enabled", "0", false},
      {"get-event-from-selector", "1", false},
      {"get-lighting-zones-in-use-for-device", "3", false},
      {"get-screen-zones-in-use-for-device", "3", false},
      {"get-tactile-zones-in-use-for-device", "3", false},
      {"disable-unusable-lighting-zone", "4", false},
      {"notify-vyrel-init-changed", "2", false},
      {"handle-autoclip", "2", false},
      {"get-mapped-pids-for-main-pid", "2", false},
  };
  std::vector<std::string> names;
  for (const Entry& e : want) names.emplace_back(e.name);
  EXPECT_EQ(RegisteredEventBuiltins(), names);
  for (const Entry& e : want) {
    SCOPED_TRACE(e.name);
    parenth::DataPtr value = parenth::GlobalEnvironment()->ValueOf(parenth::Intern(e.name));
    parenth::PrimitiveFunction* p = parenth::PrimitiveValue(value.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->argsString(), e.count);
    EXPECT_EQ(p->Special, e.special);
    EXPECT_FALSE(p->IsRestricted);
  }
  EXPECT_EQ(Global("(list Hax0rLevel DisabledUnusableStuffLevel UserGameSpecificLevel GameSpecificLevel "
                   "BuiltinGameSpecificLevel LightingType TactileType ScreenedType AllEventTypes)"),
            "(0 1 2 3 4 1 2 4 15)");
  EXPECT_NE(Global("(set! GameSpecificLevel 9)").find("error"), std::string::npos);
}

TEST_F(BuiltinsTest, SandboxBuiltinsFailOutsideASandbox) {
  parenth::testing::RunEvalCases({
      {"(handler \"EV\" (lambda (d) 1))", "handler can only be executed within a game sandbox environment", EvalCase::kErrorContains},
      {"(handler-with-post-event \"EV\" (lambda (d) 1))", "handler-with-post-event can only be executed within a game sandbox environment",
       EvalCase::kErrorContains},
      {"(handle-event \"EV\" {})", "handler can only be executed within a game sandbox environment", EvalCase::kErrorContains},
      {"(game-sandbox)", "game-sandbox can only be called inside of a game sandbox", EvalCase::kErrorContains},
      {"(current-env-if-inside-game-sandbox)", "current-env-if-inside-game-sandbox can only be called inside of a game sandbox",
       EvalCase::kErrorContains},
      {"(deinitialize-timer-length 2000)", "deinitialize-timer-length can only be executed within a game sandbox environment",
       EvalCase::kErrorContains},
      {"(no-reinitialize)", "no-reinitialize can only be executed within a game sandbox environment", EvalCase::kErrorContains},
      {"(handle-autoclip \"G\" \"K\")", "handler can only be executed within a game sandbox environment", EvalCase::kErrorContains},
      // The list is checked before the sandbox.
      {"(event-autoinit-exclusion 5)", "event-autoinit-exclusion requires a list of strings (that are event names) as its argument",
       EvalCase::kErrorContains},
      {"(event-run-when-disabled '())", "event-run-when-disabled can only be executed within a game sandbox environment",
       EvalCase::kErrorContains},
  });
}

TEST_F(BuiltinsTest, BuiltinsFindNoSandboxWhileTheLibraryRuns) {
  UseLibrary(
      "(define Generic-Initializer {uninitialized: #t initialize: (lambda (a g) 'ok)})"
      "(define probe (on-error (game-sandbox) (lambda (e) e)))"
      "(define self-eval (on-error (eval-in-game-sandbox \"NEW\" ''inside) (lambda (e) e)))");
  EXPECT_NE(InGame("NEW", "probe").find("game-sandbox can only be called inside of a game sandbox"), std::string::npos);
  EXPECT_NE(InGame("NEW", "self-eval").find("the sandbox of game NEW is still being created"), std::string::npos);
}

TEST_F(BuiltinsTest, HandlerLevelsAndModes) {
  InSandbox("GAME", {
                        {"(handler \"EV\" (lambda (d) 1))", "\"OK\""},
                        {"(handler 5 (lambda (d) 1))", "Event name must be a string", EvalCase::kErrorContains},
                        {"(handler-with-post-event \"KILL\" (lambda (d) 1))", "\"OK\""},
                        {"(handler-with-level 5 \"GAME\" \"EV\" (lambda (d) 1))", "Handler level is not valid", EvalCase::kErrorContains},
                        {"(handler-with-level -1 \"GAME\" \"EV\" (lambda (d) 1))", "Handler level is not valid", EvalCase::kErrorContains},
                        {"(handler-with-level 2.0 \"GAME\" \"EV\" (lambda (d) 1))", "Handler level must be an integer",
                         EvalCase::kErrorContains},
                        {"(handler-with-level 2 5 \"EV\" (lambda (d) 1))", "Game name must be a string", EvalCase::kErrorContains},
                        {"(handler-with-level UserGameSpecificLevel \"OTHER\" \"EV\" (lambda (d) 1))", "\"OK\""},
                    });
  EXPECT_TRUE(HandlerAt(BuiltinGameSpecificLevel, "GAME", "EV"));
  EXPECT_TRUE(HandlerAt(UserGameSpecificLevel, "OTHER", "EV"));
  auto game = FindSandbox("GAME");
  std::lock_guard g(game->mu);
  EXPECT_EQ(game->PostDispatchEventsByEvent["KILL"], (std::vector<std::string>{"POST-KILL"}));
}

TEST_F(BuiltinsTest, HandlerFormsRoundTripThroughTheirPrintedText) {
  InSandbox("GAME", {
                        {"(define got '()) 'ok", "ok"},
                        {"(handler \"EV\" (lambda (d) (set! got (list \"q\\\"uote\" \"back\\\\slash\" 'sym 1.5 -3 #t (value: d)))))",
                         "\"OK\""},
                    });
  dispatch("GAME", "EV", Frame(R"({"value":"v"})"), true, true, nullptr);
  // The same values as the form evaluated where it was written (a backslash included, which the
  // printed text alone would lose).
  EXPECT_EQ(InGame("GAME", "got"), InGame("GAME", "(list \"q\\\"uote\" \"back\\\\slash\" 'sym 1.5 -3 #t \"v\")"));
  EXPECT_EQ(InGame("GAME", "(string-length (cadr got))"), "10");
}

TEST_F(BuiltinsTest, SandboxSettings) {
  InSandbox("GAME", {
                        {"(deinitialize-timer-length 999)", "Timer length argument must be a positive integer between 1000 and 60000",
                         EvalCase::kErrorContains},
                        {"(deinitialize-timer-length 60001)", "between 1000 and 60000", EvalCase::kErrorContains},
                        {"(deinitialize-timer-length 1.5)", "Timer length argument must be an integer", EvalCase::kErrorContains},
                        {"(deinitialize-timer-length 1000)", "\"OK\""},
                        {"(get-deinitialize-timer-length)", "1000"},
                        {"(deinitialize-timer-length 60000)", "\"OK\""},
                        {"(get-deinitialize-timer-length)", "60000"},
                        {"(is-reinitialize-allowed)", "#t"},
                        {"(no-reinitialize)", "\"OK\""},
                        {"(is-reinitialize-allowed)", "#f"},
                        {"(event-autoinit-exclusion (list \"EV\" 'SYM 5))", "requires a list of strings", EvalCase::kErrorContains},
                        {"(event-run-when-disabled '(\"A\"))", "\"OK\""},
                        {"(environment? (game-sandbox))", "#t"},
                        {"(environment? (current-env-if-inside-game-sandbox))", "#t"},
                    });
  auto game = FindSandbox("GAME");
  {
    std::lock_guard g(game->mu);
    EXPECT_EQ(game->EventAutoInitExclusions, (std::set<std::string>{"EV", "SYM"}));  // the names before the bad one stay
    EXPECT_EQ(game->EventsRunWhenDisabled, (std::set<std::string>{"A"}));
  }
  // An excluded event initialises the library inactive.
  dispatch("GAME", "EV", Frame("{}"), true, true, nullptr);
  EXPECT_EQ(InGame("GAME", "(uninitialized: Generic-Initializer)"), "#t");
  dispatch("GAME", "OTHER", Frame("{}"), true, true, nullptr);
  EXPECT_EQ(InGame("GAME", "(uninitialized: Generic-Initializer)"), "#f");
}

TEST_F(BuiltinsTest, NotificationsAndAutoclip) {
  EXPECT_EQ(Global("(list (notify-vyrel-init-changed \"G\" #t) (notify-vyrel-init-changed 42 #t) "
                   "(notify-vyrel-init-changed 'S 1))"),
            "(() () ())");
  EXPECT_EQ(push->Pushed, (std::vector<std::string>{"G true", "unknown_game_name true", "S false"}));
  InSandbox("GAME", {
                        {"(handle-autoclip \"GAME\" 5)", "to be strings", EvalCase::kErrorContains},
                        {"(handle-autoclip \"GAME\" \"kill\")", "\"OK\""},
                    });
  auto sent = events->Snapshot();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"EVENT_GAME_AUTOCLIP_DISPATCHED", R"({"game":"GAME","key":"kill"})"}));
}

TEST_F(BuiltinsTest, EvalInGameSandboxMakesTheSandboxAndEvaluatesThere) {
  hub->Replies["game_metadata/FRESH"] = R"({"game_metadata":{"game_display_name":"Fresh","enabled":true,"deinitialize_timer_length_ms":70000}})";
  EXPECT_EQ(Global("(eval-in-game-sandbox \"FRESH\" '(define here 'fresh))"), "fresh");
  auto fresh = FindSandbox("FRESH");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GameDisplayName, "Fresh");
  EXPECT_EQ(fresh->DeInitializeTimerLengthMillis.load(), 70000 % 65536);
  EXPECT_EQ(InGame("FRESH", "here"), "fresh");
  EXPECT_EQ(Global("here"), "()");
  EXPECT_EQ(hub->RulesRequests, (std::vector<std::string>{"FRESH"}));
  // Failed metadata falls back to the defaults.
  ASSERT_TRUE(GetSandboxForGame("NOMETA").has_value());
  EXPECT_TRUE(FindSandbox("NOMETA")->Enabled.load());
  EXPECT_EQ(FindSandbox("NOMETA")->DeInitializeTimerLengthMillis.load(), 15000);
}

TEST_F(BuiltinsTest, StoredGameEventsInstallInOrderAndStopAtTheFirstFailure) {
  hub->Replies["get_all_game_event_pairs"] = R"js({"get_all_game_event_pairs":{"game":"GAME","events":[
    {"metadata":{"game":"GAME","event":"FIRST","icon_id":1,"min_value":0,"max_value":100,"value_optional":false,
                 "data_fields":[{"context-frame-key":"k","arg":"a","localized-label":"l","label":"L"}]},
     "gameLevelHandlerStrings":["(lambda (data) 'game)"],"userLevelHandlerStrings":["(lambda (data) 'user)"]},
    {"metadata":{"game":"GAME","event":"SECOND"},"gameLevelHandlerStrings":["42"],"userLevelHandlerStrings":[]},
    {"metadata":{"game":"GAME","event":"THIRD"},"gameLevelHandlerStrings":["(lambda (data) 3)"],"userLevelHandlerStrings":[]}]}})js";
  auto st = loadStoredGameEvents();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("Error creating handler for event GAME/SECOND: ", 0), 0u) << st.error().Text();
  EXPECT_NE(st.error().Text().find("Handler code must be a function"), std::string::npos);
  EXPECT_TRUE(HandlerAt(GameSpecificLevel, "GAME", "FIRST"));
  EXPECT_TRUE(HandlerAt(UserGameSpecificLevel, "GAME", "FIRST"));
  EXPECT_FALSE(HandlerAt(GameSpecificLevel, "GAME", "THIRD"));
  EXPECT_NE(Global("(load-stored-game-events)").find("Error creating handler for event GAME/SECOND"), std::string::npos);

  hub->Replies["get_all_game_event_pairs"] = R"({"get_all_game_event_pairs":{"events":5}})";
  auto bad = loadStoredGameEvents();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text().rfind("Error in loadStoredGameEvents() while converting data: ", 0), 0u);
}

TEST_F(BuiltinsTest, HandlersLightKeysThroughTheGlobalHelper) {
  ConnectKeyboardAndHeadset();
  InSandbox("GAME", {
                        {"(handler \"HEALTH\" (lambda (data) (for-each-unhandled-lighting-device "
                         "(lambda (pid) (show-on-keys pid '(0 2) (list (value: data) 0 0))))))",
                         "\"OK\""},
                    });
  dispatch("GAME", "HEALTH", Frame(R"({"value":200})"), true, true, nullptr);
  auto calls = driver->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Op, "Write");
  EXPECT_EQ(calls[0].Handle, 11u);
  // One chunk of 20 bytes: the count, the colour, then the keys.
  ASSERT_EQ(calls[0].Packet.size(), 8u + 20u);
  const std::vector<std::uint8_t> payload(calls[0].Packet.begin() + 8, calls[0].Packet.begin() + 28);
  EXPECT_EQ(payload, (std::vector<std::uint8_t>{2, 200, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The hub's handler documents, as the game-integration library turns them into handlers: the
// colour follows the event's value through the event's range, on the keys of the zone, on devices
// of the named type only; handler code beside them is installed as code.
TEST_F(BuiltinsTest, HandlerDocumentsLightTheirZoneFromTheEventsValue) {
  ConnectKeyboardAndHeadset();
  const std::string gradient =
      R"({"device-type":"keyboard","zone":"wasd","mode":"color",)"
      R"("color":{"gradient":{"zero":{"red":0,"green":0,"blue":255},"hundred":{"red":255,"green":0,"blue":0}}}})";
  const std::string otherType = R"({"device-type":"mouse","zone":"wasd","mode":"color","color":{"red":1,"green":1,"blue":1}})";
  ASSERT_TRUE(CreateAndInstallHandlerForSpecificDeviceData({gradient, otherType}, {"(lambda (data) 'user)"}, "GAME",
                                                           "HEALTH", 0, 0, 200, false, {}));
  EXPECT_TRUE(HandlerAt(UserGameSpecificLevel, "GAME", "HEALTH"));
  struct Case {
    std::string data;
    std::vector<std::uint8_t> rgb;
  } cases[] = {
      {R"({"value":150})", {191, 0, 64}},
      {R"({"value":0})", {0, 0, 255}},
      {R"({"value":900})", {255, 0, 0}},  // clamped to the range
      {R"({})", {0, 0, 255}},             // no value: the low end
  };
  for (const auto& c : cases) {
    const size_t before = driver->Calls().size();
    dispatch("GAME", "HEALTH", Frame(c.data), true, true, nullptr);
    auto calls = driver->Calls();
    ASSERT_EQ(calls.size(), before + 1) << c.data;  // the keyboard only
    EXPECT_EQ(calls.back().Handle, 11u);
    const std::vector<std::uint8_t> payload(calls.back().Packet.begin() + 8, calls.back().Packet.begin() + 12);
    EXPECT_EQ(payload, (std::vector<std::uint8_t>{4, c.rgb[0], c.rgb[1], c.rgb[2]})) << c.data;
    const std::vector<std::uint8_t> keys(calls.back().Packet.begin() + 12, calls.back().Packet.begin() + 16);
    EXPECT_EQ(keys, (std::vector<std::uint8_t>{26, 4, 22, 7})) << c.data;
  }
}

// Handler documents are read out when they are bound, but a device's types are read again once it
// connects again (it may come with another description), and a document that cannot be read out
// still binds and fails on each event, as it did before it was read out.
TEST_F(BuiltinsTest, HandlerDocumentsFollowReconnectedDevicesAndKeepTheirFailures) {
  ConnectKeyboardAndHeadset();
  const std::string keyboard = R"({"device-type":"keyboard","zone":"wasd","mode":"color","color":{"red":9,"green":8,"blue":7}})";
  ASSERT_TRUE(CreateAndInstallHandlerForSpecificDeviceData({keyboard}, {}, "GAME", "HEALTH", 0, 0, 100, false, {}));
  auto decl = core::device::support::GetDeviceWithPIDUnsafe(kKeyboard);
  ASSERT_TRUE(decl);
  auto retype = [&](const std::string& types) {
    ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(define (device-type) " + types + ")", decl->Env.get()));
  };
  struct Restore {
    std::function<void()> fn;
    ~Restore() { fn(); }
  } restore{[&] { retype("(list \"keyboard\" 'rgb-per-key-zones 5)"); }};
  auto writesOfOneEvent = [&] {
    const size_t before = WrittenHandles().size();
    dispatch("GAME", "HEALTH", Frame(R"({"value":1})"), true, true, nullptr);
    return WrittenHandles().size() - before;
  };
  EXPECT_EQ(writesOfOneEvent(), 1u);
  // The keyboard goes and comes back as a mouse, then as a keyboard again.
  retype("'(\"mouse\")");
  DisconnectDevice(kKeyboard);
  InitializeDeviceForActiveGames(kKeyboard);
  EXPECT_EQ(writesOfOneEvent(), 0u);
  retype("(list \"keyboard\" 'rgb-per-key-zones 5)");
  InitializeDeviceForActiveGames(kKeyboard);
  EXPECT_EQ(writesOfOneEvent(), 1u);

  // A colour that is no colour: bound, then each event fails after the documents before it ran.
  ASSERT_TRUE(CreateAndInstallHandlerForSpecificDeviceData(
      {keyboard, R"({"device-type":"keyboard","zone":"wasd","mode":"color","color":"red"})"}, {}, "GAME", "HEALTH", 0, 0,
      100, false, {}));
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(writesOfOneEvent(), 1u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Dispatch error - Game: GAME, Event: HEALTH, Error: "), std::string::npos) << out;
    EXPECT_NE(out.find("has-slot? requires a frame"), std::string::npos) << out;
  }
}

// Each attempt is made from inside a restricted sandbox and must change nothing.
TEST_F(BuiltinsTest, EscapeAttemptsFail) {
  const std::string kb = std::to_string(kKeyboard);
  InSandbox("GAME", {
                        {"(load \"/etc/passwd\")", "The load primitive is restricted", EvalCase::kErrorContains},
                        {"(exec \"/bin/sh\" \"-c\" \"true\")", "The exec primitive is restricted", EvalCase::kErrorContains},
                        {"(global-eval '(define escaped 1))", "The global-eval primitive is restricted", EvalCase::kErrorContains},
                        {"(load-in-game-sandbox \"/etc/passwd\" \"GAME\")", "can only load files inside", EvalCase::kErrorContains},
                        {"(load-in-game-sandbox \"../../../etc/passwd\" \"GAME\")", "can only load files inside", EvalCase::kErrorContains},
                        {"(write-to-device " + kb + " \"{}\")", "restricted", EvalCase::kErrorContains},
                        {"(set! vyrel-max-keys 100000)", "protected binding", EvalCase::kErrorContains},
                        {"(procedure-environment vyrel-show-on-keys)", "restricted", EvalCase::kErrorContains},
                        {"(find-top-level-environment \"SystemGlobal\")", "restricted", EvalCase::kErrorContains},
                        {"(eval '(define escaped 1) (environment-parent (game-sandbox)))", "restricted", EvalCase::kErrorContains},
                        {"(vyrel-show-on-keys " + kb + " '(0) '(1 2 \"x\"))", "three bytes", EvalCase::kErrorContains},
                        {"(vyrel-show-on-keys " + kb + " '(0 256) '(1 2 3))", "key indexes", EvalCase::kErrorContains},
                    });
  EXPECT_EQ(Global("escaped"), "()");
  EXPECT_EQ(Global("vyrel-max-keys"), "16");
  EXPECT_TRUE(driver->Calls().empty());
  // Unrestricted code may load any file into a sandbox; sandboxed code stays in the library folder.
  InSandbox("GAME", {{"(frame? (load-in-game-sandbox \"lib/generic-initializer.lsp\" \"GAME\"))", "#t"}});
}

TEST_F(BuiltinsTest, ALibraryShadowingRestrictEnvironmentStillEndsRestricted) {
  UseLibrary(
      "(define (restrict-environment) 'shadowed)"
      "(define Generic-Initializer {uninitialized: #t initialize: (lambda (a g) 'ok)})");
  InSandbox("SHADOW", {{"(load \"/etc/passwd\")", "The load primitive is restricted", EvalCase::kErrorContains}});
  EXPECT_TRUE(FindSandbox("SHADOW")->Env->IsRestricted.load());
}

TEST_F(BuiltinsTest, AQuoteInAGameNameStaysInsideItsString) {
  const std::string game = "Q\") (global-eval '(define escaped 1)) (\"";
  hub->Replies.clear();
  dispatch(game, "EV", Frame("{}"), true, true, nullptr);
  EXPECT_EQ(Global("escaped"), "()");
  EXPECT_EQ(InGame(game, "(game: Generic-Initializer)"), parenth::String(parenth::StringWithValue(game)));
  // The metadata path is escaped too.
  ASSERT_FALSE(hub->Gets.empty());
  EXPECT_EQ(hub->Gets[0].find('"'), std::string::npos);
  EXPECT_EQ(hub->Gets[0].find(' '), std::string::npos);
}

TEST_F(BuiltinsTest, UnrestrictedSettingLeavesSandboxesOpen) {
  ASSERT_TRUE(GetSandboxForGame("GAME").has_value());
  settings->Unrestricted = true;
  ASSERT_TRUE(GetSandboxForGame("OPEN").has_value());
  EXPECT_FALSE(FindSandbox("OPEN")->Env->IsRestricted.load());
  // A restricted sandbox still cannot evaluate in it.
  InSandbox("GAME", {{"(eval-in-game-sandbox \"OPEN\" 1)", "restricted", EvalCase::kErrorContains}});
}

}  // namespace builtins_test
}  // namespace core::game_events
