// ExecutableOfProcess over a fixture /proc tree: a native program's exe, and a Wine loader's
// Windows program mapped through its prefix's drive links.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/workspace/workspace.h"

namespace platform::workspace {
namespace process_executable_test {

namespace fs = std::filesystem;

// Each test gets a tree of its own, removed afterwards, so links and process ids made by one test
// never meet those of another.
class ProcessExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so it needs this writable string.
    std::string tmpl = (fs::temp_directory_path() / "procexe-XXXXXX").string();
    // The expected paths are built from root_ and compared as text, so it is kept in one spelling,
    // without symlinks.
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(root_ / "proc");
    // A Wine prefix as wine lays it out, and Proton's, whose Z: is the root.
    MakePrefix(root_ / "prefix", {{"c:", "../drive_c"}, {"z:", "/"}});
    // Reached only through HOME, by the row whose environment has no WINEPREFIX.
    MakePrefix(root_ / "home" / ".wine", {{"c:", "../drive_c"}});
  }
  void TearDown() override { fs::remove_all(root_); }

  void MakePrefix(const fs::path& prefix, std::vector<std::pair<std::string, std::string>> links) {
    fs::create_directories(prefix / "dosdevices");
    // A relative target counts from dosdevices, so "../drive_c" means <prefix>/drive_c. That
    // folder is never created: the links dangle, and the mapping has to work without the program
    // existing.
    for (const auto& [name, target] : links) fs::create_symlink(target, prefix / "dosdevices" / name);
  }

  // /proc/<pid> of the fixture: its exe link, cmdline and environ (NUL-separated).
  void Process(int pid, const std::string& exe, const std::string& cmdline, const std::string& environ) {
    const fs::path dir = root_ / "proc" / std::to_string(pid);
    fs::create_directories(dir);
    // The target need not exist either. Creating a link that is already there throws, so a pid can
    // be used once per test.
    fs::create_symlink(exe, dir / "exe");
    std::ofstream(dir / "cmdline") << cmdline;
    std::ofstream(dir / "environ") << environ;
  }

  fs::path root_;
};

TEST_F(ProcessExecutableTest, WineLoadersGiveTheirWindowsProgram) {
  using namespace std::string_literals;
  const std::string prefix = "WINEPREFIX="s + (root_ / "prefix").string() + '\0';
  const std::string home = "HOME="s + (root_ / "home").string() + '\0';
  struct Row {
    const char* what;
    std::string exe, cmdline, environ, want;
  };
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one. In the
  // WINEPREFIX row, "C:" finds the link c:, which leads to drive_c, and the "-x" after the NUL is
  // a separate argument that must not reach the path.
  const std::vector<Row> rows = {
      {"native program", "/usr/games/dota2", "dota2\0-novid\0"s, prefix, "/usr/games/dota2"},
      {"Proton's Z:", "/opt/wine/bin/wine64-preloader", "Z:\\home\\u\\Games\\League of Legends.exe\0"s, prefix,
       "/home/u/Games/League of Legends.exe"},
      {"C: of WINEPREFIX", "/usr/bin/wine-preloader", "C:\\Riot Games\\League of Legends.exe\0-x\0"s, prefix,
       (root_ / "prefix" / "drive_c" / "Riot Games" / "League of Legends.exe").string()},
      {"a drive without a link", "/usr/bin/wine64", "D:\\Games\\game.exe\0"s, prefix, "D:/Games/game.exe"},
      {"no WINEPREFIX: ~/.wine", "/usr/bin/wine", "c:\\windows\\notepad.exe\0"s, home + "LANG=C\0"s,
       (root_ / "home" / ".wine" / "drive_c" / "windows" / "notepad.exe").string()},
      {"not a loader's name", "/usr/bin/winecfg", "C:\\x.exe\0"s, prefix, "/usr/bin/winecfg"},
  };
  int pid = 100;
  for (const auto& row : rows) {
    Process(++pid, row.exe, row.cmdline, row.environ);
    auto got = ExecutableOfProcess(pid, (root_ / "proc").string());
    ASSERT_TRUE(got) << row.what << ": " << got.error().Text();
    EXPECT_EQ(*got, row.want) << row.what;
  }
}

// The proc folder exists, but Process was never called for 4242, so there is no exe link to read.
TEST_F(ProcessExecutableTest, AProcessWithoutExecutableFails) {
  auto got = ExecutableOfProcess(4242, (root_ / "proc").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "no executable for process 4242");
}

}  // namespace process_executable_test
}  // namespace platform::workspace
