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
