// glimSync run as the core runs it, beside a stand-in hub and core on loopback TLS.
#include <signal.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"
#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/framestream/framestream.h"

namespace glimsync_program_test {

using namespace std::chrono_literals;
using glimSync::testing::DataFolder;
using glimSync::testing::Parent;
using glimSync::testing::ReadFile;
using glimSync::testing::StartGlimSync;
using glimSync::testing::WaitExit;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

TEST(GlimSyncProgram, RegistersConnectsReportsReadyAndEndsOnInterrupt) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  DataFolder folder(TestName());
  auto data = folder.dir;
  pid_t pid = StartGlimSync(hub, core, data.string(), (data / "stderr.txt").string());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
  {
    std::lock_guard lock(core.mu);
    ASSERT_TRUE(core.Posted("/subApps/register"));
    auto reg = nlohmann::json::parse(core.posts[0].body);
    EXPECT_EQ(reg["name"], "glimSyncV2");
    EXPECT_EQ(reg["metadata"]["encryptedWebServerAddress"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(reg["secretMetadata"]["encryptedWebServerAddressCertText"].get<std::string>().find("BEGIN CERTIFICATE"),
              std::string::npos);
    EXPECT_EQ(core.sockets, 1u);
    EXPECT_EQ(core.unauthorized, 0);
  }
  EXPECT_TRUE(hub.WaitFor([&] { return !hub.socketMessages.empty(); }));
  {
    std::lock_guard lock(hub.mu);
    auto tok = nlohmann::json::parse(hub.socketMessages.at(0));
    EXPECT_EQ(tok["event"], "EVENT_SOCKET_AUTHENTICATION_TOKEN");
    EXPECT_EQ(tok["data"]["token"], "hub-token");
  }

  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid, 10s), 0);
  // The store was made from the shipped schema.
  SQLite::Database db((data / "db" / "database.db").string(), SQLite::OPEN_READONLY, 5000);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM configs WHERE is_current = 1").getInt(), 1);
  EXPECT_GT(db.execAndGet("PRAGMA user_version").getInt(), 0);
}

TEST(GlimSyncProgram, KeepsItsDatabaseAcrossRestarts) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  DataFolder folder(TestName());
  auto data = folder.dir;
  auto file = (data / "db" / "database.db").string();
  int level = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    {
      std::lock_guard lock(core.mu);
      core.posts.clear();
    }
    pid_t pid = StartGlimSync(hub, core, data.string(), (data / "stderr.txt").string());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitExit(pid, 10s), 0);
    SQLite::Database db(file, SQLite::OPEN_READWRITE, 5000);
    if (run == 0) {
      level = db.execAndGet("PRAGMA user_version").getInt();
      // A change of the user's own: the next start must keep it.
      db.exec("UPDATE configs SET name = 'Mine' WHERE is_current = 1");
      db.exec("INSERT INTO settings (key, value) VALUES ('heartBeat', 'kept')");
    } else {
      EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), level);
      EXPECT_EQ(db.execAndGet("SELECT name FROM configs WHERE is_current = 1").getString(), "Mine");
      EXPECT_EQ(db.execAndGet("SELECT value FROM settings WHERE key = 'heartBeat'").getString(), "kept");
      EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM configs").getInt(), 2);
    }
  }
}

TEST(GlimSyncProgram, AnUnusableDataFolderStopsStartUpWithTheOpenError) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  DataFolder folder(TestName());
  auto dir = folder.dir;
  // A file where the data folder should be: the db folder cannot be made, not even by root.
  auto data = dir / "data";
  { std::ofstream(data) << "x"; }
  auto errFile = (dir / "stderr.txt").string();
  pid_t pid = StartGlimSync(hub, core, data.string(), errFile);
  ASSERT_GT(pid, 0);
  int status = WaitExit(pid, 30s);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(ReadFile(errFile).find("opening database " + (data / "db" / "database.db").string()), std::string::npos)
      << ReadFile(errFile);
  std::lock_guard lock(core.mu);
  EXPECT_FALSE(core.Posted("/subApps/ready"));
}

TEST(GlimSyncProgram, ATakenApiPortEndsTheProcessWithOneAndNoReadiness) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  DataFolder folder(TestName());
  auto data = folder.dir;
  // Another server holds the configured API port.
  auto taken = web::HttpServer::Listen("127.0.0.1:0", [](web::ResponseWriter&, web::Request&) {}, {});
  ASSERT_TRUE(taken);
  auto errFile = (data / "stderr.txt").string();
  pid_t pid = StartGlimSync(hub, core, data.string(), errFile, {"GLIMSYNC_ENCRYPTED_WEB_SERVER_ADDRESS=" + (*taken)->Addr()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 30s), 1);
  EXPECT_NE(ReadFile(errFile).find("error opening for server: "), std::string::npos) << ReadFile(errFile);
  std::lock_guard lock(core.mu);
  EXPECT_TRUE(core.Posted("/subApps/register"));
  EXPECT_FALSE(core.Posted("/subApps/ready"));
}

constexpr int64_t kKeyboard = 7;
constexpr std::string_view kFrames = "/glimSyncV2/buffers";

// The unique id of a zone of the fixture keyboard (no two zones share a position).
std::string ZoneId(uint64_t x, uint64_t y) { return std::to_string((uint64_t(kKeyboard) << 48) | (x << 32) | (y << 16)); }

std::span<const uint8_t> Bytes(const std::string& body) {
  return {reinterpret_cast<const uint8_t*>(body.data()), body.size()};
}

// Whether a reader without descriptions can decode the stream from post `from` on: true only
// where the writer (re)starts with its descriptions.
bool StartsAStream(const std::vector<Parent::Post>& frames, size_t from) {
  framestream::Decoder fresh;
  module_ipc::GlimSyncOutputBuffers batch;
  for (size_t i = from; i < frames.size(); ++i) {
    auto st = fresh.Decode(Bytes(frames[i].body), batch);
    if (st) return true;
    if (st.error().Text().find("holds no value") == std::string::npos) return false;
  }
  return false;
}

// The frame posts so far, in order.
std::vector<Parent::Post> Frames(Parent& core) {
  std::lock_guard lock(core.mu);
  std::vector<Parent::Post> out;
  for (const auto& p : core.posts)
    if (p.path == kFrames) out.push_back(p);
  return out;
}

// The whole road of a connected keyboard: the stored current configuration is rendered and
// streamed to the core at the device's step, the desktop client's socket hears of the device,
// the core can restart the stream, and the core's shutdown event ends the process cleanly.
TEST(GlimSyncProgram, StreamsTheStoredConfigurationOfAConnectedKeyboard) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  DataFolder folder(TestName());
  auto data = folder.dir;
  auto errFile = (data / "stderr.txt").string();
  // A first start makes the store; then the keyboard is known and onboarded, and the current
  // configuration paints every zone (17, 34, 51) except the keyboard's second, (200, 100, 50).
  pid_t pid = StartGlimSync(hub, core, data.string(), errFile);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
  ::kill(pid, SIGINT);
  ASSERT_EQ(WaitExit(pid, 10s), 0);
  {
    SQLite::Database db((data / "db" / "database.db").string(), SQLite::OPEN_READWRITE, 5000);
    db.exec("INSERT INTO device_cache (device_id, device_type, name, full_name, enabled, first_connection) "
            "VALUES (7, 0, 'Fixture', 'Fixture Keyboard', 1, 0)");
    SQLite::Statement paint(db,
                            "UPDATE configs SET config_json = json_set(config_json, "
                            "'$.base.globalConfig.defaultColor', json('{\"red\":17,\"green\":34,\"blue\":51}'), "
                            "'$.base.deviceConfigs', json(?)) WHERE is_current = 1");
    nlohmann::json deviceEntry = nlohmann::json::array({{
        {"deviceId", kKeyboard},
        {"zoneIds", {ZoneId(10, 0)}},
        {"config",
         {{"graphics", nlohmann::json::array()},
          {"defaultColor", {{"red", 200}, {"green", 100}, {"blue", 50}}},
          {"foundation", {{"origin", {{"x", 0}, {"y", 0}}}, {"graphicId", ""}, {"opacity", 255}}},
          {"metadata", nlohmann::json::object()},
          {"uniqueEffectType", 0},
          {"uniqueEffectData", nlohmann::json::object()},
          {"dimFactorOnMonitorSleep", 128}}},
    }});
    paint.bind(1, deviceEntry.dump());
    ASSERT_EQ(paint.exec(), 1);
  }
  {
    std::lock_guard lock(core.mu);
    core.posts.clear();
  }

  pid = StartGlimSync(hub, core, data.string(), errFile);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); })) << ReadFile(errFile);
  std::string api, cert;
  {
    std::lock_guard lock(core.mu);
    auto reg = nlohmann::json::parse(core.First("/subApps/register")->body);
    api = reg["metadata"]["encryptedWebServerAddress"];
    cert = reg["secretMetadata"]["encryptedWebServerAddressCertText"];
  }
  // The desktop client's socket takes the core API key; without it the hand-shake is refused.
  web::DialOptions dial;
  dial.trustedCertPem = cert;
  EXPECT_FALSE(web::DialWebSocket("wss://" + api + "/sock", dial));
  auto sock = web::DialWebSocket("wss://" + api + "/sock?token=core-key", dial);
  ASSERT_TRUE(sock) << sock.error().Text();

  auto connectedAt = std::chrono::steady_clock::now();
  core.SendEvent("deviceConnected", ReadFile("data/keyboard.json"));

  (*sock)->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
  nlohmann::json pushed;
  for (;;) {
    auto m = (*sock)->ReadMessage();
    ASSERT_TRUE(m) << m.error().Text();
    pushed = nlohmann::json::parse(m->data);
    if (pushed["event"] == "EVENT_GLIMSYNC_DEVICE_CONNECTED") break;
  }
  EXPECT_EQ(pushed["data"]["id"], kKeyboard);
  EXPECT_EQ(pushed["data"]["fullName"], "Fixture Keyboard");
  EXPECT_EQ(pushed["data"]["zones"].size(), 3u);
  EXPECT_EQ(pushed["data"]["enabled"], true);
  EXPECT_EQ(pushed["data"]["firstTimeConnection"], false);

  // The keyboard's buffers: its own header bytes kept, each zone's colour at its offsets.
  const std::vector<module_ipc::WriteBufferWithProtocol> painted = {
      {3, std::vector<uint8_t>{161, 17, 34, 51, 200, 100, 50}},
      {3, std::vector<uint8_t>{162, 9, 17, 34, 51}},
  };
  framestream::Decoder decoder;
  size_t decoded = 0;
  size_t keyboardBatches = 0;
  std::chrono::steady_clock::time_point lastKeyboardBatch;
  bool sawPainted = false;
  auto readFrames = [&] {
    auto frames = Frames(core);
    for (; decoded < frames.size(); ++decoded) {
      module_ipc::GlimSyncOutputBuffers batch;
      auto st = decoder.Decode(Bytes(frames[decoded].body), batch);
      if (!st) {
        EXPECT_NE(st.error().Text().find("holds no value"), std::string::npos) << st.error().Text();
        continue;
      }
      for (const auto& d : batch.Buffers) {
        if (d.DeviceId != kKeyboard || d.RemoveDevice) continue;
        ++keyboardBatches;
        lastKeyboardBatch = frames[decoded].at;
        sawPainted = sawPainted || d.WriteBuffers.WriteBuffers == painted;
      }
    }
  };
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(sawPainted && keyboardBatches >= 6) && std::chrono::steady_clock::now() < deadline) {
    size_t seen = 0;
    {
      std::lock_guard lock(core.mu);
      seen = core.posts.size();
    }
    readFrames();
    core.WaitFor([&] { return core.posts.size() > seen; }, 1s);
  }
  EXPECT_TRUE(sawPainted) << ReadFile(errFile);
  ASSERT_GE(keyboardBatches, 6u);
  // Frames leave at the device's step, never faster: the k-th frame is due k steps after the
  // device was added, which came after the event was sent.
  EXPECT_GE(lastKeyboardBatch - connectedAt, std::chrono::milliseconds(40 * int64_t(keyboardBatches - 1)));

  // The stream described itself once; the core's reset makes it start again, descriptions first.
  size_t before = Frames(core).size();
  ASSERT_GT(before, 1u);
  EXPECT_FALSE(StartsAStream(Frames(core), before - 1));
  core.SendEvent("EVENT_GLIMSYNC_REQUEST_ENCODER_RESET", "null");
  EXPECT_TRUE(core.WaitFor([&] {
    std::vector<Parent::Post> frames;
    for (const auto& p : core.posts)
      if (p.path == kFrames) frames.push_back(p);
    for (size_t i = before; i < frames.size(); ++i)
      if (StartsAStream(frames, i)) return true;
    return false;
  }));
  // The reader that kept its descriptions goes on decoding across the restart.
  readFrames();

  // The core's shutdown: the stack finishes within its limit, or the status would be 1.
  core.SendEvent("EVENT_SHUTDOWN", "null");
  EXPECT_EQ(WaitExit(pid, 10s), 0) << ReadFile(errFile);
}

}  // namespace glimsync_program_test
