/*
 * Checks the client launcher on four fronts: the command line and environment it builds, the
 * processes it kills at shutdown, a launch triggered by events, and the start-up decision. The
 * command, environment and decision tests compare returned values and start nothing. The shutdown
 * tests feed a scripted process listing to a fake executor and read back the calls it recorded.
 * The launch tests go further: a handler registered by the manager is called directly, a shell
 * script stands in for the client, and the file it writes shows what it was given.
 */
#include "tova/clientmanagement/clientmanagement.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/eventing/tests/recording_event_manager.h"
#include "shared/executils/tests/fake_exec.h"

namespace fs = std::filesystem;
using tova::clientmanagement::ClientManager;

namespace clientmanagement_test {

using RecordingEvents = eventing::testing_fakes::RecordingEventManager;

// Leaves Exec, the event managers and the token service null, which is enough for CommandFor and
// EnvironmentFor; a test that calls ShutdownClient must set Exec first.
ClientManager Production() {
  ClientManager m;
  m.DataPath = "/data/tova";
  m.InstallPath = "/opt/suite/tova";
  m.DarwinClientApp = "Kelvara Tova Client.app";
  m.OpenProgram = "/opt/suite/tova/open";
  return m;
}

TEST(ClientCommand, ProductionDevelopmentAndSwitchesInOrder) {
  struct Case {
    bool dev;
    bool noAcceleration;
    std::vector<std::string> extra;
    std::string program;
    std::vector<std::string> args;
  };
  // Derived from the installation folder: "/opt/suite/tova" goes up to "/opt/suite", then down
  // into "Helpers". The spaces in the name stay unescaped because the path travels as one
  // argument.
  const std::string client = "/opt/suite/Helpers/Kelvara Tova Client.app";
  std::vector<Case> cases = {
      {false, false, {}, "/opt/suite/tova/open", {client, "--args", "/data/tova/coreProps.json"}},
      {false, true, {"kelvara://home"}, "/opt/suite/tova/open",
       {client, "--args", "/data/tova/coreProps.json", "--disableHardwareAcceleration", "kelvara://home"}},
      {true, false, {"a", "b"}, "/data/frontend/node_modules/.bin/electron",
       {"/data/frontend/dist", "/data/tova/coreProps.json", "--dev", "a", "b"}},
  };
  // The caller's arguments come last in both modes. In development the data path "/data/tova"
  // leads to its sibling "/data/frontend" for the program, and "--dev" follows the properties path
  // with no "--args".
  for (const Case& c : cases) {
    ClientManager m = Production();
    m.IsDevelopmentEnv = c.dev;
    m.IsElectronHardwareAccelerationDisabled = c.noAcceleration;
    auto l = m.CommandFor(c.extra);
    EXPECT_EQ(l.program, c.program);
    EXPECT_EQ(l.args, c.args);
  }
}

// Comparing the whole vector pins the order and rules out duplicates: the hub's token, its
// certificate and the old key are dropped, and the new pair is appended after the desktop's
// variables.
TEST(ClientCommand, EnvironmentKeepsTheDesktopAndReplacesTheHubsSecrets) {
  ClientManager m = Production();
  m.BaseEnvironment = {"HOME=/home/u", "DISPLAY=:0", "TOVA_API_AUTH_TOKEN=hub-token", "TOVA_CERT_TEXT=pem",
                       "ORVANE_API_KEY=stale"};
  EXPECT_EQ(m.EnvironmentFor("client-token", "core-key"),
            (std::vector<std::string>{"HOME=/home/u", "DISPLAY=:0", "TOVA_API_AUTH_TOKEN=client-token",
                                      "ORVANE_API_KEY=core-key"}));
  // An empty token or key leaves its variable out altogether rather than setting it to an empty
  // value, and the hub's own values still do not get through.
  EXPECT_EQ(m.EnvironmentFor("", ""), (std::vector<std::string>{"HOME=/home/u", "DISPLAY=:0"}));
}

constexpr std::string_view kPsAux =
    "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n"
    "me 101 0.0 0.1 1 1 ? S 10:00 0:00 /opt/suite/Helpers/Kelvara Tova Client.app --args x\n"
    "other 102 0.0 0.1 1 1 ? S 10:00 0:00 /opt/suite/Helpers/Kelvara Tova Client.app --args y\n"
    "me 103 0.0 0.1 1 1 ? S 10:00 0:00 /usr/bin/editor notes\n"
    "me 104 0.0 0.1 1 1 ? S 10:00 0:00 /opt/suite/Helpers/Kelvara Tova Client.app --type=gpu\n";

TEST(ClientShutdown, KillsOnlyTheUsersClientProcessesInListingOrder) {
  executils::FakeExec exec;
  executils::OutputAndStderr listing;
  listing.out = std::string(kPsAux);
  exec.SetOutput("ps", listing);
  ClientManager m = Production();
  m.Exec = &exec;
  m.UserName = "me";
  ASSERT_TRUE(m.ShutdownClient());
  std::vector<std::vector<std::string>> kills;
  // The recorded calls include the "ps" listing, so the kills are filtered out before the exact
  // comparison of ids and order.
  for (const auto& c : exec.Calls()) {
    if (c.program == "kill") kills.push_back(c.args);
  }
  EXPECT_EQ(kills, (std::vector<std::vector<std::string>>{{"-s", "KILL", "101"}, {"-s", "KILL", "104"}}));
}

// The listing must succeed before anything is killed: its error comes back as the result.
TEST(ClientShutdown, APsFailureIsReturnedAndKillsNothing) {
  executils::FakeExec exec;
  executils::OutputAndStderr failed;
  failed.err = base::Error("no ps");
  exec.SetOutput("ps", failed);
  ClientManager m = Production();
  m.Exec = &exec;
  EXPECT_FALSE(m.ShutdownClient());
  for (const auto& c : exec.Calls()) EXPECT_NE(c.program, "kill");
}

// Runs launches against a temporary installation. The manager keeps raw pointers to the fakes and
// the token service, so m_ is declared last and destroyed before them.
class ClientLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs in parallel processes apart; removing the folder first clears
    // what an interrupted run with the same id left, such as an old "launched" file.
    dir_ = fs::temp_directory_path() / ("tova_client_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "suite" / "tova");
    fs::create_directories(dir_ / "suite" / "Helpers");
    // The fake client writes its arguments, then its environment, and ends.
    fake_ = dir_ / "suite" / "Helpers" / "Client.app";
    // The output is written under a temporary name and renamed at the end, so a reader that sees
    // "launched" finds it complete. The blank line separates arguments from environment. The
    // stream is a temporary, closed at the end of this statement, before the script can be run.
    std::ofstream(fake_) << "#!/bin/sh\nout=\"" << (dir_ / "launched").string()
                         << "\"\nfor a in \"$@\"; do echo \"$a\"; done > \"$out.tmp\"\necho >> \"$out.tmp\"\n"
                            "env >> \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
    fs::permissions(fake_, fs::perms::owner_all);
    m_.DataPath = (dir_ / "data").string();
    m_.InstallPath = (dir_ / "suite" / "tova").string();
    m_.DarwinClientApp = "Client.app";
    m_.OpenProgram = OPEN_PROGRAM;
    m_.Exec = &exec_;
    m_.ExternalEventManager = &external_;
    m_.LocalEventManager = &local_;
    m_.ApiAuthenticationService = tokens_.get();
    // Comes after the managers are assigned, since registration fills the handler maps the tests
    // look up.
    m_.RegisterEvents();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The launched client's lines, once it has run (empty after 30 s).
  std::vector<std::string> Launched() {
    for (int i = 0; i < 300 && !fs::exists(dir_ / "launched"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "launched");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  size_t Starts() const {
    size_t n = 0;
    for (const auto& c : exec_.Calls()) n += c.op == "Command";
    return n;
  }

  fs::path dir_;
  fs::path fake_;
  executils::FakeExec exec_;
  RecordingEvents external_;
  RecordingEvents local_;
  // Development mode off, authentication enforced.
  std::shared_ptr<tova::publicapi::authentication::service> tokens_ =
      tova::publicapi::authentication::NewService(false, true);
  ClientManager m_;
};

TEST_F(ClientLaunch, TheStartEventOpensTheClientThroughOpenWithItsTokenAndTheKey) {
  external_.handlers.at("EVENT_START_CLIENT")(nlohmann::json{{"clientArguments", {"kelvara://x"}}});
  std::vector<std::string> lines = Launched();
  // Stops the test before the indexing below if the client never ran.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], (dir_ / "data" / "coreProps.json").string());
  EXPECT_EQ(lines[1], "kelvara://x");
  // The separator directly after the two arguments proves that nothing else was passed and that
  // "--args" itself was consumed on the way.
  EXPECT_EQ(lines[2], "");
  auto token = tokens_->GetTokenFor("Frontend");
  auto key = tokens_->CoreAPIKey();
  ASSERT_TRUE(token && key);
  auto has = [&](const std::string& kv) { return std::find(lines.begin(), lines.end(), kv) != lines.end(); };
  EXPECT_TRUE(has("TOVA_API_AUTH_TOKEN=" + *token));
  EXPECT_TRUE(has("ORVANE_API_KEY=" + *key));
  EXPECT_EQ(tokens_->ClientNameFor(*token), "Frontend");
}

TEST_F(ClientLaunch, OnlyTheOpenClientActionStartsIt) {
  auto& action = local_.handlers.at("EVENT_SUB_APP_ACTIONS_DATA_CHANGED");
  action(nlohmann::json{{"subAppName", "drevon"}, {"actionName", "x"}, {"id", "another"}, {"value", 1}});
  action(nlohmann::json("not an object"));
  external_.handlers.at("EVENT_START_CLIENT")(nlohmann::json{{"clientArguments", "not a list"}});
  // Another action's id, a payload that is not an object and an argument list of the wrong type
  // are all ignored without a start.
  EXPECT_EQ(Starts(), 0u);
  action(nlohmann::json{{"subAppName", "drevon"}, {"actionName", "open"},
                        {"id", std::string(tova::clientmanagement::kOpenClientActionId)}, {"value", nullptr}});
  EXPECT_EQ(Starts(), 1u);
  // Also waits for the script to finish, so that TearDown does not remove the folder under it.
  EXPECT_FALSE(Launched().empty());
}

// The start-up decision, with the what's-new look-ups recorded: which release was asked for.
TEST(ClientStartupOpening, OnlyAnInteractiveLaunchOpensAndASilentUpdateOnlyWhileWhatsNewIsUnseen) {
  struct Case {
    const char* what;
    bool autoStart, development, skip, silent;
    bool releasesFail;  // the release list cannot be had
    bool viewed;        // the asked release's dialog was viewed
    bool open;
    std::string asked;  // the release whose dialog was looked up
  };
  // An empty last column means the dialog look-up must not happen at all. With hub version 1.5.2
  // the list answers 1.4.0, so that release is looked up; when the list fails, 1.5.2 itself is.
  // The skip flag wins over a silent update before any look-up.
  const std::vector<Case> cases = {
      {"interactive", false, false, false, false, false, false, true, ""},
      {"automatic start", true, false, false, false, false, false, false, ""},
      {"development", false, true, false, false, false, false, false, ""},
      {"skip flag", false, false, true, false, false, false, false, ""},
      {"skip flag after a silent update", false, false, true, true, false, false, false, ""},
      {"silent update, not viewed", false, false, false, true, false, false, true, "1.4.0"},
      {"silent update, viewed", false, false, false, true, false, true, false, "1.4.0"},
      {"silent update, no release list", false, false, false, true, true, false, true, "1.5.2"},
  };
  for (const Case& c : cases) {
    std::string asked;
    tova::clientmanagement::StartupOpening launch;
    launch.isAutoStartup = c.autoStart;
    launch.isDevelopmentEnv = c.development;
    launch.skipFrontendOnStartup = c.skip;
    launch.isSilentInstallerUpdate = c.silent;
    launch.hubVersion = "1.5.2";
    launch.mostRecentReleaseFor = [&](std::string_view version) -> base::Result<std::string> {
      EXPECT_EQ(version, "1.5.2");
      if (c.releasesFail) return base::Fail(base::Error("invalid data returned from S3 bucket"));
      return std::string("1.4.0");
    };
    launch.whatsNewViewed = [&](std::string_view release) -> base::Result<bool> {
      asked = release;
      return c.viewed;
    };
    // Must run before the next check, as this call is what fills "asked".
    EXPECT_EQ(tova::clientmanagement::ShouldOpenClientOnStartup(launch), c.open) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

}  // namespace clientmanagement_test
