// Companion apps as real child processes (the scripts of tests/data, copied into the apps folder,
// record their process id and arguments in "<name>.runs" beside themselves) on a real core
// database, with the pushes, analytics and game deinitialisations recorded and a short restart
// delay.
#include "core/models/drevon_app_launch/drevon_app_launch.h"

#include <gmock/gmock.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/db/tests/store_fixture.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/channel.h"
#include "shared/verify_executable/verify_executable.h"

namespace core::models::drevon_app_launch {
namespace drevon_app_launch_test {

namespace fs = std::filesystem;
namespace tova_api = core::utils::core_module_ipc::tova_api;
using std::chrono_literals::operator""ms;
using ::testing::ElementsAre;
using ::testing::Pair;

// The tests sleep for multiples of this to show that no restart came: six delays are 300 ms, ample
// for a restart due after 50 ms to appear.
constexpr auto kRestart = 50ms;

// One line of a ".runs" file: "1234 --ui --window" becomes pid 1234 and args "--ui --window".
struct ChildRun {
  int pid = 0;
  std::string args;
};

// Everything the launcher told the outside, in order.
struct Recorder {
  // Guards all three lists, which the app tasks fill from their own threads while the test reads
  // them.
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> pushes;
  std::vector<core::utils::analytics::Event> events;
  std::vector<std::string> deinitialized;

  // This and the next two return copies made under the lock, so a test can walk through a list
  // while the tasks still append to the original.
  auto Pushes() {
    std::lock_guard lock(mu);
    return pushes;
  }
  auto Events() {
    std::lock_guard lock(mu);
    return events;
  }
  auto Deinitialized() {
    std::lock_guard lock(mu);
    return deinitialized;
  }
};

class RecordingTracker final : public core::utils::analytics::Tracker {
 public:
  explicit RecordingTracker(Recorder& r) : r_(r) {}
  base::Status Track(const core::utils::analytics::Event& event) override {
    std::lock_guard lock(r_.mu);
    r_.events.push_back(event);
    return {};
  }

 private:
  // Refers to the fixture's recorder, which therefore has to outlive the launcher holding this
  // tracker.
  Recorder& r_;
};

// The hub's answer to the games-map route, as set by the test.
class GamesHub final : public tova_api::ApiInstanceI {
 public:
  // Tests change it only between calls made on their own thread; Init and the games lookup both
  // ask the hub on the calling thread, so it needs no lock.
  tova_api::Response answer;
  tova_api::Response Delete(std::string_view) override { return {}; }
  tova_api::Response Get(std::string_view route) override {
    EXPECT_EQ(route, "vyrel_games_with_launchable_apps");
    return answer;
  }
  tova_api::Response Post(std::string_view, base::Result<std::string>) override { return {}; }
  tova_api::Response Put(std::string_view, base::Result<std::string>) override { return {}; }
};

// Refuses every verified start without starting the command, so a run recorded in production mode
// could only come from a start that bypassed it.
class RefusingVerifier final : public verify_executable::IVerifyExecutable {
 public:
  // Has no lock: the app's task writes it before it pushes "launched", so a test may read it after
  // seeing that push through the recorder.
  std::vector<std::string> asked;
  base::Status VerifyExecutable(std::string_view, bool) override { return {}; }
  base::Status VerifyInstaller(std::string_view, bool) override { return {}; }
  base::Status VerifyExecutableAndStart(executils::Cmd&, std::string_view path, bool) override {
    asked.emplace_back(path);
    return base::Fail(verify_executable::NewVerificationError("not the maker's signature"));
  }
  base::Status VerifyInstallerAndStart(executils::Cmd&, std::string_view, bool) override { return {}; }
  base::Result<int> WriteLock(std::string_view) override { return 0; }
  void WriteUnlock(int) override {}
};

// Signal 0 only asks whether the process exists. The check for a positive pid matters because kill
// gives 0 and negative numbers a meaning for groups of processes. A child that has ended but was
// not yet waited for still counts as alive, so false also shows that the launcher reaped it.
bool Alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Polls every 5 ms and tests the condition before the clock, so a condition that already holds
// passes even with a zero limit. False means the time ran out.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Companion : public core::db::testing::StoreTest {
 protected:
  // The base class comes first because the apps folder is made under its `dir_`.
  void SetUp() override {
    StoreTest::SetUp();
    apps_ = dir_ / "drevonApps";
    fs::create_directories(apps_);
    // Needs KV_TEST_DATA to name the folder of the scripts. Working on copies keeps the ".runs"
    // files out of the test data.
    for (const auto& entry : fs::directory_iterator(std::getenv("KV_TEST_DATA"))) {
      fs::copy_file(entry.path(), apps_ / entry.path().filename());
    }
    // Any environment but production makes the launcher start children directly; the production
    // test overrides this before Make.
    config_.DBEnv = "test";
    // Each script's id has its own game, so recorded pushes can be told apart by game. The ids
    // "orphan" and "other", used further down, are left out and have no game.
    hub_->answer.Value = {{"vyrel_games_with_launchable_apps", {{"gamesMap", {{"sleeper", {{"game", "GAME_A"}}},
                                                                             {"exit0", {{"game", "GAME_B"}}},
                                                                             {"exit40", {{"game", "GAME_C"}}},
                                                                             {"exit41", {{"game", "GAME_D"}}},
                                                                             {"crash", {{"game", "GAME_E"}}}}}}}};
  }
  void TearDown() override {
    // The launcher goes first: its destructor ends the children, and its tasks may still use the
    // database that the base class is about to take down.
    launcher_.reset();
    StoreTest::TearDown();
  }

  // A row for the script <name>.sh.
  void AddApp(const std::string& name, bool launched = false, std::string ui = "", std::string startup = "",
              std::string path = "") {
    // `path` lets a second id run an existing script. Argument lists are stored comma-separated:
    // "--ui,--window" reaches the child as two arguments.
    Exec("insert into launchable_drevon_apps (id, has_launchable_ui, ui_params, startup_params, mac_supported, "
         "mac_path, launched) values (?, 1, ?, ?, 1, ?, ?)",
         {name, ui, startup, path.empty() ? name + ".sh" : path, launched ? 1 : 0});
  }

  // Rows to be launched must be added before this call, since Init reads the table once to build
  // the registry and a later row gets no task.
  Launcher& Make() {
    Services s;
    // The empty deleter keeps the shared pointer from freeing `config_`, which belongs to the
    // fixture.
    s.config = std::shared_ptr<const core::config::ConfigI>(&config_, [](const core::config::ConfigI*) {});
    s.hub = hub_;
    s.tracker = std::make_shared<RecordingTracker>(rec_);
    // Called on the app tasks, hence the lock, as in the deinitialisation callback below.
    s.pushLaunchedChanged = [this](const std::string& game, bool launched) {
      std::lock_guard lock(rec_.mu);
      rec_.pushes.emplace_back(game, launched);
      return base::Status{};
    };
    s.deinitializeGame = [this](const std::string& game) {
      std::lock_guard lock(rec_.mu);
      rec_.deinitialized.push_back(game);
      return base::Status{};
    };
    s.verifier = &verifier_;
    s.restartDelay = kRestart;
    launcher_ = std::make_unique<Launcher>(std::move(s));
    EXPECT_TRUE(launcher_->Init());
    return *launcher_;
  }

  // A file not yet written gives an empty list, which is how a test sees that nothing ran. The
  // file is named after the script, not the app id, so every app running sleeper.sh is recorded
  // under "sleeper".
  std::vector<ChildRun> Runs(const std::string& name) {
    std::vector<ChildRun> out;
    std::ifstream in(apps_ / (name + ".runs"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      ChildRun r;
      fields >> r.pid;
      // Skipping the blanks drops the separator after the pid; a line with only a pid leaves args
      // empty.
      std::getline(fields >> std::ws, r.args);
      out.push_back(r);
    }
    return out;
  }
  // True for n or more runs, so a test that means exactly n has to check the size as well.
  bool WaitRuns(const std::string& name, size_t n) {
    return WaitUntil([&] { return Runs(name).size() >= n; });
  }
  int64_t Launched(const std::string& id) {
    return Count("select launched from launchable_drevon_apps where id = ?", {id});
  }

  fs::path apps_;
  Recorder rec_;
  std::shared_ptr<GamesHub> hub_ = std::make_shared<GamesHub>();
  RefusingVerifier verifier_;
  // Declared last so that it is destroyed before the recorder, hub and verifier it refers to.
  std::unique_ptr<Launcher> launcher_;
};

TEST_F(Companion, StartWhileRunningChangesNothingAndStartUIRestartsWithTheUIArguments) {
  AddApp("sleeper", false, "--ui,--window");
  auto& l = Make();
  ASSERT_TRUE(l.LaunchDrevonApp("sleeper"));
  ASSERT_TRUE(WaitRuns("sleeper", 1));
  EXPECT_EQ(Launched("sleeper"), 1);
  // Still a success, because the task took the message. The next send is taken only after this one
  // was handled, so the order of the two starts is certain.
  ASSERT_TRUE(l.LaunchDrevonApp("sleeper"));  // running: ignored
  ASSERT_TRUE(l.LaunchDrevonAppUI("sleeper"));
  ASSERT_TRUE(WaitRuns("sleeper", 2));
  auto runs = Runs("sleeper");
  ASSERT_EQ(runs.size(), 2u);  // the ignored start, taken before start_ui, started nothing
  EXPECT_EQ(runs[0].args, "");
  EXPECT_EQ(runs[1].args, "--ui --window");
  EXPECT_TRUE(WaitUntil([&] { return !Alive(runs[0].pid); }));
  // The killed child's end is expected: no restart follows it.
  std::this_thread::sleep_for(kRestart * 6);
  EXPECT_EQ(Runs("sleeper").size(), 2u);
  EXPECT_TRUE(Alive(runs[1].pid));
  // Two "launched" and no "not launched": replacing the child for the UI does not report a stop,
  // and the ignored start reports nothing.
  EXPECT_THAT(rec_.Pushes(), ElementsAre(Pair("GAME_A", true), Pair("GAME_A", true)));
  auto events = rec_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Event, "Drevon App Started");
  EXPECT_EQ(events[0].Properties.at("drevon_app"), "GAME_A");
  EXPECT_EQ(events[0].Properties.at("is_startup"), false);
  EXPECT_TRUE(verifier_.asked.empty());  // outside production nothing is verified
}

TEST_F(Companion, EachWayOfEndingHasItsOwnOutcome) {
  // The expected traces follow the messages. For exit0, true comes from the start, the first false
  // from the clean exit and the second from the terminate it triggers; only the terminate tracks a
  // reason.
  struct Case {
    std::string app, game;
    int64_t launchedAfter;
    bool restarts, deinitialized;
    std::vector<std::pair<std::string, bool>> pushes;
    std::vector<std::string> stopReasons;
  };
  const std::vector<Case> cases = {
      // A clean exit: told not launched, terminated (game deinitialised), the flag kept.
      {"exit0", "GAME_B", 1, false, true, {{"GAME_B", true}, {"GAME_B", false}, {"GAME_B", false}}, {"terminate"}},
      // 40 asks for a stop: the flag is cleared and terminate follows.
      {"exit40", "GAME_C", 0, false, true, {{"GAME_C", true}, {"GAME_C", false}, {"GAME_C", false}}, {"stop", "terminate"}},
      // 41: another instance runs; only a log line.
      {"exit41", "GAME_D", 1, false, false, {{"GAME_D", true}}, {}},
      // Killed by a signal: started again after the delay, without limit.
      {"crash", "GAME_E", 1, true, false, {}, {}},
  };
  // All rows go in before Make, so one launcher serves every case. The crashing app is last
  // because it keeps restarting until the fixture is torn down.
  for (const auto& c : cases) AddApp(c.app);
  auto& l = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    ASSERT_TRUE(l.LaunchDrevonApp(c.app));
    // Three runs are the first start and two restarts, enough to show it does not stop after one.
    // Its pushes grow with each restart, so they are not compared.
    if (c.restarts) {
      EXPECT_TRUE(WaitRuns(c.app, 3));
      continue;
    }
    ASSERT_TRUE(WaitRuns(c.app, 1));
    if (c.deinitialized) {
      // Deinitialisation is the last step of a terminate, so once it shows, the pushes and events
      // before it are recorded too. Looking at the last entry is enough because the cases run one
      // after another.
      EXPECT_TRUE(WaitUntil([&] { return !rec_.Deinitialized().empty() && rec_.Deinitialized().back() == c.game; }));
    }
    std::this_thread::sleep_for(kRestart * 6);
    EXPECT_EQ(Runs(c.app).size(), 1u);
    EXPECT_EQ(Launched(c.app), c.launchedAfter);
    std::vector<std::pair<std::string, bool>> pushes;
    for (const auto& p : rec_.Pushes()) {
      // The recorder is shared by all cases, so only this game's entries are compared; the same
      // holds for the stop reasons below.
      if (p.first == c.game) pushes.push_back(p);
    }
    EXPECT_EQ(pushes, c.pushes);
    std::vector<std::string> reasons;
    for (const auto& e : rec_.Events()) {
      if (e.Event == "Drevon App Stopped" && e.Properties.at("drevon_app") == c.game) {
        reasons.push_back(e.Properties.at("reason"));
      }
    }
    EXPECT_EQ(reasons, c.stopReasons);
  }
}

TEST_F(Companion, AKillFromOutsideRestartsTheApp) {
  AddApp("sleeper");
  auto& l = Make();
  ASSERT_TRUE(l.LaunchDrevonApp("sleeper"));
  ASSERT_TRUE(WaitRuns("sleeper", 1));
  const int first = Runs("sleeper")[0].pid;
  // This kill does not go through the launcher, so `expectedExit` stays false and the end counts
  // as a crash, unlike the same signal sent by a terminate.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitRuns("sleeper", 2));
  EXPECT_NE(Runs("sleeper")[1].pid, first);
  EXPECT_TRUE(Alive(Runs("sleeper")[1].pid));
}

TEST_F(Companion, StartUpRunsTheMarkedAppsWithTheirStartUpArgumentsAndAnUnnamedAppIsTrackedUnnamed) {
  AddApp("sleeper", true, "", "--minimized");
  AddApp("orphan", true, "", "", "sleeper.sh");  // no game names it; the same script
  AddApp("exit41", false);
  auto& l = Make();
  // Both apps run sleeper.sh, so the two runs land in one file. Their tasks run side by side,
  // which is why arguments and pushes are compared without regard to order.
  ASSERT_TRUE(WaitRuns("sleeper", 2));
  std::vector<std::string> args;
  for (const auto& r : Runs("sleeper")) args.push_back(r.args);
  EXPECT_THAT(args, ::testing::UnorderedElementsAre("--minimized", ""));
  EXPECT_TRUE(Runs("exit41").empty());
  EXPECT_THAT(rec_.Pushes(), ::testing::UnorderedElementsAre(Pair("GAME_A", true), Pair("", true)));
  for (const auto& e : rec_.Events()) EXPECT_EQ(e.Properties.at("is_startup"), true);

  // The child is killed, but terminate returns before the push because the game name is empty.
  ASSERT_TRUE(l.StopDrevonApp("orphan"));
  EXPECT_EQ(Launched("orphan"), 0);
  // Stopping an app no game names tells nobody.
  EXPECT_EQ(rec_.Pushes().size(), 2u);
  EXPECT_TRUE(rec_.Deinitialized().empty());

  // Setting the flag for an id without a row reports no error here; the refusal comes from the
  // registry.
  auto unknown = l.LaunchDrevonApp("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "No launchable app definition with id nope");
}

TEST_F(Companion, InProductionAnExecutableTheVerifierRefusesIsNotStarted) {
  // Both settings are needed for a verified start: the production environment and a version that
  // is not taken for an unsigned build.
  config_.DBEnv = "production";
  config_.Version = "3.1.0";
  AddApp("sleeper");
  auto& l = Make();
  ASSERT_TRUE(l.LaunchDrevonApp("sleeper"));
  // Waiting for the push rather than a run, as no run will come; the push follows the verifier's
  // answer, so `asked` is complete by then.
  ASSERT_TRUE(WaitUntil([&] { return rec_.Pushes().size() == 1; }));
  EXPECT_THAT(verifier_.asked, ElementsAre((apps_ / "sleeper.sh").string()));
  std::this_thread::sleep_for(kRestart * 4);
  EXPECT_TRUE(Runs("sleeper").empty());
  // The client was told it launched; a child that never ran is not restarted.
  EXPECT_THAT(rec_.Pushes(), ElementsAre(Pair("GAME_A", true)));
  // A restart would have asked the verifier again, so one entry after four delays shows there was
  // none.
  EXPECT_EQ(verifier_.asked.size(), 1u);
}

TEST_F(Companion, ShutdownEndsEveryChildAndTask) {
  AddApp("sleeper", true);
  AddApp("other", true, "", "", "sleeper.sh");
  auto& l = Make();
  ASSERT_TRUE(WaitRuns("sleeper", 2));
  auto runs = Runs("sleeper");
  ASSERT_TRUE(l.ShutdownDrevonApps());
  // True means the waiters have returned too, so the children were waited for and the pid checks
  // below cannot be misled by ended but unreaped processes.
  EXPECT_TRUE(l.WaitForTasks(std::chrono::seconds(5)));
  for (const auto& r : runs) EXPECT_FALSE(Alive(r.pid)) << r.pid;
  // The flag is still written to the database; it is the send to the closed queue that fails.
  auto late = l.LaunchDrevonApp("sleeper");
  ASSERT_FALSE(late);  // no task takes it any more: refused, not left waiting
  EXPECT_TRUE(late.error().Is(base::ErrChannelClosed));
}

TEST_F(Companion, ResolvingAnAppKeepsItInTheAppsFolder) {
  Exec("insert into launchable_drevon_apps (id, mac_supported, mac_path) values "
       "('off', 0, 'sleeper.sh'), ('nopath', 1, ''), ('gone', 1, 'gone.sh'), ('escape', 1, '../core.db'), "
       "('abs', 1, '/bin/sh')");
  auto& l = Make();
  // Each row fails at a different check of the resolve: the platform, the empty path, the file's
  // existence, the confinement to the folder (leading out of it, or absolute) and the lookup of
  // the row itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"off", "Application with ID off not supported on current platform or architecture"},
      {"nopath", "Missing path for application with ID nopath"},
      {"gone", "File at path " + (apps_ / "gone.sh").string() + " does not exist for app with ID gone"},
      {"escape", "invalid name \"../core.db\""},
      {"abs", "invalid name \"/bin/sh\""},
      {"missing", "sql: no rows in result set"},
  };
  for (const auto& [id, want] : cases) {
    auto [app, err] = l.getLaunchableAppPathAndUIParamsForId(id);
    // `err` is a status and true on success, so this expects a failure.
    ASSERT_FALSE(err) << id;
    EXPECT_THAT(err.error().Text(), ::testing::HasSubstr(want)) << id;
  }
  // Added after Make on purpose or not, the row is found: resolving reads the database on each
  // call and does not need the registry.
  AddApp("sleeper", false, "a,b", "c");
  auto [app, err] = l.getLaunchableAppPathAndUIParamsForId("sleeper");
  ASSERT_TRUE(err);
  EXPECT_EQ(app.path, (apps_ / "sleeper.sh").string());
  EXPECT_EQ(app.folder, apps_.string());
  EXPECT_THAT(app.uiParams, ElementsAre("a", "b"));
  EXPECT_THAT(app.startupParams, ElementsAre("c"));
}

TEST_F(Companion, TheGamesMapIsAnObjectOrADecodingError) {
  auto& l = Make();
  auto games = l.getVyrelGamesWithLaunchableDrevonAppIds();
  ASSERT_TRUE(games);
  EXPECT_EQ(games->at("exit0").Game, "GAME_B");

  // An object without the expected key is a valid answer that names no games.
  hub_->answer.Value = nlohmann::json::object();
  games = l.getVyrelGamesWithLaunchableDrevonAppIds();
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());

  hub_->answer.Value = nlohmann::json::array({1, 2});
  games = l.getVyrelGamesWithLaunchableDrevonAppIds();
  ASSERT_FALSE(games);
  EXPECT_THAT(games.error().Text(), ::testing::StartsWith("Error during data conversion: "));

  // The value is still the array from above, so the fetch error in the result also shows that it
  // is checked before any decoding.
  hub_->answer.Err = base::Error("connection refused");
  games = l.getVyrelGamesWithLaunchableDrevonAppIds();
  ASSERT_FALSE(games);
  EXPECT_EQ(games.error().Text(), "Error during fetch: connection refused");
}

}  // namespace drevon_app_launch_test
}  // namespace core::models::drevon_app_launch
