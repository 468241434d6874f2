// The evaluator and the built-in machinery: evaluation rules, application errors and how their
// texts accumulate, parameter binding, shortcut heads, methods and `self`, restriction,
// argument counts, the profiler, the trace and the debugger hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace parenth {
namespace eval_core_test {

using testing::EvalCase;
using testing::EvalError;
using testing::EvalString;
using testing::NewTestEnvironment;
using testing::RunEvalCases;

// Built-ins owned by these tests, so that the cases do not depend on other families.
void RegisterTestBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitLisp();
    MakePrimitiveFunction("ev-fail", "*", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
      return base::Fail("boom");
    });
    MakePrimitiveFunction("ev-add", "2", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
      return IntegerWithValue(IntegerValue(Car(args)) + IntegerValue(Cadr(args)));
    });
    MakePrimitiveFunction("ev-args", "*", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
      return DataPtr(args);
    });
    MakeSpecialForm("ev-form-args", "*", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
      return DataPtr(args);
    });
    MakeRestrictedPrimitiveFunction("ev-secret", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
      return StringWithValue("secret");
    });
    MakePrimitiveFunction("ev-range", "(1,3)", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
      return DataPtr(LispTrue());
    });
    MakePrimitiveFunction("ev-never", "x", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
      return DataPtr(LispTrue());
    });
    MakePrimitiveFunction("ev-any", "1|*", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
      return DataPtr(LispTrue());
    });
  });
}

class EvalCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTestBuiltins(); }
};

TEST_F(EvalCoreTest, EvaluationRulesAndApplicationErrors) {
  RunEvalCases({
      {"()", "()"},
      {"'()", "()"},
      {"42", "42"},
      {"\"s\"", "\"s\""},
      {"name:", "name:"},
      {"unbound-here", "()"},
      {"(unbound-fn 1)", "Nil when function or macro expected for unbound-fn.", EvalCase::kError},
      {"(5 1)", "\nEvaling (5 1). Integer when function or macro expected for 5.", EvalCase::kError},
      {"((lambda (a b) b) 1)", "\nEvaling ((lambda (a b) b) 1). unnamed expected 2 parameters, received 1.",
       EvalCase::kError},
      {"(define (r a . rest) rest)", "<function: r>"},
      {"(r 1)", "()"},
      {"(r 1 2 3)", "(2 3)"},
      {"(r)", "\nEvaling (r). r expected at least 1 parameters, received 0.", EvalCase::kError},
      {"(define (f . args) args)", "<function: f>"},
      {"(f 1 2)", "(1 2)"},
      {"(f)", "()"},
      {"(define (g a a) a)", "<function: g>"},  // a repeated parameter: the later value wins
      {"(g 1 2)", "2"},
  });
}

TEST_F(EvalCoreTest, SelfEvaluatingCellsComeBackAsThemselves) {
  auto env = NewTestEnvironment();
  DataPtr alist = Acons(Intern("k"), IntegerWithValue(1), nullptr);
  auto v = Eval(alist, env.get());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get(), alist.get());
  auto nil = Eval(nullptr, env.get());
  ASSERT_TRUE(nil);
  EXPECT_TRUE(NilP(*nil));
}

TEST_F(EvalCoreTest, ErrorTextsAccumulateOutward) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (f x) (ev-fail x)) (define (g) (f 1)) (define (h) (g))", env.get()));
  EXPECT_EQ(EvalError("(f 1)", env.get()), "\nEvaling (f 1). In 'f': \nEvaling (ev-fail x). boom");
  EXPECT_EQ(EvalError("(h)", env.get()),
            "\nEvaling (h). In 'h': \nEvaling (g). In 'g': \nEvaling (f 1). In 'f': \nEvaling (ev-fail x). boom");
  // The wrapping keeps the inner error as its cause; a function boundary keeps only the text.
  auto r = EvalString("(ev-fail)", env.get());
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Text(), "boom");
}

TEST_F(EvalCoreTest, ArgumentsAreEvaluatedLeftToRightAndStopAtTheFirstError) {
  auto env = NewTestEnvironment();
  RunEvalCases({{"(define trail '())", "()"},
                {"(define (note x) (set! trail (cons x trail)) x)", "<function: note>"},
                {"(ev-args (note 1) (ev-fail) (note 3))", "boom", EvalCase::kErrorContains},
                {"trail", "(1)"},
                {"(ev-form-args (note 1) x)", "((note 1) x)"},
                {"(ev-args)", "()"}},
               env.get());
}

TEST_F(EvalCoreTest, ShortcutHeadsAreRewritten) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"(<-ch 1)", "(channel-read ch 1)"},
      {"(ch<- 5)", "(channel-write ch 5)"},
      {"(name: obj)", "(get-slot obj name:)"},
      {"(name: obj extra)", "(get-slot obj name: extra)"},
      {"(name:! obj 5)", "(set-slot! obj name: 5)"},
      {"(name:? obj)", "(has-slot? obj name:)"},
      {"(greet:> obj 1 2)", "(send obj greet: 1 2)"},
      {"(greet:^ 1)", "(send-super greet: 1)"},
      {"(obj name:)", "(obj name:)"},
      {"(- 1 2)", "(- 1 2)"},
  };
  InitLisp();
  for (const auto& c : cases) {
    auto form = Parse(c.in);
    ASSERT_TRUE(form) << c.in;
    EXPECT_EQ(String(postProcessShortcuts(*form)), c.out) << c.in;
  }
  auto plain = Parse("(foo 1)");
  EXPECT_EQ(postProcessShortcuts(*plain).get(), plain->get());
}

// Frames of these tests are built on the host side so that only the evaluator is under test.
DataPtr FrameOf(std::initializer_list<std::pair<std::string, DataPtr>> slots) {
  FrameMapData data;
  for (const auto& [k, v] : slots) data.emplace(k, v);
  return FrameWithValue(MakeRef<FrameMap>(std::move(data)));
}

DataPtr Fn(const char* text, SymbolTableFrame* env) {
  auto v = ParseAndEvalInEnvironment(text, env);
  EXPECT_TRUE(v) << text;
  return v ? *v : nullptr;
}

TEST_F(EvalCoreTest, MethodsSeeTheirFrameAndSlotFunctionsReceiveSelf) {
  auto env = NewTestEnvironment();
  DataPtr obj = FrameOf({{"x:", IntegerWithValue(7)},
                         {"helper:", Fn("(lambda () self)", env.get())},
                         {"getx:", Fn("(lambda () x)", env.get())},
                         {"run:", Fn("(lambda () (helper))", env.get())},
                         {"setx:", Fn("(lambda (v) (set! x v))", env.get())}});
  // A method call: the call environment has the frame object and `self`.
  for (const char* method : {"run:", "getx:"}) {
    Data* fn = FrameValue(obj)->Get(method);
    auto r = ApplyWithoutEvalWithFrame(fn, nullptr, env.get(), FrameValue(obj));
    ASSERT_TRUE(r) << r.error().Text();
    if (std::string(method) == "run:") {
      EXPECT_EQ(FrameValue(*r), FrameValue(obj));
    } else {
      EXPECT_EQ(String(*r), "7");
    }
  }
  DataPtr arg = InternalMakeList(IntegerWithValue(9));
  ASSERT_TRUE(ApplyWithoutEvalWithFrame(FrameValue(obj)->Get("setx:"), arg, env.get(), FrameValue(obj)));
  EXPECT_EQ(String(FrameValue(obj)->Get("x:")), "9");
  // Outside a method a function found in an enclosing environment gets no `self`.
  env->BindLocallyTo(Intern("gh"), FrameValue(obj)->Get("helper:"));
  EXPECT_EQ(*EvalString("(let () (gh))", env.get()), "()");
}

// One task's lookups must not decide whether another task's call is a method call: the
// function record is shared, the mark of how it was found is not.
TEST_F(EvalCoreTest, SelfIsDecidedPerTask) {
  auto env = NewTestEnvironment();
  DataPtr helper = Fn("(lambda () self)", env.get());
  DataPtr obj = FrameOf({{"helper:", helper}, {"run:", Fn("(lambda () (ev-args (helper) (helper)))", env.get())}});
  env->BindLocallyTo(Intern("gh"), helper);
  Data* run = FrameValue(obj)->Get("run:");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread other([&] {
    auto sub = NewSymbolTableFrameBelow(env.get(), "other");
    while (!stop.load()) {
      auto r = EvalString("(let () (gh) (gh))", sub.get());  // finds it up the parent chain: mark 0
      if (!r) ++wrong;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto r = ApplyWithoutEvalWithFrame(run, nullptr, env.get(), FrameValue(obj));
    if (!r || FrameValue(Car(*r)) != FrameValue(obj) || FrameValue(Cadr(*r)) != FrameValue(obj)) ++wrong;
  }
  stop = true;
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(EvalCoreTest, RestrictedEnvironmentsRefuseRestrictedBuiltins) {
  auto open = NewTestEnvironment("open");
  ASSERT_TRUE(EvalString("(define (peek) (ev-secret)) (define shared 1)", open.get()));
  auto box = NewSymbolTableFrameBelow(open.get(), "box");
  box->IsRestricted = true;
  const std::string refused = "The ev-secret primitive is restricted from execution in this environment\n";
  RunEvalCases({{"(ev-secret)", "\nEvaling (ev-secret). " + refused, EvalCase::kError},
                // the restriction is checked before the argument count
                {"(ev-secret 1 2)", "\nEvaling (ev-secret 1 2). " + refused, EvalCase::kError},
                // functions made inside the box are boxed too
                {"(define (mine) (ev-secret))", "<function: mine>"},
                {"(mine)", refused, EvalCase::kErrorContains},
                // a function defined outside runs as its definer allowed
                {"(peek)", "\"secret\""},
                // and the box cannot replace bindings outside it
                {"(set! shared 2)", "\nEvaling (set! shared 2). shared is a protected binding", EvalCase::kError},
                {"(define shared 3)", "3"},
                {"(set! shared 4)", "4"}},
               box.get());
  EXPECT_EQ(*EvalString("shared", open.get()), "1");
  EXPECT_EQ(*EvalString("(ev-secret)", open.get()), "\"secret\"");
  // Given up as a host gives up an environment: the closure bound in it holds it.
  box->DropBoundValues();
}

TEST_F(EvalCoreTest, ArgumentCountSpecifications) {
  struct Case {
    const char* spec;
    const char* text;
  } specs[] = {{"0", "0"},       {"1|2", "1|2"}, {">=2", ">=2"}, {"(1,3)", "(1,3)"}, {"1|*", "*"},
               {"*|1", "*"},     {"x", ""},      {"1|x|3", "1|3"}, {"(1,)", ""},     {">=", ""},
               {" 1", ""},       {"(1,2,3)", ""}, {"4|6", "4|6"}};
  for (const auto& c : specs) {
    PrimitiveFunction p;
    p.ArgRestrictions = parseNumArgs(c.spec);
    EXPECT_EQ(p.argsString(), c.text) << c.spec;
  }
  RunEvalCases({
      {"(ev-add 1)", "\nEvaling (ev-add 1). Wrong number of args to ev-add, expected 2 but got 1.", EvalCase::kError},
      {"(ev-range)", "expected (1,3) but got 0.", EvalCase::kErrorContains},
      {"(ev-range 1 2 3)", "#t"},
      {"(ev-range 1 2 3 4)", "expected (1,3) but got 4.", EvalCase::kErrorContains},
      {"(ev-never)", "Wrong number of args to ev-never, expected  but got 0.", EvalCase::kErrorContains},
      {"(ev-any 1 2 3 4 5)", "#t"},
  });
}

TEST_F(EvalCoreTest, ApplyToValues) {
  auto env = NewTestEnvironment();
  Data* args = GlobalEnvironment()->ValueOf(Intern("ev-args"));
  auto two = ApplyWithoutEval(args, InternalMakeList(IntegerWithValue(1), IntegerWithValue(2)), env.get());
  ASSERT_TRUE(two);
  EXPECT_EQ(String(*two), "(1 2)");
  auto none = ApplyWithoutEval(args, nullptr, env.get());
  ASSERT_TRUE(none);
  EXPECT_EQ(String(*none), "(())");
  // Values are not evaluated again, even when they look like code.
  auto code = ApplyWithoutEval(args, InternalMakeList(InternalMakeList(Intern("ev-fail"))), env.get());
  ASSERT_TRUE(code);
  EXPECT_EQ(String(*code), "((ev-fail))");
  DataPtr fn = Fn("(lambda (a b) (ev-args b a))", env.get());
  auto swapped = ApplyWithoutEval(fn, InternalMakeList(Intern("x"), Intern("y")), env.get());
  ASSERT_TRUE(swapped);
  EXPECT_EQ(String(*swapped), "(y x)");
  EXPECT_EQ(ApplyWithoutEval(nullptr, nullptr, env.get()).error().Text(), "Nil when function or macro expected.");
  EXPECT_EQ(ApplyWithoutEval(EmptyCons(), nullptr, env.get()).error().Text(),
            "List when function or macro expected for ().");
  EXPECT_EQ(Apply(EmptyCons(), nullptr, env.get()).error().Text(), "Nil when function expected.");
}

TEST_F(EvalCoreTest, OverridingTheEnvironment) {
  auto home = NewTestEnvironment("home");
  auto device = NewTestEnvironment("device");
  ASSERT_TRUE(EvalString("(define where 'home) (define (who x) (ev-args where x))", home.get()));
  ASSERT_TRUE(EvalString("(define where 'device) (define arg 5)", device.get()));
  Function* who = FunctionValue(home->ValueOf(Intern("who")));
  auto r = who->ApplyOveriddingEnvironment(InternalMakeList(Intern("arg")), device.get());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(String(*r), "(device 5)");
}

TEST_F(EvalCoreTest, DeepRecursionFailsInsteadOfCrashing) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (down n) (ev-add 1 (down n)))", env.get()));
  auto r = EvalString("(down 1)", env.get());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find(std::string(kTooDeepText)), std::string::npos);
  // A task with a small stack is protected the same way.
  std::string text;
  std::thread small([&] { text = EvalError("(down 1)", env.get()); });
  small.join();
  EXPECT_NE(text.find(std::string(kTooDeepText)), std::string::npos);
  // Walks over code nest on the stack too: a deeply nested template fails the same way.
  DataPtr nested = IntegerWithValue(1);
  for (int i = 0; i < 1000000; ++i) nested = InternalMakeList(nested);
  auto q = Eval(InternalMakeList(Intern("quasiquote"), nested), env.get());
  ASSERT_FALSE(q);
  EXPECT_NE(q.error().Text().find(std::string(kTooDeepText)), std::string::npos);
  // And the interpreter is still usable afterwards.
  EXPECT_EQ(*EvalString("(ev-add 1 2)", env.get()), "3");
}

// The context an error gathers on its way out of endless recursion stays bounded: each level
// would otherwise copy the texts of all the levels below it.
TEST_F(EvalCoreTest, ErrorContextOfRunawayRecursionStaysBounded) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (recurse-with-a-name-long-enough-to-show n) "
                         "(ev-add n (recurse-with-a-name-long-enough-to-show (ev-add n 1))))",
                         env.get()));
  const std::string text = EvalError("(recurse-with-a-name-long-enough-to-show 0)", env.get());
  EXPECT_NE(text.find(std::string(kTooDeepText)), std::string::npos);
  EXPECT_LT(text.size(), 128u * 1024u);
  // Where the bounded context is cut depends on the depth the stack allowed: it starts at one of
  // the two alternating call forms.
  EXPECT_TRUE(text.starts_with("\nEvaling (recurse-with-a-name-long-enough-to-show ") ||
              text.starts_with("\nEvaling (ev-add n (recurse-with-a-name-long-enough-to-show "))
      << text.substr(0, 200);
}

// A task with a step budget gets its endless loops cut off; other tasks and the same task once
// the budget is lifted run unbounded.
TEST_F(EvalCoreTest, StepBudgetStopsEndlessLoops) {
  auto env = NewTestEnvironment();
  SetEvaluationStepBudget(500);
  const std::string looped = EvalError("(do () (#f))", env.get());
  std::string other;
  std::thread unbounded([&] { other = *EvalString("(do ((i 0 (ev-add i 1))) ((== i 1000) i))", env.get()); });
  unbounded.join();
  SetEvaluationStepBudget(-1);
  EXPECT_NE(looped.find(std::string(kOutOfStepsText)), std::string::npos) << looped;
  EXPECT_EQ(other, "1000");
  EXPECT_EQ(*EvalString("(do ((i 0 (ev-add i 1))) ((== i 1000) i))", env.get()), "1000");
  EXPECT_FALSE(Debugger().Engaged());
}

TEST_F(EvalCoreTest, ProfilerWritesEnterAndExitLines) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (pf x) (ev-add x 1))", env.get()));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(StartProfiling(""));
  auto r = EvalString("(pf 1)", env.get());
  EndProfiling();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t nl = out.find('\n', pos);
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  const char* want[] = {" guid: 0 mode: 'enter type: 'func name: 'pf}", " guid: 1 mode: 'enter type: 'prim name: 'ev-add}",
                        " guid: 1 mode: 'exit type: 'prim name: 'ev-add}", " guid: 0 mode: 'exit type: 'func name: 'pf}"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(lines[i].starts_with("{time: ")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(want[i])) << lines[i];
  }
  EXPECT_FALSE(StartProfiling("/nonexistent-dir/profile.out"));
  EXPECT_FALSE(ProfilingOn());
}

TEST_F(EvalCoreTest, EvaluationTrace) {
  auto env = NewTestEnvironment();
  ::testing::internal::CaptureStdout();
  Debugger().SetEvalTrace(true);
  auto r = EvalString("(ev-add 1 2)", env.get());
  Debugger().SetEvalTrace(false);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_EQ(out,
            "  1: -> (ev-add 1 2)\n"
            "  1: -> ev-add\n"
            "  1: <- <prim: ev-add>\n"
            "  1: -> 1\n"
            "  1: <- 1\n"
            "  1: -> 2\n"
            "  1: <- 2\n"
            "  1: <- 3\n");
}

// The console's debugger reached through the hook: entry breakpoints and a forced return value.
TEST_F(EvalCoreTest, DebuggerHooks) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString("(define (fb x) x)", env.get()));
  static std::atomic<int> opened{0};
  opened = 0;
  auto* const consoleRepl = Debugger().DebugReplHook.exchange([](SymbolTableFrame*) {
    ++opened;
    Debugger().SetForcedReturnValue(IntegerWithValue(42));
  });
  Debugger().AddEntryBreak("fb");
  auto forced = EvalString("(fb 1)", env.get());
  Debugger().RemoveEntryBreak("fb");
  auto normal = EvalString("(fb 1)", env.get());
  Debugger().DebugReplHook.store(consoleRepl);
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced, "42");
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(*normal, "1");
  EXPECT_FALSE(Debugger().Engaged());
}

TEST_F(EvalCoreTest, RegisteringAgainReplacesTheBuiltin) {
  MakePrimitiveFunction("ev-replaced", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    return IntegerWithValue(1);
  });
  EXPECT_EQ(*EvalString("(ev-replaced)"), "1");
  MakePrimitiveFunction("ev-replaced", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    return IntegerWithValue(2);
  });
  EXPECT_EQ(*EvalString("(ev-replaced)"), "2");
  EXPECT_EQ(EvalError("(define ev-replaced 5)"), "\nEvaling (define ev-replaced 5). ev-replaced is a protected binding");
}

TEST_F(EvalCoreTest, LogPrintfWritesToEverySink) {
  // Sinks stay for the process; this one only records.
  auto seen = std::make_shared<std::vector<std::string>>();
  AddLog([seen](const std::string& text) { seen->push_back(text); });
  ::testing::internal::CaptureStdout();
  LogPrintf("x=%d %s", 5, "ok");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "x=5 ok");
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0], "x=5 ok");
}

}  // namespace eval_core_test
}  // namespace parenth

namespace parenth {
namespace eval_core_test {

// A game event's handler run many times must not keep what each run made: closures stored in
// the handler's own environment, loop functions of named lets and callbacks made by helpers all
// die with the call.
TEST_F(EvalCoreTest, CallEnvironmentsAreReleasedAfterTheCall) {
  auto env = NewTestEnvironment();
  ASSERT_TRUE(EvalString(R"lisp(
    (define (make-cb ev) (lambda () ev))
    (define (handler ev)
      (define cb (lambda () ev))
      (define cb2 (make-cb ev))
      (letrec ((inner (lambda () ev))) (inner))
      (let loop ((i ev)) i)
      (do ((i 0 (ev-add i 1))) ((eq? i 2) 'done) (define kept (lambda () i)))
      'done)
  )lisp",
                         env.get()));
  DataPtr handler = env->ValueOf(Intern("handler"));
  auto event = MakeRef<FrameMap>();
  for (int i = 0; i < 3; ++i) {
    DataPtr args = InternalMakeList(FrameWithValue(event));
    auto r = ApplyWithoutEval(handler, args, env.get());
    ASSERT_TRUE(r) << r.error().Text();
  }
  EXPECT_EQ(event->RefCount(), 1u);  // only this test holds the event now
  // A closure that escapes keeps its environment, as it must.
  DataPtr kept;
  {
    ASSERT_TRUE(EvalString("(define (escape ev) (lambda () ev))", env.get()));
    auto r = ApplyWithoutEval(env->ValueOf(Intern("escape")), InternalMakeList(FrameWithValue(event)), env.get());
    ASSERT_TRUE(r);
    kept = *r;
  }
  EXPECT_EQ(event->RefCount(), 2u);
  auto called = ApplyWithoutEval(kept, nullptr, env.get());
  ASSERT_TRUE(called);
  EXPECT_EQ(FrameValue(*called), event.get());
  called = nullptr;
  kept = nullptr;
  EXPECT_EQ(event->RefCount(), 1u);
}

}  // namespace eval_core_test
}  // namespace parenth

namespace parenth {
namespace eval_core_test {

// Lookups read small environments and global names without locks; tasks that bind while
// others look up (the environment growing past its small form, global names rebound) must
// never see a torn or freed binding.
TEST_F(EvalCoreTest, ConcurrentBindingAndLookup) {
  auto shared = NewTestEnvironment("shared");
  ASSERT_TRUE(EvalString("(define base 1)", shared.get()));
  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      auto own = NewSymbolTableFrameBelow(shared.get(), "task");
      for (int i = 0; i < 300; ++i) {
        const std::string name = "v" + std::to_string(t) + "-" + std::to_string(i);
        if (!EvalString("(define " + name + " " + std::to_string(i) + ")", shared.get())) ++failures;
        auto r = EvalString("(ev-add base " + name + ")", own.get());
        if (!r || *r != std::to_string(i + 1)) ++failures;
        if (!EvalString("(define ev-global-" + std::to_string(t) + " " + std::to_string(i) + ")",
                        GlobalEnvironment())) {
          ++failures;
        }
        auto g = EvalString("ev-global-" + std::to_string(t), own.get());
        if (!g || *g != std::to_string(i)) ++failures;
      }
    });
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared->BindingCount(), 1u + 4 * 300);
}

}  // namespace eval_core_test
}  // namespace parenth

namespace parenth {
namespace eval_core_test {

// A built-in asked for more memory than exists fails the evaluation; the process goes on.
TEST(EvalResourceTest, AnImpossibleAllocationIsAnError) {
  InitLisp();
  auto env = testing::NewTestEnvironment();
  auto huge = testing::EvalString("(make-list 9223372036854775807)", env.get());
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().Text().find("make-list: out of memory."), std::string::npos) << huge.error().Text();
  auto next = testing::EvalString("(+ 1 2)", env.get());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, "3");
}

}  // namespace eval_core_test
}  // namespace parenth
