// The hub's start and end as outside programs see them, on the demo installation: which launches
// open the desktop client, and the hub's own shutdown lines in its debug log ("tova-debuglog.txt",
// written with -enableDebugLog) for each way the hub ends: an interrupt, a second hub, and the
// main API's /shutdown.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace hub_startup_test {

// What one hub's shutdown stack wrote: the reasons it was asked to shut down for, and the
// callbacks it called, completed and abandoned, each in log order.
struct StackRun {
  std::vector<std::string> reasons, called, completed, timedOut;
};

// Every callback the hub pushes, in the order a full shutdown runs them.
const std::vector<std::string> kFullShutdown = {
    "frontend client",      "sub_apps",
    "event_distribution",   "vyrelApi.Server",
    "publicapi.Server",     "publicapi.TLSServer",
    "foreground_app_detection", "gameOverlay",
    // The launcher's file with the core API key goes once the core has stopped.
    "launcherCoreFile",     "taskbar",
    "analytics",
    // A macro recording still running ends with the hub.
    "keyloom events recorder", "database",
    "eventManagerExternal", "eventManager",
};

class HubStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_hub_startup_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
  }
  void TearDown() override {
    if (suite_ && HasFailure()) std::cerr << "hub debug log:\n" << e2e::Read(DebugLog());
    suite_.reset();
  }

  fs::path DebugLog() const { return suite_->home() / "Logs" / "tova-debuglog.txt"; }
  // Where the next hub's lines begin: hubs of one data folder append to the same file.
  size_t DebugLogEnd() const { return e2e::Read(DebugLog()).size(); }

  // The hub's stack lines ("Tova ..."; a child's copied lines carry its name first) from byte
  // `from` of the debug log on.
  StackRun ReadRun(size_t from) const {
    const std::string log = e2e::Read(DebugLog());
    std::istringstream in(from <= log.size() ? log.substr(from) : "");
    StackRun run;
    const struct {
      std::string marker;
      std::vector<std::string> StackRun::*into;
    } kinds[] = {{") Tova shutting down: ", &StackRun::reasons},
                 {") Tova calling shutdown handler: ", &StackRun::called}};
    for (std::string line; std::getline(in, line);) {
      for (const auto& k : kinds) {
        if (auto at = line.find(k.marker); at != std::string::npos) (run.*k.into).push_back(line.substr(at + k.marker.size()));
      }
      // "Tova shutdown handler NAME completed" / "... NAME timed out after 5s"
      if (auto at = line.find(") Tova shutdown handler "); at != std::string::npos) {
        std::string rest = line.substr(at + 24);
        if (rest.ends_with(" completed")) {
          run.completed.push_back(rest.substr(0, rest.size() - 10));
        } else if (auto out = rest.find(" timed out after "); out != std::string::npos) {
          run.timedOut.push_back(rest.substr(0, out));
        }
      }
    }
    return run;
  }

  // Waits for the core's registration (its address in coreProps.json): by then the hub's main
  // API serves and its sub-application start has run.
  int WaitForRegisteredCore() {
    EXPECT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); })) << "the core did not register";
    auto cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
    EXPECT_EQ(cores.size(), 1u);
    return cores.empty() ? 0 : cores[0];
  }

  // The stand-in client's file once the hub opened it: {"token", "coreApiKey", "args", "pid"}.
  nlohmann::json OpenedClient(std::chrono::milliseconds limit = 60s) const {
    nlohmann::json given;
    e2e::WaitFor(
        [&] {
          given = nlohmann::json::parse(e2e::Read(suite_->clientFile()), nullptr, false);
          return given.is_object();
        },
        limit);
    return given.is_object() ? given : nlohmann::json();
  }

  // The token the hub gave the core, read from the core's environment as the core uses it for
  // its own /shutdown.
  static std::string CoreToken(int corePid) {
    const std::string env = e2e::Read(fs::path("/proc") / std::to_string(corePid) / "environ");
    const std::string key = "TOVA_API_AUTH_TOKEN=";
    for (size_t at = 0; at < env.size();) {
      const size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, key.size(), key) == 0) return env.substr(at + key.size(), end - at - key.size());
      at = end + 1;
    }
    return "";
  }

  // The first request names `reason` and starts the run; later ones only log: the core's own
  // /shutdown ("api") while it stops, and the entry function's "main fn finished" once the
  // servers have stopped.
  static void ExpectReasons(const StackRun& run, const std::string& reason) {
    ASSERT_GE(run.reasons.size(), 2u) << ::testing::PrintToString(run.reasons);
    EXPECT_EQ(run.reasons.front(), reason);
    EXPECT_EQ(run.reasons.back(), "main fn finished");
    for (size_t i = 1; i + 1 < run.reasons.size(); ++i) EXPECT_EQ(run.reasons[i], "api") << i;
  }

  static bool EndsSoon(int pid) {
    return e2e::WaitFor([&] { return !e2e::Running(pid); }, 20s);
  }

  std::unique_ptr<e2e::Suite> suite_;
};

// A normal start opens the client; a second hub on the same user opens the client with its deep
// link and ends after its two event-manager callbacks, without a database or a core; the
// interrupt then runs every callback of the first hub once, each completing within its limit,
// and the hub, its core and the clients end.
TEST_F(HubStartup, AnInterruptRunsEveryCallbackInOrderAndASecondHubOnlyItsEventManagers) {
  ASSERT_TRUE(suite_->StartHub({.extraArgs = {"-enableDebugLog"}}));
  const int firstHub = suite_->hub().Pid();
  const nlohmann::json firstClient = OpenedClient();
  ASSERT_TRUE(firstClient.is_object()) << "the hub did not open the client";
  const int core = WaitForRegisteredCore();
  ASSERT_GT(core, 0);

  const size_t secondFrom = DebugLogEnd();
  const std::string deepLink = "kvtova://tova/settings";
  ASSERT_TRUE(suite_->StartHub({.captureStderr = true, .extraArgs = {"-enableDebugLog", "-deepLink", deepLink}}));
  (void)suite_->hub().Wait();
  EXPECT_EQ(suite_->hub().ExitCode(), 0) << suite_->hub().CapturedStderr();
  const nlohmann::json secondClient = OpenedClient();
  ASSERT_TRUE(secondClient.is_object()) << "the second hub did not open the client";
  EXPECT_EQ(secondClient["args"],
            nlohmann::json::array({(suite_->home() / "coreProps.json").string(), deepLink}));
  StackRun second = ReadRun(secondFrom);
  EXPECT_EQ(second.reasons, (std::vector<std::string>{"duplicate", "main fn finished"}));
  EXPECT_EQ(second.called, (std::vector<std::string>{"eventManagerExternal", "eventManager"}));
  EXPECT_EQ(second.completed, second.called);
  // Still the first hub's one core.
  EXPECT_EQ(e2e::Children(firstHub, suite_->coreProgram()), std::vector<int>{core});

  const size_t firstFrom = DebugLogEnd();
  ASSERT_EQ(::kill(firstHub, SIGINT), 0);
  const auto begun = std::chrono::steady_clock::now();
  executils::Cmd& hub = suite_->earlierHub(0);
  (void)hub.Wait();
  EXPECT_EQ(hub.ExitCode(), 0);
  // Within the global limit, which would end it with another status.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
  StackRun first = ReadRun(firstFrom);
  ExpectReasons(first, "signal");
  EXPECT_EQ(first.called, kFullShutdown);
  EXPECT_EQ(first.completed, kFullShutdown);
  EXPECT_TRUE(first.timedOut.empty());
  EXPECT_TRUE(EndsSoon(core));
  EXPECT_TRUE(EndsSoon(firstClient["pid"].get<int>()));
  EXPECT_TRUE(EndsSoon(secondClient["pid"].get<int>()));
}

// An automatic start with autostart on, and a start told to skip the client, start the servers
// and the core but open no client; the main API's /shutdown, as the core posts it when it stops,
// answers at once and ends the hub for the reason "api" through every callback.
TEST_F(HubStartup, StartsWithoutTheClientServeAndEndThroughTheApi) {
  const struct {
    std::string what;
    std::vector<std::string> args;
  } launches[] = {
      {"automatic, autostart on", {"-enableDebugLog", "-auto", "-setting", "shouldAutoStart=true"}},
      {"told to skip the client", {"-enableDebugLog", "-skipOpenFrontend"}},
  };
  auto game = web::HttpClient::New({.timeout = 10 * base::kSecond});
  ASSERT_TRUE(game);
  for (const auto& launch : launches) {
    SCOPED_TRACE(launch.what);
    const size_t from = DebugLogEnd();
    // The address file names the core only once this hub's core has registered.
    fs::remove(suite_->home() / "coreProps.json");
    ASSERT_TRUE(suite_->StartHub({.extraArgs = launch.args}));
    const int core = WaitForRegisteredCore();
    ASSERT_GT(core, 0);

    // The public game-event API serves games.
    auto ping = (*game)->Get("http://" + suite_->PublicAddress() + "/ping");
    ASSERT_TRUE(ping) << ping.error().Text();
    EXPECT_EQ(ping->status, 200);
    // The client would have been opened before the core was started; it writes its file at once.
    EXPECT_TRUE(OpenedClient(2s).is_null()) << OpenedClient(0ms).dump();

    const std::string main = suite_->MainAddress();
    auto certificate = web::testing::PresentedCertificate(
        main.substr(0, main.rfind(':')), static_cast<std::uint16_t>(std::stoi(main.substr(main.rfind(':') + 1))));
    ASSERT_TRUE(certificate) << certificate.error().Text();
    const std::string token = CoreToken(core);
    ASSERT_FALSE(token.empty());
    auto asCore = web::HttpClient::New({.pinnedPem = *certificate, .timeout = 10 * base::kSecond, .bearerToken = token});
    ASSERT_TRUE(asCore);
    auto answered = (*asCore)->Post("https://" + main + "/shutdown", "{}");
    ASSERT_TRUE(answered) << answered.error().Text();
    EXPECT_EQ(answered->status, 200) << answered->body;

    (void)suite_->hub().Wait();
    EXPECT_EQ(suite_->hub().ExitCode(), 0);
    StackRun run = ReadRun(from);
    ExpectReasons(run, "api");
    EXPECT_EQ(run.called, kFullShutdown);
    EXPECT_TRUE(run.timedOut.empty()) << ::testing::PrintToString(run.timedOut);
    EXPECT_TRUE(EndsSoon(core));
  }
}

// An automatic start while autostart is off ends right after the settings: only the callbacks
// pushed by then run (the database's and the event managers'), and no core or client starts.
TEST_F(HubStartup, AnAutomaticStartWithAutostartOffRunsOnlyTheEarlyCallbacks) {
  ASSERT_TRUE(suite_->StartHub({.extraArgs = {"-enableDebugLog", "-auto", "-setting", "shouldAutoStart=false"}}));
  (void)suite_->hub().Wait();
  EXPECT_EQ(suite_->hub().ExitCode(), 0);
  StackRun run = ReadRun(0);
  EXPECT_EQ(run.reasons, (std::vector<std::string>{"no autostart", "main fn finished"}));
  EXPECT_EQ(run.called, (std::vector<std::string>{"database", "eventManagerExternal", "eventManager"}));
  EXPECT_EQ(run.completed, run.called);
  // A core's output would be copied into the hub's log under its name.
  EXPECT_EQ(e2e::Read(DebugLog()).find("DREVON      | "), std::string::npos);
  EXPECT_TRUE(OpenedClient(0ms).is_null());
}

}  // namespace hub_startup_test
