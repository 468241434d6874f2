// Processes and atomics through the evaluator. These tests start real tasks; they also run in
// the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <string>

#include "parenth/tests/test_util.h"

namespace parenth {
namespace parenth_processes_test {

using testing::CapturedStdout;
using testing::EvalCase;
using testing::RunEvalCases;
using testing::Value;

TEST(Processes, ForkRunsTheFunctionWithTheProcessFirst) {
  auto env = testing::NewTestEnvironment("fork");
  Value("(define (add p a b) (+ a b))", env.get());
  EXPECT_EQ(Value("(join (fork add 2 3))", env.get()), "5");
  // A function with a rest parameter takes any number of extras.
  Value("(define (all p . xs) xs)", env.get());
  EXPECT_EQ(Value("(join (fork all 1 2 3))", env.get()), "(1 2 3)");
  EXPECT_EQ(Value("(join (fork all))", env.get()), "()");
}

TEST(Processes, JoinRules) {
  auto env = testing::NewTestEnvironment("join");
  // A process joining itself gets () at once and stays joinable from outside.
  Value("(define (self-join p) (join p) 42)", env.get());
  Value("(define p (fork self-join))", env.get());
  EXPECT_EQ(Value("(join p)", env.get()), "42");
  EXPECT_NE(testing::EvalError("(join p)", env.get()).find("tried to join on a task twice"), std::string::npos);
  EXPECT_NE(testing::EvalError("(join 5)", env.get()).find("join expects a Process object but received ."), std::string::npos);
}

TEST(Processes, FailuresInsideAProcessArePrintedAndYieldNil) {
  auto env = testing::NewTestEnvironment("fork-fail");
  Value("(define (bad p) (error 'it-broke))", env.get());
  std::string got;
  const std::string out = CapturedStdout([&] { got = Value("(join (fork bad))", env.get()); });
  EXPECT_EQ(got, "()");
  EXPECT_NE(out.find("it-broke"), std::string::npos) << out;
  // A fault does not take the service down: the guard stops it and the result is ().
  Value("(define (boom p) (panic! 'down))", env.get());
  std::string after;
  CapturedStdout([&] { after = Value("(join (fork boom))", env.get()); });
  EXPECT_EQ(after, "()");
}

TEST(Processes, ArgumentChecks) {
  RunEvalCases({
      {"(define (two p a) a)", "<function: two>"},
      {"(fork two)", "fork expected a function with arity of 1, but it was 2.", EvalCase::kErrorContains},
      {"(define (restfn p a b . c) a)", "<function: restfn>"},
      {"(fork restfn 1)", "fork expected a function with arity of at most 2, but it was 3.", EvalCase::kErrorContains},
      {"(fork car)", "fork expected a function, but received &{11 ", EvalCase::kErrorContains},
      {"(schedule 1.5 two 1)", "schedule expected an integer as a delay, but received &{5 ", EvalCase::kErrorContains},
      {"(schedule 10 5)", "schedule expected a function, but received &{4 ", EvalCase::kErrorContains},
      {"(schedule 10 two)", "schedule expected a function with arity of 1, but it was 2.", EvalCase::kErrorContains},
      {"(proc-sleep 1 1)", "proc-sleep expects a Process object expected but received .", EvalCase::kErrorContains},
      {"(wake 1)", "wake expects a Process object expected but received .", EvalCase::kErrorContains},
      {"(abandon 1)", "adandon expects a Process object expected but received .", EvalCase::kErrorContains},
      {"(reset-timeout (atomic))", "restart expects a Process object expected but received Atomic.", EvalCase::kErrorContains},
  });
}

TEST(Processes, ForkedProcessIsNotScheduled) {
  auto env = testing::NewTestEnvironment("not-scheduled");
  Value("(define (one p) 1)", env.get());
  Value("(define p (fork one))", env.get());
  EXPECT_NE(testing::EvalError("(abandon p)", env.get()).find("tried to adandon a Process that isn't scheduled"),
            std::string::npos);
  EXPECT_NE(testing::EvalError("(reset-timeout p)", env.get()).find("tried to reset a Process that isn't scheduled"),
            std::string::npos);
  EXPECT_NE(testing::EvalError("(proc-sleep p 1.0)", env.get()).find("proc-sleep expected an integer as a delay"),
            std::string::npos);
  EXPECT_EQ(Value("(join p)", env.get()), "1");
}

TEST(Processes, ScheduleRunsOnceAfterTheDelay) {
  auto env = testing::NewTestEnvironment("schedule");
  Value("(define (later p x) (* x 2))", env.get());
  EXPECT_EQ(Value("(join (schedule 5 later 21))", env.get()), "42");
  EXPECT_EQ(Value("(join (schedule -3 later 1))", env.get()), "2");
}

TEST(Processes, AbandonedScheduleNeverRuns) {
  auto env = testing::NewTestEnvironment("abandon");
  Value("(define ran (atomic))", env.get());
  Value("(define (mark p) (atomic-store! ran 1) 'ran)", env.get());
  Value("(define p (schedule 60000 mark))", env.get());
  EXPECT_EQ(Value("(abandon p)", env.get()), "\"OK\"");
  EXPECT_EQ(Value("(abandon p)", env.get()), "\"OK\"");  // a second signal is dropped silently
  EXPECT_EQ(Value("(join p)", env.get()), "()");
  EXPECT_EQ(Value("(atomic-load ran)", env.get()), "0");
}

TEST(Processes, ResetTimeoutRestartsTheDelay) {
  auto env = testing::NewTestEnvironment("reset");
  Value("(define (stamp p) 'fired)", env.get());
  // A long delay: the restart is surely taken while the process waits; then it is abandoned.
  Value("(define p (schedule 60000 stamp))", env.get());
  const std::string first = Value("(reset-timeout p)", env.get());
  EXPECT_EQ(first, "\"OK\"");
  Value("(abandon p)", env.get());
  EXPECT_EQ(Value("(join p)", env.get()), "()");
  // A short delay restarted: the function still runs exactly once. The delay is long enough for
  // the restart to be taken while the process waits, even on a loaded machine.
  Value("(define count (atomic))", env.get());
  Value("(define (tick p) (atomic-add! count 1))", env.get());
  Value("(define q (schedule 500 tick))", env.get());
  Value("(reset-timeout q)", env.get());
  EXPECT_EQ(Value("(join q)", env.get()), "1");
  EXPECT_EQ(Value("(atomic-load count)", env.get()), "1");
  // After completion a restart is still posted once, then reported as pending.
  EXPECT_EQ(Value("(reset-timeout q)", env.get()), "\"OK\"");
  EXPECT_EQ(Value("(reset-timeout q)", env.get()), "\"task was already completed or abandoned\"");
}

// Delays far beyond any clock's range saturate instead of overflowing.
TEST(Processes, HugeDelays) {
  auto env = testing::NewTestEnvironment("huge");
  Value("(define (never p) 'ran)", env.get());
  Value("(define p (schedule 9223372036854775807 never))", env.get());
  Value("(define (sleeper p) (proc-sleep p 9223372036854775807))", env.get());
  Value("(define s (fork sleeper))", env.get());
  Value("(wake s)", env.get());
  EXPECT_EQ(Value("(join s)", env.get()), "#t");
  Value("(abandon p)", env.get());
  EXPECT_EQ(Value("(join p)", env.get()), "()");
}

TEST(Processes, SleepAndWake) {
  auto env = testing::NewTestEnvironment("sleep");
  Value("(define (idle p) (proc-sleep p 60000))", env.get());
  Value("(define p (fork idle))", env.get());
  EXPECT_EQ(Value("(wake p)", env.get()), "\"OK\"");
  EXPECT_EQ(Value("(join p)", env.get()), "#t");
  // A wake-up nobody took ends the next sleep at once; without one the sleep times out.
  Value("(define (one p) 1)", env.get());
  Value("(define q (fork one))", env.get());
  Value("(join q)", env.get());
  Value("(wake q)", env.get());
  EXPECT_EQ(Value("(proc-sleep q 60000)", env.get()), "#t");
  EXPECT_EQ(Value("(proc-sleep q 5)", env.get()), "#f");
}

TEST(Processes, Atomics) {
  auto env = testing::NewTestEnvironment("atomics");
  Value("(define a (atomic 3))", env.get());
  RunEvalCases({
      {"(atomic-add! a 5)", "8"},
      {"(atomic-swap! a 1)", "8"},
      {"(atomic-compare-and-swap! a 2 9)", "#f"},
      {"(atomic-load a)", "1"},
      {"(atomic-compare-and-swap! a 1 9)", "#t"},
      {"(atomic-load a)", "9"},
      {"(atomic-store! a -4)", "()"},
      {"(atomic-load a)", "-4"},
      {"(atomic-load (atomic))", "0"},
      {"(atomic 1.5)", "atomic expects an Integer as its argument but received Float.", EvalCase::kErrorContains},
      {"(atomic-load 1)", "atomic-load expects an Atomic object but received .", EvalCase::kErrorContains},
      {"(atomic-add! a 1.0)", "atomic-add! expects an Integer as its second argument but received Float.", EvalCase::kErrorContains},
      {"(atomic-store! 1 1)", "atomic-store! expects an Atomic object but received .", EvalCase::kErrorContains},
      {"(atomic-swap! a \"x\")", "atomic-swap! expects an Integer as its second argument but received String.", EvalCase::kErrorContains},
      {"(atomic-compare-and-swap! a 1 \"x\")", "atomic-compare-and-swap! expects an Integer as its third argument but received String.",
       EvalCase::kErrorContains},
      {"(atomic-compare-and-swap! a 'x 1)", "atomic-compare-and-swap! expects an Integer as its second argument but received Symbol.",
       EvalCase::kErrorContains},
  }, env.get());
}

// Many processes changing one atomic: no update is lost.
TEST(Processes, ConcurrentAtomicAdds) {
  auto env = testing::NewTestEnvironment("atomic-race");
  Value("(define total (atomic))", env.get());
  Value("(define (bump p n) (if (> n 0) (begin (atomic-add! total 1) (bump p (- n 1))) 'done))", env.get());
  Value("(define ps (map (lambda (i) (fork bump 200)) '(1 2 3 4 5 6 7 8)))", env.get());
  EXPECT_EQ(Value("(map join ps)", env.get()), "(done done done done done done done done)");
  EXPECT_EQ(Value("(atomic-load total)", env.get()), "1600");
}

// Tasks sharing one top-level environment: two define new names in it (so that it outgrows
// its small form and moves to a map) and read them back while calling a recursive function,
// which a third task keeps redefining. Every call sees one whole definition or the other, and
// every name read back has the value bound to it.
TEST(Processes, SharedDefinitionsWhileAFunctionIsRedefined) {
  auto env = testing::NewTestEnvironment("shared-defs");
  Value(R"lisp(
    (define shared (the-environment))
    (define (old-walk n) (if (< n 1) 'old (walk (- n 1))))
    (define (new-walk n) (if (< n 1) 'new (walk (- n 1))))
    (define walk old-walk)
    (define (definer p tag)
      (do ((i 0 (+ i 1)) (bad 0)) ((== i 400) bad)
        (let ((name (intern (str tag "-" (% i 30)))))
          (environment-define shared name (* i 1000))
          (if (!= (environment-lookup shared name) (* i 1000)) (set! bad (+ bad 1))))
        (let ((w (walk 8)))
          (if (and (!= w 'old) (!= w 'new)) (set! bad (+ bad 1))))))
    (define (redefiner p)
      (do ((i 0 (+ i 1))) ((== i 400) 0)
        (environment-define shared 'walk (if (even? i) new-walk old-walk))))
  )lisp",
        env.get());
  EXPECT_EQ(Value("(map join (list (fork definer \"a\") (fork definer \"b\") (fork redefiner)))", env.get()),
            "(0 0 0)");
  EXPECT_EQ(Value("(list a-29 b-0 (walk 3))", env.get()), "(389000 390000 old)");
}

// Functions defined at top level enter each call's environment in the registry under their
// name. Whichever task made the most recent call, a lookup finds that call's environment, also
// while that task is still running and after it has ended; more functions than a task keeps
// apart at once must not lose any of them.
TEST(Processes, RegistryHoldsTheMostRecentCallOfAnyTask) {
  constexpr int kFunctions = 40;
  std::string defs = "(define reg-called (make-channel 1)) (define reg-go (make-channel 1))";
  std::string calls;
  for (int i = 0; i < kFunctions; ++i) {
    defs += " (define (reg-probe-" + std::to_string(i) + " x) x)";
    calls += " (reg-probe-" + std::to_string(i) + " " + std::to_string(100 + i) + ")";
  }
  defs += " (define (reg-caller p)" + calls + " (channel-write reg-called 'done) (channel-read reg-go))";
  Value(defs);
  const auto seen = [](int i) {
    return Value("(environment-lookup (find-top-level-environment \"reg-probe-" + std::to_string(i) + "\") 'x)");
  };
  Value("(reg-probe-0 1)");
  Value("(reg-probe-1 2)");
  EXPECT_EQ(seen(0), "1");
  Value("(define reg-task (fork reg-caller))");
  EXPECT_EQ(Value("(car (channel-read reg-called))"), "done");
  for (int i = 0; i < kFunctions; ++i) EXPECT_EQ(seen(i), std::to_string(100 + i)) << i;  // the task still runs
  Value("(reg-probe-1 3)");
  EXPECT_EQ(seen(1), "3");
  // A second task's later call, made and ended while the first still runs.
  Value("(define (reg-later p) (reg-probe-0 5))");
  Value("(join (fork reg-later))");
  EXPECT_EQ(seen(0), "5");
  Value("(channel-write reg-go 'go)");
  Value("(join reg-task)");
  // The first task's older calls do not come back when it ends.
  EXPECT_EQ(seen(0), "5");
  EXPECT_EQ(seen(1), "3");
  for (int i = 2; i < kFunctions; ++i) EXPECT_EQ(seen(i), std::to_string(100 + i)) << i;
}

}  // namespace parenth_processes_test
}  // namespace parenth
