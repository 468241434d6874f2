#include "parenth/environment.h"
#include "parenth/reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "parenth/callable.h"
#include "parenth/frame.h"

namespace parenth {
namespace parenth_environment_test {

class EnvironmentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLisp(); }
  SymbolTableFrame* global = GlobalEnvironment();

  // A name not used by any other test, so tests on the shared global environment stay apart.
  static std::string Unique(const std::string& base) {
    static std::atomic<int> n{0};
    return base + "-" + std::to_string(n++);
  }
};

TEST_F(EnvironmentTest, StartUpBindings) {
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->Name, "SystemGlobal");
  EXPECT_EQ(global->Parent, nullptr);
  Ref<Binding> nil = global->BindingNamed("nil");
  ASSERT_TRUE(nil);
  EXPECT_TRUE(nil->Protected());
  EXPECT_TRUE(NilP(nil->Val()));
  EXPECT_NE(nil->Val().get(), nullptr);  // an empty list cell, not an absent value
  // The start-up binding of system-global-environment is replaced by the built-in of the
  // same name, which yields the global environment.
  Ref<Binding> self = global->BindingNamed("system-global-environment");
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->Protected());
  auto value = ParseAndEvalInEnvironment("(system-global-environment)", global);
  ASSERT_TRUE(value.has_value()) << value.error().Text();
  EXPECT_EQ(EnvironmentValue(*value), global);
  EXPECT_EQ(FindTopLevelEnvironment("SystemGlobal").get(), global);
  InitLisp();  // once only
  EXPECT_EQ(GlobalEnvironment(), global);
}

TEST_F(EnvironmentTest, UnboundSymbolReadsAsAFreshEmptyList) {
  Data* sym = Intern(Unique("unbound"));
  DataPtr a = global->ValueOf(sym);
  DataPtr b = global->ValueOf(sym);
  EXPECT_TRUE(NilP(a));
  ASSERT_NE(a.get(), nullptr);
  EXPECT_NE(a.get(), b.get());
}

TEST_F(EnvironmentTest, ProtectedBindings) {
  const std::string name = Unique("prim");
  Data* sym = Intern(name);
  global->BindToProtected(sym, IntegerWithValue(1));

  auto again = global->BindLocallyTo(sym, IntegerWithValue(2));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), name + " is a protected binding");
  auto set = global->SetTo(sym, IntegerWithValue(2));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Text(), name + " is a protected binding");

  // A local binding may shadow a protected global one.
  auto call = NewSymbolTableFrameBelow(global, Unique("call"));
  ASSERT_TRUE(call->BindLocallyTo(sym, IntegerWithValue(3)));
  EXPECT_EQ(IntegerValue(call->ValueOf(sym)), 3);
  EXPECT_EQ(IntegerValue(global->ValueOf(sym)), 1);
  // Assignment from a child that has no binding of its own reaches the protected one.
  auto child = NewSymbolTableFrameBelow(global, Unique("child"));
  auto fromChild = child->SetTo(sym, IntegerWithValue(4));
  ASSERT_FALSE(fromChild);
  EXPECT_EQ(fromChild.error().Text(), name + " is a protected binding");
}

TEST_F(EnvironmentTest, BindToProtectedChangesTheBindingWhereItLives) {
  Data* sym = Intern(Unique("shared"));
  ASSERT_TRUE(global->BindLocallyTo(sym, IntegerWithValue(1)));
  auto child = NewSymbolTableFrameBelow(global, Unique("child"));
  child->BindToProtected(sym, IntegerWithValue(2));
  EXPECT_FALSE(child->BindingFor(sym));
  Ref<Binding> b = global->BindingFor(sym);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Protected());
  EXPECT_EQ(IntegerValue(b->Val()), 2);
  // Unbound anywhere: a new protected binding in the environment asked.
  Data* fresh = Intern(Unique("fresh"));
  child->BindToProtected(fresh, IntegerWithValue(5));
  ASSERT_TRUE(child->BindingFor(fresh));
  EXPECT_TRUE(child->BindingFor(fresh)->Protected());
  EXPECT_FALSE(global->BindingFor(fresh));
}

TEST_F(EnvironmentTest, SetToUpdatesTheNearestBindingOrFails) {
  Data* sym = Intern(Unique("counter"));
  ASSERT_TRUE(global->BindLocallyTo(sym, IntegerWithValue(1)));
  auto mid = NewSymbolTableFrameBelow(global, Unique("mid"));
  auto leaf = NewSymbolTableFrameBelow(mid.get(), "leaf");
  ASSERT_TRUE(leaf->SetTo(sym, IntegerWithValue(7)));
  EXPECT_EQ(IntegerValue(global->ValueOf(sym)), 7);
  EXPECT_FALSE(leaf->BindingFor(sym));

  const std::string missing = Unique("missing");
  auto undefined = leaf->SetTo(Intern(missing), IntegerWithValue(1));
  ASSERT_FALSE(undefined);
  EXPECT_EQ(undefined.error().Text(), missing + " is undefined");
}

// Own binding, then a slot of the frame object, then the parents.
TEST_F(EnvironmentTest, LookupOrderWithFrameSlots) {
  const std::string name = Unique("x");
  Data* x = Intern(name);
  Data* y = Intern(Unique("y"));
  auto base = MakeRef<FrameMap>();
  base->Set(SymbolName(NakedSymbolFrom(y)), IntegerWithValue(50));
  auto obj = MakeRef<FrameMap>();
  obj->Set(name + ":", IntegerWithValue(5));
  obj->Set("proto*:", FrameWithValue(base));

  ASSERT_TRUE(global->BindLocallyTo(x, IntegerWithValue(1)));
  ASSERT_TRUE(global->BindLocallyTo(y, IntegerWithValue(2)));
  auto method = NewSymbolTableFrameBelowWithFrame(global, obj, Unique("method"));
  EXPECT_EQ(IntegerValue(method->ValueOf(x)), 5);  // the slot hides the global binding
  EXPECT_EQ(IntegerValue(method->ValueOf(y)), 50);  // inherited slot
  // In head position a slot that holds no function is passed over.
  EXPECT_EQ(IntegerValue(method->ValueOfWithFunctionSlotCheck(x, true)), 1);

  ASSERT_TRUE(method->BindLocallyTo(x, IntegerWithValue(9)));
  EXPECT_EQ(IntegerValue(method->ValueOf(x)), 9);  // the own binding comes first

  // Assignment writes the slot; an inherited slot becomes an own slot of the frame object.
  auto inner = NewSymbolTableFrameBelow(method.get(), "inner");  // inherits the frame object
  EXPECT_EQ(inner->Frame, obj);
  ASSERT_TRUE(inner->SetTo(y, IntegerWithValue(60)));
  EXPECT_EQ(IntegerValue(obj->Get(SymbolName(NakedSymbolFrom(y)))), 60);
  EXPECT_EQ(IntegerValue(base->Get(SymbolName(NakedSymbolFrom(y)))), 50);
  EXPECT_EQ(IntegerValue(global->ValueOf(y)), 2);
}

TEST_F(EnvironmentTest, LookupMarksHowAFunctionWasFound) {
  auto fn = MakeRef<Function>();
  fn->Name = "f";
  DataPtr cell = FunctionWithValue(fn);
  Data* sym = Intern(Unique("fn"));
  ASSERT_TRUE(global->BindLocallyTo(sym, cell));
  auto call = NewSymbolTableFrameBelow(global, Unique("call"));
  call->ValueOfWithFunctionSlotCheck(sym, true);
  EXPECT_EQ(fn->SlotFunction.load(), 0);
  global->ValueOf(sym);
  EXPECT_EQ(fn->SlotFunction.load(), 1);

  auto obj = MakeRef<FrameMap>();
  Data* method = Intern(Unique("m"));
  obj->Set(SymbolName(NakedSymbolFrom(method)), cell);
  auto inFrame = NewSymbolTableFrameBelowWithFrame(call.get(), obj, "in-frame");
  call->ValueOf(sym);
  EXPECT_EQ(fn->SlotFunction.load(), 0);
  EXPECT_EQ(inFrame->ValueOfWithFunctionSlotCheck(method, true).get(), cell.get());
  EXPECT_EQ(fn->SlotFunction.load(), 1);
}

TEST_F(EnvironmentTest, RegistryAndInheritedFlags) {
  const std::string name = Unique("sandbox");
  auto first = NewSymbolTableFrameBelow(global, name);
  EXPECT_EQ(FindTopLevelEnvironment(name), first);
  auto second = NewSymbolTableFrameBelow(global, name);
  EXPECT_EQ(FindTopLevelEnvironment(name), second);  // the most recent one
  auto nested = NewSymbolTableFrameBelow(second.get(), Unique("nested"));
  EXPECT_FALSE(FindTopLevelEnvironment(nested->Name));

  second->IsRestricted = true;
  auto below = NewSymbolTableFrameBelow(second.get(), "below");
  EXPECT_TRUE(below->IsRestricted);
  EXPECT_FALSE(nested->IsRestricted);  // made before the flag was set
  EXPECT_FALSE(NewSymbolTableFrameBelow(global, Unique("free"))->IsRestricted);
}

TEST_F(EnvironmentTest, BindingsOfOneEnvironment) {
  auto env = NewSymbolTableFrameBelow(nullptr, Unique("standalone"));
  // Enough bindings to outgrow the small table.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(env->BindLocallyTo(Intern("v" + std::to_string(i)), IntegerWithValue(i)));
  }
  EXPECT_EQ(env->BindingCount(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(IntegerValue(env->ValueOf(Intern("v" + std::to_string(i)))), i);
  env->DeleteBinding("v3");
  env->DeleteBinding("never-bound-name");
  EXPECT_FALSE(env->BindingNamed("v3"));
  EXPECT_EQ(env->BindingCount(), 39u);
  env->SetBindingAt("v3", ProtectedBindingWithSymbolAndValue(Intern("v3"), IntegerWithValue(33)));
  EXPECT_TRUE(env->BindingNamed("v3")->Protected());
  EXPECT_TRUE(env->findBindingInLocalFrameFor(StringWithValue("v3")));
  EXPECT_FALSE(env->BindingNamed("v40"));
}

// A hash-mapped environment (a game's sandbox) is searched without its lock: lookups from
// below it, in the tree walk and in analysed bodies, follow every change of its table.
TEST_F(EnvironmentTest, LookupsThroughAHashMappedEnvironmentFollowItsChanges) {
  auto sandbox = NewSymbolTableFrameBelow(global, Unique("sandbox"));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(sandbox->BindLocallyTo(Intern(Unique("filler")), IntegerWithValue(i)));
  }
  ASSERT_FALSE(sandbox->SmallTable());
  const std::string name = Unique("answer");
  Data* sym = Intern(name);
  ASSERT_TRUE(global->BindLocallyTo(sym, IntegerWithValue(1)));
  auto defined = ParseAndEvalAllInEnvironment("(define (get) " + name + ") (define (call) (" + name + "))", sandbox.get());
  ASSERT_TRUE(defined) << defined.error().Text();
  auto below = NewSymbolTableFrameBelow(sandbox.get(), "below");
  // Enough calls for `get` and `call` to run on their analysed bodies.
  auto run = [&](const std::string& text) {
    DataPtr last;
    for (int i = 0; i < 40; ++i) {
      auto v = ParseAndEvalInEnvironment(text, below.get());
      EXPECT_TRUE(v) << v.error().Text();
      if (v) last = *v;
    }
    return last;
  };
  EXPECT_EQ(IntegerValue(run("(get)")), 1);

  ASSERT_TRUE(sandbox->BindLocallyTo(sym, IntegerWithValue(2)));  // now bound in the sandbox too
  EXPECT_EQ(IntegerValue(run("(get)")), 2);
  sandbox->SetBindingAt(name, BindingWithSymbolAndValue(sym, IntegerWithValue(3)));  // a new record
  EXPECT_EQ(IntegerValue(run("(get)")), 3);
  ASSERT_TRUE(sandbox->BindLocallyTo(sym, ParseAndEvalInEnvironment("(lambda () 4)", sandbox.get()).value()));
  EXPECT_EQ(IntegerValue(run("(call)")), 4);
  sandbox->DeleteBinding(name);  // the global binding shows again
  EXPECT_EQ(IntegerValue(run("(get)")), 1);
  // Growing the table keeps every binding found.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(sandbox->BindLocallyTo(Intern(Unique("more")), IntegerWithValue(i)));
  ASSERT_TRUE(sandbox->BindLocallyTo(sym, IntegerWithValue(5)));
  EXPECT_EQ(IntegerValue(run("(get)")), 5);
  EXPECT_EQ(sandbox->BindingCount(), 40u + 2 + 200 + 1);

  // Removing bindings again and again (a game registering its handlers anew) leaves every
  // other binding found, among them those bound after the removed ones, whose searches may
  // pass the slots those held.
  std::vector<std::string> kept;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> passing;
    for (int i = 0; i < 40; ++i) {
      passing.push_back(Unique("passing"));
      ASSERT_TRUE(sandbox->BindLocallyTo(Intern(passing.back()), IntegerWithValue(i)));
    }
    for (int i = 0; i < 10; ++i) {
      kept.push_back(Unique("kept"));
      ASSERT_TRUE(sandbox->BindLocallyTo(Intern(kept.back()), IntegerWithValue(static_cast<std::int64_t>(kept.size()))));
    }
    for (const std::string& name : passing) {
      sandbox->DeleteBinding(name);
      EXPECT_FALSE(sandbox->BindingFor(Intern(name))) << name;
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(IntegerValue(sandbox->ValueOf(Intern(kept[i]))), static_cast<std::int64_t>(i + 1)) << kept[i];
  }
  EXPECT_EQ(IntegerValue(run("(get)")), 5);
  EXPECT_EQ(sandbox->BindingCount(), 40u + 2 + 200 + 1 + 200);
}

// A symbol bound in the global environment alone is looked up there directly; binding it
// anywhere else, later, is seen at once, and a chain that does not reach the global environment
// or a frame object's slot still decides as before.
TEST_F(EnvironmentTest, GlobalOnlyNamesAreShadowedByLaterBindings) {
  const std::string name = Unique("helper");
  Data* sym = Intern(name);
  ASSERT_TRUE(global->BindLocallyTo(sym, ParseAndEvalInEnvironment("(lambda () 'global)", global).value()));
  auto outer = NewSymbolTableFrameBelow(global, Unique("outer"));
  auto inner = NewSymbolTableFrameBelow(outer.get(), "inner");
  auto defined = ParseAndEvalInEnvironment("(define (use) (list " + name + " (" + name + ")))", outer.get());
  ASSERT_TRUE(defined) << defined.error().Text();
  auto use = [&] {
    DataPtr last;
    for (int i = 0; i < 40; ++i) {
      auto v = ParseAndEvalInEnvironment("(cadr (use))", inner.get());
      EXPECT_TRUE(v) << v.error().Text();
      if (v) last = *v;
    }
    return last.get() != nullptr ? SymbolName(last) : std::string();
  };
  EXPECT_EQ(use(), "global");
  std::int32_t slot = -1;
  EXPECT_EQ(FunctionValue(inner->LookupSymbol(sym, true, &slot, false))->Name, "unnamed");
  EXPECT_EQ(slot, 0);
  ASSERT_TRUE(global->LookupSymbol(sym, true, &slot, false));
  EXPECT_EQ(slot, 1);

  ASSERT_TRUE(outer->BindLocallyTo(sym, ParseAndEvalInEnvironment("(lambda () 'outer)", outer.get()).value()));
  EXPECT_EQ(use(), "outer");

  auto detached = NewSymbolTableFrameBelow(nullptr, Unique("detached"));
  Data* other = Intern(Unique("global-only"));
  ASSERT_TRUE(global->BindLocallyTo(other, IntegerWithValue(7)));
  EXPECT_TRUE(NilP(detached->LookupSymbol(other, false, &slot, false)));
  EXPECT_EQ(IntegerValue(inner->LookupSymbol(other, false, &slot, false)), 7);
  auto obj = MakeRef<FrameMap>();
  obj->Set(SymbolName(NakedSymbolFrom(other)), IntegerWithValue(8));
  auto method = NewSymbolTableFrameBelowWithFrame(inner.get(), obj, "method");
  EXPECT_EQ(IntegerValue(method->LookupSymbol(other, false, &slot, false)), 8);
  EXPECT_EQ(slot, 1);
}

TEST_F(EnvironmentTest, DepthCodeAndDumps) {
  auto outer = NewSymbolTableFrameBelow(global, Unique("outer"));
  auto inner = NewSymbolTableFrameBelow(outer.get(), "inner");
  inner->Previous = outer;
  outer->Previous = Ref<SymbolTableFrame>(global);
  EXPECT_EQ(inner->Depth(), 3);
  EXPECT_EQ(inner->CurrentCodeString(), "Unknown code");
  inner->PushCurrentCode("Eval (f 1)");
  inner->PushCurrentCode("Eval (car 5)");
  EXPECT_EQ(inner->CurrentCodeString(), "Eval (car 5)");
  inner->PopCurrentCode();
  EXPECT_EQ(inner->CurrentCodeString(), "Eval (f 1)");

  ASSERT_TRUE(inner->BindLocallyTo(Intern("a"), StringWithValue("x")));
  ASSERT_TRUE(inner->BindLocallyTo(Intern("b"), nullptr));
  auto prim = MakeRef<PrimitiveFunction>();
  prim->Name = "hidden";
  ASSERT_TRUE(inner->BindLocallyTo(Intern("p"), PrimitiveWithValue(prim)));

  ::testing::internal::CaptureStdout();
  inner->DumpSingleFrame(0);
  std::string single = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(single.find("Eval (f 1)\n"), std::string::npos);
  EXPECT_NE(single.find("   a => \"x\"\n"), std::string::npos);
  EXPECT_NE(single.find("   b => ()\n"), std::string::npos);
  EXPECT_EQ(single.find("hidden"), std::string::npos);  // built-ins are left out

  ::testing::internal::CaptureStdout();
  inner->DumpSingleFrame(3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid frame selected.\n");

  ::testing::internal::CaptureStdout();
  inner->DumpHeaders();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Frame 0: Eval (f 1)\nFrame 1: Unknown code\nFrame 2: Unknown code\n");
  inner->Previous = nullptr;
  outer->Previous = nullptr;
}

TEST_F(EnvironmentTest, InternGivesOneCellPerNameAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kNames = 2000;
  const std::string prefix = Unique("race");
  std::vector<std::vector<Data*>> seen(kThreads, std::vector<Data*>(kNames));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      // Each thread walks the names in its own order so that first uses collide.
      for (int i = 0; i < kNames; ++i) {
        const int k = (i + t * 251) % kNames;
        const int n = t % 2 == 0 ? k : kNames - 1 - k;
        seen[t][n] = Intern(prefix + "-" + std::to_string(n));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n = 0; n < kNames; ++n) {
    Data* expected = FindSymbol(prefix + "-" + std::to_string(n));
    ASSERT_NE(expected, nullptr);
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(seen[t][n], expected) << "name " << n << " thread " << t;
  }
}

// Many tasks reading and binding in one shared environment: lookups always see a whole value.
TEST_F(EnvironmentTest, ConcurrentBindAndLookupInASharedEnvironment) {
  auto shared = NewSymbolTableFrameBelow(global, Unique("shared-env"));
  Data* counter = Intern(Unique("value"));
  ASSERT_TRUE(shared->BindLocallyTo(counter, Cons(IntegerWithValue(0), nullptr)));
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto local = NewSymbolTableFrameBelow(shared.get(), "task");
      for (int i = 0; i < 5000; ++i) {
        if (t % 2 == 0) {
          if (!shared->SetTo(counter, Cons(IntegerWithValue(i), nullptr))) bad = true;
          if (!shared->BindLocallyTo(Intern("t" + std::to_string(t) + "-" + std::to_string(i % 50)),
                                     IntegerWithValue(i))) {
            bad = true;
          }
        } else {
          DataPtr v = local->ValueOf(counter);
          if (v == nullptr || v->Type != ConsCellType || Car(v)->Type != IntegerType) bad = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(shared->BindingCount(), 1u + 4 * 50);
}

}  // namespace parenth_environment_test
}  // namespace parenth
