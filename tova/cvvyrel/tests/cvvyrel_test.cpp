// The vision companion service over a stand-in companion (fake_companion.cpp) run by the real
// command runner: the command lines of registration, start and stop, the environment it gets,
// one companion at most, the kill paths of a failed or hung stop, and the voice-clip restart.
#include "tova/cvvyrel/cvvyrel.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/tests/recording_event_manager.h"
#include "tova/process_manager/process_manager.h"

namespace cvvyrel_test {

namespace fs = std::filesystem;
namespace cv = tova::cvvyrel;
using namespace std::chrono_literals;

const std::vector<std::string> kGames = {
    "VALORANT",      "FORTNITE",           "APEX_LEGENDS",      "GENSHIN_IMPACT", "BRAWLHALLA",
    "ROCKET_LEAGUE", "FALL_GUYS",          "OVERWATCH",         "CALL_OF_DUTY",   "DESTINY_2",
    "DIABLO_IV",     "VOICE_DETECT",       "ESCAPE_FROM_TARKOV", "RAINBOW_SIX_SIEGE", "HELLDIVERS_2",
    "PUBG",          "POE2",               "MARVEL_RIVALS",     "BATTLEFIELD_6",  "STREET_FIGHTER_6"};

struct FakeConfig final : cv::Config {
  std::string exe = FAKE_COMPANION;
  bool voice = true;
  std::vector<std::string> VyaiEnabledGames() const override { return kGames; }
  std::string VyaiExePath() const override { return exe; }
  std::string VyaiLogFilePath() const override { return "/data/Logs/cvvyrel-log.txt"; }
  bool VyaiVoiceDetectEnable() const override { return voice; }
  std::string CorePropsFileAbsolutePath() const override { return "/data/coreProps.json"; }
  std::string EncryptedServerAddress() const override { return "127.0.0.1:6327"; }
};

using RecordingEvents = eventing::testing_fakes::RecordingEventManager;

bool Alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class CVVyrel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cvvyrel-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    config_ = std::make_shared<FakeConfig>();
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("cvvyrel_test", base::LogLevel::kDebug, log_);
  }
  void TearDown() override {
    if (service_) {
      EXPECT_TRUE(service_->WaitIdle(30s));
      // What a test left running goes.
      if (int pid = service_->RunningProcPid(); pid > 0) ::kill(pid, SIGKILL);
    }
    service_.reset();
    base::DefaultLogger().RemoveFilter("cvvyrel_test");
    fs::remove_all(dir_);
  }
  void Make(cv::Options options = {}) {
    options.environment = {"HOME=/home/u", "FAKE_COMPANION_DIR=" + dir_.string(), "TOVA_API_AUTH_TOKEN=host-token",
                           "TOVA_CERT_TEXT=host-pem", "ORVANE_API_KEY=core-key"};
    service_ = cv::cvvyrelService::New(config_, std::make_shared<tova::process_manager::processManager>(), &exec_,
                                       &events_, "HUB-PEM", std::move(options));
  }
  void Idle() { ASSERT_TRUE(service_->WaitIdle(30s)); }
  void Touch(const std::string& name, const std::string& text = "") { std::ofstream(dir_ / name) << text; }
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(base::strings::Split(line, "\t"));
    return out;
  }
  std::vector<std::string> Env(const std::string& kind) const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / (kind + "-env.txt"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits until the started companion has written its pid, so that a "--stop" finds it.
  void WaitForCompanion() {
    const int pid = service_->RunningProcPid();
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(dir_ / "running.pid");
      int written = 0;
      if (in >> written && written == pid) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "the companion did not start";
  }
  bool Logged(const std::string& text) const {
    base::DefaultLogger().Flush();
    for (const auto& m : log_->Messages()) {
      if (m == text) return true;
    }
    return false;
  }
  static std::vector<std::string> StartArgs(const std::string& options, std::vector<std::string> packages) {
    std::vector<std::string> args{"--input-audio-mic", "dev://mic", "--input-audio-chat", "dev://chat",
                                  "--loglevel", "INFO", "--logpath", "/data/Logs/cvvyrel-log.txt",
                                  "--coreprops-path", "/data/coreProps.json", "--package-options", options,
                                  "--packages"};
    args.insert(args.end(), packages.begin(), packages.end());
    return args;
  }

  fs::path dir_;
  std::shared_ptr<FakeConfig> config_;
  executils::ExecModel exec_;
  RecordingEvents events_;
  std::shared_ptr<base::RecordingLogWriter> log_;
  std::shared_ptr<cv::cvvyrelService> service_;
};

TEST_F(CVVyrel, StartsWithTheVoicePackageFirstAndTheGameInTheCallersCaseWhenSupported) {
  struct Case {
    const char* what;
    bool voice;
    std::string game, options;
    std::vector<std::string> packages;  // empty: nothing starts
  };
  const std::vector<Case> cases = {
      {"supported, lower case", true, "valorant", "", {"VOICE_DETECT", "valorant"}},
      {"unsupported", true, "minesweeper", R"({"sensitivity":2})", {"VOICE_DETECT"}},
      {"voice off", false, "Fortnite", "", {"Fortnite"}},
      {"voice off, unsupported", false, "minesweeper", "", {}},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "calls.log");
    config_->voice = c.voice;
    Make();
    service_->StartCVVyrel(c.game, c.options);
    Idle();
    if (c.packages.empty()) {
      EXPECT_TRUE(Calls().empty()) << c.what;
      EXPECT_EQ(service_->RunningProcPid(), 0) << c.what;
      EXPECT_EQ(service_->LaunchedGame(), "") << c.what;
      continue;
    }
    WaitForCompanion();
    EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{StartArgs(c.options.empty() ? "{}" : c.options, c.packages)}))
        << c.what;
    EXPECT_EQ(service_->LaunchedGame(), c.game) << c.what;
    const int pid = service_->RunningProcPid();
    service_->StopCVVyrel();
    Idle();
    EXPECT_EQ(Calls().back(), std::vector<std::string>{"--stop"}) << c.what;
    EXPECT_FALSE(Alive(pid)) << c.what;
    EXPECT_EQ(service_->RunningProcPid(), 0) << c.what;
    EXPECT_EQ(service_->LaunchedGame(), "") << c.what;
    EXPECT_TRUE(Logged("Stopping CV Vyrel")) << c.what;
  }
}

// An installation without the companion (the suite ships none): a start starts nothing and says
// so in one DEBUG line, no ERROR; a companion that is there but cannot run is still an error.
TEST_F(CVVyrel, ACompanionTheInstallationLacksIsNotStartedAndNoErrorIsLogged) {
  config_->exe = (dir_ / "cvvyrel" / "KelvaraCVVyrel.exe").string();
  Make();
  service_->StartCVVyrel("valorant", "");
  Idle();
  EXPECT_EQ(service_->RunningProcPid(), 0);
  EXPECT_EQ(service_->LaunchedGame(), "");
  base::DefaultLogger().Flush();
  for (const auto& r : log_->Records()) EXPECT_LT(r.level, base::LogLevel::kWarning) << r.message;
  EXPECT_TRUE(Logged("The vision companion " + config_->exe + " is not installed: it is not started"));

  fs::create_directories(dir_ / "cvvyrel");
  std::ofstream(config_->exe) << "not a program";  // there, but not executable
  service_->StartCVVyrel("valorant", "");
  Idle();
  EXPECT_EQ(service_->RunningProcPid(), 0);
  base::DefaultLogger().Flush();
  bool failed = false;
  for (const auto& r : log_->Records()) failed = failed || (r.level == base::LogLevel::kError && r.message.starts_with("Starting CV Vyrel for: "));
  EXPECT_TRUE(failed);
}

TEST_F(CVVyrel, StoppingWithoutACompanionRunsNothingAndASecondStartStopsTheFirst) {
  Make();
  service_->StopCVVyrel();
  Idle();
  EXPECT_TRUE(Calls().empty());

  service_->StartCVVyrel("apex_legends", "");
  Idle();
  WaitForCompanion();
  const int first = service_->RunningProcPid();
  service_->StartCVVyrel("PUBG", "");
  Idle();
  WaitForCompanion();
  EXPECT_FALSE(Alive(first));
  EXPECT_NE(service_->RunningProcPid(), first);
  EXPECT_EQ(service_->LaunchedGame(), "PUBG");
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], StartArgs("{}", {"VOICE_DETECT", "apex_legends"}));
  EXPECT_EQ(calls[1], std::vector<std::string>{"--stop"});
  EXPECT_EQ(calls[2], StartArgs("{}", {"VOICE_DETECT", "PUBG"}));
}

TEST_F(CVVyrel, AFailedStopKillsAtOnceAndASuccessfulOneWaitsForTheGracePeriod) {
  // The companion ignores SIGTERM: only a kill ends it.
  Touch("ignore-term");
  cv::Options options;
  options.stopGrace = 600s;  // a failed stop must not wait for this
  Make(options);
  service_->StartCVVyrel("valorant", "");
  Idle();
  WaitForCompanion();
  int pid = service_->RunningProcPid();
  Touch("stop-exit", "1");
  service_->StopCVVyrel();
  Idle();
  EXPECT_FALSE(Alive(pid));
  EXPECT_TRUE(Logged("Failed to stop CV Vyrel, killing it"));

  // A clean "--stop" whose companion does not end: killed once the grace period is over.
  service_.reset();
  options.stopGrace = 300ms;
  Make(options);
  Touch("stop-exit", "0");
  service_->StartCVVyrel("valorant", "");
  Idle();
  WaitForCompanion();
  pid = service_->RunningProcPid();
  service_->StopCVVyrel();
  Idle();
  EXPECT_FALSE(Alive(pid));
  EXPECT_EQ(service_->RunningProcPid(), 0);
}

TEST_F(CVVyrel, AHungStopRunIsKilledAfterTheBoundAndTheCompanionWithIt) {
  cv::Options options;
  options.runBound = 300ms;
  options.stopGrace = 600s;
  Make(options);
  service_->StartCVVyrel("valorant", "");
  Idle();
  WaitForCompanion();
  const int pid = service_->RunningProcPid();
  Touch("stop-hang");
  service_->StopCVVyrel();
  Idle();
  EXPECT_FALSE(Alive(pid));
  EXPECT_EQ(service_->RunningProcPid(), 0);
  EXPECT_TRUE(Logged("Failed to stop CV Vyrel, killing it"));
}

TEST_F(CVVyrel, RegistrationSendsTheSortedNamesOnceWithTheHubsAddressAndNoHubSecret) {
  Make();
  service_->RegisterCVVyrelSupportedGames();
  Idle();
  service_->RegisterCVVyrelSupportedGames();
  Idle();
  std::vector<std::string> sorted = kGames;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected{"--register"};
  expected.insert(expected.end(), sorted.begin(), sorted.end());
  for (std::string a : {"--loglevel", "INFO", "--logpath", "/data/Logs/cvvyrel-log.txt", "--coreprops-path",
                        "/data/coreProps.json"}) {
    expected.push_back(a);
  }
  EXPECT_EQ(Calls(), std::vector<std::vector<std::string>>{expected}) << "registered once per run";
  EXPECT_TRUE(service_->GamesRegistered());
  EXPECT_EQ(Env("register"),
            (std::vector<std::string>{"HOME=/home/u", "FAKE_COMPANION_DIR=" + dir_.string(),
                                      "DREVON_ENCRYPTED_URL=https://127.0.0.1:6327", "DREVON_CERT_TEXT=HUB-PEM"}));
  base::DefaultLogger().Flush();
  bool listed = false;
  for (const auto& m : log_->Messages()) listed = listed || m.starts_with("CVVyrel register []string{\"APEX_LEGENDS\"");
  EXPECT_TRUE(listed);

  // The started companion and its stop run get the same environment, without the pair.
  service_->StartCVVyrel("valorant", "");
  Idle();
  WaitForCompanion();
  service_->StopCVVyrel();
  Idle();
  for (const char* kind : {"start", "stop"}) {
    EXPECT_EQ(Env(kind), (std::vector<std::string>{"HOME=/home/u", "FAKE_COMPANION_DIR=" + dir_.string()})) << kind;
  }
}

TEST_F(CVVyrel, AFailedRegistrationIsLoggedAndOnlyTheNextCallTriesAgain) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string line;
  };
  cv::Options bounded;
  bounded.runBound = 300ms;
  const std::vector<Case> cases = {
      {"non-zero exit", [&] { Touch("register-exit", "3"); },
       "Failed to register supported games in Vyrel.  exitCode: 3"},
      {"hung run", [&] { Touch("register-hang"); },
       "Failed to register supported games in Vyrel.  err: no exit within 300ms, killed"},
      {"missing program", [&] { config_->exe = (dir_ / "cvvyrel" / "KelvaraCVVyrel.exe").string(); }, ""},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "register-exit");
    fs::remove(dir_ / "register-hang");
    config_->exe = FAKE_COMPANION;
    c.arrange();
    Make(bounded);
    service_->RegisterCVVyrelSupportedGames();
    Idle();
    EXPECT_FALSE(service_->GamesRegistered()) << c.what;
    if (!c.line.empty()) {
      EXPECT_TRUE(Logged(c.line)) << c.what;
    }
    fs::remove(dir_ / "register-exit");
    fs::remove(dir_ / "register-hang");
    config_->exe = FAKE_COMPANION;
    service_->RegisterCVVyrelSupportedGames();
    Idle();
    EXPECT_TRUE(service_->GamesRegistered()) << c.what;
  }
  base::DefaultLogger().Flush();
  bool missing = false;
  for (const auto& m : log_->Messages()) {
    missing = missing || m.starts_with("Failed to register supported games in Vyrel.  err: ");
  }
  EXPECT_TRUE(missing);
}

TEST_F(CVVyrel, RegistrationIsSkippedWhileACompanionRuns) {
  Make();
  service_->StartCVVyrel("valorant", "");
  Idle();
  WaitForCompanion();
  service_->RegisterCVVyrelSupportedGames();
  Idle();
  EXPECT_FALSE(service_->GamesRegistered());
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(CVVyrel, AVoiceClipChangeRestartsTheLaunchedGameWithEmptyOptions) {
  Make();
  service_->InitializeEventListeners();
  ASSERT_TRUE(events_.handlers.contains("EVENT_VOICECLIP_CHANGED"));
  auto fire = [&] {
    events_.handlers["EVENT_VOICECLIP_CHANGED"](nlohmann::json());
    Idle();
  };
  fire();
  EXPECT_TRUE(Calls().empty()) << "nothing launched, nothing restarted";

  service_->StartCVVyrel("Valorant", R"({"mode":"ranked"})");
  Idle();
  WaitForCompanion();
  fire();
  WaitForCompanion();
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], StartArgs(R"({"mode":"ranked"})", {"VOICE_DETECT", "Valorant"}));
  EXPECT_EQ(calls[1], std::vector<std::string>{"--stop"});
  EXPECT_EQ(calls[2], StartArgs("{}", {"VOICE_DETECT", "Valorant"}));
  EXPECT_TRUE(Logged("Restarting CVVyrel for [Valorant]"));
  EXPECT_EQ(service_->LaunchedGame(), "Valorant");
}

}  // namespace cvvyrel_test
