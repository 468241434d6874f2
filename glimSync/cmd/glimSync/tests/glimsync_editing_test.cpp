// glimSync between stand-in parents with a connected keyboard: a stored configuration of an old
// schema is migrated at start, an edit through the API reaches the streamed frames and the
// current configuration's view, and the hub is given the configuration menu.
#include <signal.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"
#include "shared/framestream/framestream.h"
#include "shared/module_ipc/module_ipc.h"

namespace glimsync_editing_test {

using namespace std::chrono_literals;
using glimSync::testing::DataFolder;
using glimSync::testing::Parent;
using glimSync::testing::ReadFile;
using glimSync::testing::StartGlimSync;
using glimSync::testing::WaitExit;

constexpr int64_t kKeyboard = 7;

// Waits until a decoded frame batch gives the keyboard exactly `want`.
bool KeyboardShows(Parent& core, framestream::Decoder& decoder, size_t& decoded,
                   const std::vector<module_ipc::WriteBufferWithProtocol>& want) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frames = core.PostsTo("/glimSyncV2/buffers");
    for (; decoded < frames.size(); ++decoded) {
      module_ipc::GlimSyncOutputBuffers batch;
      const auto& body = frames[decoded].body;
      if (!decoder.Decode({reinterpret_cast<const uint8_t*>(body.data()), body.size()}, batch)) continue;
      for (const auto& d : batch.Buffers)
        if (d.DeviceId == kKeyboard && !d.RemoveDevice && d.WriteBuffers.WriteBuffers == want) return true;
    }
    core.WaitFor([&] { return core.posts.size() > frames.size(); }, 1s);
  }
  return false;
}

std::vector<module_ipc::WriteBufferWithProtocol> Painted(uint8_t r, uint8_t g, uint8_t b) {
  return {{3, std::vector<uint8_t>{161, r, g, b, r, g, b}}, {3, std::vector<uint8_t>{162, 9, r, g, b}}};
}

TEST(GlimSyncProgramEditing, AMigratedConfigurationIsEditedThroughTheApiAndStreamedAsEdited) {
  Parent hub(true, "");
  Parent core(false, "core-key");
  DataFolder folder("GlimSyncProgramEditing");
  auto data = folder.dir;
  auto errFile = (data / "stderr.txt").string();
  auto dbFile = (data / "db" / "database.db").string();
  // A first start makes the store; then the keyboard is known, and the current configuration
  // is of schema 2: one colour for every zone, and a fade graphic whose section schema 4 darkens.
  pid_t pid = StartGlimSync(hub, core, data.string(), errFile);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); }));
  ::kill(pid, SIGINT);
  ASSERT_EQ(WaitExit(pid, 10s), 0);
  glimSync::testing::ReadStore(dbFile, [](SQLite::Database& db) {
    db.exec("BEGIN IMMEDIATE");  // all or nothing, should the store be busy
    db.exec("INSERT INTO device_cache (device_id, device_type, name, full_name, enabled, first_connection) "
            "VALUES (7, 0, 'Fixture', 'Fixture Keyboard', 1, 0)");
    SQLite::Statement old(db, "UPDATE configs SET schema = 2, config_json = ? WHERE is_current = 1");
    old.bind(1, R"({"base":{"globalConfig":{"defaultColor":{"red":17,"green":34,"blue":51},"foundation":{"opacity":255}},
                    "deviceConfigs":[{"deviceId":7,"zoneIds":["1970367786647552"],"config":{"defaultColor":{"red":1,"green":2,"blue":3}}}]},
                    "idle":{"globalConfig":{"metadata":{"effectType":"FADE"},"graphics":[{"uniqueId":"f","hasAperture":true,
                      "aperture":{"gradient":{"sections":[{"finalMask":{"opacity":9,"brightness":40},"length":3}]}}}]}},
                    "idleTimeMs":0,"reactive":{}})");
    EXPECT_EQ(old.exec(), 1);
    db.exec("COMMIT");
  }, SQLite::OPEN_READWRITE);
  {
    std::lock_guard lock(core.mu);
    core.posts.clear();
  }
  {
    std::lock_guard lock(hub.mu);
    hub.posts.clear();
  }

  pid = StartGlimSync(hub, core, data.string(), errFile);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(core.WaitFor([&] { return core.Posted("/subApps/ready"); })) << ReadFile(errFile);
  {
    auto [schema, text] = glimSync::testing::ReadStore(dbFile, [](SQLite::Database& db) {
      return std::pair{db.execAndGet("SELECT schema FROM configs WHERE is_current = 1").getInt(),
                       db.execAndGet("SELECT config_json FROM configs WHERE is_current = 1").getString()};
    });
    EXPECT_EQ(schema, 4);
    auto stored = nlohmann::json::parse(text);
    EXPECT_EQ(stored["idle"]["globalConfig"]["graphics"][0]["aperture"]["gradient"]["sections"][0]["finalMask"]["brightness"], 0);
  }
  std::string api, cert;
  {
    std::lock_guard lock(core.mu);
    auto reg = nlohmann::json::parse(core.First("/subApps/register")->body);
    api = reg["metadata"]["encryptedWebServerAddress"];
    cert = reg["secretMetadata"]["encryptedWebServerAddressCertText"];
  }
  core.SendEvent("deviceConnected", ReadFile("data/keyboard.json"));
  framestream::Decoder decoder;
  size_t decoded = 0;
  // The zone at x 10 has a device entry of its own.
  ASSERT_TRUE(KeyboardShows(core, decoder, decoded,
                            {{3, std::vector<uint8_t>{161, 17, 34, 51, 1, 2, 3}}, {3, std::vector<uint8_t>{162, 9, 17, 34, 51}}}))
      << ReadFile(errFile);

  ::module_ipc::InitClientCache();
  const ::module_ipc::SecurityOptions withKey{cert, "core-key"};
  const std::string edit =
      R"({"selectionInfo":{"deviceSelection":{"mode":"all"},"zoneSelection":{"mode":"all"}},)"
      R"("configurationUpdateData":{"defaultColor":{"red":90,"green":80,"blue":70}}})";
  // Without the key the edit is refused and changes nothing.
  auto refused = ::module_ipc::MakeIpcPutRequestEncoded("https://" + api + "/configs/base", {cert, ""}, edit);
  EXPECT_EQ(refused.Status, 401);
  auto put = ::module_ipc::MakeIpcPutRequestEncoded("https://" + api + "/configs/base", withKey, edit);
  ASSERT_EQ(put.Status, 200) << (put.Err ? put.Err->Text() : put.Value.dump());
  EXPECT_EQ(put.Value["base"]["globalConfig"]["defaultColor"], nlohmann::json({{"red", 90}, {"green", 80}, {"blue", 70}}));
  // The override took the narrower device entry away: every zone shows the new colour.
  EXPECT_EQ(put.Value["base"]["deviceConfigs"], nlohmann::json::array());
  EXPECT_TRUE(KeyboardShows(core, decoder, decoded, Painted(90, 80, 70))) << ReadFile(errFile);

  auto current = ::module_ipc::MakeIpcGetRequest("https://" + api + "/configs/current", withKey);
  ASSERT_EQ(current.Status, 200);
  ASSERT_EQ(current.Value["zones"].size(), 3u);
  for (const auto& [zone, shows] : current.Value["zones"].items())
    EXPECT_EQ(shows["baseDefaultColor"], nlohmann::json({{"red", 90}, {"green", 80}, {"blue", 70}})) << zone;

  // The idle time and the name are edited the same way; a rename is told to the core.
  auto idle = ::module_ipc::MakeIpcPutRequestEncoded("https://" + api + "/idle/time", withKey, std::string(R"({"idleTimeMs":0})"));
  EXPECT_EQ(idle.Status, 200);
  const std::string id = current.Value["id"];
  auto renamed = ::module_ipc::MakeIpcPutRequestEncoded("https://" + api + "/configs/" + id + "/metadata", withKey,
                                                       std::string(R"({"name":"Edited"})"));
  ASSERT_EQ(renamed.Status, 200);
  EXPECT_EQ(renamed.Value["name"], "Edited");
  EXPECT_TRUE(core.WaitFor([&] { return core.Posted("/glimSyncV2/configChange/renamed"); }));

  // The hub was given the configuration menu, with the configuration in it.
  EXPECT_TRUE(hub.WaitFor([&] {
    for (const auto& p : hub.posts) {
      if (p.path != "/taskbar/setMenu") continue;
      auto menu = nlohmann::json::parse(p.body);
      if (menu["key"] == "glimsync_config_context_menu" && menu["menuItem"]["children"].size() == 1) return true;
    }
    return false;
  }));

  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid, 10s), 0) << ReadFile(errFile);
}

}  // namespace glimsync_editing_test
