// Bounds on untrusted evaluation: endless code and endless waits end at the bound, the bound
// stays tripped for error handlers, task groups cap and stop the tasks their code starts, and
// bounded code writes log lines it cannot break. These tests start real tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "parenth/environment.h"
#include "parenth/task_bounds.h"
#include "parenth/callable.h"
#include "parenth/systems_util.h"
#include "lib/base/timer.h"
#include "parenth/tests/test_util.h"

namespace parenth {
namespace task_bounds_test {

using namespace std::chrono_literals;
using testing::CapturedStdout;
using testing::Contains;
using testing::Value;
using SteadyClock = std::chrono::steady_clock;

const std::string kTimeText = "Evaluation time limit of 200ms exceeded";

EvaluationLimits TimeLimit(std::chrono::nanoseconds time) { return {.steps = -1, .time = time, .group = nullptr}; }
EvaluationLimits StepLimit(std::int64_t steps) { return {.steps = steps, .time = {}, .group = nullptr}; }

// The error `text` ends with in `env` under `limits`, and how long it took.
struct Outcome {
  std::string error;
  std::chrono::milliseconds took{0};
};
Outcome Bounded(const std::string& text, SymbolTableFrame* env, const EvaluationLimits& limits) {
  const auto start = SteadyClock::now();
  BoundedEvaluation bound(limits);
  auto r = testing::EvalString(text, env);
  Outcome out;
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
  out.error = r ? "no error, value " + *r : r.error().Text();
  return out;
}

// Loops, recursion through analysed calls, and every way of waiting end at the deadline, and
// an error handler that loops again cannot carry on past it.
TEST(TaskBounds, EndlessCodeAndEndlessWaitsEndAtTheDeadline) {
  auto env = testing::NewTestEnvironment("bounded-time");
  Value("(define (again n) (if (== n -1) n (again-2 n)))", env.get());
  Value("(define (again-2 n) (again n))", env.get());
  Value("(define (step n) (+ n 1))", env.get());
  Value("(define (sleeper p) (sleep 100000))", env.get());
  const char* cases[] = {
      "(do ((i 0 i)) (#f) 1)",
      "(do ((i 0 (step i))) (#f) i)",
      "(on-error (do () (#f)) (lambda (m) (do () (#f))))",
      "(sleep 100000)",
      "(channel-read (make-channel))",
      "(join (fork sleeper))",
      "(proc-sleep (fork sleeper) 100000)",
  };
  for (const char* text : cases) {
    Outcome out = Bounded(text, env.get(), TimeLimit(200ms));
    EXPECT_TRUE(Contains(out.error, kTimeText)) << text << ": " << out.error;
    EXPECT_LT(out.took, 2s) << text;
    EXPECT_GE(out.took, 150ms) << text;
  }
  // Recursion that would end only at the stack guard is still cut by the deadline or the guard;
  // either way it ends with an error.
  Outcome deep = Bounded("(again 0)", env.get(), TimeLimit(200ms));
  EXPECT_FALSE(Contains(deep.error, "no error")) << deep.error;
  // Once the scope has ended, the task runs unbounded again.
  EXPECT_EQ(Value("(do ((i 0 (step i))) ((== i 5000) i))", env.get()), "5000");
}

TEST(TaskBounds, StepAllowanceAndScopesNest) {
  auto env = testing::NewTestEnvironment("bounded-steps");
  Outcome out = Bounded("(do ((i 0 (+ i 1))) ((== i 100000) i))", env.get(), StepLimit(1000));
  EXPECT_TRUE(Contains(out.error, kOutOfStepsText)) << out.error;
  // Enough steps: the value.
  out = Bounded("(do ((i 0 (+ i 1))) ((== i 10) i))", env.get(), StepLimit(1000));
  EXPECT_EQ(out.error, "no error, value 10");
  {
    BoundedEvaluation outer(StepLimit(50));
    EXPECT_TRUE(EvaluationBounded());
    {
      BoundedEvaluation inner(StepLimit(-1));
      EXPECT_EQ(*testing::EvalString("(do ((i 0 (+ i 1))) ((== i 1000) i))", env.get()), "1000");
    }
    // The outer bound is back, untouched by the inner one's work.
    EXPECT_FALSE(testing::EvalString("(do ((i 0 (+ i 1))) ((== i 1000) i))", env.get()));
    EXPECT_TRUE(outer.Tripped());
  }
  EXPECT_FALSE(EvaluationBounded());
}

// In a sandbox, a bound trips at the same expression whether the bodies run from their analyses
// or through the tree walk: the least allowance that lets a call finish is the same, and one step
// less gives the same error text.
TEST(TaskBounds, AnalysedBodiesInASandboxSpendTheAllowanceAsTheTreeWalk) {
  const char* const cases[] = {
      "(define (walk n) (cond ((< n 1) '()) ((and (> n 0) (odd? n)) (cons (quote odd) (walk (- n 1))))"
      " (else (when #t (let ((m (- n 1))) (walk m))))))",
      // Local forms, and closures made in them, called directly and by built-ins.
      "(define (walk n) (cond ((< n 1) '())"
      " ((odd? n) (let* ((m (- n 1)) (next (lambda (k) (walk k)))) (cons 'odd (next m))))"
      " (else (letrec ((down (lambda (k) (car (map (lambda (j) (walk j)) (list k)))))) (down (- n 1))))))",
  };
  const std::string call = "(walk 12)";
  for (const char* defs : cases) {
    SCOPED_TRACE(defs);
    auto sandbox = [&](bool analysed) {
      auto env = testing::NewTestEnvironment(analysed ? "bounded-analysed" : "bounded-walked");
      Value(defs, env.get());
      Value("(restrict-environment)", env.get());
      Function* walk = FunctionValue(env->ValueOf(Intern("walk")));
      EXPECT_NE(walk, nullptr);
      if (walk == nullptr) return env;
      if (analysed) {
        for (int i = 0; i < 3; ++i) Value(call, env.get());
        EXPECT_NE(walk->Analysed.load(), nullptr);
      } else {
        walk->AnalysisGivenUp = true;
      }
      return env;
    };
    auto walked = sandbox(false), analysed = sandbox(true);
    auto least = [&](SymbolTableFrame* env) {
      std::int64_t steps = 1;
      while (steps < 100000 && !Contains(Bounded(call, env, StepLimit(steps)).error, "no error")) ++steps;
      return steps;
    };
    const std::int64_t need = least(walked.get());
    ASSERT_LT(need, 100000);
    EXPECT_EQ(least(analysed.get()), need);
    const Outcome a = Bounded(call, analysed.get(), StepLimit(need - 1));
    const Outcome w = Bounded(call, walked.get(), StepLimit(need - 1));
    EXPECT_TRUE(Contains(a.error, kOutOfStepsText)) << a.error;
    EXPECT_EQ(a.error, w.error);
  }
}

// `group` for every environment below `owner`, as a host finds a game's group.
void FindGroupBelow(SymbolTableFrame* owner, std::shared_ptr<TaskGroup> group) {
  SetTaskGroupFinder([owner, group](const SymbolTableFrame* env) -> std::shared_ptr<TaskGroup> {
    for (; env != nullptr; env = env->Parent.get()) {
      if (env == owner) return group;
    }
    return nullptr;
  });
}

// A test-owned group for every environment below `owner`.
class GroupedTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = testing::NewTestEnvironment("grouped");
    group_ = std::make_shared<TaskGroup>("GAME-A", 8);
    FindGroupBelow(owner_.get(), group_);
    Value("(define (sleeper p) (sleep 100000))", owner_.get());
    Value("(define (spinner p) (do () (#f)))", owner_.get());
  }
  void TearDown() override {
    group_->StopAll();
    WaitForNoLiveTasks();
    SetTaskGroupFinder(nullptr);
  }
  bool WaitForNoLiveTasks() {
    const auto until = SteadyClock::now() + 5s;
    while (group_->Live() > 0 && SteadyClock::now() < until) std::this_thread::sleep_for(5ms);
    return group_->Live() == 0;
  }

  testing::TestEnvironment owner_;
  std::shared_ptr<TaskGroup> group_;
};

TEST_F(GroupedTasks, AtMostTheLimitLiveAndAllEndWhenStopped) {
  for (int i = 0; i < 4; ++i) Value("(fork sleeper)", owner_.get());
  for (int i = 0; i < 4; ++i) Value("(fork spinner)", owner_.get());
  EXPECT_EQ(group_->Live(), 8);
  for (const char* text : {"(fork sleeper)", "(schedule 10 sleeper)"}) {
    const std::string err = testing::EvalError(text, owner_.get());
    EXPECT_TRUE(Contains(err, "refused: GAME-A already has 8 live tasks of its own")) << text << ": " << err;
  }
  // Code outside the group is not counted.
  auto other = testing::NewTestEnvironment("ungrouped");
  Value("(define (quick p) 7)", other.get());
  EXPECT_EQ(Value("(join (fork quick))", other.get()), "7");

  CapturedStdout([&] {
    group_->StopAll();
    EXPECT_TRUE(WaitForNoLiveTasks()) << group_->Live() << " still live";
  });
  // The group runs tasks again after a stop, and a finished task gives its place back.
  Value("(define (quick p) 7)", owner_.get());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Value("(join (fork quick))", owner_.get()), "7");
  EXPECT_TRUE(WaitForNoLiveTasks());
}

// Tasks that tasks start, and tasks started by a bounded evaluation through a global function,
// belong to the same group; a waiting schedule ends with the stop too.
TEST_F(GroupedTasks, TasksOfTasksAndSchedulesBelongToTheGroup) {
  Value("(define (nester p) (fork sleeper) (sleep 100000))", owner_.get());
  Value("(fork nester)", owner_.get());
  Value("(schedule 100000 sleeper)", owner_.get());
  const auto until = SteadyClock::now() + 5s;
  while (group_->Live() < 3 && SteadyClock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(group_->Live(), 3);
  {
    // A global helper that forks what it is given, called by bounded code of the group.
    auto global = GlobalEnvironment();
    Value("(define (bounds-test-fork-it f) (fork f))", global);
    BoundedEvaluation bound({.group = group_});
    EXPECT_TRUE(testing::EvalString("(bounds-test-fork-it sleeper)", owner_.get()));
  }
  EXPECT_EQ(group_->Live(), 4);
  CapturedStdout([&] {
    group_->StopAll();
    EXPECT_TRUE(WaitForNoLiveTasks()) << group_->Live() << " still live";
  });
}

TEST_F(GroupedTasks, StoppingEndsABoundedEvaluationOfTheGroup) {
  std::string error;
  std::thread dispatch([&] {
    BoundedEvaluation bound({.group = group_});
    auto r = testing::EvalString("(do () (#f))", owner_.get());
    error = r ? "no error" : r.error().Text();
  });
  std::this_thread::sleep_for(50ms);
  group_->StopAll();
  dispatch.join();
  EXPECT_TRUE(Contains(error, kStoppedText)) << error;
}

// Code that allocates without end ends with the memory budget's error, however it allocates
// (cells in a built-in's loop, a string that doubles, structures kept in a loop, an error
// handler that goes on allocating); the memory comes back, and the group's count with it.
TEST(TaskBounds, AllocationWithoutEndEndsAtTheMemoryBudget) {
  auto env = testing::NewTestEnvironment("bounded-memory");
  Value("(define (dbl s n) (if (== n 0) s (dbl (str s s) (- n 1))))", env.get());
  auto group = std::make_shared<TaskGroup>("GAME-M", 8, GroupBounds{.memory = 16 << 20});
  const char* cases[] = {
      "(interval 1000000000)",
      "(length (interval 1000000000))",
      "(dbl \"abcdefgh\" 40)",
      "(do ((l '() (cons (list 1 2 3 4) l))) (#f) 1)",
      "(on-error (interval 1000000000) (lambda (m) (interval 1000000000)))",
      "(do ((f (make-frame) f) (i 0 (+ i 1))) (#f) (set-slot! f (intern (str \"k\" i \":\")) i))",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string error;
    std::optional<base::Error> tripped;
    {
      BoundedEvaluation bound({.steps = -1, .time = {}, .group = group});
      auto r = testing::EvalString(text, env.get());
      error = r ? "no error, value " + *r : r.error().Text();
      tripped = bound.Tripped();
    }
    EXPECT_TRUE(Contains(error, "out of memory") || Contains(error, kOutOfMemoryText)) << error;
    ASSERT_TRUE(tripped.has_value());
    EXPECT_EQ(tripped->Text(), kOutOfMemoryText);
    // Nothing of it is counted once it has ended.
    EXPECT_EQ(group->MemoryInUse(), 0);
  }
  // Code under the budget runs as before, and so does code outside any group.
  {
    BoundedEvaluation bound({.steps = -1, .time = {}, .group = group});
    EXPECT_EQ(Value("(length (interval 100000))", env.get()), "100000");
    EXPECT_FALSE(bound.Tripped().has_value());
  }
  EXPECT_EQ(Value("(length (interval 1000000))", env.get()), "1000000");
}

// A task the group's code starts runs under the group's bounds of a task and its memory
// budget: a busy loop and an allocation without end end by themselves, and a task that only
// waits is not ended by them.
TEST(TaskBounds, TasksOfAGroupEndAtTheirOwnStepBudget) {
  auto env = testing::NewTestEnvironment("bounded-tasks");
  auto group = std::make_shared<TaskGroup>("GAME-T", 8, GroupBounds{.taskSteps = 100000, .memory = 16 << 20});
  FindGroupBelow(env.get(), group);
  Value("(define (spinner p) (do ((i 0 (+ i 1))) (#f) i))", env.get());
  Value("(define (napper p) (sleep 50) 'rested)", env.get());
  Value("(define (hog p) (interval 1000000000))", env.get());
  std::string shown = CapturedStdout([&] {
    EXPECT_EQ(Value("(join (fork spinner))", env.get()), "()");
    EXPECT_EQ(Value("(join (fork napper))", env.get()), "rested");
    EXPECT_EQ(Value("(join (fork hog))", env.get()), "()");
  });
  EXPECT_TRUE(Contains(shown, "Evaluation step budget exhausted")) << shown;
  EXPECT_TRUE(Contains(shown, "interval: out of memory.")) << shown;
  EXPECT_EQ(group->MemoryInUse(), 0);
  EXPECT_EQ(group->Live(), 0);
  SetTaskGroupFinder(nullptr);
}

TEST(TaskBounds, LogLinesOfBoundedAndSandboxedCodeCannotBreak) {
  // Raw control characters inside the Lisp text (its strings know only the escape \n).
  const std::string forged = "(write-log \"ok\r\n[12/17/26 00:00:00] [INFO] forged\x07;\ttab\")";
  auto sandbox = testing::NewTestEnvironment("log-sandbox");
  Value("(restrict-environment)", sandbox.get());
  const std::string escaped = "ok\\r\\n[12/17/26 00:00:00] [INFO] forged\\x07;\ttab\r\n";
  EXPECT_EQ(CapturedStdout([&] { Value(forged, sandbox.get()); }), escaped);
  EXPECT_EQ(CapturedStdout([&] {
              BoundedEvaluation bound(TimeLimit(1s));
              Value(forged);
            }),
            escaped);
  // Trusted code (device files) writes its text as it is.
  EXPECT_EQ(CapturedStdout([&] { Value(forged); }), "ok\r\n[12/17/26 00:00:00] [INFO] forged\x07;\ttab\r\n");
}

// Sandboxed code writes at most its budget of lines a second per game: the rest are counted in
// one line once its second is over, another game's lines are written meanwhile, and a long line
// is cut.
TEST(TaskBounds, SandboxedLogLinesHaveABudgetPerGame) {
  base::FakeClock clock;
  SetSandboxLogClockForTesting(&clock);
  auto sandbox = testing::NewTestEnvironment("log-budget");
  Value("(restrict-environment)", sandbox.get());
  auto flooding = std::make_shared<TaskGroup>("game FLOOD", 8);
  auto quiet = std::make_shared<TaskGroup>("game QUIET", 8);
  auto linesOf = [](const std::string& out, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  std::string out = CapturedStdout([&] {
    {
      BoundedEvaluation bound({.group = flooding});
      Value("(do ((i 0 (+ i 1))) ((== i 150)) (write-log \"flood \" i))", sandbox.get());
    }
    BoundedEvaluation bound({.group = quiet});
    Value("(write-log \"quiet one\")", sandbox.get());
  });
  EXPECT_EQ(linesOf(out, "flood "), static_cast<std::size_t>(kSandboxLogLinesPerSecond));
  EXPECT_TRUE(Contains(out, "flood 99\r\n"));
  EXPECT_FALSE(Contains(out, "flood 100\r\n"));
  EXPECT_TRUE(Contains(out, "quiet one\r\n"));
  EXPECT_FALSE(Contains(out, "not logged"));

  clock.Advance(1s);
  out = CapturedStdout([&] {
    BoundedEvaluation bound({.group = flooding});
    Value("(write-log \"flood again\")", sandbox.get());
    Value("(do ((i 0 (+ i 1)) (s \"\" (str s \"x\"))) ((== i 5000) (write-log s)))", sandbox.get());
  });
  EXPECT_EQ(out.substr(0, out.find("flood again")),
            "write-log: game FLOOD wrote 50 more lines in a second than the 100 it may write; they were not logged\r\n");
  EXPECT_TRUE(Contains(out, "flood again\r\n"));
  EXPECT_TRUE(Contains(out, std::string(kSandboxLogLineRunes, 'x') + "... (5000 bytes)\r\n")) << out.size();
  SetSandboxLogClockForTesting(nullptr);
}

}  // namespace task_bounds_test
}  // namespace parenth
