// Game sandboxes: what removing or replacing one releases, and what a task still holding one
// keeps meanwhile.
#include "core/game_events/sandbox.h"

#include "core/game_events/tests/game_events_testing.h"

namespace core::game_events {
namespace sandbox_test {

using testing::GameEventsTest;
using testing::kKeyboard;

class SandboxTest : public GameEventsTest {
 protected:
  // A sandbox as games leave it: the library loaded, a handler bound and run, a closure kept
  // in a variable of the sandbox (a cycle through the environment), the game initialised.
  std::shared_ptr<GameSandbox> UsedSandbox(const std::string& game) {
    ConnectKeyboardAndHeadset();
    EXPECT_EQ(InGame(game, "(define kept (lambda () kept)) 'ok"), "ok");
    auto st = Bind(GameSpecificLevel, game, "EV",
                   "(lambda (data) (for-each-unhandled-lighting-device "
                   "(lambda (pid) (show-on-keys pid '(0) (list 1 2 3)))))",
                   "");
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    auto data = Frame(R"({"value":1})");
    dispatch(game, "EV", data, true, true, nullptr);
    WaitForDispatcherTasks();
    EXPECT_FALSE(WrittenHandles().empty());
    return FindSandbox(game);
  }
  // What the core does when the hub removes the game (the remove-bindings route).
  static void RemoveGame(const std::string& game) {
    DeleteHandler(GameSpecificLevel, game, "EV");
    DeleteHandler(UserGameSpecificLevel, game, "EV");
    (void)DeinitializeGame(game);
    RemoveSandbox(game);
    WaitForDispatcherTasks();
  }
};

TEST_F(SandboxTest, ARemovedGamesEnvironmentIsReleased) {
  std::weak_ptr<GameSandbox> weak;
  parenth::Ref<parenth::SymbolTableFrame> env;
  {
    auto sb = UsedSandbox("GONE");
    ASSERT_TRUE(sb);
    weak = sb;
    env = sb->Env;
    ASSERT_NE(parenth::FunctionValue(sb->Env->ValueOf(parenth::Intern("show-on-keys"))), nullptr);
  }
  RemoveGame("GONE");
  EXPECT_TRUE(weak.expired());
  // Nothing but this test holds the environment: not its closures, not the registry.
  EXPECT_EQ(env->RefCount(), 1u);
  EXPECT_EQ(parenth::FindTopLevelEnvironment("GONE"), nullptr);

  // The game coming back gets a fresh, working sandbox.
  auto again = UsedSandbox("GONE");
  ASSERT_TRUE(again);
  EXPECT_NE(again->Env.get(), env.get());
  EXPECT_EQ(InGame("GONE", "(game: Generic-Initializer)"), "\"GONE\"");
}

TEST_F(SandboxTest, ATaskHoldingARemovedSandboxKeepsItWorkingUntilItLetsGo) {
  auto sb = UsedSandbox("HELD");
  ASSERT_TRUE(sb);
  parenth::Ref<parenth::SymbolTableFrame> env = sb->Env;
  RemoveGame("HELD");
  EXPECT_EQ(FindSandbox("HELD"), nullptr);
  auto form = parenth::Parse("(list (function? (kept)) (game: Generic-Initializer))");
  ASSERT_TRUE(form.has_value());
  auto r = sb->Eval(*form);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(parenth::String(*r), "(#t \"HELD\")");
  sb.reset();
  EXPECT_EQ(env->RefCount(), 1u);
}

// The library's initializer is left out of a dispatch only while it would change nothing: the
// game initialised by it, with its own Generic-Initializer and initialize:. A game put back to
// uninitialised, or one that brings an initializer of its own, is initialised as ever.
TEST_F(SandboxTest, TheInitializerIsLeftOutOnlyWhileItWouldChangeNothing) {
  auto sb = UsedSandbox("INIT");
  ASSERT_TRUE(sb);
  EXPECT_TRUE(sb->InitializeWouldDoNothing(true));
  EXPECT_TRUE(sb->InitializeWouldDoNothing(false));
  struct Case {
    const char* what;
    const char* code;
    bool activeSkipped, inactiveSkipped;
  } cases[] = {
      {"put back to uninitialised", "(set-slot! Generic-Initializer uninitialized: #t)", false, true},
      {"another game's name", "(set-slot! Generic-Initializer game: \"OTHER\")", false, false},
      {"an initialize: of its own", "(set-slot! Generic-Initializer initialize: (lambda (a g) 'mine))", false, false},
      {"a Generic-Initializer of its own",
       "(define Generic-Initializer {uninitialized: #f game: \"INIT\" initialize: (lambda (a g) 'mine)})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = UsedSandbox("INIT-" + std::string(c.what).substr(0, 3));
    ASSERT_TRUE(fresh);
    ASSERT_NE(InGame(fresh->GameName, c.code), "");
    EXPECT_EQ(fresh->InitializeWouldDoNothing(true), c.activeSkipped);
    EXPECT_EQ(fresh->InitializeWouldDoNothing(false), c.inactiveSkipped);
  }
  // Deinitialised by the core, the game is initialised again by its next event.
  const size_t pushed = push->Pushed.size();
  ASSERT_TRUE(DeinitializeGame("INIT"));
  EXPECT_FALSE(sb->InitializeWouldDoNothing(true));
  dispatch("INIT", "EV", Frame(R"({"value":1})"), true, true, nullptr);
  WaitForDispatcherTasks();
  EXPECT_TRUE(sb->InitializeWouldDoNothing(true));
  EXPECT_GT(push->Pushed.size(), pushed);
}

TEST_F(SandboxTest, ResettingTheRegistryReleasesEverySandbox) {
  parenth::Ref<parenth::SymbolTableFrame> first = UsedSandbox("ONE")->Env;
  parenth::Ref<parenth::SymbolTableFrame> second = UsedSandbox("TWO")->Env;
  Init();  // the dispatcher's set-up replaces every sandbox
  EXPECT_TRUE(AllSandboxes().empty());
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(second->RefCount(), 1u);
}

}  // namespace sandbox_test
}  // namespace core::game_events
