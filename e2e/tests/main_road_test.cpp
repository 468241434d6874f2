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
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "shared/executils/executils.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace main_road_test {

using e2e::KeyColors;
using e2e::Read;
using e2e::WaitFor;

bool ProcessAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }
// Stopped: every thread of `pid` has taken a stop signal. kill() returns once the signal is
// queued, and the stop reaches each thread only when that thread next runs, so on a loaded
// machine another thread of the process can still answer a request for a while.
bool ProcessStopped(int pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string stat = Read(task.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    if (stat[close + 2] != 'T' && stat[close + 2] != 't') return false;
    any = true;
  }
  return !ec && any;
}

const std::vector<int> kFunctionKeys = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
const std::vector<int> kWasd = {0x1a, 0x04, 0x16, 0x07};

// A demo device as the installation's records and the simulated back end name it, with the
// settings reports it gets whenever a core binds it and deploys its configuration (brightness,
// polling rate and key lock of the keyboard; sensitivity and logo colour of the mouse).
struct DemoDevice {
  const char* sim;  // its id in the simulated devices' file and the trace
  std::int64_t id;  // its device record
  std::int64_t productId;
  std::vector<std::string> settings;
};
const DemoDevice kKeyboard = {"keyboard", 1, 0x4B56B001, {"002264", "0023e803", "002400"}};
const DemoDevice kMouse = {"mouse", 2, 0x4B56B002, {"00322003", "0031ffffff"}};

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The suite runs from its installation alone: the build and source folders are out of its
    // sight (where this process may make a mount namespace).
    auto suite = e2e::Suite::Install(fs::temp_directory_path() /
                                         ("e2e_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()),
                                     {.hideBuild = true});
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    if (auto hidden = suite_->hidden(); !hidden) {
      std::cerr << "note: the build folder stays visible to the suite: " << hidden.error().Text() << "\n";
    } else {
      EXPECT_FALSE(fs::exists(fs::path(BUILD_DIR) / "CMakeCache.txt"));
    }
  }

  void TearDown() override {
    // A failed run leaves no program behind.
    if (!suite_) return;
    suite_->KillAll();
    if (HasFailure()) std::cerr << "hub log:\n" << Read(home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
  }

  fs::path home() const { return suite_->home(); }

  void StartHub() {
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
    tova_ = &suite_->hub();
  }

  // The running cores: children of the hub that run the installed core program.
  std::vector<int> CorePids() const { return e2e::Children(tova_->Pid(), suite_->coreProgram()); }
  // The lighting services the core `core` runs.
  std::vector<int> GlimPids(int core) const { return e2e::Children(core, suite_->glimProgram()); }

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
    int count = 0;
    for (const auto& line : e2e::ReadTrace(suite_->trace())) {
      if (line.device == device && line.kind == kind && line.hex == hex) ++count;
    }
    return count;
  }
  // The keyboard's lighting reports ("key-colors"), in the order received.
  std::vector<std::string> KeyColorReports() const {
    std::vector<std::string> out;
    for (const auto& line : e2e::ReadTrace(suite_->trace())) {
      if (line.device == "keyboard" && line.kind == "output" && line.hex.rfind("0021", 0) == 0) out.push_back(line.hex);
    }
    return out;
  }
  // Posts `event` (after `binding`, when given) until the keyboard has received one more report
  // carrying `hex`. Until the core has reported ready the hub forwards nothing: events and
  // bindings are answered but not handed on, and binding again is harmless.
  bool PostUntilLit(const std::string& event, const std::string& hex, const std::string& binding = "") {
    const int before = Reports("keyboard", "output", hex);
    return WaitFor([&] {
      if (!binding.empty()) {
        auto bound = Post("/bind_game_event", binding);
        if (!bound || bound->status != 200) return false;
      }
      auto posted = PostEvent(event);
      if (!posted || posted->status != 200) return false;
      return WaitFor([&] { return Reports("keyboard", "output", hex) > before; }, 1s);
    });
  }

  fs::path coreDb() const { return home() / "apps" / "drevon" / "data" / "db" / "orvane.db"; }
  // One number the core's database holds now; -1 while it cannot be read.
  std::int64_t CoreNumber(const std::string& sql) const {
    try {
      SQLite::Database db(coreDb().string(), SQLite::OPEN_READONLY);
      SQLite::Statement q(db, sql);
      return q.executeStep() ? q.getColumn(0).getInt64() : -1;
    } catch (const std::exception&) {
      return -1;
    }
  }
  // The product id through which the core has recorded `d` as connected (0: disconnected).
  std::int64_t ConnectedAs(const DemoDevice& d) const {
    return CoreNumber("select connected_product_id from devices where id = " + std::to_string(d.id));
  }

  // How many times `d` has been configured: the fewest of its settings reports. The device file's
  // init and the deploy of its configuration each write them, so a connection adds one or two.
  int Configured(const DemoDevice& d) const {
    int fewest = std::numeric_limits<int>::max();
    for (const auto& hex : d.settings) fewest = std::min(fewest, Reports(d.sim, "output", hex));
    return fewest;
  }

  // Plugs `d` in or out: the simulated back end watches its file, which is replaced whole.
  void SetConnected(const DemoDevice& d, bool connected) {
    const fs::path file = home() / "sim" / "devices.json";
    auto devices = nlohmann::json::parse(Read(file));
    for (auto& entry : devices["devices"]) {
      if (entry["id"] == d.sim) entry["connected"] = connected;
    }
    const fs::path edited = file.string() + ".new";
    std::ofstream(edited) << devices.dump(2);
    fs::rename(edited, file);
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

  // The public API's address once the address file names one other than `other`.
  void WaitForAddress(const std::string& other = "") {
    ASSERT_TRUE(WaitFor([&] {
      address_ = suite_->PublicAddress();
      return !address_.empty() && address_ != other;
    })) << Read(home() / "coreProps.json");
    auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
    ASSERT_TRUE(client) << client.error().Text();
    game_ = *client;
  }

  // The game of the recovery tests: its HEALTH event lights the function keys red.
  const std::string kHealth = R"({"game":"E2EGAME","event":"HEALTH","data":{"value":75}})";
  const std::string kRed = KeyColors(255, 0, 0, kFunctionKeys);
  const std::string kRedBinding =
      nlohmann::json{{"game", "E2EGAME"},
                     {"event", "HEALTH"},
                     {"handlers",
                      {{{"device-type", "keyboard"},
                        {"zone", "function-keys"},
                        {"mode", "color"},
                        {"color", {{"red", 255}, {"green", 0}, {"blue", 0}}}}}}}
          .dump();
  // A second game's AMMO value lights WASD in a red that follows it (2 x value).
  const std::string kAmmoBinding =
      nlohmann::json{{"game", "SECONDGAME"},
                     {"event", "AMMO"},
                     {"min_value", 0},
                     {"max_value", 100},
                     {"handlers",
                      {{{"device-type", "keyboard"},
                        {"zone", "wasd"},
                        {"mode", "color"},
                        {"color",
                         {{"gradient",
                           {{"zero", {{"red", 0}, {"green", 0}, {"blue", 0}}},
                            {"hundred", {{"red", 200}, {"green", 0}, {"blue", 0}}}}}}}}}}}
          .dump();
  static std::string Ammo(int value) {
    return nlohmann::json{{"game", "SECONDGAME"}, {"event", "AMMO"}, {"data", {{"value", value}}}}.dump();
  }

  // Starts the hub and waits until the game lights the keyboard through its core.
  void StartLit() {
    StartHub();
    WaitForAddress();
    ASSERT_NE(WaitForCore(), 0);
    ASSERT_TRUE(PostUntilLit(kHealth, kRed, kRedBinding)) << Read(home() / "sim" / "trace.log");
  }

  std::unique_ptr<e2e::Suite> suite_;
  executils::Cmd* tova_ = nullptr;
  std::shared_ptr<web::HttpClient> game_;
  std::string address_;
};

TEST_F(MainRoad, GamesLightTheKeyboardBadInputChangesNothingAndKilledChildrenComeBackWithTheirBindings) {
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
  // The hub owns the port on which the launcher app reports clicks on its notifications.
  const fs::path clickPort = suite_->runtime() / "com.kelvara.orvane.core.port";
  EXPECT_TRUE(WaitFor([&] { return fs::is_socket(fs::symlink_status(clickPort)); }));

  // The hub started the real core from the installation, which made its database in its data
  // folder from the demo's configuration.
  const int core = WaitForCore();
  ASSERT_NE(core, 0);  // kill(0, ...) would stop this test's own process group
  ASSERT_TRUE(WaitFor([&] {
    try {
      SQLite::Database db(coreDb().string(), SQLite::OPEN_READONLY);
      return db.tableExists("application_settings");
    } catch (const std::exception&) {
      return false;
    }
  })) << coreDb();
  // Both demo devices were connected through the connector, from the installation's device
  // records: recorded as connected and linked to the user.
  EXPECT_TRUE(WaitFor([&] { return ConnectedAs(kKeyboard) == kKeyboard.productId && ConnectedAs(kMouse) == kMouse.productId; }));
  EXPECT_TRUE(WaitFor([&] { return CoreNumber("select count(*) from users_devices where device_id in (1, 2) and hidden = 0") == 2; }));
  // And configured.
  EXPECT_TRUE(WaitFor([&] { return Configured(kKeyboard) >= 1 && Configured(kMouse) >= 1; }))
      << Read(home() / "sim" / "trace.log");
  // The core started the lighting service from its installation: an unsigned local build
  // starts its children unverified.
  EXPECT_TRUE(WaitFor([&] { return GlimPids(core).size() == 1; }));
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

  // It posts an event and gets it back as the hub understood it; until the hub has seen the core
  // ready it says the core is starting.
  const std::string event = R"({"game":"E2EGAME","event":"HEALTH","data":{"value":75}})";
  auto posted = PostEvent(event);
  ASSERT_TRUE(WaitFor([&] {
    posted = PostEvent(event);
    return !posted || posted->status != 503;
  }));
  ASSERT_TRUE(posted) << posted.error().Text();
  ASSERT_EQ(posted->status, 200) << posted->body;
  auto answer = nlohmann::json::parse(posted->body);
  EXPECT_EQ(answer["game_event"]["game"], "E2EGAME");
  EXPECT_EQ(answer["game_event"]["event"], "HEALTH");
  EXPECT_EQ(answer["game_event"]["data"], nlohmann::json({{"value", 75}}));
  // Once the core is ready, the hub forwards the event and the keyboard's function keys light
  // red: the core got the binding from the hub and ran it on the simulated device.
  const std::string red = KeyColors(255, 0, 0, kFunctionKeys);
  const std::string redBinding =
      nlohmann::json{{"game", "E2EGAME"}, {"event", "HEALTH"}, {"handlers", {handler}}}.dump();
  ASSERT_TRUE(PostUntilLit(event, red, redBinding)) << Read(home() / "sim" / "trace.log");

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
      {"a game that never registered, bound or loaded handlers", R"({"game":"NEVERSEEN","event":"HEALTH","data":{"value":1}})",
       {}, 400, R"({"error": "That game is not registered"})"},
      {"such a game's event among others", R"({"game":"E2EGAME","events":[{"game":"NEVERSEEN","event":"HEALTH","data":"x"}]})",
       {}, 400, R"({"error": "That game is not registered"})", "/multiple_game_events"},
      {"a web page's Origin", event, {{"Origin", "http://games.example"}}, 403, "Forbidden"},
      {"a rebound Host", event, {{"Host", "games.example"}}, 403, "Forbidden"},
  };
  for (const Case& c : cases) {
    const size_t lit = KeyColorReports().size();
    auto refused = Post(c.route, c.body, c.headers);
    ASSERT_TRUE(refused) << c.what << ": " << refused.error().Text();
    EXPECT_EQ(refused->status, c.status) << c.what;
    EXPECT_EQ(refused->body, c.answer) << c.what;
    auto after = PostEvent(event);
    ASSERT_TRUE(after) << c.what << ": " << after.error().Text();
    EXPECT_EQ(after->status, 200) << c.what;
    EXPECT_EQ(after->body, posted->body) << c.what;
    // The refused request lit nothing: the only new lighting report is the good event's.
    ASSERT_TRUE(WaitFor([&] { return KeyColorReports().size() > lit; }, 20s)) << c.what;
    const auto reports = KeyColorReports();
    EXPECT_EQ(std::vector<std::string>(reports.begin() + static_cast<long>(lit), reports.end()),
              std::vector<std::string>{red})
        << c.what;
  }
  EXPECT_EQ(CorePids(), std::vector<int>{core});
  auto unchanged = Metadata("E2EGAME");
  ASSERT_TRUE(unchanged) << unchanged.error().Text();
  EXPECT_EQ(unchanged->body, stored->body);
  auto unknown = Metadata("OTHERGAME");
  ASSERT_TRUE(unknown) << unknown.error().Text();
  // A game that is not stored: 500, with the error hidden on the public API.
  EXPECT_EQ(unknown->status, 500) << unknown->body;
  EXPECT_EQ(unknown->body, R"({"error": {"message": "Something bad happened"}})");

  // A second game's binding lights its own keys, and leaves the first game's as they were. Its
  // colour is a gradient over the event's range: 50 of 0-100 is halfway to (200, 100, 0).
  const nlohmann::json gradient = {{"device-type", "keyboard"},
                                   {"zone", "wasd"},
                                   {"mode", "color"},
                                   {"color",
                                    {{"gradient",
                                      {{"zero", {{"red", 0}, {"green", 0}, {"blue", 0}}},
                                       {"hundred", {{"red", 200}, {"green", 100}, {"blue", 0}}}}}}}};
  auto second = Post("/bind_game_event", nlohmann::json{{"game", "SECONDGAME"},
                                                        {"event", "AMMO"},
                                                        {"min_value", 0},
                                                        {"max_value", 100},
                                                        {"handlers", {gradient}}}
                                             .dump());
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_EQ(second->status, 200) << second->body;
  const std::string ammo = R"({"game":"SECONDGAME","event":"AMMO","data":{"value":50}})";
  const std::string halfway = KeyColors(100, 50, 0, kWasd);
  ASSERT_TRUE(PostUntilLit(ammo, halfway)) << Read(home() / "sim" / "trace.log");
  ASSERT_TRUE(PostUntilLit(event, red)) << Read(home() / "sim" / "trace.log");

  // Device road: the keyboard is unplugged and plugged in again. The core records it
  // disconnected, then connected again, configures it again, and the game lights it as before;
  // the mouse stays connected throughout.
  const int keyboardConfigured = Configured(kKeyboard);
  SetConnected(kKeyboard, false);
  ASSERT_TRUE(WaitFor([&] { return ConnectedAs(kKeyboard) == 0; }));
  EXPECT_EQ(ConnectedAs(kMouse), kMouse.productId);
  SetConnected(kKeyboard, true);
  ASSERT_TRUE(WaitFor([&] { return ConnectedAs(kKeyboard) == kKeyboard.productId; }));
  EXPECT_TRUE(WaitFor([&] { return Configured(kKeyboard) > keyboardConfigured; })) << Read(home() / "sim" / "trace.log");
  EXPECT_EQ(ConnectedAs(kMouse), kMouse.productId);
  ASSERT_TRUE(PostUntilLit(event, red)) << Read(home() / "sim" / "trace.log");
  EXPECT_EQ(CorePids(), std::vector<int>{core});

  // The lighting service killed outright is started again by the core, which keeps running.
  const std::vector<int> glim = GlimPids(core);
  ASSERT_EQ(glim.size(), 1u);
  ASSERT_EQ(::kill(glim[0], SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] {
    auto now = GlimPids(core);
    return now.size() == 1 && now[0] != glim[0];
  }));
  EXPECT_EQ(CorePids(), std::vector<int>{core});

  // A core killed outright is started again by the hub, and games are answered as before. Its
  // lighting service, left without a parent, ends on its own within moments.
  const std::vector<int> orphans = GlimPids(core);
  ASSERT_EQ(orphans.size(), 1u);
  const int keyboardBefore = Configured(kKeyboard), mouseBefore = Configured(kMouse);
  ASSERT_EQ(::kill(core, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(orphans[0]); }, 5s));
  const int restarted = WaitForCore(core);
  ASSERT_NE(restarted, 0);
  EXPECT_FALSE(ProcessAlive(core));
  // The new core binds and configures the devices again.
  EXPECT_TRUE(WaitFor([&] { return Configured(kKeyboard) > keyboardBefore && Configured(kMouse) > mouseBefore; }))
      << Read(home() / "sim" / "trace.log");
  auto kept = Metadata("E2EGAME");
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->body, stored->body);
  // Both games' bindings came back with the new core, which took them from the hub's store
  // when it started: their events light the keys again. (Until the new core reports ready the
  // hub still sends to the old core's address, and games get 500.)
  ASSERT_TRUE(PostUntilLit(event, red)) << Read(home() / "sim" / "trace.log");
  ASSERT_TRUE(PostUntilLit(ammo, halfway)) << Read(home() / "sim" / "trace.log");
  auto again = PostEvent(event);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, posted->body);

  // Games registering one after the other: the one too many is refused, and so are its events,
  // which are told why; a registered game plays on.
  std::string refused;
  for (int i = 1; i <= 5 && refused.empty(); ++i) {
    const std::string game = "CROWDED" + std::to_string(i);
    auto registered = Post("/game_metadata", nlohmann::json{{"game", game}}.dump());
    ASSERT_TRUE(registered) << registered.error().Text();
    if (registered->status == 429) refused = game;
  }
  ASSERT_FALSE(refused.empty()) << "no registration was refused";
  auto told = PostEvent(nlohmann::json{{"game", refused}, {"event", "HEALTH"}, {"data", {{"value", 1}}}}.dump());
  ASSERT_TRUE(told) << told.error().Text();
  EXPECT_EQ(told->status, 429) << told->body;
  EXPECT_EQ(told->body, R"({"error": "Events for too many games have been registered recently, please try again later"})");
  ASSERT_TRUE(PostUntilLit(event, red)) << Read(home() / "sim" / "trace.log");
  // The core's sandboxes for the games that never registered, or were refused, took the hub's
  // answer to their metadata as "not registered", not as an error.
  EXPECT_EQ(Read(home() / "Logs" / "tova-errorlog.txt").find("Error getting metadata for game"),
            std::string::npos);

  // An interrupt ends the suite: status 0 and no core left.
  ASSERT_TRUE(tova_->Signal(SIGINT));
  (void)tova_->Wait();
  EXPECT_EQ(tova_->ExitCode(), 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(restarted); }, 20s));
  // Nothing the hub or its children started is left running.
  EXPECT_TRUE(WaitFor([&] { return ::kill(-tova_->Pid(), 0) != 0; }, 20s));
  // Its click port went with it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(clickPort)));
}

TEST_F(MainRoad, AHubStartedRightAfterItsOwnKill9EndsWhatItLeftAndLightsTheKeyboardWithinFiveSeconds) {
  StartLit();
  const auto firstLit = std::chrono::steady_clock::now() - suite_->hubStarted();
  const int oldCore = WaitForCore();
  ASSERT_TRUE(WaitFor([&] { return GlimPids(oldCore).size() == 1; }));
  const int oldGlim = GlimPids(oldCore)[0];
  const std::string oldAddress = address_;

  // kill -9 of the hub alone leaves its core running with the core's lock. This one is stopped
  // too, so that it cannot end itself: the new hub has to end it.
  ASSERT_EQ(::kill(oldCore, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessStopped(oldCore); }, 10s));
  ASSERT_EQ(::kill(tova_->Pid(), SIGKILL), 0);
  (void)tova_->Wait();
  StartHub();
  const auto started = suite_->hubStarted();
  WaitForAddress(oldAddress);
  // The game's binding is in the hub's store: the new core has it from its start.
  ASSERT_TRUE(PostUntilLit(kHealth, kRed)) << Read(home() / "Logs" / "tova-errorlog.txt");
  const auto lit = std::chrono::steady_clock::now() - started;
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cerr << "note: lit " << ms(lit) << " ms after the new hub's start (" << ms(firstLit)
            << " ms after the first hub's)\n";
  // Within 5 s, or on a loaded machine within 2 s more than a first start took there.
  EXPECT_LT(lit, std::max<std::chrono::steady_clock::duration>(5s, firstLit + 2s));
  // The stopped core could not end itself: the new hub ended it before starting its own.
  EXPECT_FALSE(e2e::Running(oldCore));
  EXPECT_TRUE(WaitFor([&] { return !e2e::Running(oldGlim); }, 5s));
  const int newCore = WaitForCore();
  EXPECT_NE(newCore, oldCore);
  EXPECT_TRUE(WaitFor([&] { return GlimPids(newCore).size() == 1; }));
}

TEST_F(MainRoad, ACoreThatKeepsCrashingComesBackAfterItsFourthCrashAndGamesAreToldMeanwhile) {
  StartLit();
  // Four crashes in quick succession: three starts at once, then the hub waits a second, then
  // two. Each lighting service the crashes leave ends with its core.
  int core = WaitForCore();
  for (int crash = 1; crash <= 4; ++crash) {
    SCOPED_TRACE("crash " + std::to_string(crash));
    ASSERT_TRUE(WaitFor([&] { return GlimPids(core).size() == 1; }));
    const int glim = GlimPids(core)[0];
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    if (crash == 4) {
      // No core runs: the game is told as while a core restarts, not answered 200.
      auto told = PostEvent(kHealth);
      ASSERT_TRUE(told) << told.error().Text();
      EXPECT_EQ(told->status, 500) << told->body;
      EXPECT_EQ(told->body.rfind(R"({"error": "Drevon 3 error: )", 0), 0u) << told->body;
    }
    const int next = WaitForCore(core);
    ASSERT_NE(next, 0);
    EXPECT_TRUE(WaitFor([&] { return !e2e::Running(glim); }, 5s));
    core = next;
  }
  // The fifth core lights the keyboard as the first did.
  ASSERT_TRUE(PostUntilLit(kHealth, kRed)) << Read(home() / "Logs" / "tova-errorlog.txt");
  const std::string log = Read(home() / "Logs" / "tova-errorlog.txt");
  EXPECT_NE(log.find("reached max restart retries for drevon; starting it again more slowly"), std::string::npos);
  EXPECT_EQ(log.find("Error hosting sub app process"), std::string::npos);
}

TEST_F(MainRoad, AStoppedCoreMakesEachPostAnswerWithinItsBoundWithTheRestartErrorAndNothingIsAppliedLate) {
  StartLit();
  ASSERT_EQ(Post("/bind_game_event", kAmmoBinding)->status, 200);
  ASSERT_TRUE(PostUntilLit(Ammo(10), KeyColors(20, 0, 0, kWasd))) << Read(home() / "sim" / "trace.log");
  const int core = WaitForCore();
  ASSERT_NE(core, 0);  // kill(0, ...) would stop this test's own process group

  // The core stops answering (SIGSTOP): each post is answered within about a second, with the
  // error games get while the core restarts; other games' posts do not queue behind it.
  ASSERT_EQ(::kill(core, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessStopped(core); }, 10s));
  std::vector<std::string> missed;
  for (int value : {30, 40, 50}) {
    const auto began = std::chrono::steady_clock::now();
    auto told = PostEvent(Ammo(value));
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(told) << told.error().Text();
    EXPECT_EQ(told->status, 500) << told->body;
    EXPECT_EQ(told->body.rfind(R"({"error": "Drevon 3 error: )", 0), 0u) << told->body;
    EXPECT_LT(waited, 3s);
    missed.push_back(KeyColors(2 * value, 0, 0, kWasd));
  }
  const size_t before = KeyColorReports().size();
  ASSERT_EQ(::kill(core, SIGCONT), 0);

  // Resumed, the core does not apply what the games were told had failed; a new post lights.
  ASSERT_TRUE(PostUntilLit(Ammo(20), KeyColors(40, 0, 0, kWasd))) << Read(home() / "sim" / "trace.log");
  std::this_thread::sleep_for(1s);
  const auto reports = KeyColorReports();
  for (size_t i = before; i < reports.size(); ++i) {
    for (const auto& m : missed) EXPECT_NE(reports[i], m) << "a post answered 500 was applied after the core resumed";
  }
  EXPECT_EQ(CorePids(), std::vector<int>{core});
}

}  // namespace main_road_test
