// Damaged files at start, as a user whose disk or editor damaged one meets them: the installed
// hub on a demo data folder that one run has filled (its database and configuration, the user
// secrets key with a signed-in user's token sealed under it, the identifier and address files,
// the core's database and the lighting store), stopped, one file damaged, started again.
// A start that cannot go on ends with status 1 and one line naming the file, on standard error
// and in the log, and changes nothing but its logs; one that can go on keeps the damaged file
// beside the fresh one, says so, and the suite works.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/accounts_fake.h"
#include "shared/executils/executils.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace damaged_files_test {

using e2e::Read;
using e2e::WaitFor;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Overwrite(const fs::path& p, size_t offset, size_t length) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f << std::string(length, '\x5a');
}

void Truncate(const fs::path& p, size_t size) { fs::resize_file(p, size); }

// Every regular file under `root` but the installation, by its path below `root`, with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    if (rel == "install") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel.string()] = Bytes(it->path());
  }
  return out;
}

// What `find <root> -newer <marker>` names, the installation left out, below `root`.
std::set<std::string> NewerThan(const fs::path& root, const fs::path& marker) {
  executils::Cmd find("/usr/bin/find", {"find", root.string(), "-path", (root / "install").string(), "-prune", "-o", "-newer",
                               marker.string(), "-type", "f", "-print"});
  find.Stdout = executils::Stream::Capture;
  EXPECT_TRUE(find.Run());
  std::set<std::string> out;
  std::istringstream lines(find.CapturedStdout());
  for (std::string line; std::getline(lines, line);) out.insert(fs::path(line).lexically_relative(root).string());
  return out;
}

// Files a failed start may change: its own logs, and the address file, which every start
// rewrites with this run's addresses before the database is opened.
bool MayChangeOnAFailedStart(const std::string& rel) { return rel.rfind("Logs/", 0) == 0 || rel == "coreProps.json"; }

// SQLite's own files beside a database, which it makes and removes as it writes.
bool IsDatabaseJournal(const std::string& rel) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string_view end(suffix);
    if (rel.size() > end.size() && rel.compare(rel.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

// The kept copies of `rel` ("<rel>.corrupt-<time>"), by their path below the data folder.
std::vector<std::string> KeptCopies(const std::map<std::string, std::string>& files, const std::string& rel) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) {
    if (name.rfind(rel + ".corrupt-", 0) == 0) out.push_back(name);
  }
  return out;
}

class DamagedFiles : public ::testing::Test {
 protected:
  // One installation and one filled data folder for every row: the first run signs the user in,
  // binds a game and lights the keyboard; what it left is kept as the pristine data folder.
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("e2e_damaged_" + std::to_string(::getpid()));
    auto suite = e2e::Suite::Install(root_ / "suite");
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite).release();
    auto accounts = web::testing::AccountsFake::Start();
    ASSERT_TRUE(accounts) << accounts.error().Text();
    accounts_ = std::move(*accounts).release();
    ASSERT_TRUE(suite_->UseAccounts(accounts_->Url(), accounts_->CertificatePem()));
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
    ASSERT_NO_FATAL_FAILURE(SignIn(true));
    ASSERT_NO_FATAL_FAILURE(GameLightsTheKeyboard());
    // The lighting service has opened its store and the core its database.
    ASSERT_TRUE(WaitFor([] { return fs::exists(Store()); }));
    Stop();
    // Every store whole in its own file, so that damage to it is not mended by a journal.
    for (const fs::path& db : {Home() / "db" / "tova.db", Store(), Home() / "apps" / "drevon" / "data" / "db" / "orvane.db"}) {
      try {
        SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
        // A read rolls back the journal of a write the kill cut short; the checkpoint empties
        // the write-ahead log.
        (void)conn.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (const std::exception& e) {
        ADD_FAILURE() << db << ": " << e.what();
      }
    }
    fs::create_directories(Pristine());
    for (const auto& entry : fs::directory_iterator(Home())) {
      if (entry.path().filename() == "install") continue;
      fs::copy(entry.path(), Pristine() / entry.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
    delete accounts_;
    accounts_ = nullptr;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void SetUp() override {
    ASSERT_NE(suite_, nullptr);
    // Back to the pristine data folder (the installation stays).
    for (const auto& entry : fs::directory_iterator(Home())) {
      if (entry.path().filename() != "install") fs::remove_all(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(Pristine())) {
      fs::copy(entry.path(), Home() / entry.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "hub log:\n" << Read(Log());
    suite_->KillAll();
  }

  static fs::path Home() { return suite_->home(); }
  static fs::path Pristine() { return root_ / "pristine"; }
  static fs::path Log() { return Home() / "Logs" / "tova-errorlog.txt"; }
  static fs::path Store() { return Home() / "apps" / "drevon" / "data" / "glim" / "db" / "database.db"; }

  // Ends the hub's group; the stores are SQLite's, whole after any end.
  static void Stop() { suite_->KillAll(); }

  // Waits for a hub that ends by itself, at most `limit`; one that does not is killed.
  static void WaitForEnd(std::chrono::seconds limit) {
    executils::Cmd& hub = suite_->hub();
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
      if (!done) ::kill(-hub.Pid(), SIGKILL);
    });
    (void)hub.Wait();
    done = true;
    watchdog.join();
  }

  // Signs in through the stand-in desktop client (`signIn`), or only reads whether the user is.
  static bool SignedIn(bool signIn = false) {
    auto client = e2e::DesktopClient::Connect(*suite_);
    EXPECT_TRUE(client) << client.error().Text();
    if (!client) return false;
    if (signIn) {
      const auto account = accounts_->Account();
      auto login =
          (*client)->Post("/login", nlohmann::json({{"email", account.email}, {"password", account.password}}).dump());
      EXPECT_TRUE(login && login->status == 200) << (login ? login->body : login.error().Text());
    }
    auto user = (*client)->Get("/user");
    EXPECT_TRUE(user && user->status == 200) << (user ? user->body : user.error().Text());
    if (!user) return false;
    auto parsed = nlohmann::json::parse(user->body, nullptr, false);
    return parsed.is_object() && parsed["user"]["loggedIn"] == true;
  }
  static void SignIn(bool expected) { ASSERT_EQ(SignedIn(true), expected); }

  // A game binds a colour to its event and posts it until the keyboard's function keys show it
  // (the hub forwards nothing before the core is ready; binding again is harmless).
  static void GameLightsTheKeyboard(int red = 255) {
    auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
    ASSERT_TRUE(client) << client.error().Text();
    const nlohmann::json handler = {{"device-type", "keyboard"},
                                    {"zone", "function-keys"},
                                    {"mode", "color"},
                                    {"color", {{"red", red}, {"green", 0}, {"blue", 0}}}};
    const std::string lit =
        e2e::KeyColors(red, 0, 0, {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45});
    auto count = [&] {
      int n = 0;
      for (const auto& line : e2e::ReadTrace(suite_->trace())) n += line.device == "keyboard" && line.hex == lit;
      return n;
    };
    const int before = count();
    // The address file names the last run's addresses until this run rewrites it: each try reads it.
    EXPECT_TRUE(WaitFor([&] {
      const std::string address = suite_->PublicAddress();
      if (address.empty()) return false;
      auto post = [&](const std::string& route, const nlohmann::json& body) {
        auto done = (*client)->Post("http://" + address + route, body.dump(), {{"Content-Type", "application/json"}});
        return done && done->status == 200;
      };
      if (!post("/game_metadata", {{"game", "DAMAGEGAME"}, {"game_display_name", "Damage"}})) return false;
      if (!post("/register_game_event", {{"game", "DAMAGEGAME"}, {"event", "HEALTH"}})) return false;
      if (!post("/bind_game_event", {{"game", "DAMAGEGAME"}, {"event", "HEALTH"}, {"handlers", {handler}}})) return false;
      if (!post("/game_event", {{"game", "DAMAGEGAME"}, {"event", "HEALTH"}, {"data", {{"value", 50}}}})) return false;
      return WaitFor([&] { return count() > before; }, 1s);
    })) << "the keyboard's function keys never showed the game's colour";
  }

  static inline fs::path root_;
  static inline e2e::Suite* suite_ = nullptr;
  static inline web::testing::AccountsFake* accounts_ = nullptr;
};

// A damaged file the hub cannot start without: status 1 after its crash recovery's wait, one
// line naming the file on standard error and in the log, no core dump, and nothing changed but
// the logs (and the address file every start rewrites): the damaged file is left as it was.
TEST_F(DamagedFiles, AStartThatCannotGoOnEndsWithStatusOneNamingTheFileAndChangesNothingElse) {
  struct Row {
    const char* what;
    const char* file;  // below the data folder
    std::function<void(const fs::path&)> damage;
    std::string says;  // what the line says after the file's path
  };
  const std::vector<Row> rows = {
      {"the database's header overwritten", "db/tova.db", [](const fs::path& p) { Overwrite(p, 0, 100); },
       " is damaged (opening database "},
      {"pages in the middle of the database overwritten", "db/tova.db",
       [](const fs::path& p) { Overwrite(p, 3 * 4096, 4 * 4096); }, " is damaged ("},
      {"the database cut short", "db/tova.db", [](const fs::path& p) { Truncate(p, 5 * 4096); }, " is damaged ("},
      {"the database cut inside its header", "db/tova.db", [](const fs::path& p) { Truncate(p, 50); },
       " is damaged (opening database "},
      {"the database configuration cut short", "db/dbconf.yml", [](const fs::path& p) { Truncate(p, 20); },
       " has no entry \"production.open\""},
      {"the database configuration not YAML", "db/dbconf.yml",
       [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "production: [open: x\n"; }, ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    const fs::path file = Home() / row.file;
    row.damage(file);
    const auto before = Files(Home());
    const fs::path marker = root_ / "marker";
    std::ofstream(marker, std::ios::trunc) << "";
    std::this_thread::sleep_for(20ms);

    ASSERT_TRUE(suite_->StartHub({.captureStderr = true}));
    WaitForEnd(30s);
    executils::Cmd& hub = suite_->hub();
    // A normal end with status 1: no signal, so no abort and no core dump.
    EXPECT_EQ(hub.ExitCode(), 1) << hub.CapturedStderr();
    const std::string line = file.string() + row.says;
    EXPECT_EQ(hub.CapturedStderr().rfind("tova: ", 0), 0u) << hub.CapturedStderr();
    EXPECT_NE(hub.CapturedStderr().find(line), std::string::npos) << hub.CapturedStderr();
    EXPECT_EQ(std::count(hub.CapturedStderr().begin(), hub.CapturedStderr().end(), '\n'), 1) << hub.CapturedStderr();
    EXPECT_NE(Read(Log()).find(line), std::string::npos);
    for (const auto& entry : fs::directory_iterator(Home())) {
      EXPECT_EQ(entry.path().filename().string().rfind("core", 0) == 0 && entry.path().filename() != "coreProps.json",
                false)
          << entry.path();
    }

    // find -newer: the logs and the address file only.
    for (const std::string& changed : NewerThan(Home(), marker)) {
      EXPECT_TRUE(MayChangeOnAFailedStart(changed)) << changed << " changed";
    }
    // And nothing went or came: every other file holds what it held.
    const auto after = Files(Home());
    for (const auto& [rel, bytes] : before) {
      if (MayChangeOnAFailedStart(rel)) continue;
      auto it = after.find(rel);
      ASSERT_NE(it, after.end()) << rel << " is gone";
      EXPECT_TRUE(it->second == bytes) << rel << " changed";
    }
    for (const auto& [rel, bytes] : after) {
      EXPECT_TRUE(before.contains(rel) || MayChangeOnAFailedStart(rel)) << rel << " is new";
    }
    suite_->KillAll();
  }
}

// A damaged file the hub and its children can do without: kept beside the fresh one as
// "<name>.corrupt-<time>", byte for byte, said once, and the suite goes on.
TEST_F(DamagedFiles, AFileTheSuiteCanReplaceIsKeptBesideTheFreshOneAndTheSuiteGoesOn) {
  struct Row {
    const char* what;
    const char* file;  // below the data folder
    std::function<void(const fs::path&)> damage;
    std::string says;  // a line of the hub's log: the file's path, then this
  };
  const std::vector<Row> rows = {
      {"the identifier file cut short", "appids.json", [](const fs::path& p) { Truncate(p, 30); },
       "' as '"},
      {"the lighting store's header overwritten", "apps/drevon/data/glim/db/database.db",
       [](const fs::path& p) { Overwrite(p, 0, 100); }, " is corrupt (opening database "},
      {"pages in the middle of the lighting store overwritten", "apps/drevon/data/glim/db/database.db",
       [](const fs::path& p) { Overwrite(p, 3 * 4096, 4 * 4096); }, " is corrupt ("},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    const fs::path file = Home() / row.file;
    row.damage(file);
    const std::string damaged = Bytes(file);
    const auto before = Files(Home());

    ASSERT_TRUE(suite_->StartHub());
    const std::string line = file.string() + row.says;
    ASSERT_TRUE(WaitFor([&] { return Read(Log()).find(line) != std::string::npos; })) << line;
    // The suite works: a game lights the keyboard.
    ASSERT_NO_FATAL_FAILURE(GameLightsTheKeyboard(200));
    const std::string log = Read(Log());
    size_t said = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++said;
    EXPECT_EQ(said, 1u);
    // The lighting service opened its fresh store and runs on: it never ended.
    EXPECT_EQ(log.find("got an exit error from glimSyncV2"), std::string::npos);
    // The fresh file comes once the damaged one is aside; the suite is killed only after it.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(file); })) << "a fresh file in its place";
    Stop();

    const auto after = Files(Home());
    const auto kept = KeptCopies(after, row.file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(after.at(kept[0]) == damaged) << "the kept copy is the damaged file, byte for byte";
    EXPECT_TRUE(after.contains(row.file)) << "a fresh file in its place";
    // Nothing the data folder held is gone (but a database's journal, which is its own to remove).
    for (const auto& [rel, bytes] : before) {
      if (IsDatabaseJournal(rel)) continue;
      EXPECT_TRUE(after.contains(rel)) << rel << " is gone";
    }
  }
}

// The core database gone or corrupt: the core starts from the installation's shipped copy, so
// the demo's keyboard and mouse connect again (their records are the installation's) and a game
// lights the keyboard.
TEST_F(DamagedFiles, ACoreDatabaseGoneOrCorruptStartsFromTheShippedOneAndTheDevicesConnect) {
  const fs::path db = Home() / "apps" / "drevon" / "data" / "db" / "orvane.db";
  struct Row {
    const char* what;
    std::function<void()> damage;
  };
  const std::vector<Row> rows = {
      {"removed", [&] {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
       }},
      {"its header overwritten", [&] { Overwrite(db, 0, 100); }},
  };
  auto connected = [&](int record) {
    try {
      SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
      SQLite::Statement q(conn, "select connected_product_id from devices where id = ?");
      q.bind(1, record);
      return q.executeStep() && q.getColumn(0).getInt64() != 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    row.damage();
    ASSERT_TRUE(suite_->StartHub());
    ASSERT_NO_FATAL_FAILURE(GameLightsTheKeyboard(190));
    EXPECT_TRUE(WaitFor([&] { return connected(1) && connected(2); })) << "the keyboard and the mouse are connected";
    EXPECT_EQ(Read(Log()).find("physical device not found"), std::string::npos);
    Stop();
  }
}

// An installation version.json cut short: the hub and the core both take the build's own
// version, the core starts the lighting service as the hub expects, and the suite gets ready.
TEST_F(DamagedFiles, ACutShortVersionFileLeavesTheSuiteReady) {
  const fs::path version = suite_->hubProgram().parent_path() / "version.json";
  const std::string whole = Bytes(version);
  ASSERT_FALSE(whole.empty());
  std::ofstream(version, std::ios::trunc) << whole.substr(0, whole.size() / 2);
  struct Restore {
    fs::path file;
    std::string text;
    ~Restore() { std::ofstream(file, std::ios::trunc) << text; }
  } restore{version, whole};
  ASSERT_TRUE(suite_->StartHub());
  ASSERT_NO_FATAL_FAILURE(GameLightsTheKeyboard(170));
  Stop();
}

// A core database configuration that is not YAML: the core fails to start, and a game's events
// are answered as while a core is down (500), not acknowledged and dropped.
TEST_F(DamagedFiles, GameEventsWhileTheCoreFailsToStartAreAnswered500) {
  std::ofstream(Home() / "apps" / "drevon" / "data" / "db" / "dbconf.yml", std::ios::trunc) << "production: [unclosed\n";
  ASSERT_TRUE(suite_->StartHub());
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  ASSERT_TRUE(client) << client.error().Text();
  int last = 0;
  EXPECT_TRUE(WaitFor([&] {
    const std::string address = suite_->PublicAddress();
    if (address.empty()) return false;
    auto posted = (*client)->Post("http://" + address + "/game_event",
                                  R"({"game":"DAMAGEGAME","event":"HEALTH","data":{"value":5}})",
                                  {{"Content-Type", "application/json"}});
    last = posted ? static_cast<int>(posted->status) : -1;
    return last == 500;
  })) << "last answer " << last;
  Stop();
}

// A cut-short user secrets key: the token sealed under it no longer opens, which is being
// signed out. The hub says so once, keeps the old key beside the new one, and the suite is up:
// signed out, and games' events still light the keyboard.
TEST_F(DamagedFiles, ACutShortSecretsKeySignsTheUserOutAndTheSuiteGoesOn) {
  const fs::path key = Home() / "user_secrets.key";
  Truncate(key, 10);
  const std::string damaged = Bytes(key);

  ASSERT_TRUE(suite_->StartHub());
  ASSERT_NO_FATAL_FAILURE(GameLightsTheKeyboard(180));
  EXPECT_FALSE(SignedIn());
  const std::string log = Read(Log());
  const std::string line = "The user secrets key " + key.string() + " is damaged (";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "said once";
  EXPECT_NE(log.find("so the user is logged out"), std::string::npos);
  Stop();

  const auto after = Files(Home());
  const auto kept = KeptCopies(after, "user_secrets.key");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(after.at(kept[0]) == damaged);
  ASSERT_TRUE(after.contains("user_secrets.key"));
  EXPECT_EQ(after.at("user_secrets.key").size(), 32u) << "a new key";

  // The user can sign in again under the new key, and it holds on the next start.
  ASSERT_TRUE(suite_->StartHub());
  ASSERT_NO_FATAL_FAILURE(SignIn(true));
  Stop();
  ASSERT_TRUE(suite_->StartHub());
  EXPECT_TRUE(SignedIn());
}

}  // namespace damaged_files_test
