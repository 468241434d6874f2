// The real hub program on a temporary installation, with the host's helper child standing in for
// the core: what it publishes, what its child receives, and how it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/machine_lock.h"
#include "lib/web/testing/testing.h"
#include "shared/executils/executils.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tova_test {

extern "C" char** environ;

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A dumped run of the helper child: its arguments and its environment.
struct Dump {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

Dump ParseDump(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  bool inEnv = false;
  while (std::getline(in, line)) {
    if (!inEnv && line.empty()) {
      inEnv = true;
      continue;
    }
    if (!inEnv) {
      d.args.push_back(line);
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      // A PEM value goes on over several lines.
      if (value.rfind("-----BEGIN", 0) == 0) {
        while (value.find("-----END") == std::string::npos && std::getline(in, line)) value += "\n" + line;
        value += "\n";
      }
      d.env[key] = value;
    }
  }
  return d;
}

class TovaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tova_prog_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(dir_ / "dumps");
    fs::create_directories(home() / "db");
    fs::create_directories(home() / "apps" / "drevon" / "install");
    std::ofstream(home() / "version.json") << R"({"version": "1.0.0-LocalInstaller"})";
    std::ofstream(home() / "db" / "dbconf.yml") << "production:\n  open: " << (home() / "db" / "tova.db").string()
                                                 << "\n";
    fs::copy_file(HELPER_CHILD, home() / "apps" / "drevon" / "install" / "orvane");
    // The fake desktop client beside the installation: dumps its arguments and environment,
    // then stays until it is killed.
    fs::create_directories(dir_ / "Helpers");
    fs::create_directories(dir_ / "clients");
    const fs::path client = dir_ / "Helpers" / "Kelvara Tova Client.app";
    std::ofstream(client) << "#!/bin/sh\nout=\"" << (dir_ / "clients").string()
                          << "/$$\"\nfor a in \"$@\"; do echo \"$a\"; done > \"$out.tmp\"\necho >> \"$out.tmp\"\n"
                             "env >> \"$out.tmp\"\nmv \"$out.tmp\" \"$out.txt\"\nwhile :; do sleep 1; done\n";
    fs::permissions(client, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path home() const { return dir_ / "home"; }

  // `env` is added to the environment. The first hub of a test takes a block of hub ports of
  // its own, kept until the test ends (a test's second hub runs beside its first).
  std::unique_ptr<executils::Cmd> Start(std::vector<std::string> extra = {}, std::vector<std::string> extraEnv = {}) {
    if (!ports_) {
      auto block = web::testing::HubPorts::Acquire();
      EXPECT_TRUE(block) << block.error().Text();
      if (block) ports_ = std::move(*block);
    }
    // No test opens a browser: the welcome page of a first run is skipped.
    std::vector<std::string> args = {TOVA_PROGRAM, "-dataPath", home().string(), "-installPath", home().string(),
                                     "-deepLink", "kelvara://home", "-skipWelcomePage"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto cmd = std::make_unique<executils::Cmd>(TOVA_PROGRAM, args);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      if (kv.rfind("XDG_RUNTIME_DIR=", 0) == 0 || kv.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
          kv.rfind("XDG_DATA_HOME=", 0) == 0 || kv.rfind("HELPER_", 0) == 0 || kv.rfind("TOVA_PORT_BASE=", 0) == 0) {
        continue;
      }
      env.push_back(kv);
    }
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    // Where the login autostart entry lies.
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    // Where the shared copy of coreProps.json goes when the suite's folder exists there.
    env.push_back("XDG_DATA_HOME=" + (dir_ / "xdg").string());
    env.push_back("HELPER_DUMP_DIR=" + (dir_ / "dumps").string());
    env.push_back("HELPER_MODE=sleep");
    if (ports_) env.push_back(ports_->Env());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    cmd->Env = env;
    cmd->Stderr = executils::Stream::Capture;
    EXPECT_TRUE(cmd->Start());
    return cmd;
  }

  // The child's dumps once there are `n` of them (or what there is after 60 s, or once the
  // process `whileRunning` has ended).
  std::vector<Dump> WaitForDumps(size_t n, const std::string& folder = "dumps", int whileRunning = 0) {
    std::vector<Dump> dumps;
    for (int i = 0; i < 600; ++i) {
      dumps.clear();
      for (const auto& e : fs::directory_iterator(dir_ / folder)) {
        if (e.path().extension() == ".txt") dumps.push_back(ParseDump(Read(e.path())));
      }
      if (dumps.size() >= n || (whileRunning != 0 && Ended(whileRunning))) break;
      std::this_thread::sleep_for(100ms);
    }
    return dumps;
  }

  // Ended and not yet reaped (or gone).
  static bool Ended(int pid) {
    std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
  }

  // The TCP ports process `pid` listens on, from its socket descriptors and the kernel's table.
  static std::set<int> ListeningPorts(int pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    std::istringstream table(Read(fs::path("/proc") / std::to_string(pid) / "net" / "tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode) != 0) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return ports;
  }

  static bool ProcessAlive(int pid) { return ::kill(pid, 0) == 0; }
  // An ended child of an ended parent is reaped by the system shortly after.
  static bool GoneSoon(int pid) {
    for (int i = 0; i < 100 && ProcessAlive(pid); ++i) std::this_thread::sleep_for(100ms);
    return !ProcessAlive(pid);
  }

  fs::path dir_;
  // Held from the first hub a test starts until the test is over.
  std::unique_ptr<web::testing::HubPorts> ports_;
};

TEST_F(TovaProgram, PublishesAddressesStartsTheCoreAndEndsInOrderOnInterrupt) {
  // The user's data folder of the suite exists (an installed suite's); the runtime folder always.
  fs::create_directories(dir_ / "xdg" / "kelvara-tova");
  auto tova = Start();
  std::vector<Dump> dumps = WaitForDumps(1);
  ASSERT_EQ(dumps.size(), 1u);

  // coreProps.json names the hub's two addresses, the core's own is not known yet. Games find
  // the same file in the user's data and runtime folders.
  const std::string published = Read(home() / "coreProps.json");
  EXPECT_EQ(Read(dir_ / "xdg" / "kelvara-tova" / "coreProps.json"), published);
  EXPECT_EQ(Read(dir_ / "run" / "coreProps.json"), published);
  std::map<std::string, std::string> props;
  ASSERT_TRUE(base::JsonUnmarshal(published, props));
  EXPECT_EQ(props["encryptedAddress"], "");
  EXPECT_EQ(props["tovaEncryptedAddress"].rfind("127.0.0.1:", 0), 0u) << props["tovaEncryptedAddress"];
  EXPECT_EQ(props["address"].rfind("127.0.0.1:", 0), 0u) << props["address"];
  EXPECT_NE(props["tovaEncryptedAddress"], props["address"]);
  // Both ports of the range, the main API's and the external socket's, lie in the block the
  // test gave the hub, as does every port it listens on but the public API's.
  const int first = ports_->first();
  const int publicPort = std::stoi(props["address"].substr(props["address"].rfind(':') + 1));
  std::set<int> inRange;
  for (int port : ListeningPorts(tova->Pid())) {
    if (port == publicPort) continue;
    EXPECT_TRUE(port >= first && port <= first + 9) << port << " outside " << first << "-" << first + 9;
    inRange.insert(port);
  }
  EXPECT_EQ(inRange.size(), 2u);
  EXPECT_EQ(inRange.count(std::stoi(props["tovaEncryptedAddress"].substr(props["tovaEncryptedAddress"].rfind(':') + 1))), 1u);

  // The core runs from its install folder with the hub's addresses, its token and the per-run key.
  const Dump& core = dumps[0];
  ASSERT_FALSE(core.args.empty());
  EXPECT_EQ(fs::path(core.args[0]).filename(), "orvane");
  EXPECT_EQ(core.env.at("TOVA_SERVER_ADDRESS"), "https://" + props["tovaEncryptedAddress"]);
  EXPECT_EQ(core.env.at("TOVA_VYREL_SERVER_ADDRESS"), props["address"]);
  EXPECT_FALSE(core.env.at("TOVA_API_AUTH_TOKEN").empty());
  EXPECT_FALSE(core.env.at("ORVANE_API_KEY").empty());
  EXPECT_NE(core.env.at("ORVANE_API_KEY"), core.env.at("TOVA_API_AUTH_TOKEN"));
  EXPECT_NE(core.env.at("TOVA_CERT_TEXT").find("BEGIN CERTIFICATE"), std::string::npos);

  // The client was opened through the `open` stand-in with the deep link, its own token and
  // the core's key, without the hub's certificate.
  std::vector<Dump> clients = WaitForDumps(1, "clients");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].args, (std::vector<std::string>{(home() / "coreProps.json").string(), "kelvara://home"}));
  EXPECT_EQ(clients[0].env.count("TOVA_CERT_TEXT"), 0u);
  EXPECT_FALSE(clients[0].env.at("TOVA_API_AUTH_TOKEN").empty());
  EXPECT_NE(clients[0].env.at("TOVA_API_AUTH_TOKEN"), core.env.at("TOVA_API_AUTH_TOKEN"));
  EXPECT_EQ(clients[0].env.at("ORVANE_API_KEY"), core.env.at("ORVANE_API_KEY"));

  // A core that is killed is started again with the same command line, environment, token
  // and key.
  const int firstCore = std::stoi(fs::directory_iterator(dir_ / "dumps")->path().stem().string());
  ASSERT_EQ(::kill(firstCore, SIGKILL), 0);
  dumps = WaitForDumps(2);
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0].args, dumps[1].args);
  EXPECT_EQ(dumps[0].env, dumps[1].env);

  // A second hub on the same user finds the first, opens the client and ends at once without
  // starting a second core.
  auto second = Start();
  (void)second->Wait();
  EXPECT_EQ(second->ExitCode(), 0) << second->CapturedStderr();
  EXPECT_NE(second->CapturedStderr().find("another tova is running (lock " +
                                          (dir_ / "run" / "kelvaratova-98ECBB6A-F5D3-44F8-AEE2-2E2388C43D85").string() +
                                          ")\n"),
            std::string::npos)
      << second->CapturedStderr();
  EXPECT_EQ(WaitForDumps(2, "clients").size(), 2u);
  EXPECT_EQ(WaitForDumps(2).size(), 2u);

  // The interrupt stops the core (which ignores its stop request and is killed) and the hub
  // ends with status 0 before its global time-out would.
  int corePid = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "dumps")) {
    if (int pid = std::stoi(e.path().stem().string()); pid != firstCore) corePid = pid;
  }
  ASSERT_TRUE(ProcessAlive(corePid));
  ASSERT_TRUE(tova->Signal(SIGINT));
  auto begun = std::chrono::steady_clock::now();
  (void)tova->Wait();
  EXPECT_EQ(tova->ExitCode(), 0) << tova->CapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
  EXPECT_TRUE(GoneSoon(corePid));
  // The client processes were stopped too.
  for (const auto& e : fs::directory_iterator(dir_ / "clients")) {
    EXPECT_TRUE(GoneSoon(std::stoi(e.path().stem().string()))) << e.path();
  }
}

// An automatic start while -setting turns autostart off: the setting is saved (and the
// autostart entry follows it) before the gate reads it, and the hub ends without servers, core
// or client.
TEST_F(TovaProgram, AutomaticStartWithAutostartOffEndsAfterTheSettings) {
  const fs::path entry = dir_ / "config" / "autostart" / "com.kelvara.Orvane.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/opt/kelvara/orvane -auto\n";
  auto tova = Start({"-auto", "-setting", "shouldAutoStart=false"});
  (void)tova->Wait();
  EXPECT_EQ(tova->ExitCode(), 0) << tova->CapturedStderr();
  EXPECT_NE(Read(entry).find("Hidden=true"), std::string::npos) << Read(entry);
  EXPECT_TRUE(fs::exists(home() / "db" / "tova.db"));
  EXPECT_TRUE(fs::is_empty(dir_ / "dumps"));
  EXPECT_TRUE(fs::is_empty(dir_ / "clients"));

  // Turned on again, the same automatic start runs the core but opens no client.
  auto again = Start({"-auto", "-setting", "shouldAutoStart=true"});
  EXPECT_EQ(WaitForDumps(1).size(), 1u);
  EXPECT_NE(Read(entry).find("Hidden=false"), std::string::npos) << Read(entry);
  ASSERT_TRUE(again->Signal(SIGINT));
  (void)again->Wait();
  EXPECT_EQ(again->ExitCode(), 0) << again->CapturedStderr();
  EXPECT_TRUE(fs::is_empty(dir_ / "clients"));
}

// The child plays the core the way the real one starts: it registers its HTTPS address and
// certificate with its own token and reports ready; a game event posted to the public port then
// reaches it with the core API key as bearer.
TEST_F(TovaProgram, AGameEventPostedToThePublicPortReachesTheRegisteredCore) {
  // A hub killed before its shutdown left the launcher's file naming its core (gone with it).
  const fs::path launcherFile = dir_ / "run" / "launcher-core.json";
  const fs::path childrenFile = dir_ / "run" / "kelvaratova-98ECBB6A-F5D3-44F8-AEE2-2E2388C43D85.children";
  fs::create_directories(launcherFile.parent_path());
  std::ofstream(launcherFile) << R"({"address":"127.0.0.1:1","key":"an-old-key"})";
  std::unique_ptr<executils::Cmd> tova = Start();
  std::vector<Dump> dumps = WaitForDumps(1, "dumps", tova->Pid());
  ASSERT_EQ(dumps.size(), 1u) << tova->CapturedStderr();
  // The core runs before it registered: the earlier run's file is gone by then.
  EXPECT_FALSE(fs::exists(launcherFile));
  EXPECT_TRUE(fs::exists(childrenFile));
  const auto& env = dumps[0].env;
  std::map<std::string, std::string> props;
  ASSERT_TRUE(base::JsonUnmarshal(Read(home() / "coreProps.json"), props));

  auto core = web::testing::TestServer::Start();
  ASSERT_TRUE(core);
  (*core)->SetHandler([](const web::testing::RecordedRequest&) {
    return web::testing::ScriptedResponse{.status = 200, .body = "{}"};
  });
  auto hub = web::HttpClient::New(
      {.pinnedPem = env.at("TOVA_CERT_TEXT"), .timeout = 10 * base::kSecond, .bearerToken = env.at("TOVA_API_AUTH_TOKEN")});
  ASSERT_TRUE(hub) << hub.error().Text();
  const std::string api = env.at("TOVA_SERVER_ADDRESS");
  auto health = (*hub)->Get(api + "/healthCheck");
  ASSERT_TRUE(health) << health.error().Text();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"healthCheck": {"status":true,"db_read":true}})");

  nlohmann::json registration = {
      {"name", "drevon"},
      {"metadata", {{"encryptedWebServerAddress", (*core)->Address()}}},
      {"secretMetadata", {{"encryptedWebServerAddressCertText", (*core)->CertificatePem()}}}};
  auto registered = (*hub)->Post(api + "/subApps/register", registration.dump());
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->status, 200);
  EXPECT_EQ(registered->body, "{}");
  auto ready = (*hub)->Post(api + "/subApps/ready", R"({"name":"drevon"})");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->body, "{}");
  // The registration rewrote coreProps.json with the core's address.
  ASSERT_TRUE(base::JsonUnmarshal(Read(home() / "coreProps.json"), props));
  EXPECT_EQ(props["encryptedAddress"], (*core)->Address());
  EXPECT_NE(Read(launcherFile).find((*core)->Address()), std::string::npos);

  // Games post without tokens. Forwarding learns the core's address from the ready event on its
  // own task; until then an event is answered 200 and not sent.
  auto game = web::HttpClient::New({.timeout = 10 * base::kSecond});
  ASSERT_TRUE(game);
  // The ready core also gets the hub's bindable actions.
  const std::string event = R"({"game":"MYGAME","event":"HEALTH","data":{"value":75}})";
  auto forwarded = [&]() -> std::optional<web::testing::RecordedRequest> {
    for (const auto& r : (*core)->Requests()) {
      if (r.path == "/vyrelInternal/game_event/v1") return r;
    }
    return std::nullopt;
  };
  for (int i = 0; i < 100 && !forwarded(); ++i) {
    auto posted = (*game)->Post("http://" + props["address"] + "/game_event", event,
                                {{"Content-Type", "application/json"}});
    ASSERT_TRUE(posted) << posted.error().Text();
    EXPECT_EQ(posted->status, 200) << posted->body;
    if (!forwarded()) std::this_thread::sleep_for(100ms);
  }
  auto sent = forwarded();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "POST");
  EXPECT_EQ(sent->Header("Authorization"), "Bearer " + env.at("ORVANE_API_KEY"));
  auto body = nlohmann::json::parse(sent->body);
  EXPECT_EQ(body["game"], "MYGAME");
  EXPECT_EQ(body["event"], "HEALTH");
  std::optional<web::testing::RecordedRequest> actions;
  for (int i = 0; i < 100 && !actions; ++i) {
    for (const auto& r : (*core)->Requests()) {
      if (r.path == "/v2/subAppActions") actions = r;
    }
    if (!actions) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->Header("Authorization"), "Bearer " + env.at("ORVANE_API_KEY"));
  EXPECT_EQ(nlohmann::json::parse(actions->body)["actions"].size(), 6u);

  // What the core reads at its start: the current user (a new hub's default user), every stored
  // binding once a game has bound itself through the public API, and that game's metadata.
  auto user = (*hub)->Get(api + "/user");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->status, 200) << user->body;
  auto current = nlohmann::json::parse(user->body)["user"];
  EXPECT_EQ(current["loggedIn"], false);
  EXPECT_EQ(current["applicationAccess"], nlohmann::json::array());
  const std::string publicApi = "http://" + props["address"];
  auto metadata = (*game)->Post(publicApi + "/game_metadata", R"({"game":"MYGAME","game_display_name":"My Game"})",
                                {{"Content-Type", "application/json"}});
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->status, 200) << metadata->body;
  auto bound = (*game)->Post(publicApi + "/bind_game_event",
                             R"({"game":"MYGAME","event":"HEALTH","handlers":[{"device-type":"keyboard",)"
                             R"("zone":"function-keys","mode":"percent","color":{"red":255,"green":0,"blue":0}}]})",
                             {{"Content-Type", "application/json"}});
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->status, 200) << bound->body;
  auto all = (*hub)->Get(api + "/get_all_game_event_pairs");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->status, 200) << all->body;
  auto events = nlohmann::json::parse(all->body)["get_all_game_event_pairs"]["events"];
  ASSERT_EQ(events.size(), 1u) << all->body;
  EXPECT_EQ(events[0]["metadata"]["game"], "MYGAME");
  EXPECT_EQ(events[0]["metadata"]["event"], "HEALTH");
  EXPECT_EQ(events[0]["gameLevelHandlerStrings"].size(), 1u) << all->body;
  auto stored = (*hub)->Get(api + "/game_metadata/MYGAME");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
  EXPECT_EQ(nlohmann::json::parse(stored->body)["game_metadata"]["game"], "MYGAME");
  // The clip service's timeline is kept by the hub's store and read back.
  auto timeline = (*game)->Post(publicApi + "/register_timeline_events",
                                R"({"game":"MYGAME","events":[{"event":"KILL","icon_id":"7"}]})",
                                {{"Content-Type", "application/json"}});
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->status, 200) << timeline->body;
  EXPECT_EQ(nlohmann::json::parse(timeline->body)["register_timeline_events"]["events"][0]["event"], "KILL")
      << timeline->body;

  // A body over 4 MiB is refused and nothing more reaches the core. It is sent as careful clients
  // send large bodies: the refusal comes before the body, so the answer is read whatever the load
  // (a refusal while the body is on its way may reset the connection before the client reads it).
  const size_t before = (*core)->Requests().size();
  auto oversized = (*game)->Post("http://" + props["address"] + "/game_event", std::string(4 * 1024 * 1024 + 1, ' '),
                                 {{"Content-Type", "application/json"}, {"Expect", "100-continue"}});
  ASSERT_TRUE(oversized) << oversized.error().Text();
  EXPECT_EQ(oversized->status, 413);
  EXPECT_EQ((*core)->Requests().size(), before);

  // The desktop client's token may not speak for the core, and the core API key is no hub token.
  std::vector<Dump> clients = WaitForDumps(1, "clients");
  ASSERT_EQ(clients.size(), 1u);
  struct Refusal {
    std::string token;
    long status;
    std::string body;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {clients[0].env.at("TOVA_API_AUTH_TOKEN"), 403, R"({"error": "token not issued to sub app drevon"})"},
           {env.at("ORVANE_API_KEY"), 401, "You're Unauthorized"}}) {
    auto other = web::HttpClient::New(
        {.pinnedPem = env.at("TOVA_CERT_TEXT"), .timeout = 10 * base::kSecond, .bearerToken = r.token});
    ASSERT_TRUE(other);
    auto refused = (*other)->Post(api + "/subApps/register", registration.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, r.status);
    EXPECT_EQ(refused->body, r.body);
  }

  // A log-out's SIGTERM is an orderly shutdown: the runtime files naming this run go with it.
  ASSERT_TRUE(tova->Signal(SIGTERM));
  (void)tova->Wait();
  EXPECT_EQ(tova->ExitCode(), 0) << tova->CapturedStderr();
  EXPECT_FALSE(fs::exists(launcherFile));
  EXPECT_FALSE(fs::exists(childrenFile));
}

// A data folder moved elsewhere after a run, whose dbconf.yml names the database by the absolute
// path it was laid out at, starts on its own database there.
TEST_F(TovaProgram, AMovedDataFolderStartsOnItsOwnDatabase) {
  auto first = Start();
  ASSERT_EQ(WaitForDumps(1).size(), 1u) << first->CapturedStderr();
  ASSERT_TRUE(first->Signal(SIGTERM));
  (void)first->Wait();
  ASSERT_EQ(first->ExitCode(), 0) << first->CapturedStderr();
  fs::remove_all(dir_ / "dumps");
  fs::create_directories(dir_ / "dumps");

  const fs::path moved = dir_ / "restored" / "home";
  fs::create_directories(moved.parent_path());
  fs::rename(home(), moved);
  ASSERT_NE(Read(moved / "db" / "dbconf.yml").find(home().string()), std::string::npos);
  auto again = Start({"-dataPath", moved.string(), "-installPath", moved.string()});
  EXPECT_EQ(WaitForDumps(1).size(), 1u) << again->CapturedStderr();
  EXPECT_FALSE(fs::exists(home()));
  ASSERT_TRUE(again->Signal(SIGTERM));
  (void)again->Wait();
  EXPECT_EQ(again->ExitCode(), 0) << again->CapturedStderr();
}

// A public game-event address that cannot be bound ends the hub before its log exists.
TEST_F(TovaProgram, AnAddressThatCannotBeBoundEndsTheHubAtOnce) {
  int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto tova = Start({}, {"VYREL_SERVER_ADDRESS=127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
  (void)tova->Wait();
  ::close(held);
  EXPECT_NE(tova->ExitCode(), 0);
  EXPECT_EQ(tova->CapturedStderr().rfind("unable to generate a web server address for Tova to bind to: ", 0), 0u)
      << tova->CapturedStderr();
  EXPECT_FALSE(fs::exists(home() / "Logs"));
  EXPECT_FALSE(fs::exists(home() / "coreProps.json"));
}

TEST_F(TovaProgram, MissingDatabaseConfigurationEndsStartUpAbnormally) {
  fs::remove(home() / "db" / "dbconf.yml");
  auto tova = Start();
  (void)tova->Wait();
  // Logged with its stack, then status 1 and one line for whoever started it: no abort.
  EXPECT_EQ(tova->ExitCode(), 1);
  EXPECT_EQ(tova->CapturedStderr(), "tova: reading " + (home() / "db" / "dbconf.yml").string() + ": not found\n");
  const std::string log = Read(home() / "Logs" / "tova-errorlog.txt");
  EXPECT_NE(log.find("dbconf.yml: not found"), std::string::npos) << log;
  EXPECT_EQ(log.find("bad file"), std::string::npos) << log;
  // Start-up ended before the sub-applications: no core was started.
  EXPECT_TRUE(fs::is_empty(dir_ / "dumps"));
}

}  // namespace tova_test
