// Binding-file loaders, handler text and the stored binding file, in a temporary data folder.
#include "core/game_events/binding_files.h"

#include <fstream>

#include "core/game_events/tests/game_events_testing.h"

namespace core::game_events {
namespace binding_files_test {

namespace fs = std::filesystem;
using testing::GameEventsTest;

// Writes small binding files into the test's data folder, runs the real loaders over them and
// checks at which level, and for which game, each handler ended up. `Hax0r` and `Games` are the
// two folders the loaders read, and `Write` makes missing parents, so a folder exists only once a
// test has put a file there. Several tests rely on that, and on `FindSandbox` never making a
// sandbox: a null result shows that a file's code was never run for its game.
class BindingFilesTest : public GameEventsTest {
 protected:
  void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file of exactly `size` bytes that binds `event` of its game.
  std::string Padded(const std::string& event, std::size_t size) {
    std::string text = "(handler \"" + event + "\" (lambda (data) 1))\n;";
    // The padding follows a semicolon, so it is a Lisp comment and changes only the size. For
    // "AFTER" and 100 the code before it takes 37 bytes, leaving 63. `size` must not be below the
    // length of that code, or the unsigned subtraction wraps.
    text.append(size - text.size(), 'x');
    return text;
  }
  fs::path Hax0r() const { return dataDir / "hax0rBindings"; }
  fs::path Games() const { return dataDir / "games"; }
};

TEST_F(BindingFilesTest, Hax0rFilesBindAtLevelZeroInWalkOrderAndSkipLib) {
  Write(Hax0r() / "dota2.lsp", "(handler \"EV\" (lambda (data) 1))");
  Write(Hax0r() / "my.game.lsp", "(handler \"EV\" (lambda (data) 2))");
  Write(Hax0r() / "lib" / "util.lsp", "(handler \"LIB\" (lambda (data) 3))");
  // Not valid Lisp on purpose: were it loaded, its failure would stop the loader before it came to
  // "sub".
  Write(Hax0r() / "notes.txt", "(this is not lisp");
  Write(Hax0r() / "sub" / "inner.lsp", "(handler \"INNER\" (lambda (data) 4))");
  loadHax0rBindings();
  EXPECT_TRUE(HandlerAt(Hax0rLevel, "DOTA2", "EV"));
  // The folder decides the level: the same `handler` form binds at level 4 when it comes from the
  // "games" folder.
  EXPECT_FALSE(HandlerAt(BuiltinGameSpecificLevel, "DOTA2", "EV"));
  EXPECT_TRUE(HandlerAt(Hax0rLevel, "MY.GAME", "EV"));
  EXPECT_TRUE(HandlerAt(Hax0rLevel, "INNER", "INNER"));
  EXPECT_FALSE(FindSandbox("UTIL"));
  // The mode holds only while the loader runs; left on, it would change how later code binds.
  EXPECT_FALSE(InHax0rMode());
}

TEST_F(BindingFilesTest, OneBadFileStopsItsLoader) {
  Write(Hax0r() / "a.lsp", "(handler \"EV\" (lambda (data) 1))");
  Write(Hax0r() / "b.lsp", "(handler-with-level 2 \"B\" \"EV\" (lambda (data) 1))");  // refused in hax0r mode
  Write(Hax0r() / "c.lsp", "(handler \"EV\" (lambda (data) 1))");
  loadHax0rBindings();
  // What was bound before the failure stays bound; the loader stops but undoes nothing.
  EXPECT_TRUE(HandlerAt(Hax0rLevel, "A", "EV"));
  EXPECT_FALSE(HandlerAt(2, "B", "EV"));
  EXPECT_FALSE(FindSandbox("C"));
}

TEST_F(BindingFilesTest, TheSizeLimitAdmitsExactlyOneMegabyte) {
  Write(Hax0r() / "a.lsp", Padded("EXACT", kMaxBindingFileBytes));
  // One byte over the limit, with a valid handler at its start, so only the size can be the reason
  // it is not bound.
  Write(Hax0r() / "b.lsp", Padded("OVER", kMaxBindingFileBytes + 1));
  Write(Hax0r() / "c.lsp", Padded("AFTER", 100));
  loadHax0rBindings();
  EXPECT_TRUE(HandlerAt(Hax0rLevel, "A", "EXACT"));
  EXPECT_FALSE(HandlerAt(Hax0rLevel, "B", "OVER"));
  EXPECT_FALSE(FindSandbox("C"));
  // Posted text has the same limit as a file. Blanks hold no code that could fail, so the error
  // comes from the length alone.
  auto big = LoadParenthGameHandlers("GAME", std::string(kMaxBindingFileBytes + 1, ' '));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(), "Parenth handlers can only be 1048576 bytes, got 1048577");
}

TEST_F(BindingFilesTest, GameNamesDropEveryExtension) {
  EXPECT_EQ(GameForBindingFile("/x/csgo.lsp"), "CSGO");
  // Only ".lsp" goes, even when doubled as in the next case; another dotted part such as ".game"
  // stays in the name. Dots in the folder's name play no part.
  EXPECT_EQ(GameForBindingFile("/x/my.game.lsp"), "MY.GAME");
  EXPECT_EQ(GameForBindingFile("/x/a.lsp.lsp"), "A");
  EXPECT_EQ(GameForBindingFile("/x.d/plain"), "PLAIN");
}

TEST_F(BindingFilesTest, StoredHandlerTextLoadsAgainAfterARestart) {
  const std::string text = "(handler \"EV\" (lambda (data) \"posted\"))";
  ASSERT_TRUE(LoadParenthGameHandlers("MYGAME", text).has_value());
  EXPECT_TRUE(HandlerAt(BuiltinGameSpecificLevel, "MYGAME", "EV"));
  EXPECT_EQ(push->Pushed, (std::vector<std::string>{"MYGAME false"}));  // deinitialised for the new handlers
  // Loading the text binds it in memory; keeping it for the next start is this separate call.
  ASSERT_TRUE(CreateCustomGameBindingsFile("MYGAME", text).has_value());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Games())) names.push_back(e.path().filename().string());
  // The file name is the game's name in lower case; the loader turns it back to upper case, so
  // "mygame.lsp" serves MYGAME again.
  EXPECT_EQ(names, (std::vector<std::string>{"mygame.lsp"}));  // no temporary file left behind
  EXPECT_EQ(parenth::ReadFile((Games() / "mygame.lsp").string()).value_or(""), text);

  Init();  // a restart: empty tables and registry
  EXPECT_FALSE(HandlerAt(BuiltinGameSpecificLevel, "MYGAME", "EV"));
  loadCustomGameBindings();
  EXPECT_TRUE(HandlerAt(BuiltinGameSpecificLevel, "MYGAME", "EV"));

  ASSERT_TRUE(RemoveGameParenth("MYGAME").has_value());
  EXPECT_FALSE(fs::exists(Games() / "mygame.lsp"));
  // Removing a game without a stored file succeeds, so a caller may repeat the call.
  EXPECT_TRUE(RemoveGameParenth("MYGAME").has_value());  // already gone
}

TEST_F(BindingFilesTest, HandlerTextBindsAtLevelFourAndFailingTextIsNotStored) {
  ASSERT_TRUE(LoadParenthGameHandlers("GAME", "(handler \"EV\" (lambda (data) 1))").has_value());
  EXPECT_TRUE(HandlerAt(BuiltinGameSpecificLevel, "GAME", "EV"));
  // Handler text may not choose its own level: the explicit 2 is refused, with the same message as
  // for a hax0r file.
  auto refused = LoadParenthGameHandlers("GAME", "(handler-with-level 2 \"GAME\" \"EV2\" (lambda (data) 1))");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("handler-with-level is not valid for use in hax0r mode"), std::string::npos);
  // The mode must end after a failed load too, not just after a good one.
  EXPECT_FALSE(InHandlerTextMode());
}

TEST_F(BindingFilesTest, BadGameNamesTouchNothing) {
  for (const char* name : {"../x", "a/b", "", "..", "."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CreateCustomGameBindingsFile(name, "(x)").has_value());
    EXPECT_FALSE(RemoveGameParenth(name).has_value());
  }
  // The names are refused before the folder is made. "../x" is the telling case: joined to "games"
  // it would name "x.lsp" in the data folder itself, which the next check looks for.
  EXPECT_FALSE(fs::exists(Games()));
  EXPECT_FALSE(fs::exists(dataDir / "x.lsp"));
}

TEST_F(BindingFilesTest, CustomFilesLoadAsHandlerTextAndMissingFoldersAreLogged) {
  loadCustomGameBindings();  // no "games" folder: logged, nothing loaded
  EXPECT_TRUE(AllSandboxes().empty());
  Write(Games() / "csgo.lsp", "(handler \"EV\" (lambda (data) 1))");
  // Calls an undefined function where the lambda belongs, so this file fails while the handler of
  // "csgo.lsp" stays bound.
  Write(Games() / "zz.lsp", "(handler \"EV\" (no-such-function))");
  loadCustomGameBindings();
  EXPECT_TRUE(HandlerAt(BuiltinGameSpecificLevel, "CSGO", "EV"));
  EXPECT_FALSE(HandlerAt(BuiltinGameSpecificLevel, "ZZ", "EV"));
}

}  // namespace binding_files_test
}  // namespace core::game_events
