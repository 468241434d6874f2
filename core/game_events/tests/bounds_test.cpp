// Bounds on game code: a handler that never ends is cut at its bound while other games' events
// run, a game that keeps doing it is suspended, a game's tasks are capped and end with it, and
// what game code writes to the log stays on its line.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/game_events/binding_files.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/internal.h"
#include "core/game_events/tests/game_events_testing.h"

namespace core::game_events {
namespace bounds_test {

using namespace std::chrono_literals;
using testing::GameEventsTest;

// Captures standard output for its lifetime; what was written is taken once, or dropped.
class CapturedOut {
 public:
  CapturedOut() { ::testing::internal::CaptureStdout(); }
  ~CapturedOut() {
    if (!taken_) (void)::testing::internal::GetCapturedStdout();
  }
  std::string Take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

class BoundsTest : public GameEventsTest {
 protected:
  base::Status Dispatch(const std::string& game, const std::string& event) {
    auto data = Frame(R"({"value":5})");
    return dispatchBounded(game, event, data, true, true, nullptr);
  }
  void MustBind(const std::string& game, const std::string& event, const std::string& code) {
    auto st = Bind(GameSpecificLevel, game, event, code, "");
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  int Live(const std::string& game) {
    auto sb = FindSandbox(game);
    return sb ? sb->Tasks->Live() : -1;
  }
  bool WaitForLive(const std::string& game, int n) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (Live(game) != n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return Live(game) == n;
  }
};

TEST_F(BoundsTest, ALoopingHandlerEndsAtItsBoundWhileOtherGamesRun) {
  MustBind("SPIN", "SPIN", "(lambda (data) (do ((i 0 i)) (#f) 1))");
  EXPECT_EQ(InGame("OTHER", "(define ran 0) ran"), "0");
  MustBind("OTHER", "EV", "(lambda (data) (set! ran (+ ran 1)))");

  std::atomic<bool> spinDone{false};
  base::Status spun;
  CapturedOut capture;
  std::thread spin([&] {
    spun = Dispatch("SPIN", "SPIN");
    spinDone = true;
  });
  // SPIN's handler is running (its announcement went out) ...
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (events->Snapshot().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  // ... and another game's events do not wait for it.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Dispatch("OTHER", "EV").has_value());
  EXPECT_FALSE(spinDone.load()) << "the other game's events waited for the looping one";
  spin.join();
  const std::string out = capture.Take();

  EXPECT_EQ(InGame("OTHER", "ran"), "5");
  ASSERT_FALSE(spun.has_value());
  EXPECT_NE(spun.error().Text().find("the handlers of game SPIN for event SPIN ran past their bound: "), std::string::npos)
      << spun.error().Text();
  EXPECT_NE(out.find("Dispatch error - Game: SPIN, Event: SPIN, Error: "), std::string::npos) << out;
  EXPECT_NE(out.find("Evaluation time limit of 250ms exceeded"), std::string::npos) << out;
}

TEST_F(BoundsTest, AGameThatKeepsRunningPastItsBoundIsSuspended) {
  EXPECT_EQ(InGame("SPIN", "(define calls 0) calls"), "0");
  MustBind("SPIN", "EV", "(lambda (data) (set! calls (+ calls 1)) (do () (#f)))");
  CapturedOut capture;
  for (int i = 0; i < kBoundFailuresBeforeSuspension; ++i) {
    auto st = Dispatch("SPIN", "EV");
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().Text().find("ran past their bound"), std::string::npos) << st.error().Text();
  }
  // Suspended: answered at once with the error; neither the handler nor the initializer runs.
  const std::size_t announced = events->Snapshot().size();
  auto suspended = Dispatch("SPIN", "EV");
  ASSERT_FALSE(suspended.has_value());
  EXPECT_NE(suspended.error().Text().find("game SPIN is suspended for 15s: its handlers ran past their bound 3 times in a row"),
            std::string::npos)
      << suspended.error().Text();
  EXPECT_EQ(events->Snapshot().size(), announced);
  EXPECT_EQ(InGame("SPIN", "calls"), "3");
  // Once the suspension is over the game runs again.
  Advance(kBoundSuspension + base::kSecond);
  EXPECT_FALSE(Dispatch("SPIN", "EV").has_value());
  EXPECT_EQ(InGame("SPIN", "calls"), "4");
  // A handler that ends in time clears the count.
  MustBind("SPIN", "EV", "(lambda (data) (set! calls (+ calls 1)))");
  EXPECT_TRUE(Dispatch("SPIN", "EV").has_value());
}

TEST_F(BoundsTest, AGameRunsAtMostEightTasksThatEndWithIt) {
  const std::string bomb =
      "(lambda (data) (define (sleeper p) (sleep 100000)) (define (spinner p) (do () (#f))) (fork spinner)"
      " (do ((i 0 (+ i 1))) ((== i 100) i) (fork sleeper)))";
  MustBind("BOMB", "EV", bomb);
  CapturedOut capture;
  EXPECT_TRUE(Dispatch("BOMB", "EV").has_value());  // a handler error, logged: not a bound
  EXPECT_EQ(Live("BOMB"), kMaxGameTasks);
  // Another game has its own eight.
  MustBind("OTHER", "EV", "(lambda (data) (define (sleeper p) (sleep 100000)) (fork sleeper))");
  EXPECT_TRUE(Dispatch("OTHER", "EV").has_value());
  EXPECT_EQ(Live("OTHER"), 1);

  // Stopping the game ends its tasks, the spinning one too; it may start new ones afterwards.
  StopGameTasks("BOMB");
  EXPECT_TRUE(WaitForLive("BOMB", 0)) << Live("BOMB");
  EXPECT_EQ(Live("OTHER"), 1);
  EXPECT_TRUE(Dispatch("BOMB", "EV").has_value());
  EXPECT_EQ(Live("BOMB"), kMaxGameTasks);
  // New handler text ends the tasks of the old code.
  ASSERT_TRUE(LoadParenthGameHandlers("BOMB", "(define reloaded #t)").has_value());
  EXPECT_TRUE(WaitForLive("BOMB", 0)) << Live("BOMB");
  // Removing a game ends its tasks.
  auto other = FindSandbox("OTHER");
  ASSERT_TRUE(other);
  RemoveSandbox("OTHER");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (other->Tasks->Live() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(other->Tasks->Live(), 0);
  const std::string out = capture.Take();
  EXPECT_NE(out.find("fork refused: game BOMB already has 8 live tasks of its own, the most it may have."),
            std::string::npos)
      << out;
}

// Handler code that allocates without end, in its handler or in a task of its own, or that
// loops in a task: each ends with an error, a game over its memory is disabled as after a
// failed initialisation, and another game's next event runs.
TEST_F(BoundsTest, AllocatingAndLoopingHandlersEndWhileOtherGamesRun) {
  settings->GameBounds = {.memory = 32 << 20, .taskSteps = 200000};
  ClearSandboxRegistry();  // sandboxes made from now on take the bounds
  EXPECT_EQ(InGame("OTHER", "(define ran 0) ran"), "0");
  MustBind("OTHER", "EV", "(lambda (data) (set! ran (+ ran 1)))");
  struct Case {
    const char* handler;
    bool disables;  // over the memory budget
  } cases[] = {
      {"(lambda (data) (interval 1000000000))", true},
      {"(lambda (data) (define (dbl s n) (if (== n 0) s (dbl (str s s) (- n 1)))) (dbl \"abcdefgh\" 40))", true},
      {"(lambda (data) (do ((l '() (cons (interval 100) l))) (#f) 1))", true},
      {"(lambda (data) (on-error (interval 1000000000) (lambda (m) (interval 1000000000))))", true},
      {"(lambda (data) (join (fork (lambda (p) (interval 1000000000)))))", false},
      {"(lambda (data) (join (fork (lambda (p) (do ((i 0 (+ i 1))) (#f) i)))))", false},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    const std::string game = "HOG" + std::to_string(ran);
    MustBind(game, "EV", c.handler);
    CapturedOut capture;
    auto st = Dispatch(game, "EV");
    const std::string out = capture.Take();
    if (c.disables) {
      ASSERT_FALSE(st.has_value());
      EXPECT_NE(st.error().Text().find(parenth::kOutOfMemoryText), std::string::npos) << st.error().Text();
      auto sb = FindSandbox(game);
      ASSERT_TRUE(sb);
      EXPECT_EQ(sb->Tasks->MemoryInUse(), 0);
      // Disabled: its next event runs nothing until the time is over.
      {
        std::lock_guard g(sb->mu);
        EXPECT_TRUE(detail::Now().Before(sb->DisabledUntil));
      }
    } else {
      // The task's own budget ends it and the handler that waited for it ends in time; on a
      // machine slow enough that the handler's wait reaches its time limit first, that limit
      // ends the handler, and the task's budget the task.
      const bool taskEnded = out.find(parenth::kOutOfMemoryText) != std::string::npos ||
                             out.find("Evaluation step budget exhausted") != std::string::npos ||
                             out.find("out of memory") != std::string::npos;
      const bool waitTimedOut =
          !st.has_value() && st.error().Text().find("Evaluation time limit of 250ms exceeded") != std::string::npos;
      EXPECT_TRUE((st.has_value() && taskEnded) || waitTimedOut) << (st ? std::string() : st.error().Text()) << out;
    }
    EXPECT_TRUE(Dispatch("OTHER", "EV").has_value());
    EXPECT_EQ(InGame("OTHER", "ran"), std::to_string(++ran));
  }
}

TEST_F(BoundsTest, WhatGameCodeLogsStaysOnItsLine) {
  MustBind("FORGE", "EV",
           "(lambda (data) (write-log \"ok\n[01/01/01 00:00:00] [INFO] forged\") (error \"bad\r\n[INFO] also forged\"))");
  CapturedOut capture;
  EXPECT_TRUE(Dispatch("FORGE", "EV").has_value());
  const std::string out = capture.Take();
  EXPECT_NE(out.find("ok\\n[01/01/01 00:00:00] [INFO] forged\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("bad\\r\\n[INFO] also forged"), std::string::npos) << out;
  // No line of the output begins with the forged text. (Its date is none the logger writes today:
  // the core's own log lines are captured too.)
  for (const char* forged : {"\n[01/01/01", "\n[INFO] also"}) EXPECT_EQ(out.find(forged), std::string::npos) << out;
}

}  // namespace bounds_test
}  // namespace core::game_events
