// The suite as outside programs see it: the real hub started on a temporary demo installation
// (laid out by the same script as `scripts/run`), the real core as its child, and games talking
// to the public game-event API at the address the address file names.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"
#include "shared/executils/executils.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern "C" char** environ;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `done` until it holds; false when `limit` passes first. Limits are generous: the machine
// may be loaded, and a passing run never waits for them.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool ProcessAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("e2e_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    executils::Cmd layout(DEMO_INSTALL, {DEMO_INSTALL, home().string(), PROGRAM_DIR});
    layout.Stderr = executils::Stream::Capture;
    auto laid = layout.Run();
    ASSERT_TRUE(laid) << layout.CapturedStderr();
  }

  void TearDown() override {
    // A failed run leaves no program behind.
    if (tova_ && !tova_->Exited()) {
      for (int pid : CorePids()) ::kill(pid, SIGKILL);
      (void)tova_->Kill();
      (void)tova_->Wait();
    }
    if (HasFailure()) std::cerr << "hub log:\n" << Read(home() / "Logs" / "tova-errorlog.txt");
    fs::remove_all(dir_);
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path coreProgram() const { return home() / "apps" / "drevon" / "install" / "orvane"; }

  void StartHub() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      if (kv.rfind("XDG_RUNTIME_DIR=", 0) == 0 || kv.rfind("XDG_CONFIG_HOME=", 0) == 0 || kv.rfind("KVE_HID_", 0) == 0) {
        continue;
      }
      env.push_back(kv);
    }
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    // The demo's simulated keyboard and mouse, on the HID back end the core's device library uses.
    env.push_back("KVE_HID_SIM_FILE=" + (home() / "sim" / "devices.json").string());
    // The hub's TLS port is probed, released and bound again, so hubs of tests running at the
    // same time could pick the same one: this one keeps to a port of its own.
    env.push_back("TOVA_ENCRYPTED_WEB_SERVER_ADDRESS=127.0.0.1:6335");
    tova_ = std::make_unique<executils::Cmd>(
        TOVA_PROGRAM, std::vector<std::string>{TOVA_PROGRAM, "-dataPath", home().string(), "-installPath",
                                               home().string(), "-skipOpenFrontend"});
    tova_->Env = env;
    ASSERT_TRUE(tova_->Start());
  }

  // The running cores: children of the hub that run the installed core program.
  std::vector<int> CorePids() const {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // The parent is the fourth field, after the command name in parentheses.
      const std::string stat = Read(entry.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      int parent = 0;
      rest >> state >> parent;
      if (parent != tova_->Pid() || state == "Z") continue;
      if (fs::read_symlink(entry.path() / "exe", ec) == coreProgram()) pids.push_back(std::stoi(name));
    }
    return pids;
  }

  // The one running core, waiting until there is exactly one that is not `other`.
  int WaitForCore(int other = 0) {
    int found = 0;
    WaitFor([&] {
      auto pids = CorePids();
      found = pids.size() == 1 && pids[0] != other ? pids[0] : 0;
      return found != 0;
    });
    return found;
  }

  // How many reports of `kind` carrying exactly `hex` device `device` has received so far.
  int Reports(const std::string& device, const std::string& kind, const std::string& hex) const {
    std::istringstream trace(Read(home() / "sim" / "trace.log"));
    int count = 0;
    for (std::string line; std::getline(trace, line);) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
      if (fields.size() == 5 && fields[1] == device && fields[3] == kind && fields[4] == hex) ++count;
    }
    return count;
  }
  // The demo devices' settings reports, written whenever a core binds them.
  int ConfiguredCount() const {
    const int keyboard = std::min({Reports("keyboard", "output", "002264"), Reports("keyboard", "output", "0023e803"),
                                   Reports("keyboard", "output", "002400")});
    const int mouse = std::min(Reports("mouse", "output", "00322003"), Reports("mouse", "output", "0031ffffff"));
    return std::min(keyboard, mouse);
  }

  base::Result<web::HttpResponse> Post(const std::string& route, const std::string& body,
                                       web::HeaderList headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return game_->Post("http://" + address_ + route, body, headers);
  }
  base::Result<web::HttpResponse> PostEvent(const std::string& body, web::HeaderList headers = {}) {
    return Post("/game_event", body, std::move(headers));
  }
  base::Result<web::HttpResponse> Metadata(const std::string& game) {
    return game_->Get("http://" + address_ + "/game_metadata/" + game);
  }

  fs::path dir_;
  std::unique_ptr<executils::Cmd> tova_;
  std::shared_ptr<web::HttpClient> game_;
  std::string address_;
};

TEST_F(MainRoad, GamesRegisterBindAndPostBadInputChangesNothingAndAKilledCoreComesBack) {
  StartHub();

  // Ready: the address file games read names the public API on loopback, readable by every
  // local program, and the API answers there.
  const fs::path addressFile = home() / "coreProps.json";
  ASSERT_TRUE(WaitFor([&] {
    std::map<std::string, std::string> props;
    if (!base::JsonUnmarshal(Read(addressFile), props)) return false;
    address_ = props["address"];
    return !address_.empty();
  })) << Read(addressFile);
  EXPECT_EQ(address_.rfind("127.0.0.1:", 0), 0u) << address_;
  struct stat st {};
  ASSERT_EQ(::stat(addressFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  ASSERT_TRUE(client) << client.error().Text();
  game_ = *client;
  base::Result<web::HttpResponse> ping = base::Fail("not asked");
  ASSERT_TRUE(WaitFor([&] {
    ping = game_->Get("http://" + address_ + "/ping");
    return ping && ping->status == 200;
  }));
  EXPECT_EQ(ping->body, "{}");

  // The hub started the real core from the installation, which made its database in its data
  // folder from the demo's configuration.
  const int core = WaitForCore();
  ASSERT_NE(core, 0);
  const fs::path coreDb = home() / "apps" / "drevon" / "data" / "db" / "orvane.db";
  ASSERT_TRUE(WaitFor([&] {
    try {
      SQLite::Database db(coreDb.string(), SQLite::OPEN_READONLY);
      return db.tableExists("application_settings");
    } catch (const std::exception&) {
      return false;
    }
  })) << coreDb;
  // Both demo devices were connected and configured: brightness, polling rate and key lock of the
  // keyboard, sensitivity and logo colour of the mouse.
  EXPECT_TRUE(WaitFor([&] { return ConfiguredCount() == 1; })) << Read(home() / "sim" / "trace.log");
  // The core registered its own API with the hub, which names it in the address file.
  ASSERT_TRUE(WaitFor([&] {
    std::map<std::string, std::string> props;
    return base::JsonUnmarshal(Read(addressFile), props) && props["encryptedAddress"].rfind("127.0.0.1:", 0) == 0;
  })) << Read(addressFile);

  // A game registers itself and its event and binds a handler, without a token; each answer
  // echoes what was stored, and the stored game reads back enabled.
  struct Step {
    const char* route;
    nlohmann::json body;
    const char* key;
  };
  const nlohmann::json handler = {{"device-type", "keyboard"},
                                  {"zone", "function-keys"},
                                  {"mode", "color"},
                                  {"color", {{"red", 255}, {"green", 0}, {"blue", 0}}}};
  for (const Step& step : std::vector<Step>{
           {"/game_metadata", {{"game", "E2EGAME"}, {"game_display_name", "End To End"}}, "game_metadata"},
           {"/register_game_event", {{"game", "E2EGAME"}, {"event", "HEALTH"}, {"min_value", 0}, {"max_value", 100}},
            "register_game_event"},
           {"/bind_game_event", {{"game", "E2EGAME"}, {"event", "HEALTH"}, {"handlers", {handler}}}, "bind_game_event"},
       }) {
    auto done = Post(step.route, step.body.dump());
    ASSERT_TRUE(done) << step.route << ": " << done.error().Text();
    ASSERT_EQ(done->status, 200) << step.route << ": " << done->body;
    auto echoed = nlohmann::json::parse(done->body)[step.key];
    for (const auto& [key, value] : step.body.items()) EXPECT_EQ(echoed[key], value) << step.route << " " << key;
  }
  auto stored = Metadata("E2EGAME");
  ASSERT_TRUE(stored) << stored.error().Text();
  ASSERT_EQ(stored->status, 200) << stored->body;
  auto metadata = nlohmann::json::parse(stored->body)["game_metadata"];
  EXPECT_EQ(metadata["game_display_name"], "End To End");
  EXPECT_EQ(metadata["enabled"], true);

  // It posts an event and gets it back as the hub understood it.
  const std::string event = R"({"game":"E2EGAME","event":"HEALTH","data":{"value":75}})";
  auto posted = PostEvent(event);
  ASSERT_TRUE(posted) << posted.error().Text();
  ASSERT_EQ(posted->status, 200) << posted->body;
  auto answer = nlohmann::json::parse(posted->body);
  EXPECT_EQ(answer["game_event"]["game"], "E2EGAME");
  EXPECT_EQ(answer["game_event"]["event"], "HEALTH");
  EXPECT_EQ(answer["game_event"]["data"], nlohmann::json({{"value", 75}}));

  // Bad input gets its clear status and text, stores nothing, and leaves the hub answering and
  // the core running. The bad registrations name a game of their own, which must stay unknown.
  struct Case {
    const char* what;
    std::string body;
    web::HeaderList headers;
    long status;
    std::string answer;
    std::string route = "/game_event";
  };
  const std::string binding =
      nlohmann::json{{"game", "OTHERGAME"}, {"event", "HEALTH"}, {"handlers", {handler}}}.dump();
  const std::vector<Case> cases = {
      {"malformed JSON", R"({"game":"E2EGAME","event":)", {}, 400, R"({"error": "Could not decode JSON in request"})"},
      {"a game name that is a number", R"({"game":5,"event":"HEALTH","data":{"value":1}})", {}, 400,
       R"({"error": "Could not decode JSON in request"})"},
      {"data that is a number", R"({"game":"E2EGAME","event":"HEALTH","data":5})", {}, 400,
       R"({"error": "Passed value not string or JSON object"})"},
      {"a game name with a space", R"({"game":"E2E GAME","event":"HEALTH","data":{"value":1}})", {}, 400,
       R"({"error": "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."})"},
      {"a display name that is a number", R"({"game":"OTHERGAME","game_display_name":5})", {}, 400,
       R"({"error": "Could not decode JSON in request"})", "/game_metadata"},
      {"a range that is text", R"({"game":"OTHERGAME","event":"HEALTH","min_value":"low"})", {}, 400,
       R"({"error": "Could not decode JSON in request"})", "/register_game_event"},
      {"a handler that is no object", R"({"game":"OTHERGAME","event":"HEALTH","handlers":[5]})", {}, 400,
       R"({"error": "Each handler must be a JSON object"})", "/bind_game_event"},
      {"a device type that is a number", R"({"game":"OTHERGAME","event":"HEALTH","handlers":[{"device-type":5}]})", {},
       400, R"({"error": "Handler device-type and zone must be strings"})", "/bind_game_event"},
      {"a handler file named with ..", R"j({"game":"../OTHERGAME","parenth":"(handler \"HEALTH\" (lambda (data) 1))"})j", {},
       400,
       R"({"error": "Game string contains disallowed characters.  Allowed are upper-case A-Z, 0-9, hyphen, and underscore."})",
       "/load_parenth_handlers"},
      {"a binding from a web page", binding, {{"Origin", "http://games.example"}}, 403, "Forbidden", "/bind_game_event"},
      // Sent as careful clients send large bodies: the refusal comes before the body, so the
      // answer is read whatever the load (a refusal while the body is on its way may reset the
      // connection before the client reads it).
      {"a body over 4 MiB", std::string(4 * 1024 * 1024 + 1, ' '), {{"Expect", "100-continue"}}, 413,
       R"({"error": "http: request body too large"})"},
      {"a web page's Origin", event, {{"Origin", "http://games.example"}}, 403, "Forbidden"},
      {"a rebound Host", event, {{"Host", "games.example"}}, 403, "Forbidden"},
  };
  for (const Case& c : cases) {
    auto refused = Post(c.route, c.body, c.headers);
    ASSERT_TRUE(refused) << c.what << ": " << refused.error().Text();
    EXPECT_EQ(refused->status, c.status) << c.what;
    EXPECT_EQ(refused->body, c.answer) << c.what;
    auto after = PostEvent(event);
    ASSERT_TRUE(after) << c.what << ": " << after.error().Text();
    EXPECT_EQ(after->status, 200) << c.what;
    EXPECT_EQ(after->body, posted->body) << c.what;
  }
  EXPECT_EQ(CorePids(), std::vector<int>{core});
  auto unchanged = Metadata("E2EGAME");
  ASSERT_TRUE(unchanged) << unchanged.error().Text();
  EXPECT_EQ(unchanged->body, stored->body);
  auto unknown = Metadata("OTHERGAME");
  ASSERT_TRUE(unknown) << unknown.error().Text();
  EXPECT_EQ(unknown->status, 404) << unknown->body;
  EXPECT_EQ(unknown->body, R"({"error": "That game is not registered"})");

  // A core killed outright is started again by the hub, and games are answered as before.
  ASSERT_EQ(::kill(core, SIGKILL), 0);
  const int restarted = WaitForCore(core);
  ASSERT_NE(restarted, 0);
  EXPECT_FALSE(ProcessAlive(core));
  // The new core binds and configures the devices again.
  EXPECT_TRUE(WaitFor([&] { return ConfiguredCount() == 2; })) << Read(home() / "sim" / "trace.log");
  auto again = PostEvent(event);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, posted->body);
  auto kept = Metadata("E2EGAME");
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->body, stored->body);

  // An interrupt ends the suite: status 0 and no core left.
  ASSERT_TRUE(tova_->Signal(SIGINT));
  (void)tova_->Wait();
  EXPECT_EQ(tova_->ExitCode(), 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(restarted); }, 20s));
}

}  // namespace
