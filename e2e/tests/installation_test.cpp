// The suite as a user installs and starts it: what `cmake --install` lays out (library search
// paths, the udev rule, the autostart entry), a user's first start through the installed start
// script, a second `scripts/run` beside a running suite, and the console as the README shows it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "platform/dbus/testing/private_bus.h"
#include "platform/workspace/testing/x11_testing.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/machine_lock.h"
#include "shared/executils/executils.h"
#include "shared/reelmark_dbconfig/connector.h"

#include <SQLiteCpp/SQLiteCpp.h>

extern "C" char** environ;

namespace installation_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The caller's environment without the variables a test sets itself, plus `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || kv.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
    if (!replaced && kv.rfind("KVE_HID_", 0) != 0 && kv.rfind("XDG_", 0) != 0) env.push_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string AddressOf(const fs::path& file, const std::string& key) {
  std::map<std::string, std::string> props;
  if (!base::JsonUnmarshal(Read(file), props)) return "";
  return props[key];
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("e2e_install_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto suite = e2e::Suite::Install(dir_);
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
  }
  void TearDown() override { suite_.reset(); }

  fs::path prefix() const { return suite_->home() / "install"; }
  // The one installed file named `name`.
  fs::path Installed(const std::string& name) const {
    for (const auto& e : fs::recursive_directory_iterator(prefix())) {
      if (e.path().filename() == name && !e.is_directory()) return e.path();
    }
    return {};
  }

  fs::path dir_;
  std::unique_ptr<e2e::Suite> suite_;
};

// The programs find the device library beside their installation, never in the build folder,
// and the library carries its interface's version.
TEST_F(Installation, ProgramsSearchLibrariesRelativeToThemselves) {
  for (const char* program : {"tova", "orvane", "glimSync", "OrvaneLauncher"}) {
    const fs::path file = Installed(program);
    ASSERT_FALSE(file.empty()) << program;
    executils::Cmd readelf("/usr/bin/readelf", {"readelf", "-d", file.string()});
    readelf.Stdout = executils::Stream::Capture;
    ASSERT_TRUE(readelf.Run()) << program;
    const std::string dynamic = readelf.CapturedStdout();
    EXPECT_FALSE(Has(dynamic, BUILD_DIR)) << program << ":\n" << dynamic;
    if (std::string(program) == "orvane") {
      EXPECT_TRUE(Has(dynamic, "[libKVEdevice.so.1]")) << dynamic;
      EXPECT_TRUE(Has(dynamic, "[$ORIGIN/../..]")) << dynamic;
    }
  }
  // The library is the suite's own, in its folder; its unversioned link is a developer's.
  const fs::path library = Installed("libKVEdevice.so.1");
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(library.parent_path(), Installed("tova").parent_path());
  EXPECT_FALSE(fs::exists(library.parent_path() / "libKVEdevice.so"));
  EXPECT_EQ(fs::canonical(Installed("orvane").parent_path() / "../../libKVEdevice.so.1"), fs::canonical(library));
}

// Log-in starts the Discord bridge through its own autostart entry, which names the installed
// program; desktop-file-validate accepts the entry.
TEST_F(Installation, TheDiscordBridgesAutostartEntryRunsTheInstalledBridge) {
  const fs::path entry = prefix() / "etc" / "xdg" / "autostart" / "com.kelvara.VyrelDiscord.desktop";
  const std::string text = Read(entry);
  ASSERT_FALSE(text.empty()) << entry;
  const fs::path bridge = Installed("vyrel-discord");
  ASSERT_FALSE(bridge.empty());
  EXPECT_TRUE(Has(text, "\nExec=\"" + bridge.string() + "\"\n")) << text;
  EXPECT_TRUE(Has(text, "\nNoDisplay=true\n")) << text;
  EXPECT_TRUE(Has(text, "\nTerminal=false\n")) << text;
  EXPECT_EQ(::access(bridge.c_str(), X_OK), 0) << bridge;
  EXPECT_EQ(bridge.parent_path(), Installed("tova").parent_path()) << "in the suite's folder";
  executils::Cmd readelf("/usr/bin/readelf", {"readelf", "-d", bridge.string()});
  readelf.Stdout = executils::Stream::Capture;
  ASSERT_TRUE(readelf.Run());
  EXPECT_FALSE(Has(readelf.CapturedStdout(), BUILD_DIR)) << readelf.CapturedStdout();
  executils::Cmd validate("/usr/bin/desktop-file-validate", {"desktop-file-validate", entry.string()});
  validate.Stdout = executils::Stream::Capture;
  validate.Stderr = executils::Stream::Capture;
  EXPECT_TRUE(validate.Run()) << validate.CapturedStdout() << validate.CapturedStderr();
  EXPECT_EQ(validate.CapturedStdout() + validate.CapturedStderr(), "");
}

// The udev rule hands the maker's hidraw and event nodes (on USB and over Bluetooth) and the
// uinput node to the logged-in user, and no other event node; its number lies below systemd's
// uaccess rule (73). Debian's udevadm of this release has no "verify": the test reads the rule's
// syntax as udev would (packaging/tests runs it on a fake sysfs tree).
TEST_F(Installation, TheUdevRuleTagsTheMakersNodesAndUinputForTheUser) {
  const fs::path rule = Installed("70-kelvara.rules");
  ASSERT_FALSE(rule.empty());
  EXPECT_EQ(rule.parent_path().filename(), "rules.d");
  EXPECT_LT(std::stoi(rule.filename().string().substr(0, 2)), 73);
  const char* vendor = KVE_MAKER_VENDOR_ID_HEX;  // four lower-case hex digits
  const char* bluetooth = KVE_BLUETOOTH_VENDOR_ID_HEX;
  std::string upper = bluetooth;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::istringstream in(Read(rule));
  int rules = 0;
  bool usb = false, other = false, events = false, bluetoothEvents = false, uinput = false;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = base::strings::TrimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    ++rules;
    // KEY[{attribute}] operator "value", separated by commas: what udev's rule parser takes.
    std::map<std::string, std::pair<std::string, std::string>> fields;
    for (std::string_view rest = l; !rest.empty();) {
      size_t op = rest.find_first_of("=+!:");
      ASSERT_NE(op, std::string_view::npos) << line;
      std::string key(base::strings::TrimSpace(rest.substr(0, op)));
      size_t opEnd = rest.find('"', op);
      ASSERT_NE(opEnd, std::string_view::npos) << line;
      std::string oper(rest.substr(op, opEnd - op));
      size_t close = rest.find('"', opEnd + 1);
      ASSERT_NE(close, std::string_view::npos) << line;
      EXPECT_TRUE(oper == "==" || oper == "+=" || oper == "=") << line;
      fields[key] = {oper, std::string(rest.substr(opEnd + 1, close - opEnd - 1))};
      rest = base::strings::TrimSpace(rest.substr(close + 1));
      if (!rest.empty()) {
        ASSERT_EQ(rest.front(), ',') << line;
        rest = base::strings::TrimSpace(rest.substr(1));
      }
    }
    using Field = std::pair<std::string, std::string>;
    EXPECT_EQ(fields["TAG"], (Field{"+=", "uaccess"})) << line;
    const Field kernel = fields["KERNEL"];
    if (kernel == Field{"==", "hidraw*"}) {
      EXPECT_EQ(fields["SUBSYSTEM"], (Field{"==", "hidraw"})) << line;
      usb = usb || fields["ATTRS{idVendor}"] == Field{"==", vendor};
      other = other || fields["KERNELS"] == Field{"==", "0005:" + upper + ":*"};
    } else if (kernel == Field{"==", "event*"}) {
      // Only the maker's: a rule without the vendor would hand every keyboard to the seat.
      EXPECT_EQ(fields["SUBSYSTEM"], (Field{"==", "input"})) << line;
      if (fields["ATTRS{id/bustype}"] == Field{"==", "0005"}) {
        EXPECT_EQ(fields["ATTRS{id/vendor}"], (Field{"==", bluetooth})) << line;
        bluetoothEvents = true;
      } else {
        EXPECT_EQ(fields["ATTRS{id/vendor}"], (Field{"==", vendor})) << line;
        events = true;
      }
    } else if (kernel == Field{"==", "uinput"}) {
      EXPECT_EQ(fields["SUBSYSTEM"], (Field{"==", "misc"})) << line;
      EXPECT_EQ(fields["OPTIONS"], (Field{"+=", "static_node=uinput"})) << line;
      uinput = true;
    } else {
      ADD_FAILURE() << "a rule for other nodes: " << line;
    }
  }
  EXPECT_EQ(rules, 5);
  EXPECT_TRUE(usb && other && events && bluetoothEvents && uinput) << Read(rule);
}

// The tables a schema script creates, by name.
std::set<std::string> SchemaTables(const std::string& sql) {
  std::set<std::string> tables;
  const std::string create = "CREATE TABLE ";
  for (size_t at = sql.find(create); at != std::string::npos; at = sql.find(create, at + 1)) {
    size_t from = at + create.size();
    if (sql.compare(from, 14, "IF NOT EXISTS ") == 0) from += 14;
    const size_t end = sql.find_first_of(" (\n", from);
    tables.insert(sql.substr(from, end - from));
  }
  return tables;
}

std::set<std::string> DatabaseTables(const std::string& file) {
  std::set<std::string> tables;
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  while (q.executeStep()) tables.insert(q.getColumn(0).getString());
  return tables;
}

struct ClipDatabaseFolder final : reelmark_dbconfig::IDBConnectorConfig {
  std::string folder;
  std::string DatabasePath() const override { return folder; }
  std::string DBEnvironment() const override { return "production"; }
};

// The installation ships the clip data folder the hub names for the core: the clip database,
// opened through its dbconf.yml as the core opens it, with every table of the schema, and the
// four watermark pictures. prepare-data-folder adds it to a data folder from before it, and a
// second run leaves the user's own clip database as it was, byte for byte.
TEST_F(Installation, TheClipDataFolderShipsAndJoinsAnOlderDataFolder) {
  const fs::path suite = prefix() / "lib" / "kelvara-tova";
  const fs::path clips = suite / "new-data-folder" / "apps" / "reelmark";
  ASSERT_TRUE(fs::is_regular_file(clips / "db" / "dbconf.yml"));
  const std::set<std::string> schema = SchemaTables(Read(fs::path(SOURCE_DIR) / "core" / "db_reelmark" / "schema.sql"));
  ASSERT_GE(schema.size(), 5u);
  {
    ClipDatabaseFolder config;
    config.folder = (clips / "db").string();
    reelmark_dbconfig::connector::ResetForTesting();
    auto opened = reelmark_dbconfig::connector::Init(config);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(fs::path(reelmark_dbconfig::connector::OpenString()), clips / "db" / "reelmark.db");
    reelmark_dbconfig::connector::ResetForTesting();
  }
  EXPECT_EQ(DatabaseTables((clips / "db" / "reelmark.db").string()), schema);
  for (const char* size : {"tiny", "small", "medium", "large"}) {
    EXPECT_TRUE(fs::is_regular_file(clips / ("kvoverlay_" + std::string(size) + ".gif"))) << size;
  }

  // A data folder of an earlier installation: the hub's and the core's files, no clip folder.
  const fs::path data = dir_ / "olderdata";
  fs::create_directories(data / "db");
  fs::create_directories(data / "apps" / "drevon" / "data" / "db");
  std::ofstream(data / "db" / "dbconf.yml") << "production:\n  open: 'mine.db'\n";
  const std::string prepare = (suite / "prepare-data-folder").string();
  auto run = [&] {
    executils::Cmd c(prepare, {prepare, data.string()});
    c.Stderr = executils::Stream::Capture;
    EXPECT_TRUE(c.Run()) << c.CapturedStderr();
  };
  run();
  const fs::path mine = data / "apps" / "reelmark" / "db" / "reelmark.db";
  ASSERT_TRUE(fs::is_regular_file(mine));
  EXPECT_EQ(Read(mine), Read(clips / "db" / "reelmark.db"));
  EXPECT_EQ(Read(data / "apps" / "reelmark" / "kvoverlay_large.gif"), Read(clips / "kvoverlay_large.gif"));
  EXPECT_EQ(Read(data / "db" / "dbconf.yml"), "production:\n  open: 'mine.db'\n");
  {
    SQLite::Database db(mine.string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO reelmark_clips (id, name) VALUES ('c1', 'mine')");
  }
  const std::string before = Read(mine);
  ASSERT_NE(before, Read(clips / "db" / "reelmark.db"));
  run();
  EXPECT_EQ(Read(mine), before);
}

// A user's first start, installed as the README shows (into ~/.local, whose share/ is also where
// the user's data goes): the start script lays out the user's data folder, makes the autostart
// entry the user's own and runs the hub, which starts the core.
TEST_F(Installation, AUsersFirstStartThroughTheStartScript) {
  const fs::path home = dir_ / "user";
  fs::create_directories(home);
  executils::Cmd install(CMAKE_COMMAND, {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", (home / ".local").string()});
  install.Stdout = executils::Stream::Capture;
  install.Stderr = executils::Stream::Capture;
  ASSERT_TRUE(install.Run()) << install.CapturedStdout() << install.CapturedStderr();
  const fs::path local = home / ".local";
  fs::create_directories(dir_ / "userrun");
  fs::permissions(dir_ / "userrun", fs::perms::owner_all);
  fs::copy_file(suite_->home() / "sim" / "devices.json", dir_ / "devices.json");
  auto ports = web::testing::HubPorts::Acquire();
  ASSERT_TRUE(ports) << ports.error().Text();

  const std::string script = (local / "bin" / "kelvara-tova").string();
  executils::Cmd start(script, {script, "-skipOpenFrontend"});
  start.Env = Environment({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (dir_ / "userrun").string(),
                           "KVE_HID_SIM_FILE=" + (dir_ / "devices.json").string(), (*ports)->Env()});
  start.Dir = home.string();
  start.Setpgid = true;
  start.Stderr = executils::Stream::Capture;
  ASSERT_TRUE(start.Start());
  e2e::GroupReaper reaper{start};

  const fs::path data = home / ".local" / "share" / "kelvara-tova";
  // The core registered: the address file of the user's data folder and the runtime copy games
  // read name it.
  ASSERT_TRUE(WaitFor([&] { return !AddressOf(data / "coreProps.json", "encryptedAddress").empty(); }))
      << Read(data / "Logs" / "tova-errorlog.txt");
  // (The copies are written one after the other.)
  EXPECT_TRUE(WaitFor([&] { return Read(dir_ / "userrun" / "coreProps.json") == Read(data / "coreProps.json"); }));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user's data folder is the user's alone";
  EXPECT_TRUE(fs::is_symlink(data / "apps" / "drevon" / "install"));
  // The user's data folder holds nothing of the installation (made 0700 above, by the script).
  EXPECT_FALSE(fs::exists(data / "new-data-folder"));
  EXPECT_FALSE(fs::exists(data / "com.kelvara.Orvane.desktop"));
  const fs::path core = fs::weakly_canonical(local / "bin" / "orvane");
  EXPECT_EQ(fs::weakly_canonical(data / "apps" / "drevon" / "install" / "orvane"), core);
  EXPECT_EQ(e2e::Children(start.Pid(), core).size(), 1u);
  auto client = web::HttpClient::New({.timeout = 10 * base::kSecond});
  ASSERT_TRUE(client);
  auto ping = (*client)->Get("http://" + AddressOf(data / "coreProps.json", "address") + "/ping");
  ASSERT_TRUE(ping) << ping.error().Text();
  EXPECT_EQ(ping->status, 200);

  // The autostart entry is the user's own, and starts this installation's launcher.
  const std::string entry = Read(home / ".config" / "autostart" / "com.kelvara.Orvane.desktop");
  EXPECT_TRUE(Has(entry, "Exec=\"" + local.string() + "/bin/OrvaneLauncher\" -auto")) << entry;
  EXPECT_TRUE(Has(entry, "Hidden=false")) << entry;
  // So is the Discord bridge's, beside it.
  const std::string bridgeEntry = Read(home / ".config" / "autostart" / "com.kelvara.VyrelDiscord.desktop");
  EXPECT_TRUE(Has(bridgeEntry, "Exec=\"" + local.string() + "/lib")) << bridgeEntry;
  EXPECT_TRUE(Has(bridgeEntry, "/kelvara-tova/vyrel-discord\"")) << bridgeEntry;

  ASSERT_EQ(::kill(start.Pid(), SIGINT), 0);
  (void)start.Wait();
  EXPECT_EQ(start.ExitCode(), 0) << start.CapturedStderr();
}

// A user copy of the autostart entry from an earlier version, which started the hub alone: the
// start script points it at the launcher and keeps the user's switches. The launcher is in the
// bundle of the installation folder, and its start script runs the installation's start script.
TEST_F(Installation, AnEarlierAutostartEntryOfTheUserStartsTheLauncherAndKeepsItsSwitches) {
  const fs::path home = dir_ / "user";
  const fs::path entry = home / ".config" / "autostart" / "com.kelvara.Orvane.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Kelvara Tova\nExec=\"/old/bin/kelvara-tova\" -auto\n"
                          "Hidden=true\nX-GNOME-Autostart-enabled=false\n";
  // The hub refuses an option it does not know, after the script did its part (the script's
  // own --help changes nothing).
  const std::string script = (prefix() / "bin" / "kelvara-tova").string();
  executils::Cmd start(script, {script, "-no-such-option"});
  start.Env = Environment({"HOME=" + home.string()});
  start.Stdout = executils::Stream::Capture;
  start.Stderr = executils::Stream::Capture;
  (void)start.Run();
  ASSERT_EQ(start.ExitCode(), 2) << start.CapturedStderr();
  EXPECT_EQ(Read(entry), "[Desktop Entry]\nType=Application\nName=Kelvara Tova\nExec=\"" + prefix().string() +
                             "/bin/OrvaneLauncher\" -auto\nHidden=true\nX-GNOME-Autostart-enabled=false\n");

  const fs::path launcher = fs::canonical(prefix() / "bin" / "OrvaneLauncher");
  // <installation folder>/OrvaneLauncher.app/Contents/MacOS/OrvaneLauncher, beside the hub.
  EXPECT_EQ(launcher.parent_path().parent_path().parent_path().parent_path(),
            fs::canonical(prefix() / "bin" / "tova").parent_path());
  const std::string launch = Read(launcher.parent_path().parent_path() / "Resources" / "launchOrvaneCore.sh");
  EXPECT_TRUE(Has(launch, "\ninstalled_start=../../../../../bin/kelvara-tova\n")) << launch;
  EXPECT_EQ(fs::canonical(launcher.parent_path().parent_path() / "Resources" / "../../../../../bin/kelvara-tova"),
            fs::canonical(script));
}

// The ERROR lines the README says a first start without devices, logind or a session bus logs:
// the backticked start of each item of its list.
std::vector<std::string> ReadmeFirstStartErrors() {
  std::istringstream in(Read(fs::path(SOURCE_DIR) / "README.md"));
  std::vector<std::string> allowed;
  bool inList = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ERROR lines of a first start", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.rfind("- `", 0) == 0) {
      allowed.push_back(line.substr(3, line.find('`', 3) - 3));
    } else if (!allowed.empty() && !line.empty() && line[0] != ' ') {
      break;
    }
  }
  return allowed;
}

// `cmake --install` of this build into a new user's `home/.local`.
::testing::AssertionResult InstallForUser(const fs::path& home) {
  fs::create_directories(home);
  executils::Cmd install(CMAKE_COMMAND, {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", (home / ".local").string()});
  install.Stdout = executils::Stream::Capture;
  install.Stderr = executils::Stream::Capture;
  if (install.Run()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << install.CapturedStdout() << install.CapturedStderr();
}

// A user's start of the installed start script in `home`: that environment, the home as its
// folder, a process group of its own (the reaper ends what it leaves), its standard error kept.
void AsTheUser(executils::Cmd& start, const fs::path& home, std::vector<std::string> env) {
  start.Env = std::move(env);
  start.Dir = home.string();
  start.Setpgid = true;
  start.Stderr = executils::Stream::Capture;
}

// The lines of `text` (named `where`) at one of `levels` that name none of `allowed`.
std::vector<std::string> UnlistedLines(const std::string& where, const std::string& text,
                                       const std::vector<std::string>& levels, const std::vector<std::string>& allowed) {
  std::vector<std::string> unlisted;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    bool atLevel = false;
    for (const std::string& l : levels) atLevel = atLevel || Has(line, l);
    if (!atLevel) continue;
    bool named = false;
    for (const std::string& a : allowed) named = named || Has(line, a);
    if (!named) unlisted.push_back(where + ": " + line);
  }
  return unlisted;
}

// Those lines in every log of the data folder `data`.
std::vector<std::string> UnlistedLogLines(const fs::path& data, const std::vector<std::string>& levels,
                                          const std::vector<std::string>& allowed) {
  std::vector<std::string> unlisted;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (!e.is_regular_file() || e.path().extension() != ".txt" || e.path().parent_path().filename() != "Logs") continue;
    for (std::string& line : UnlistedLines(e.path().filename().string(), Read(e.path()), levels, allowed)) {
      unlisted.push_back(std::move(line));
    }
  }
  return unlisted;
}

// A new user's first start from the installation, with no device, no display and no session
// bus, and no outside service configured: every ERROR line it logs is one the README names.
TEST_F(Installation, AFirstStartWithoutDevicesLogsOnlyTheErrorsTheReadmeNames) {
  const std::vector<std::string> allowed = ReadmeFirstStartErrors();
  ASSERT_GE(allowed.size(), 3u);
  const fs::path home = dir_ / "newuser";
  ASSERT_TRUE(InstallForUser(home));
  // The screen font and the device images are part of the installation.
  for (const char* file : {"lib/kelvara-tova/apps/drevon/fonts/unifont_all-15.1.04.hex.gz",
                           "lib/kelvara-tova/apps/drevon/fonts/combining.txt.gz",
                           "lib/kelvara-tova/new-data-folder/apps/drevon/data/assets/loadoutImages/devices/generics/mouse.webp"}) {
    EXPECT_TRUE(fs::is_regular_file(home / ".local" / file)) << file;
  }
  fs::create_directories(dir_ / "newrun");
  fs::permissions(dir_ / "newrun", fs::perms::owner_all);
  auto ports = web::testing::HubPorts::Acquire();
  ASSERT_TRUE(ports) << ports.error().Text();

  const std::string script = (home / ".local" / "bin" / "kelvara-tova").string();
  executils::Cmd start(script, {script, "-skipOpenFrontend"});
  std::vector<std::string> env = Environment({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (dir_ / "newrun").string(), (*ports)->Env()});
  std::erase_if(env, [](const std::string& kv) {
    return kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 || kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
  });
  AsTheUser(start, home, env);
  ASSERT_TRUE(start.Start());
  e2e::GroupReaper reaper{start};

  const fs::path data = home / ".local" / "share" / "kelvara-tova";
  const fs::path log = data / "Logs" / "tova-errorlog.txt";
  ASSERT_TRUE(WaitFor([&] { return !AddressOf(data / "coreProps.json", "encryptedAddress").empty(); })) << Read(log);
  // The lighting service, the last program to start, has started: its line is in the hub's log.
  EXPECT_TRUE(WaitFor([&] { return Has(Read(log), "Error registering a power events callback"); })) << Read(log);
  std::this_thread::sleep_for(2s);  // what the services do at once after start-up
  ASSERT_EQ(::kill(start.Pid(), SIGINT), 0);
  (void)start.Wait();

  const std::vector<std::string> unexpected = UnlistedLogLines(data, {"[EROR]", "[CRIT]"}, allowed);
  EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
}

// The processes of the process group `group` (its leader included) that still run.
std::vector<int> GroupMembers(int group) {
  std::vector<int> members;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = Read(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

// A new user's first start as a desktop session gives it: the installation in a new home, the
// demo's devices, an X server and a session bus of its own. The start command brings up the
// launcher, which starts the hub, which starts the core and the lighting service; with no
// outside service configured nothing is looked up (every host name the programs ask the
// resolver for is recorded); every log holds no ERROR or WARN line but those the README lists;
// and a log-out's SIGTERM to every process at once leaves no runtime file of the hub's.
TEST_F(Installation, AFirstDesktopStartLooksNothingUpLogsOnlyTheReadmesLinesAndALogOutLeavesNoRuntimeFile) {
  const std::vector<std::string> allowed = ReadmeFirstStartErrors();
  auto x = platform::x11_testing::Xvfb::Start();
  ASSERT_TRUE(x) << x.error().Text();
  auto bus = platform::dbus::testing::PrivateBus::Start();
  ASSERT_TRUE(bus) << bus.error().Text();
  const fs::path home = dir_ / "desktopuser";
  ASSERT_TRUE(InstallForUser(home));
  const fs::path run = dir_ / "desktoprun";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  fs::copy_file(suite_->home() / "sim" / "devices.json", dir_ / "desktop-devices.json");
  const fs::path lookups = dir_ / "lookups.txt";
  auto ports = web::testing::HubPorts::Acquire();
  ASSERT_TRUE(ports) << ports.error().Text();

  const std::string script = (home / ".local" / "bin" / "kelvara-tova").string();
  executils::Cmd start(script, {script, "-skipOpenFrontend"});
  AsTheUser(start, home,
            Environment({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "DISPLAY=" + (*x)->Display(),
                         "DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address(),
                         "KVE_HID_SIM_FILE=" + (dir_ / "desktop-devices.json").string(),
                         "LD_PRELOAD=" + std::string(RESOLVER_LOG_LIB), "KV_RESOLVER_LOG=" + lookups.string(),
                         "ASAN_OPTIONS=verify_asan_link_order=0", (*ports)->Env()}));
  ASSERT_TRUE(start.Start());
  e2e::GroupReaper reaper{start};

  const fs::path data = home / ".local" / "share" / "kelvara-tova";
  const fs::path log = data / "Logs" / "tova-errorlog.txt";
  ASSERT_TRUE(WaitFor([&] { return !AddressOf(data / "coreProps.json", "encryptedAddress").empty(); }, 90s)) << Read(log);
  // The start command is the launcher now, and the hub its child.
  const fs::path launcher = fs::canonical(home / ".local" / "bin" / "OrvaneLauncher");
  EXPECT_EQ(fs::canonical("/proc/" + std::to_string(start.Pid()) + "/exe"), launcher);
  EXPECT_EQ(e2e::Children(start.Pid(), fs::canonical(home / ".local" / "bin" / "tova")).size(), 1u);
  // The lighting service, the last program to start, runs as the core's child.
  const fs::path core = fs::canonical(home / ".local" / "bin" / "orvane");
  const fs::path glim = fs::canonical(home / ".local" / "lib" / "kelvara-tova" / "apps" / "drevon" / "glim" / "glimSync");
  EXPECT_TRUE(WaitFor([&] {
    for (int hub : e2e::Children(start.Pid(), fs::canonical(home / ".local" / "bin" / "tova"))) {
      for (int c : e2e::Children(hub, core)) {
        if (!e2e::Children(c, glim).empty()) return true;
      }
    }
    return false;
  }, 60s)) << Read(log);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(run / "launcher-core.json"); }, 60s));
  std::this_thread::sleep_for(3s);  // what the services do at once after start-up

  // The log-out: SIGTERM to every process of the session at once.
  const std::vector<int> members = GroupMembers(start.Pid());
  EXPECT_GE(members.size(), 4u) << "launcher, hub, core and lighting service";
  ASSERT_EQ(::kill(-start.Pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return GroupMembers(start.Pid()).empty(); }, 40s))
      << ::testing::PrintToString(GroupMembers(start.Pid()));
  (void)start.Wait();
  EXPECT_EQ(start.ExitCode(), 0) << start.CapturedStderr();

  // Only the single-instance locks stay (a lock file is never removed: a removal races the next
  // holder), and what other programs keep there.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(run)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("kelvara", 0) == 0 && name.find('.') == std::string::npos) continue;  // the hub's lock
    if (name == "coreProps.json") continue;  // the address file games read, not the hub's run state
    if (name == "pulse") continue;           // the sound server's client library's
    left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);

  // Nothing was looked up: the programs spoke to loopback addresses alone.
  std::vector<std::string> asked;
  std::istringstream names(Read(lookups));
  for (std::string name; std::getline(names, name);) {
    if (name != "127.0.0.1" && name != "localhost" && name != "::1") asked.push_back(name);
  }
  EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);

  const std::vector<std::string> levels = {"[EROR]", "[CRIT]", "[WARN]"};
  std::vector<std::string> unexpected = UnlistedLogLines(data, levels, allowed);
  for (std::string& line : UnlistedLines("launcher", start.CapturedStderr(), levels, allowed)) {
    unexpected.push_back(std::move(line));
  }
  EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
}

// Beside a running suite, a second `scripts/run` on its data folder builds, installs and starts
// nothing, and says where the running one is.
TEST_F(Installation, ASecondScriptsRunLeavesTheRunningSuiteAloneAndSaysSo) {
  ASSERT_TRUE(suite_->StartHub());
  const fs::path props = suite_->home() / "coreProps.json";
  ASSERT_TRUE(WaitFor([&] { return !AddressOf(props, "encryptedAddress").empty(); }))
      << Read(suite_->home() / "Logs" / "tova-errorlog.txt");
  const std::vector<int> cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
  ASSERT_EQ(cores.size(), 1u);

  // Every installed file and the data folder's configuration, as they are now.
  std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>> before;
  auto snapshot = [&] {
    std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>> now;
    for (const auto& e : fs::recursive_directory_iterator(prefix())) {
      if (e.is_regular_file()) now[e.path().string()] = {e.last_write_time(), e.file_size()};
    }
    for (const fs::path& f : {suite_->home() / "db" / "dbconf.yml", suite_->home() / "apps" / "drevon" / "data" / "db" / "dbconf.yml"}) {
      now[f.string()] = {fs::last_write_time(f), fs::file_size(f)};
    }
    return now;
  };
  before = snapshot();

  const std::string run = std::string(SOURCE_DIR) + "/scripts/run";
  executils::Cmd second("/bin/bash", {"/bin/bash", run});
  second.Env = Environment({"XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "DATA_DIR=" + suite_->home().string(),
                            "BUILD_DIR=" + std::string(BUILD_DIR)});
  second.Stdout = executils::Stream::Capture;
  second.Stderr = executils::Stream::Capture;
  ASSERT_TRUE(second.Start());
  (void)second.Wait();
  EXPECT_EQ(second.ExitCode(), 0) << second.CapturedStderr();
  const std::string said = second.CapturedStdout();
  EXPECT_TRUE(Has(said, "The suite is already running (lock " + (dir_ / "run").string() +
                            "/kelvaratova-98ECBB6A-F5D3-44F8-AEE2-2E2388C43D85)"))
      << said << second.CapturedStderr();
  EXPECT_TRUE(Has(said, "Game-event API: http://" + AddressOf(props, "address"))) << said;

  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(e2e::Children(suite_->hub().Pid(), suite_->coreProgram()), cores);
}

// The console as the README starts it: the installed core on the demo's core data folder, with
// no suite running.
TEST_F(Installation, TheConsoleAsTheReadmeShowsAnswers) {
  const std::string readme = Read(fs::path(SOURCE_DIR) / "README.md");
  EXPECT_TRUE(Has(readme, "build/demo-install/install/bin/orvane -repl -dataPath build/demo-install/apps/drevon/data"));
  const std::string orvane = (prefix() / "bin" / "orvane").string();
  const fs::path data = suite_->home() / "apps" / "drevon" / "data";
  executils::Cmd console("/bin/sh", {"/bin/sh", "-c", "printf '(+ 1 2)\\n' | \"$0\" -repl -dataPath \"$1\"", orvane,
                                     data.string()});
  console.Env = Environment({"XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "XDG_DATA_HOME=" + (dir_ / "xdg").string()});
  console.Dir = dir_.string();
  console.Stdout = executils::Stream::Capture;
  console.Stderr = executils::Stream::Capture;
  ASSERT_TRUE(console.Start());
  (void)console.Wait();
  EXPECT_EQ(console.ExitCode(), 0) << console.CapturedStderr();
  EXPECT_TRUE(Has(console.CapturedStdout(), "> ==> 3\n")) << console.CapturedStdout() << console.CapturedStderr();
  EXPECT_TRUE(Has(Read(data / ".parenth_history"), "(+\\0401\\0402)")) << Read(data / ".parenth_history");
}

}  // namespace installation_test
