// The orvane program as a service and in its other modes, run as a child process beside a
// loopback stand-in for the hub: exit statuses, the single-instance rule and the signals.
#include <fcntl.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"

namespace orvane_service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine may be loaded; the condition, not the time, decides.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
    errFile_ = dir / ("stderr-" + std::to_string(counter_++) + ".txt");
    std::vector<std::string> argvText = {ORVANE_PROGRAM};
    argvText.insert(argvText.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = ::open("/dev/null", O_RDWR);
      if (err < 0 || null < 0) ::_exit(127);
      ::dup2(null, 0);
      ::dup2(err, 1);
      ::dup2(err, 2);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (std::string& a : argvText) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status; -1 for a signal, -2 when it has not ended within `limit`.
  int Wait(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -2;
  }
  bool Running() {
    int st = 0;
    return ::waitpid(pid_, &st, WNOHANG) == 0;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string Output() const {
    std::ifstream in(errFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = false;
  fs::path errFile_;
};

class OrvaneService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane-service-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(dir_ / "db");
    // An installation without devices: device support loads both folders at start-up.
    fs::create_directories(dir_ / "deviceSpecifications");
    fs::create_directories(dir_ / "lisp");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "development:\n  open: file:orvane.db\n";
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    // The hub's default user, there while nobody is signed in.
    AnswerUser(R"({"user":{"id":1,"name":"default","loggedIn":false}})");
  }
  // The stand-in hub answers health checks, "user" with `user`, and anything else with {}.
  void AnswerUser(std::string user) {
    hub_->SetHandler([user = std::move(user)](const web::testing::RecordedRequest& r) {
      if (r.path == "/healthCheck") {
        return web::testing::ScriptedResponse{.status = 200, .body = R"({"healthCheck":{"status":true,"db_read":true}})"};
      }
      if (r.path == "/user") return web::testing::ScriptedResponse{.status = 200, .body = user};
      return web::testing::ScriptedResponse{.status = 200, .body = "{}"};
    });
  }
  void TearDown() override {
    hub_.reset();
    fs::remove_all(dir_);
  }

  // Replaces the empty installation by the demo's device files and game-integration library, and
  // the device-less back end by the demo's simulated keyboard and mouse.
  void UseDemoInstallation() {
    for (const char* folder : {"deviceSpecifications", "lisp", "game-integration"}) {
      fs::remove_all(dir_ / folder);
      fs::copy(fs::path(DEMO_DIR) / folder, dir_ / folder, fs::copy_options::recursive);
    }
    fs::create_directories(dir_ / "sim");
    fs::copy_file(fs::path(DEMO_DIR) / "sim" / "devices.json", dir_ / "sim" / "devices.json");
    hidBackend_ = "KVE_HID_SIM_FILE=" + (dir_ / "sim" / "devices.json").string();
  }
  std::string Trace() const {
    std::ifstream in(dir_ / "sim" / "trace.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<std::string> Env() const {
    return {"DBENV=development",
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            // The user's folders (the shared data folder among them) stay inside the test's.
            "XDG_DATA_HOME=" + (dir_ / "xdg").string(),
            "APP_DATA_PATH=" + dir_.string(),
            "APP_INSTALL_PATH=" + dir_.string(),
            "TOVA_SERVER_ADDRESS=https://" + hub_->Address(),
            "TOVA_CERT_TEXT=" + hub_->CertificatePem(),
            "TOVA_API_AUTH_TOKEN=hub-token",
            "ORVANE_API_KEY=core-key",
            // The device library's simulated back end (with no devices unless a test gives some):
            // the test never reaches the machine's own HID devices.
            hidBackend_};
  }

  // Starts the service and waits until its health monitor, the last step before it settles,
  // asks the hub (requests of earlier runs do not count).
  std::unique_ptr<Child> StartService() {
    const size_t earlier = hub_->Requests().size();
    auto child = std::make_unique<Child>(std::vector<std::string>{}, Env(), dir_);
    EXPECT_TRUE(WaitForRequest("/healthCheck", earlier)) << child->Output();
    return child;
  }
  // Waits for a request on `path` after the first `skip` requests.
  bool WaitForRequest(const std::string& path, size_t skip = 0) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      auto requests = hub_->Requests();
      for (size_t i = skip; i < requests.size(); ++i) {
        if (requests[i].path == path) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The installation's device records of the demo keyboard and mouse, in a database made by an
  // initialise-only run.
  static constexpr std::int64_t kKeyboard = 0x4B56B001, kMouse = 0x4B56B002;
  void InstallDeviceRecords() {
    Child init({"-init"}, Env(), dir_);
    ASSERT_EQ(init.Wait(), 0) << init.Output();
    SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READWRITE);
    // Factory documents as the shipped device tables give them.
    db.exec("INSERT INTO devices(id, product_id, name, full_name, type, settings, undeployedsettings) VALUES "
            "(1, " + std::to_string(kKeyboard) + ", 'kelvara_demo_keyboard', 'Kelvara Demo Keyboard', 0, '{}', '{}'), "
            "(2, " + std::to_string(kMouse) + ", 'kelvara_demo_mouse', 'Kelvara Demo Mouse', 1, '{\"dpi\":800}', '{}')");
    db.exec("INSERT INTO physical_devices(product_id, name, priority) VALUES (" + std::to_string(kKeyboard) +
            ", 'keyboard', 1), (" + std::to_string(kMouse) + ", 'mouse', 1)");
    db.exec("INSERT INTO devices_to_physical_devices VALUES (" + std::to_string(kKeyboard) + ", " + std::to_string(kKeyboard) +
            "), (" + std::to_string(kMouse) + ", " + std::to_string(kMouse) + ")");
    // Left connected by an earlier run.
    db.exec("UPDATE devices SET connected_product_id = 7 WHERE id = 2");
  }
  std::string TextColumn(const std::string& sql) const {
    SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, sql);
    return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
  }
  std::int64_t Column(const std::string& sql) const {
    SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, sql);
    return q.executeStep() ? q.getColumn(0).getInt64() : std::int64_t{-1};
  }
  // The core's registration with the hub.
  web::testing::RecordedRequest Registration() const {
    for (const auto& r : hub_->Requests())
      if (r.path == "/subApps/register") return r;
    ADD_FAILURE() << "the core did not register";
    return {};
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : hub_->Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  fs::path dir_;
  std::unique_ptr<web::testing::TestServer> hub_;
  std::string hidBackend_ = "KVE_HID_BACKEND=sim";
};

TEST_F(OrvaneService, RunsUntilTerminatedAndEndsThroughItsStack) {
  auto service = StartService();
  ASSERT_TRUE(service->Running()) << service->Output();
  // It registered with the hub before it settled: its own address and the certificate its API
  // presents, under the hub's token.
  // Only the texts of the user's language and the sub-application table are asked for before
  // it; the hub's settings are fetched beside start-up.
  auto requests = hub_->Requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /locale");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "GET /subApps");
  EXPECT_NE(std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/settings"; }),
            requests.end());
  auto registration = Registration();
  EXPECT_EQ(registration.method + " " + registration.path, "POST /subApps/register");
  EXPECT_EQ(registration.Header("Authorization"), "Bearer hub-token");
  auto body = nlohmann::json::parse(registration.body);
  EXPECT_EQ(body["name"], "drevon");
  EXPECT_EQ(body["metadata"]["encryptedWebServerAddress"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << body;
  EXPECT_EQ(body["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>().rfind("-----BEGIN CERTIFICATE-----", 0),
            0u);
  EXPECT_NE(std::find_if(requests.begin() + 4, requests.end(), [](const auto& r) { return r.path == "/healthCheck"; }),
            requests.end());
  // The second signal arrives while the first one's shutdown runs, and changes nothing.
  service->Signal(SIGTERM);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
  // A core that stops takes its hub down with it.
  auto paths = Paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "POST /shutdown"), paths.end());
  // The signal was reported first, with the whole seconds the core ran; image sync's stop at
  // shutdown as well.
  std::vector<std::string> stops;
  for (const auto& r : hub_->Requests()) {
    if (r.path == "/shutdown") stops.push_back("shutdown");
    if (r.path != "/analytics/track") continue;
    auto event = nlohmann::json::parse(r.body);
    const auto& props = event["properties"];
    if (event["event"] == "App Stopped") {
      EXPECT_TRUE(props["session_seconds"].is_number_integer() && props["session_seconds"] >= 0) << r.body;
      stops.push_back("App Stopped " + props["reason"].get<std::string>());
    } else if (event["event"] == "Drevon App Stopped") {
      stops.push_back("Drevon App Stopped " + props["drevon_app"].get<std::string>() + " " + props["reason"].get<std::string>());
    }
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"App Stopped signal", "Drevon App Stopped imageSync shutdown", "shutdown"}));
  EXPECT_EQ(service->Output().find("core-key"), std::string::npos);
  EXPECT_EQ(service->Output().find("hub-token"), std::string::npos);
  // The database was made beside dbconf.yml and the start-up wrote its settings row.
  SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "select count(*) from application_settings where key = 'onStartupLocation' and value = ''");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 1);
}

// What the hub forwards reaches the core's game-event routes at the address it registered, behind
// the core API key, and lights the demo keyboard through the dispatcher and the device library.
TEST_F(OrvaneService, ForwardedGameEventsLightTheDemoKeyboard) {
  UseDemoInstallation();
  auto service = StartService();
  ASSERT_TRUE(service->Running()) << service->Output();
  auto registered = nlohmann::json::parse(Registration().body);
  auto client = web::HttpClient::New(
      {.pinnedPem = registered["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>(),
       .bearerToken = "core-key"});
  ASSERT_TRUE(client);
  const std::string base =
      "https://" + registered["metadata"]["encryptedWebServerAddress"].get<std::string>() + "/vyrelInternal/";
  auto post = [&](const std::string& route, const nlohmann::json& body) {
    auto r = (*client)->Post(base + route, body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_TRUE(r) << route << ": " << (r ? "" : r.error().Text());
    return r ? r->status : 0;
  };
  // The API serves once the last start-up steps are done, shortly after the health check.
  ASSERT_TRUE(WaitUntil([&] { return (*client)->Get(base + "vyrel_devices_without_handlers/v1").has_value(); }));
  // The keyboard was bound and configured (brightness 100) before any event.
  auto seen = [&](const std::string& hex) {
    std::istringstream lines(Trace());
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream split(line);
      for (std::string x; std::getline(split, x, '\t');) f.push_back(x);
      if (f.size() == 5 && f[1] == "keyboard" && f[3] == "output" && f[4] == hex) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return seen("002264"); })) << Trace() << service->Output();

  // The hub's binding of a colour handler document: the colour follows the value from red at 0 to
  // green at 100, on the WASD keys.
  const std::string handler =
      R"({"device-type":"keyboard","zone":"wasd","mode":"color",)"
      R"("color":{"gradient":{"zero":{"red":255,"green":0,"blue":0},"hundred":{"red":0,"green":255,"blue":0}}}})";
  ASSERT_EQ(post("bind_game_event/v1", {{"metadata", {{"game", "DEMO"}, {"event", "HEALTH"}, {"min_value", 0}, {"max_value", 100}}},
                                        {"gameLevelHandlerStrings", {handler}}}),
            200);
  struct Case {
    int value;
    const char* report;  // command 0x21: four keys, their colour, the keys
  } cases[] = {
      {75, "00210440bf001a041607000000000000000000000000"},
      {10, "002104e619001a041607000000000000000000000000"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(post("game_event/v1", {{"game", "DEMO"}, {"event", "HEALTH"}, {"data", {{"value", c.value}}}}), 200);
    EXPECT_TRUE(WaitUntil([&] { return seen(c.report); })) << c.value << "\n" << Trace();
  }

  // Refused by the core, with nothing lit and nothing stored: a game name outside the rule, and a
  // handler file named with "..".
  const std::string before = Trace();
  EXPECT_EQ(post("game_event/v1", {{"game", "demo"}, {"event", "HEALTH"}, {"data", {{"value", 50}}}}), 400);
  EXPECT_EQ(post("load_parenth_handlers/v1", {{"game", "../ESCAPE"}, {"parenth", "(handler \"HEALTH\" (lambda (data) 1))"}}), 400);
  EXPECT_FALSE(fs::exists(dir_ / "ESCAPE.lsp"));
  EXPECT_FALSE(fs::exists(dir_ / "games"));
  // A game the hub does not know is dispatched with default metadata and no handlers: answered,
  // and nothing is lit.
  EXPECT_EQ(post("game_event/v1", {{"game", "NEVERSEEN"}, {"event", "HEALTH"}, {"data", {{"value", 50}}}}), 200);
  // A request without the core API key is refused before any route runs.
  auto anonymous = web::HttpClient::New(
      {.pinnedPem = registered["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>()});
  ASSERT_TRUE(anonymous);
  auto refused = (*anonymous)->Post(base + "game_event/v1", R"({"game":"DEMO","event":"HEALTH","data":{"value":1}})",
                                    {{"Content-Type", "application/json"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(Trace(), before);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

// A device plugged in at start is connected by the running core: its record in the core database,
// the signed-in user's link, the hub's notices; unplugging it through the simulated back end
// records and announces the disconnection.
TEST_F(OrvaneService, APluggedDeviceIsRecordedLinkedAndAnnouncedUntilItIsUnplugged) {
  UseDemoInstallation();
  InstallDeviceRecords();
  AnswerUser(R"({"user":{"id":3,"name":"Kim","loggedIn":true}})");
  // The bodies the hub was sent on `path`, in order.
  auto bodies = [&](const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const auto& r : hub_->Requests()) {
      if (r.method == "POST" && r.path == path) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    }
    return out;
  };
  auto noticeFor = [&](const std::string& path, std::int64_t id) -> nlohmann::json {
    for (const auto& b : bodies(path)) {
      if (b.is_object() && b.value("id", std::int64_t{-1}) == id) return b;
    }
    return nullptr;
  };

  auto service = StartService();
  ASSERT_TRUE(service->Running()) << service->Output();
  ASSERT_TRUE(WaitUntil([&] { return !noticeFor("/drevon/device/connected", 1).is_null() && !noticeFor("/drevon/device/connected", 2).is_null(); }))
      << service->Output();
  auto mouse = noticeFor("/drevon/device/connected", 2);
  EXPECT_EQ(mouse["connected_product_id"], kMouse);
  EXPECT_EQ(mouse["name"], "kelvara_demo_mouse");
  EXPECT_EQ(mouse["is_in_bootloader_mode"], false);
  for (const auto& r : hub_->Requests()) {
    if (r.path.rfind("/drevon/device/", 0) == 0) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer hub-token") << r.path;
    }
  }
  // Each was announced before its connection finished, and once every device at start had come.
  bool preConnected = false;
  for (const auto& b : bodies("/drevon/device/preConnect")) preConnected |= b == nlohmann::json{{"deviceId", 2}, {"deviceName", "kelvara_demo_mouse"}};
  EXPECT_TRUE(preConnected);
  EXPECT_TRUE(WaitForRequest("/drevon/device/preConnectionsComplete"));
  EXPECT_EQ(Column("select connected_product_id from devices where id = 2"), kMouse);
  EXPECT_EQ(Column("select connected_product_id from devices where id = 1"), kKeyboard);
  EXPECT_EQ(Column("select count(*) from users_devices where user_id = 3 and device_id in (1, 2) and hidden = 0"), 2);
  // The analytics event carries the record's typed properties; it is sent after the notice.
  EXPECT_TRUE(WaitUntil([&] {
    bool tracked = false;
    for (const auto& b : bodies("/analytics/track")) {
      tracked |= b["event"] == "Device Connected" && b["properties"]["device_id"] == 2 && b["properties"]["app"] == "drevon";
    }
    return tracked;
  }));

  // The mouse is unplugged: the back end watches its file.
  {
    auto devices = nlohmann::json::parse(std::ifstream(dir_ / "sim" / "devices.json"));
    for (auto& d : devices["devices"]) {
      if (d["id"] == "mouse") d["connected"] = false;
    }
    const fs::path edited = dir_ / "sim" / "devices.json.new";
    std::ofstream(edited) << devices.dump(2);
    fs::rename(edited, dir_ / "sim" / "devices.json");
  }
  ASSERT_TRUE(WaitUntil([&] { return !noticeFor("/drevon/device/disconnected", 2).is_null(); })) << service->Output();
  auto gone = noticeFor("/drevon/device/disconnected", 2);
  EXPECT_EQ(gone["disconnected_product_id"], kMouse);
  EXPECT_EQ(gone["fully_disconnected"], true);
  EXPECT_TRUE(WaitUntil([&] { return Column("select connected_product_id from devices where id = 2") == 0; }));
  EXPECT_EQ(Column("select connected_product_id from devices where id = 1"), kKeyboard) << "the keyboard stays";
  EXPECT_TRUE(noticeFor("/drevon/device/disconnected", 1).is_null());

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

// A device linked to the user for the first time gets its first configuration set, made from its
// factory documents and deployed, and the hub hears of both as analytics events with typed
// properties; linked again at the next start, it gets no second set.
TEST_F(OrvaneService, ALinkedDeviceGetsItsFirstConfigurationsOnce) {
  UseDemoInstallation();
  InstallDeviceRecords();
  AnswerUser(R"({"user":{"id":3,"name":"Kim","loggedIn":true}})");
  const std::string mouseConfigs = "from configurations where user_id = 3 and device_id = 2 and is_deleted = 0";
  auto tracked = [&](const std::string& event) {
    std::vector<nlohmann::json> out;
    for (const auto& r : hub_->Requests()) {
      if (r.method != "POST" || r.path != "/analytics/track") continue;
      auto b = nlohmann::json::parse(r.body, nullptr, false);
      if (b.is_object() && b["event"] == event && b["properties"].value("device_id", std::int64_t{0}) == 2) {
        out.push_back(b["properties"]);
      }
    }
    return out;
  };
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto service = StartService();
    ASSERT_TRUE(service->Running()) << service->Output();
    ASSERT_TRUE(WaitUntil([&] { return tracked("Configuration Deployed").size() > static_cast<size_t>(start); }))
        << service->Output();
    EXPECT_EQ(Column("select count(*) " + mouseConfigs), 1);
    EXPECT_EQ(TextColumn("select name " + mouseConfigs), "Default");
    EXPECT_EQ(TextColumn("select settings " + mouseConfigs), R"({"dpi":800})");
    EXPECT_EQ(Column("select last_deployed " + mouseConfigs), 1);
    auto created = tracked("Configuration Created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], (nlohmann::json{{"app", "drevon"},
                                          {"configuration_applications", nlohmann::json::array()},
                                          {"configuration_id", TextColumn("select id " + mouseConfigs)},
                                          {"configuration_name", "Default"},
                                          {"device_id", 2},
                                          {"source", "init"}}));
    EXPECT_TRUE(WaitUntil([&] {
      return Column("select count(*) from configurations where user_id = 3 and device_id = 1 and name = 'Default'") == 1;
    })) << "the keyboard's too";
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0) << service->Output();
  }
}

// The status item's configuration menu of a running core: it lists the user's connected demo
// devices with their configurations, the active one checked; picking another configuration of
// the keyboard (the hub relays the click as an event; here it comes through the core's own event
// socket, which reaches the same handlers when no hub socket is configured) deploys it to the
// device, and the deploy rebuilds the menu with the check mark moved.
TEST_F(OrvaneService, TheTaskbarMenuDeploysThePickedConfigurationAndShowsItChecked) {
  UseDemoInstallation();
  InstallDeviceRecords();
  AnswerUser(R"({"user":{"id":3,"name":"Kim","loggedIn":true}})");
  // The keyboard's submenu in each menu the hub was sent: its configurations' names, uuids and checks.
  struct Entry {
    std::string name, uuid;
    bool checked;
  };
  auto keyboardMenus = [&] {
    std::vector<std::vector<Entry>> out;
    for (const auto& r : hub_->Requests()) {
      if (r.method != "POST" || r.path != "/taskbar/setMenu") continue;
      auto b = nlohmann::json::parse(r.body, nullptr, false);
      if (!b.is_object() || b["key"] != "taskbar_config_menu") continue;
      for (const auto& device : b["menuItem"]["children"]) {
        if (device["text"] != "Kelvara Demo Keyboard") continue;
        std::vector<Entry> entries;
        for (const auto& c : device["children"]) {
          entries.push_back({c["text"].get<std::string>(), c["uuid"].get<std::string>(), c["style"]["checkmark"].get<bool>()});
        }
        out.push_back(std::move(entries));
      }
    }
    return out;
  };
  auto lastShows = [&](const std::vector<std::pair<std::string, bool>>& want) {
    auto menus = keyboardMenus();
    if (menus.empty()) return false;
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : menus.back()) got.emplace_back(e.name, e.checked);
    return got == want;
  };
  auto sent = [&] {
    std::string out;
    for (const auto& r : hub_->Requests())
      if (r.path == "/taskbar/setMenu") out += r.body + "\n";
    return out;
  };
  const std::string keyboardConfigs = "from configurations where user_id = 3 and device_id = 1 and is_deleted = 0";
  {
    auto first = StartService();
    ASSERT_TRUE(WaitUntil([&] { return lastShows({{"Default", true}, {"Game Mode", false}}); })) << sent();
    // Late in start-up the icon is set to not recording, titled with the window title (which the
    // stand-in hub's empty texts leave empty).
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& r : hub_->Requests())
        if (r.path == "/taskbar/icon" && r.body == R"({"hoverText":"","isRecording":false})") return true;
      return false;
    }));
    first->Signal(SIGTERM);
    ASSERT_EQ(first->Wait(), 0) << first->Output();
  }
  // Another configuration of the keyboard, at half brightness.
  {
    SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO configurations(id, device_id, name, user_id, settings, undeployedsettings) SELECT "
            "'fps-config', device_id, 'FPS', user_id, '{\"brightness\":{\"level\":50}}', undeployedsettings " + keyboardConfigs +
            " AND name = 'Default'");
  }
  auto service = StartService();
  ASSERT_TRUE(WaitUntil([&] { return lastShows({{"Default", true}, {"FPS", false}, {"Game Mode", false}}); })) << sent();
  const std::string fps = keyboardMenus().back().at(1).uuid;
  auto halfBrightness = [&] { return Trace().find("\toutput\t002232") != std::string::npos; };
  EXPECT_FALSE(halfBrightness());

  // This run's registration, the last one.
  nlohmann::json registered;
  for (const auto& r : hub_->Requests())
    if (r.path == "/subApps/register") registered = nlohmann::json::parse(r.body);
  ASSERT_TRUE(registered.is_object());
  web::DialOptions dial;
  dial.trustedCertPem = registered["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>();
  dial.headers.Set("Authorization", "Bearer core-key");
  const std::string url = "wss://" + registered["metadata"]["encryptedWebServerAddress"].get<std::string>() + "/eventing";
  // The API serves once the last start-up steps are done.
  std::shared_ptr<web::WebSocketConn> socket;
  std::string dialError;
  ASSERT_TRUE(WaitUntil([&] {
    if (auto c = web::DialWebSocket(url, dial)) {
      socket = *c;
    } else {
      dialError = c.error().Text();
    }
    return socket != nullptr;
  })) << url << ": " << dialError;
  ASSERT_TRUE(socket->WriteMessage(web::MessageType::kText,
                                   nlohmann::json{{"event", "EVENT_TASKBAR_MENU_ITEM_CLICK"}, {"data", {{"uuid", fps}}}}.dump()));
  EXPECT_TRUE(WaitUntil(halfBrightness)) << Trace();
  EXPECT_TRUE(WaitUntil([&] { return lastShows({{"Default", false}, {"FPS", true}, {"Game Mode", false}}); })) << sent();
  EXPECT_EQ(Column("select last_deployed " + keyboardConfigs + " and id = 'fps-config'"), 1);
  socket->Close();

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

// Before it settles, start-up brings every configuration of the current user's devices to the
// newest schema its device's migrations define, and leaves other users' configurations alone.
TEST_F(OrvaneService, StartUpMigratesTheCurrentUsersConfigurations) {
  UseDemoInstallation();
  InstallDeviceRecords();
  {
    SQLite::Database db((dir_ / "db" / "orvane.db").string(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO users_devices(user_id, device_id) VALUES (3, 2), (4, 2)");
    db.exec("INSERT INTO configurations(id, device_id, name, user_id, settings, undeployedsettings) VALUES "
            "('kims', 2, 'Mine', 3, '{\"dpi\":800}', '{}'), ('others', 2, 'Theirs', 4, '{\"dpi\":800}', '{}')");
  }
  fs::create_directories(dir_ / "configurationMigrations");
  std::ofstream(dir_ / "configurationMigrations" / "mouse.migration")
      << "(configuration-migration kelvara_demo_mouse (migration-schema 1 (set-slot! settings migrated: 1)))\n";
  AnswerUser(R"({"user":{"id":3,"name":"Kim","loggedIn":true}})");
  auto service = StartService();
  ASSERT_TRUE(service->Running()) << service->Output();
  EXPECT_EQ(nlohmann::json::parse(TextColumn("select settings from configurations where id = 'kims'")),
            (nlohmann::json{{"dpi", 800}, {"migrated", 1}}));
  EXPECT_EQ(nlohmann::json::parse(TextColumn("select undeployedsettings from configurations where id = 'kims'")),
            (nlohmann::json{{"schema", 1}}));
  EXPECT_EQ(TextColumn("select settings from configurations where id = 'others'"), R"({"dpi":800})");
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

TEST_F(OrvaneService, ASecondInstanceStepsAsideAndUninstallRunsBeside) {
  auto service = StartService();
  ASSERT_TRUE(service->Running());
  // A second service, and a console, each end with status 0 and one line that says
  // why, naming the lock.
  const std::string notice =
      "another orvane is running (lock " + (dir_ / "run" / "kelvaradrevon-CEB37F47-745F-4D56-9870-1885B53D620C").string() + ")\n";
  Child duplicate({}, Env(), dir_);
  EXPECT_EQ(duplicate.Wait(), 0) << duplicate.Output();
  EXPECT_NE(duplicate.Output().find(notice), std::string::npos) << duplicate.Output();
  Child console({"-repl"}, Env(), dir_);
  EXPECT_EQ(console.Wait(), 0) << console.Output();
  EXPECT_NE(console.Output().find(notice), std::string::npos) << console.Output();
  EXPECT_EQ(console.Output().find("Welcome to Parenth"), std::string::npos) << console.Output();
  Child uninstall({"-uninstall"}, Env(), dir_);
  EXPECT_EQ(uninstall.Wait(), 0) << uninstall.Output();
  EXPECT_TRUE(service->Running());
  service->Signal(SIGINT);
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

// Uninstalling marks every device record disconnected and opens the driver alone.
TEST_F(OrvaneService, UninstallLeavesNoDeviceConnected) {
  InstallDeviceRecords();
  Child uninstall({"-uninstall"}, Env(), dir_);
  EXPECT_EQ(uninstall.Wait(), 0) << uninstall.Output();
  EXPECT_EQ(Column("select count(*) from devices where connected_product_id != 0"), 0) << uninstall.Output();
  EXPECT_TRUE(hub_->Requests().empty());
}

TEST_F(OrvaneService, InitOnlyStopsAfterTheFirstPhase) {
  Child init({"-init"}, Env(), dir_);
  EXPECT_EQ(init.Wait(), 0) << init.Output();
  // It never reached the services: no health check was made.
  EXPECT_TRUE(hub_->Requests().empty());
}

TEST_F(OrvaneService, BadCommandLinesAndConfigurations) {
  Child unknown({"-noSuchFlag"}, Env(), dir_);
  EXPECT_EQ(unknown.Wait(), 2);
  EXPECT_NE(unknown.Output().find("flag provided but not defined: -noSuchFlag"), std::string::npos)
      << unknown.Output();
  // A configuration that cannot be built ends the process after the failure is logged, without
  // the shutdown sequence.
  Child noData({"-dataPath="}, Env(), dir_);
  int status = noData.Wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -2);
  EXPECT_NE(noData.Output().find("config unable to init"), std::string::npos) << noData.Output();
  // Without its database the core does not start.
  fs::remove(dir_ / "db" / "dbconf.yml");
  Child noDb({}, Env(), dir_);
  EXPECT_EQ(noDb.Wait(), 1);
  EXPECT_NE(noDb.Output().find("yaml.ReadFile("), std::string::npos) << noDb.Output();
  EXPECT_TRUE(hub_->Requests().empty());
}

// A failure inside the device connector's initialisation is caught twice: by the guard of that
// step, which re-raises it 3 s later, and by the start-up body's, 3 s after that; the process ends
// with status 1 and its shutdown stack never runs. Devices' and services' tasks are running by
// then: nothing they use is torn down on the way (which once ended the core on a crash).
TEST_F(OrvaneService, AFailureInsideTheConnectorsInitialisationEndsTheCoreAboutSixSecondsLater) {
  std::ofstream(dir_ / "deviceSpecifications" / "broken.device") << "(this is not closed\n";
  Child core({"-enableDebugLog"}, Env(), dir_);
  const auto seen = [&](const std::string& text) { return core.Output().find(text) != std::string::npos; };
  ASSERT_TRUE(WaitUntil([&] { return seen("Run-time panic in Device connector initialization: "); })) << core.Output();
  const auto inner = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return seen("Run-time panic in main: "); })) << core.Output();
  const auto outer = std::chrono::steady_clock::now();
  const int status = core.Wait(15s);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(status, 1) << core.Output();
  EXPECT_GT(outer - inner, 2s);
  EXPECT_LT(outer - inner, 5s);
  EXPECT_GT(ended - inner, 5s) << core.Output();
  EXPECT_LT(ended - inner, 9s);
  EXPECT_NE(core.Output().find("broken.device"), std::string::npos) << core.Output();
  // Debug logging would show the stack's lines: there are none.
  EXPECT_FALSE(seen("Drevon performing shutdown")) << core.Output();
  EXPECT_FALSE(seen("Drevon calling shutdown handler")) << core.Output();
}

}  // namespace orvane_service_test
