// The installation as `cmake --install` lays it out, made in a folder of the test's own: every
// program and script answers --help and --version and changes nothing, refuses an option it does
// not know; the manual pages, desktop entries and metainfo are valid; no demo data ships; a
// prefix under the user's home puts the autostart entries where the session reads them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "lib/base/testing/run_captured.h"
#include "lib/base/testing/script_folder.h"

extern "C" char** environ;

namespace installation_test {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// This process's environment without the variables that lead a program to the user's desktop,
// home or data, with `extra` added.
std::vector<std::string> CleanEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    bool keep = true;
    for (std::string_view drop : {"HOME=", "XDG_", "DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "APP_", "KVE_",
                                  "KELVARA_", "DESTDIR="}) {
      if (kv.starts_with(drop)) keep = false;
    }
    if (keep) env.emplace_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

base::Captured Install(const fs::path& prefix, const std::vector<std::string>& env) {
  return base::RunCaptured(KV_CMAKE_COMMAND, {"--install", KV_BUILD_DIR, "--prefix", prefix.string()}, CleanEnv(env));
}

// Everything under `root`, as paths relative to it.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// One installation for the tests of this process, in a prefix outside every home.
class InstalledSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new base::ScriptFolder("installation-test");
    prefix_ = folder_->Path() / "usr";
    fs::create_directories(folder_->Path() / "installer-home");
    installed_ = Install(prefix_, {"HOME=" + (folder_->Path() / "installer-home").string()});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }

  // Every program of the installation a user or the suite runs: the executable files and the
  // links to them, shared libraries left out.
  static std::vector<fs::path> Programs() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
      const std::string name = entry.path().filename().string();
      if (Has(name, ".so")) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0) {
        out.push_back(entry.path());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static base::ScriptFolder* folder_;
  static fs::path prefix_;
  static base::Captured installed_;
};
base::ScriptFolder* InstalledSuite::folder_ = nullptr;
fs::path InstalledSuite::prefix_;
base::Captured InstalledSuite::installed_;

// Each program run as a new user would, in an empty home and working folder, without a desktop:
// --help and --version print on standard output, end with 0 and leave both folders empty; an
// option the program does not know ends it with 2 and the usage on standard error.
TEST_F(InstalledSuite, EveryProgramAnswersHelpAndVersionAndMakesNothing) {
  // Programs that hand every other option to the hub, which refuses it after they have laid
  // out the data folder or started the tray: the hub's own refusal is checked through tova.
  const std::set<std::string> handsOptionsOn = {"kelvara-tova", "OrvaneLauncher", "launchOrvaneCore.sh"};
  const std::vector<fs::path> programs = Programs();
  std::set<std::string> names;
  for (const fs::path& p : programs) names.insert(p.filename().string());
  for (const char* expected : {"kelvara-tova", "busbounce", "tova", "orvane", "OrvaneLauncher", "glimSync", "open",
                               "KelvaraTovaUpdateService", "vyrel-discord", "prepare-data-folder", "launchOrvaneCore.sh",
                               "stopOrvaneCore.sh"}) {
    EXPECT_TRUE(names.contains(expected)) << expected << " is not among the installed programs";
  }
  const fs::path run = folder_->Path() / "runs";
  struct Run {
    const char* request;
    bool session;  // with the session's runtime folder; without it, the suite would make its own
  };
  const Run runs[] = {{"--help", true}, {"--help", false}, {"--version", true}, {"--version", false}, {"--no-such-option", true}};
  for (const fs::path& program : programs) {
    const std::string name = program.filename().string();
    for (const Run& r : runs) {
      SCOPED_TRACE(program.string() + " " + r.request + (r.session ? "" : " without XDG_RUNTIME_DIR"));
      const bool unknown = std::string_view(r.request) == "--no-such-option";
      if (unknown && handsOptionsOn.contains(name)) continue;
      fs::remove_all(run);
      const fs::path home = run / "home", work = run / "work", runtime = run / "runtime";
      for (const fs::path& d : {home, work, runtime}) fs::create_directories(d);
      fs::permissions(runtime, fs::perms::owner_all);
      std::vector<std::string> env = {"HOME=" + home.string()};
      if (r.session) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
      const auto ran = base::RunCaptured("/usr/bin/timeout", {"20", program.string(), r.request}, CleanEnv(env), work.string());
      if (unknown) {
        EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
        EXPECT_EQ(ran.out, "");
        EXPECT_TRUE(Has(ran.err, "Usage")) << ran.err;
      } else {
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        if (std::string_view(r.request) == "--help") {
          EXPECT_TRUE(ran.out.starts_with("Usage")) << ran.out;
        } else {
          EXPECT_EQ(ran.out, name + " " + KV_SUITE_VERSION + "\n");
        }
        for (const fs::path& d : {home, work, runtime}) EXPECT_EQ(Listing(d), std::set<std::string>{}) << d;
      }
    }
  }
}

// The demo's companion application and its database row stay in demo/: the installation, the
// data folder it lays out and its database hold none.
TEST_F(InstalledSuite, CarriesNoDemoCompanion) {
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    EXPECT_FALSE(Has(entry.path().filename().string(), "companion")) << entry.path();
  }
  const fs::path suite = prefix_ / "lib/kelvara-tova";
  for (const fs::path db : {suite / "new-data-folder/apps/drevon/data/db/orvane.db", suite / "apps/drevon/db/orvane.db"}) {
    SQLite::Database database(db.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(database.execAndGet("SELECT count(*) FROM launchable_drevon_apps").getInt(), 0) << db;
  }
}

// The suite's libraries are its own, beside its programs; what a developer links against comes
// only with the Development component.
TEST_F(InstalledSuite, KeepsItsLibrariesPrivateAndItsHeaderForDevelopers) {
  const fs::path suite = prefix_ / "lib/kelvara-tova";
  EXPECT_TRUE(fs::exists(suite / "libKVEdevice.so.1"));
  EXPECT_TRUE(fs::exists(suite / "libKeyloom.so"));
  EXPECT_FALSE(fs::exists(suite / "libKVEdevice.so"));
  EXPECT_FALSE(fs::exists(prefix_ / "include"));
  for (const auto& entry : fs::directory_iterator(prefix_ / "lib")) {
    EXPECT_FALSE(Has(entry.path().filename().string(), ".so")) << entry.path() << " in the system's library folder";
  }
  const auto dev = base::RunCaptured(KV_CMAKE_COMMAND, {"--install", KV_BUILD_DIR, "--prefix", (folder_->Path() / "dev").string(),
                                                        "--component", "Development"});
  ASSERT_EQ(dev.status, 0) << dev.err;
  EXPECT_TRUE(fs::exists(folder_->Path() / "dev/include/kvedevice.h"));
  EXPECT_TRUE(fs::is_symlink(folder_->Path() / "dev/lib/kelvara-tova/libKVEdevice.so"));
}

// Every manual page renders without a warning, and names every option its program's --help lists.
TEST_F(InstalledSuite, ManualPagesRenderAndNameEveryOption) {
  const std::map<std::string, fs::path> pages = {
      {"kelvara-tova", prefix_ / "bin/kelvara-tova"}, {"tova", prefix_ / "bin/tova"},
      {"orvane", prefix_ / "bin/orvane"},             {"OrvaneLauncher", prefix_ / "bin/OrvaneLauncher"},
      {"busbounce", prefix_ / "bin/busbounce"},
  };
  // The options a usage lists: its flags' lines ("  -name") and its synopsis' "[-name".
  const std::regex option(R"((?:^|\n)  (-[A-Za-z][A-Za-z0-9]*)|\[(-[A-Za-z][A-Za-z0-9]*))");
  for (const auto& [page, program] : pages) {
    SCOPED_TRACE(page);
    const fs::path file = prefix_ / "share/man/man1" / (page + ".1.gz");
    ASSERT_TRUE(fs::is_regular_file(file));
    const auto shown = base::RunCaptured("/usr/bin/man", {"--warnings", "-l", file.string()},
                                         CleanEnv({"MANWIDTH=100", "LC_ALL=C.UTF-8", "MANPAGER=cat",
                                                   "PAGER=cat"}));
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    EXPECT_TRUE(Has(shown.out, "NAME")) << shown.out.substr(0, 200);
    EXPECT_TRUE(Has(shown.out, "--version")) << page;
    const auto help = base::RunCaptured(program.string(), {"--help"}, CleanEnv({}));
    ASSERT_EQ(help.status, 0);
    size_t listed = 0;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
      std::string flag;
      for (size_t g = 1; g < it->size() && flag.empty(); ++g) flag = (*it)[g].str();
      ++listed;
      EXPECT_TRUE(std::regex_search(shown.out, std::regex("(^|[^-A-Za-z])" + flag + "($|[^A-Za-z0-9])"))) << flag << " is not in the page";
    }
    EXPECT_GT(listed, 0u) << help.out;
  }
}

// The menu entry and the autostart entries pass desktop-file-validate and run installed
// programs; the metainfo passes appstreamcli's check.
TEST_F(InstalledSuite, DesktopEntriesAndMetainfoValidate) {
  std::vector<fs::path> entries = {prefix_ / "share/applications/com.kelvara.Tova.desktop"};
  for (const fs::path& dir : {prefix_ / "etc/xdg/autostart", prefix_ / "lib/kelvara-tova"}) {
    for (const char* name : {"com.kelvara.Orvane.desktop", "com.kelvara.VyrelDiscord.desktop"}) entries.push_back(dir / name);
  }
  for (const fs::path& entry : entries) {
    SCOPED_TRACE(entry.string());
    ASSERT_TRUE(fs::is_regular_file(entry));
    const auto valid = base::RunCaptured("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "");
    // TryExec names the program Exec runs, an installed one: a session passes over the entry
    // once it is gone.
    const std::string text = Read(entry);
    std::smatch tryExec, exec;
    ASSERT_TRUE(std::regex_search(text, tryExec, std::regex("\nTryExec=([^\n]*)\n")));
    ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=\"([^\"]*)\"")));
    EXPECT_EQ(tryExec[1].str(), exec[1].str());
    EXPECT_EQ(::access(tryExec[1].str().c_str(), X_OK), 0) << tryExec[1];
    EXPECT_TRUE(Has(text, "\nIcon=com.kelvara.Tova\n"));
  }
  const fs::path metainfo = prefix_ / "share/metainfo/com.kelvara.Tova.metainfo.xml";
  const auto checked = base::RunCaptured("/usr/bin/appstreamcli", {"validate", "--no-net", "--strict", metainfo.string()});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // The icon the entries name, in the theme at its usual sizes, scalable and symbolic.
  for (const char* icon : {"16x16/apps/com.kelvara.Tova.png", "48x48/apps/com.kelvara.Tova.png", "256x256/apps/com.kelvara.Tova.png",
                           "scalable/apps/com.kelvara.Tova.svg", "symbolic/apps/com.kelvara.Tova-symbolic.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor" / icon)) << icon;
  }
}

// With a prefix under the installing user's home, the session reads the autostart entries from
// that user's $XDG_CONFIG_HOME/autostart, where the installation puts them; a second
// installation keeps the user's own copy (switched off here) as it is.
TEST(HomeInstallation, PutsTheAutostartEntriesWhereTheSessionReadsThem) {
  base::ScriptFolder folder("home-installation-test");
  const fs::path home = folder.Path() / "home";
  fs::create_directories(home);
  struct Case {
    std::vector<std::string> env;
    fs::path autostart;
  };
  for (const Case& c : {Case{{"HOME=" + home.string()}, home / ".config/autostart"},
                        Case{{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "cfg").string()}, home / "cfg/autostart"}}) {
    SCOPED_TRACE(c.autostart.string());
    const fs::path prefix = home / ".local";
    const auto first = Install(prefix, c.env);
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path entry = c.autostart / "com.kelvara.Orvane.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry)) << first.out;
    EXPECT_TRUE(Has(Read(entry), "\nTryExec=" + (prefix / "bin/OrvaneLauncher").string() + "\n"));
    EXPECT_TRUE(fs::is_regular_file(c.autostart / "com.kelvara.VyrelDiscord.desktop"));
    EXPECT_FALSE(fs::exists(prefix / "etc/xdg/autostart"));
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    const std::string edited = Read(entry);
    const auto second = Install(prefix, c.env);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Read(entry), edited);
    fs::remove_all(home);
    fs::create_directories(home);
  }
}

}  // namespace installation_test
