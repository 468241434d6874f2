// Dispatch: the announcement, levels and claims, the 15 s skip, ids of post and nested events,
// binding and its clean-up, lockout and enabling, and concurrent chains.
#include "core/game_events/dispatch.h"

#include <latch>
#include <thread>

#include "core/game_events/tests/game_events_testing.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/primitives.h"

namespace core::game_events {
namespace dispatch_test {

using testing::GameEventsTest;
using testing::kHeadset;
using testing::kKeyboard;

// Tests here bind handler code into a game's sandbox, dispatch events, and then read back what the
// handlers left in sandbox variables and what the recording fakes received. Handlers have run by
// the time Dispatch returns, but post events and tracking may still be under way, so tests that
// check those call WaitForDispatcherTasks first.
class DispatchTest : public GameEventsTest {
 protected:
  void Dispatch(const std::string& game, const std::string& event, const std::string& json = R"({"value":5})") {
    auto data = Frame(json);
    dispatch(game, event, data, true, true, nullptr);
  }
  // The ASSERT returns from this helper only; after a failed bind the test itself goes on and
  // fails further down.
  void MustBind(int level, const std::string& game, const std::string& event, const std::string& code,
                const std::string& post = "") {
    auto st = Bind(level, game, event, code, post);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  // The dispatch ids of the broadcasts so far, by event name.
  std::map<std::string, std::vector<std::int64_t>> IdsByEvent() {
    // Ids are kept in broadcast order for each event name. An event that was never announced has
    // no entry, so looking it up with [] gives an empty list.
    std::map<std::string, std::vector<std::int64_t>> out;
    for (const auto& [name, payload] : events->Snapshot()) {
      auto j = nlohmann::json::parse(payload);
      out[j["event"].get<std::string>()].push_back(j["dispatch_id"].get<std::int64_t>());
    }
    return out;
  }
};

TEST_F(DispatchTest, EveryDispatchIsAnnouncedWithAFreshIdAndTrackedHourly) {
  Dispatch("GAME", "NO-HANDLER");
  Dispatch("GAME", "NO-HANDLER", R"({"value":6,"name":"a<b"})");
  auto sent = events->Snapshot();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "EVENT_GAME_EVENT_DISPATCHED");
  // The first id is read from the payload because its value is not fixed; the test relies only on
  // the next one being larger by one.
  const std::int64_t first = nlohmann::json::parse(sent[0].second)["dispatch_id"].get<std::int64_t>();
  // The payload is compared as text, so the order of the fields matters too. The timestamp is the
  // fixture's clock, which stands at noon until Advance is called.
  EXPECT_EQ(sent[0].second, base::Sprintf(R"({"game":"GAME","event":"NO-HANDLER","data":{"value":5},"dispatch_id":%d,)"
                                          R"("system_timestamp":"2026-03-01T12:00:00Z"})",
                                          first));
  EXPECT_EQ(sent[1].second,
            base::Sprintf(R"({"game":"GAME","event":"NO-HANDLER","data":{"name":"a\u003cb","value":6},"dispatch_id":%d,)"
                          R"("system_timestamp":"2026-03-01T12:00:00Z"})",
                          first + 1));
  // The first dispatch of a game tracks at once, then at most once an hour.
  Advance(base::kHour + base::kSecond);
  // Three dispatches give two tracked events: the second one falls within the hour of the first,
  // while this one comes an hour and a second later.
  Dispatch("GAME", "NO-HANDLER");
  WaitForDispatcherTasks();
  EXPECT_EQ(analytics->Tracked, (std::vector<std::string>{"Drevon App Active GAME", "Drevon App Active GAME"}));
  EXPECT_EQ(push->Pushed.front(), "GAME true");  // the library initialised the game
}

// While nobody takes the announcement it is not made; the handlers run as ever.
TEST_F(DispatchTest, AnAnnouncementNobodyTakesIsNotMade) {
  // The handler names "ran" before it is defined. That works because the body is evaluated only
  // when the event is dispatched.
  MustBind(GameSpecificLevel, "GAME", "EV", "(lambda (data) (set! ran (+ ran 1)))");
  EXPECT_EQ(InGame("GAME", "(define ran 0) ran"), "0");
  events->Listening = false;
  Dispatch("GAME", "EV");
  EXPECT_TRUE(events->Snapshot().empty());
  events->Listening = true;
  Dispatch("GAME", "EV");
  EXPECT_EQ(events->Snapshot().size(), 1u);
  // Both dispatches ran the handler, although only the second was announced.
  EXPECT_EQ(InGame("GAME", "ran"), "2");
}

// The suite ships no handlers for some games that post anyway (their game-state files make
// them): the hub knows no metadata of such a game, which is no error; a hub that cannot be
// asked still is one.
TEST_F(DispatchTest, AnUnregisteredGameLogsNoErrorAboutItsMetadata) {
  // This path fails with the not-found cause, while UNREACHABLE has no reply at all and fails with
  // a plain error. Only the second kind may reach the error log.
  hub->NotFound.insert("game_metadata/CSGO");
  auto lines = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("metadata-errors", base::LogLevel::kError, lines);
  Dispatch("CSGO", "STATE-UPDATE", R"({"player":{"activity":"menu"}})");
  Dispatch("UNREACHABLE", "EV");
  WaitForDispatcherTasks();
  // The logger writes on its own task, so lines still queued must be written out before the filter
  // is removed and the messages are counted.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("metadata-errors");
  std::vector<std::string> metadataLines;
  for (const std::string& m : lines->Messages()) {
    if (m.find("metadata") != std::string::npos) metadataLines.push_back(m);
  }
  ASSERT_EQ(metadataLines.size(), 1u) << ::testing::PrintToString(metadataLines);
  EXPECT_EQ(metadataLines[0].rfind("Error getting metadata for game UNREACHABLE during sandbox startup: hub unreachable", 0), 0u)
      << metadataLines[0];
  // A 404 is not asked again during the dispatch.
  EXPECT_EQ(std::count(hub->Gets.begin(), hub->Gets.end(), "game_metadata/CSGO"), 1);
}

TEST_F(DispatchTest, ADisabledGameIsInitialisedInactiveAndNotAnnounced) {
  // The reply must be in place before the bind below, because binding makes the sandbox and the
  // metadata is fetched while the sandbox starts up.
  hub->Replies["game_metadata/OFF"] = R"({"game_metadata":{"enabled":false}})";
  MustBind(4, "OFF", "EV", "(lambda (data) (set! ran #t))");
  EXPECT_EQ(InGame("OFF", "(define ran #f) ran"), "#f");
  Dispatch("OFF", "EV");
  EXPECT_TRUE(events->Snapshot().empty());
  EXPECT_EQ(InGame("OFF", "ran"), "#f");
  // The sandbox and its initializer exist and know their game, but the initializer is still marked
  // uninitialized.
  EXPECT_EQ(InGame("OFF", "(list (game: Generic-Initializer) (uninitialized: Generic-Initializer))"), "(\"OFF\" #t)");
}

TEST_F(DispatchTest, AFailedInitialisationSkipsTheGameFor15Seconds) {
  // Replaces the sandbox's initializer with one that counts its calls and then fails, so the count
  // shows how often the dispatcher tried.
  EXPECT_EQ(InGame("BROKEN", "(define calls 0) (define Generic-Initializer "
                             "{initialize: (lambda (a g) (set! calls (+ calls 1)) (error \"boom\"))}) calls"),
            "0");
  ::testing::internal::CaptureStdout();
  Dispatch("BROKEN", "EV");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Dispatch error while initializing sandbox - Game: BROKEN, Event: EV, Error: "), std::string::npos) << out;
  EXPECT_NE(out.find("boom"), std::string::npos);
  // At 14 seconds the game is still skipped. The 2 seconds added further down make 16, past the
  // window of 15, and initialisation is tried again.
  Advance(14 * base::kSecond);
  Dispatch("BROKEN", "EV");
  EXPECT_EQ(InGame("BROKEN", "calls"), "1");  // nothing at all within the window
  Advance(2 * base::kSecond);
  ::testing::internal::CaptureStdout();
  Dispatch("BROKEN", "EV");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(InGame("BROKEN", "calls"), "2");
  // No dispatch got past initialisation, so none was announced, not even the two that tried.
  EXPECT_TRUE(events->Snapshot().empty());
}

TEST_F(DispatchTest, LevelsRunInOrderAndSeeOnlyUnclaimedDevices) {
  ConnectKeyboardAndHeadset();
  const std::string kb = std::to_string(kKeyboard), hs = std::to_string(kHeadset);
  // The handlers append to "seen", so the list reads in the order they ran.
  EXPECT_EQ(InGame("GAME", "(define seen '()) (define (note x) (set! seen (append seen (list x)))) 'ok"), "ok");
  // Level 3 is bound before level 0 on purpose: the levels must run by number, not in the order of
  // binding.
  MustBind(3, "GAME", "EV",
           "(lambda (data) (note (list 3 (unhandled-device-ids LightingType) (unhandled-device-ids TactileType)"
           " (unhandled-device-ids ScreenedType) (unhandled-device-ids 3))))");
  // The mask 3 asks for lighting (1) or tactile (2). Claiming lighting turns the keyboard's 14
  // into 15, so it drops out of every later list, while the headset's 13 still has tactile open.
  // The ids are sorted because the order of the devices is not fixed.
  MustBind(0, "GAME", "EV", "(lambda (data) (note (list 0 (unhandled-device-ids LightingType) (sort (unhandled-device-ids 3) <)))"
                            " (handle-device-id " + kb + " LightingType))");
  // A failing handler is logged; the next level still runs.
  MustBind(1, "GAME", "EV", "(lambda (data) (note 1) (error \"level one fails\"))");
  ::testing::internal::CaptureStdout();
  Dispatch("GAME", "EV");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Dispatch error - Game: GAME, Event: EV, Error: "), std::string::npos);
  // Level 0 sees the keyboard for lighting (the headset cannot light); level 3 no longer does,
  // still sees the headset for vibration, and nobody has a screen.
  // A device is listed while at least one asked kind is unclaimed for it.
  EXPECT_EQ(InGame("GAME", "seen"), "((0 (" + kb + ") (" + kb + " " + hs + ")) 1 (3 () (" + hs + ") () (" + hs + ")))");
  // Outside a dispatch there is nothing to claim.
  EXPECT_EQ(InGame("GAME", "(list (unhandled-device-ids 15) (handle-device-id 1 1))"), "(() \"OK\")");
}

TEST_F(DispatchTest, PostAndNestedEventsReportTheParentsId) {
  EXPECT_EQ(InGame("GAME", "(define seen '()) 'ok"), "ok");
  // The nested event is handled inside this handler, before "kill" is noted; POST-KILL is the post
  // event that follows it.
  MustBind(4, "GAME", "KILL", "(lambda (data) (handle-event \"NESTED\" data) (set! seen (cons 'kill seen)))", "POST-KILL");
  MustBind(4, "GAME", "NESTED", "(lambda (data) (set! seen (cons 'nested seen)))");
  MustBind(4, "GAME", "POST-KILL", "(lambda (data) (set! seen (cons (list 'post (value: data)) seen)))");
  Dispatch("GAME", "KILL", R"({"value":9})");
  // Waits for the post event; without this its broadcast and its entry in "seen" might not be
  // there yet.
  WaitForDispatcherTasks();
  auto ids = IdsByEvent();
  ASSERT_EQ(ids["KILL"].size(), 1u);
  EXPECT_EQ(ids["NESTED"], ids["KILL"]);
  EXPECT_EQ(ids["POST-KILL"], ids["KILL"]);
  // Each handler conses onto the front, so the list reads newest first: nested, then kill, then
  // post with the value 9 of the original data.
  EXPECT_EQ(InGame("GAME", "seen"), "((post 9) kill nested)");
  // The id belongs to a running dispatch and is back at 0 once the chain has ended.
  EXPECT_EQ(parenth::String(FindSandbox("GAME")->DispatchId()), "0");
}

TEST_F(DispatchTest, BindRefusesBadLevelsAndNonFunctions) {
  auto level = Bind(7, "GAME", "EV", "(lambda (d) 1)", "");
  ASSERT_FALSE(level.has_value());
  EXPECT_EQ(level.error().Text(), "Invalid event binding level.");
  auto number = Bind(2, "GAME", "EV", "42", "");
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().Text(), "Handler code must be a function");
  // A refused bind still leaves a sandbox behind, or this lookup would have nothing to return, but
  // no handler in it.
  EXPECT_FALSE(FindSandbox("GAME")->HasHandlersFor("EV"));
  {
    LoadingModeScope hax0r(LoadingModeScope::kHax0r);
    {
      LoadingModeScope text(LoadingModeScope::kHandlerText);
      EXPECT_TRUE(InHax0rMode());  // a nested load keeps the outer mode
    }
    EXPECT_TRUE(InHax0rMode());
    // Level 2 is asked for, but in hax0r mode the handler lands at level 0, as the two HandlerAt
    // checks below show.
    MustBind(2, "GAME", "EV", "(lambda (d) 1)");
  }
  EXPECT_FALSE(InHax0rMode());
  EXPECT_TRUE(HandlerAt(0, "GAME", "EV"));
  EXPECT_FALSE(HandlerAt(2, "GAME", "EV"));
}

TEST_F(DispatchTest, RebindingCleansUpGenericObjectsAndUnsharedCustomZones) {
  EXPECT_EQ(InGame("GAME",
                   "(define log '())"
                   "(define (on-device-all-connected target msg . args) (set! log (cons (list target msg (car args)) log)))"
                   "(define flasher-health {deinitialize: (lambda () (set! log (cons 'deinit log)))"
                   "                        update-color: (lambda () (list custom-zone-shared:))})"
                   "'ok"),
            "ok");
  // Makes the sandbox now, because FindSandbox("OTHER") is dereferenced below without a check.
  ASSERT_TRUE(GetSandboxForGame("OTHER").has_value());
  {
    auto game = FindSandbox("GAME");
    // Guards the direct edits of the game's maps. The block ends before the binds, so the lock is
    // not held while they work on the same game.
    std::lock_guard g(game->mu);
    game->CustomZones = {{"custom-zone-wasd", {26}}, {"custom-zone-shared", {4}}, {"custom-zone-kept", {5}}};
    // The table is indexed by level, event and device specifier. It records which zones level 4 of
    // EV has used and for which kind, here 1 for lighting.
    game->ZonesAndTypesUsedBySpecifierByEventsByLevel[4]["EV"]["rgb-per-key-zones"] = {
        {"custom-zone-wasd:", 1}, {"custom-zone-kept:", 1}};
  }
  FindSandbox("OTHER")->CustomZones["custom-zone-shared"] = {4};
  MustBind(4, "GAME", "EV", "(lambda (data) (list flasher-health custom-zone-wasd:))");
  // Binding the same level and event again replaces the handler, and this is what starts the
  // clean-up of whatever the old code referred to.
  MustBind(4, "GAME", "EV", "(lambda (data) 'new)");
  // The old handler's flasher was deinitialised and unbound; its zones left the devices, except
  // the one another game still defines.
  EXPECT_EQ(InGame("GAME", "(list (reverse log) flasher-health)"),
            "((deinit (rgb-per-key-zones remove-zone: custom-zone-wasd:) "
            "(rgb-composite-zones remove-zone: custom-zone-wasd:)) ())");
  auto game = FindSandbox("GAME");
  std::lock_guard g(game->mu);
  EXPECT_EQ(game->CustomZones.count("custom-zone-wasd"), 0u);
  EXPECT_EQ(game->CustomZones.count("custom-zone-shared"), 0u);  // removed here, kept on the devices
  // The old handler never mentioned this zone, so both its definition and its entry in the usage
  // table stay.
  EXPECT_EQ(game->CustomZones.count("custom-zone-kept"), 1u);
  EXPECT_EQ(game->ZonesAndTypesUsedBySpecifierByEventsByLevel[4]["EV"]["rgb-per-key-zones"],
            (std::vector<ZoneAndEventType>{{"custom-zone-kept:", 1}}));
}

TEST_F(DispatchTest, LockoutHoldsDispatchUntilAnotherTaskUnlocks) {
  LockoutGame("GAME");
  // The dispatcher may start before or after the unlock, and both orders must end with one
  // broadcast. The unlock comes from another thread than the lockout, so the lock must not be tied
  // to the thread that took it.
  std::thread dispatcher([&] { Dispatch("GAME", "EV"); });
  std::thread unlocker([&] { UnlockGame("GAME"); });
  unlocker.join();
  dispatcher.join();
  EXPECT_EQ(events->Snapshot().size(), 1u);
}

TEST_F(DispatchTest, DisablingDeinitialisesAndTracks) {
  // Initialises the game, which accounts for "GAME true" and the "Active" entry expected below.
  Dispatch("GAME", "EV");
  WaitForDispatcherTasks();
  ASSERT_TRUE(ToggleGameIntegrationEnabled("GAME", false).has_value());
  EXPECT_EQ(InGame("GAME", "(uninitialized: Generic-Initializer)"), "#t");
  EXPECT_EQ(push->Pushed, (std::vector<std::string>{"GAME true", "GAME false"}));
  ASSERT_TRUE(ToggleGameIntegrationEnabled("GAME", true).has_value());
  EXPECT_EQ(analytics->Tracked,
            (std::vector<std::string>{"Drevon App Active GAME", "Drevon App Disabled GAME", "Drevon App Enabled GAME"}));
}

TEST_F(DispatchTest, EightFirstUsesMakeOneSandbox) {
  std::vector<std::shared_ptr<GameSandbox>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto sb = GetSandboxForGame("RACE");
      // Each thread writes only its own slot, so the vector needs no lock.
      if (sb) got[i] = *sb;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& sb : got) EXPECT_EQ(sb, got[0]);
  // Eight failures would compare equal as null pointers; this check rules that out.
  ASSERT_TRUE(got[0]);
  EXPECT_TRUE(got[0]->Env->IsRestricted.load());
  // One metadata request for eight callers shows that the start-up ran once, not merely that one
  // result was kept.
  EXPECT_EQ(std::count(hub->Gets.begin(), hub->Gets.end(), "game_metadata/RACE"), 1);
  EXPECT_EQ(hub->RulesRequests, (std::vector<std::string>{"RACE"}));
}

TEST_F(DispatchTest, ConcurrentChainsKeepTheirOwnClaims) {
  ConnectKeyboardAndHeadset();
  const std::string kb = std::to_string(kKeyboard);
  // A's level-0 handler claims the keyboard and waits, inside its dispatch, until B's nested
  // dispatch on another task has run both its levels.
  static std::latch* bDone = nullptr;
  std::latch done(1);
  // The primitive's lambda captures nothing and reaches the latch through this static pointer, so
  // handlers may call test-wait-for-b only while the latch is alive.
  bDone = &done;
  parenth::MakePrimitiveFunction("test-wait-for-b", "0", [](parenth::Data*, parenth::SymbolTableFrame*) {
    bDone->wait();
    return base::Result<parenth::DataPtr>(parenth::StringWithValue("OK"));
  });
  // Both sandboxes are made before the threads start, so their start-up plays no part in the
  // timing.
  for (const char* game : {"A", "B"}) {
    EXPECT_EQ(InGame(game, "(define seen '()) 'ok"), "ok");
    MustBind(3, game, "EV", "(lambda (data) (set! seen (cons (unhandled-device-ids LightingType) seen)))");
  }
  // The wait comes after the claim, so A's level 3 cannot run until B's whole dispatch is over.
  MustBind(0, "A", "EV", "(lambda (data) (handle-device-id " + kb + " LightingType) (test-wait-for-b))");
  std::thread a([&] { Dispatch("A", "EV"); });
  std::thread b([&] {
    auto data = Frame("{}");
    dispatch("B", "EV", data, false, false, nullptr);
    // Counted down only after B's dispatch has returned; without it A's handler would wait for
    // ever and the join would hang.
    done.count_down();
  });
  b.join();
  a.join();
  // A's level 3 finds the keyboard claimed by its own level 0 and notes an empty list. B made no
  // claim and must still see the keyboard, whatever A has claimed by then.
  EXPECT_EQ(InGame("A", "seen"), "(())");
  EXPECT_EQ(InGame("B", "seen"), "((" + kb + "))");
}

}  // namespace dispatch_test
}  // namespace core::game_events
