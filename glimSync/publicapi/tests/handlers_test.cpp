// The device, preset, settings, analytics and multimedia routes of the lighting API over real
// loopback HTTPS with the core API key, on a real store file, the real connected-device cache
// and device service, the real mutator and app settings, and a stand-in hub. The fixture's
// devices arrive as the sockets deliver them (OnDeviceConnected): an active keyboard, a mouse
// connected for the first time and a disabled mouse.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "glimSync/audiovisualizer/multimedia_devices/multimedia_devices.h"
#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/coordinate_plane_configs/coordinate_plane_configs.h"
#include "glimSync/db/device_coordinate_adjustments/device_coordinate_adjustments.h"
#include "glimSync/db/device_coordinate_plane_assignments/device_coordinate_plane_assignments.h"
#include "glimSync/db/presets/presets.h"
#include "glimSync/db/tests/temp_db.h"
#include "glimSync/devices/active_device_cache/fakes.h"
#include "glimSync/devices/devices.h"
#include "glimSync/config/fake.h"
#include "glimSync/publicapi/analytics_handler/analytics_handler.h"
#include "glimSync/publicapi/devices_handler/devices_handler.h"
#include "glimSync/publicapi/multimedia_devices_handler/multimedia_devices_handler.h"
#include "glimSync/publicapi/preset_handler/preset_handler.h"
#include "glimSync/publicapi/server.h"
#include "glimSync/publicapi/settings_handler/settings_handler.h"
#include "glimSync/setting/setting.h"
#include "glimSync/utils/analytics/analytics.h"
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"
#include "glimSync/utils/glimsync_module_ipc/tova_api.h"
#include "lib/base/task.h"
#include "lib/web/guard.h"
#include "lib/web/router.h"
#include "platform/audio/audio.h"
#include "lib/web/testing/testing.h"
#include "lib/web/tests/support/raw_client.h"

namespace glim_handlers_test {

namespace cfg = glim::types::configuration_types;
namespace devices = glimSync::devices;
namespace publicapi = glimSync::publicapi;
using glim::types::device_service_types::ActiveGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncDevice;
using glim::types::device_service_types::CacheGlimSyncZone;

constexpr std::string_view kKey = "core-api-key";
// The ids differ in how SetUp prepares them: kActive and kDisabled get a row through Stored before
// they connect, while kFirstTime has none and so arrives as a new device.
constexpr int64_t kActive = 1, kFirstTime = 2, kDisabled = 3;

// Stands in for the renderer's zone list, keyed by UniqueID, so adding a zone again replaces its
// entry. The mutex is there because devices connect on the test's thread while requests are
// handled on the server's side.
struct ZoneRenderer final : devices::deradorZoneService {
  std::mutex mu;
  std::map<std::string, CacheGlimSyncZone> zones;
  base::Status UpdateZonesAndRegistrations(devices::ZoneIds removed, std::span<const CacheGlimSyncZone> added) override {
    std::lock_guard lock(mu);
    // Removals go first: a zone named in both lists ends up present with its new data, where the
    // opposite order would lose it.
    for (const auto& id : removed) zones.erase(id);
    for (const auto& z : added) zones[z.UniqueID] = z;
    return {};
  }
};

// Which devices have frames in the output.
struct Frames final : glimSync::buffer::deviceBufferService {
  std::mutex mu;
  std::set<int64_t> devices;
  base::Status AddDevice(const ActiveGlimSyncDevice& d) override {
    std::lock_guard lock(mu);
    devices.insert(d.ConnectionData.DeviceId);
    return {};
  }
  void RemoveDevice(int64_t id) override {
    std::lock_guard lock(mu);
    devices.erase(id);
  }
  void UpdateDeviceWirelessConnectionStatus(int64_t, bool) override {}
  std::set<int64_t> Now() {
    std::lock_guard lock(mu);
    return devices;
  }
};

struct AnyDevice final : devices::configurationService {
  bool OnlyAllowWhitelistedDevices() override { return false; }
};

// Keeps the rendered configurations in call order. The tests read configs without taking mu, after
// the answer to their request has come back, so they rely on the handler rendering before it
// answers.
struct Rendered final : publicapi::preset_handler::DeradorRendering {
  std::mutex mu;
  std::vector<cfg::GlimSyncConfiguration> configs;
  base::Status RenderConfiguration(const cfg::GlimSyncConfiguration& c) override {
    std::lock_guard lock(mu);
    configs.push_back(c);
    return {};
  }
};

struct Previews final : publicapi::preset_handler::DeradorPreviewRendering {
  std::mutex mu;
  std::vector<cfg::ConfigPreviewKey> keys;
  void StartPreviewGeneration(const cfg::ConfigPreviewKey& k) override {
    std::lock_guard lock(mu);
    keys.push_back(k);
  }
};

// Reports false with a successful status and leaves the configuration untouched, so no migration
// alters what the tests compare.
struct NoMigration final : glimSync::configuration_mutator::migrationService {
  std::pair<bool, base::Status> MigrateConfig(cfg::GlimSyncConfiguration&) override { return {false, {}}; }
};

struct NoProfiles final : glimSync::configuration_mutator::ipcService {
  base::Status DeleteGlimConfigFromLoadouts(const std::string&) override { return {}; }
};

// A device of `zones` zones writing R, G, B at 3i of buffer 1.
::module_ipc::DeviceConnectionData Connection(int64_t id, int64_t type, int zones) {
  ::module_ipc::DeviceConnectionData c;
  c.DeviceId = id;
  c.DeviceType = type;
  c.DeviceName = "dev" + std::to_string(id);
  c.DeviceFullName = "Device " + std::to_string(id);
  auto& g = c.GlimSyncData;
  g.HasGlimSyncData = true;
  g.StepMs = 16;
  g.DefaultCoordinatePlane = 1;
  // Buffer 1 holds three zero bytes for each zone. With 2 zones that is 6 bytes, and the last zone
  // writes offsets 3, 4 and 5, so changing the factor here means changing the offsets below.
  g.ZoneWriteBuffers.WriteBuffers = {{1, std::vector<uint8_t>(3 * zones, 0)}};
  for (int i = 0; i < zones; ++i) {
    ::module_ipc::GlimSyncZone z;
    z.X = static_cast<uint16_t>(10 * i);
    z.Y = 5;
    z.BufferIndex = 1;
    z.RedByteOffset = 3 * i;
    z.GreenByteOffset = 3 * i + 1;
    z.BlueByteOffset = 3 * i + 2;
    c.GlimSyncData.Zones.push_back(z);
  }
  return c;
}

// Builds the whole API afresh for each test from the bottom up: hub, store, services, handlers,
// server, then the devices. The pieces are members because several collaborators receive plain
// references or pointers to them, and reverse destruction takes the server and router down before
// the services.
class GlimApiHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = web::testing::TestServer::Start().value();
    // The handler looks up trackStatus at every request, so a test can switch the hub between
    // accepting and refusing events without restarting it.
    hub->SetHandler([this](const web::testing::RecordedRequest& r) {
      // Only the tracking path follows trackStatus. Any other path gets 200 with updated set to
      // true, which lets the loadout call succeed whatever is set for events.
      if (r.path == "/analytics/track") return web::testing::ScriptedResponse{.status = trackStatus.load(), .body = "{}"};
      return web::testing::ScriptedResponse{.status = 200, .body = R"({"updated":true})"};
    });
    auto values = std::make_shared<glimSync::config::FakeConfig>();
    values->tovaAddress = hub->Url("/").substr(0, hub->Url("/").size() - 1);
    values->tovaCert = hub->CertificatePem();
    values->tovaToken = "hub-token";
    ipc = std::make_shared<glimSync::utils::glimsync_module_ipc::glimSyncModuleIPC>(values);

    auto database = t.db();
    configs = std::make_shared<glimSync::db::configs::service>(database);
    allDevices = std::make_shared<glimSync::db::all_devices::service>(database, configs);
    presets = std::make_shared<glimSync::db::presets::service>(database);
    settings = glimSync::setting::Service::NewService(glimSync::setting::NewAppSettings(), glimSync::setting::NewSettingsStorage(database)).value();
    assignments = glimSync::db::device_coordinate_plane_assignments::NewService(database);
    planes = glimSync::db::coordinate_plane_configs::NewService(database);
    adjustments = glimSync::db::device_coordinate_adjustments::NewService(database);
    coordinates = std::make_shared<devices::coordinate_adjustment::service>(*assignments, *planes, *adjustments);
    active = std::make_shared<devices::active_device_cache::activeDeviceCache>(*allDevices, *coordinates, frontend);

    devices::Collaborators c;
    c.deradorService = renderer;
    c.bufferService = frames;
    c.activeDeviceService = active;
    c.coordinateService = coordinates;
    c.layersService = glimSync::layers::NewLayers();
    c.configService = std::make_shared<AnyDevice>();
    // frontend is a plain member, so this shared_ptr gets a deleter that does nothing; the default
    // one would call delete on an object that was not allocated with new.
    c.frontendDistributor = std::shared_ptr<devices::active_device_cache::frontendDistributorService>(&frontend, [](auto*) {});
    c.allDevicesCache = allDevices;
    deviceService = std::make_shared<devices::externalDeviceNotificationService>(std::make_shared<devices::internalRealDeviceService>(c));

    glimSync::configuration_mutator::Collaborators m;
    m.configDbService = configs;
    m.allDevicesCache = allDevices;
    m.migrationService = std::make_shared<NoMigration>();
    m.ipcService = std::make_shared<NoProfiles>();
    auto mutator = std::make_shared<glimSync::configuration_mutator::publicService>(m);

    publicapi::PublicAPI api;
    api.DevicesHandler = publicapi::devices_handler::NewDevicesHandler(active, allDevices, deviceService, configs, ipc);
    api.PresetHandler = publicapi::preset_handler::NewPresetHandler(configs, presets, mutator, rendered, previews, nullptr);
    api.SettingsHandler = publicapi::settings_handler::NewSettingsHandler(settings);
    auto hubApi = glimSync::utils::glimsync_module_ipc::tova_api::NewTovaAPIService(values->tovaAddress, values->tovaCert,
                                                                                    values->tovaToken);
    api.AnalyticsHandler = std::make_shared<publicapi::analytics_handler::analyticsHandler>(
        std::make_shared<glimSync::utils::analytics::service>(*hubApi, "glim"));
    // No sound server: the list is null.
    platform::audio::Options noServer;
    // The path names a socket that does not exist, so the result does not depend on whether the
    // machine running the test has a sound server.
    noServer.server = "unix:/nonexistent/kv-no-pulse";
    // The multimedia service takes the raw pointer from soundServer, so the fixture keeps the
    // ownership; the member is declared before router and server and is destroyed after both.
    soundServer = platform::audio::NewPulseConnection(noServer);
    api.MultimediaDevicesHandler = std::make_shared<publicapi::multimedia_devices_handler::multimediaDevicesHandler>(
        std::make_shared<glimSync::audiovisualizer::multimedia_devices::platformMmDevicesService>(soundServer.get()));
    router = api.Routes();
    auto tls = certificate::MakeServerTls(std::chrono::system_clock::now()).value();
    cert = tls.CertText;
    // Port 0 lets the system pick a free port, so tests can run side by side; Call asks
    // server->Port() for the one it got.
    server = std::make_unique<publicapi::TLSServer>("127.0.0.1:0", router->AsHandler(), tls.Config,
                                                    web::RequireKey(std::string(kKey)));
    // Listen comes before the serving task so that the port is known, and connections can queue,
    // before Serve starts running.
    ASSERT_TRUE(server->Listen());
    serving = base::StartTask("serve", [this] { (void)server->Serve(); });

    // The stored states decide which set a connected device joins: the keyboard was onboarded,
    // the second mouse disabled; the first mouse is new.
    Stored(kActive, 0, true);
    // Both rows must be written before the connections below, since connecting is the moment when
    // a device is sorted into a set. The types passed match those given to Connection.
    Stored(kDisabled, 1, false);
    ASSERT_TRUE(deviceService->OnDeviceConnected(Connection(kActive, 0, 2)));
    ASSERT_TRUE(deviceService->OnDeviceConnected(Connection(kFirstTime, 1, 1)));
    ASSERT_TRUE(deviceService->OnDeviceConnected(Connection(kDisabled, 1, 1)));
  }
  // Runs even when SetUp stopped at a failed ASSERT, so server may still be null and serving may
  // be a task that was never started. Otherwise Shutdown has to precede Join: it makes Serve
  // return, and Join would wait forever without it.
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Shutdown());
    }
    serving.Join();
  }

  // A device the store has seen before: onboarded, and enabled or not.
  void Stored(int64_t id, int64_t type, bool enabled) {
    CacheGlimSyncDevice d;
    d.Id = id;
    d.Type = type;
    d.Name = "dev" + std::to_string(id);
    d.FullName = "Device " + std::to_string(id);
    // A failing ASSERT in this helper returns from Stored alone; SetUp carries on, yet gtest still
    // counts the failure as fatal and skips the test body.
    ASSERT_TRUE(allDevices->AddDevice(d, false).second);
    const int64_t ids[] = {id};
    ASSERT_TRUE(allDevices->ClearFirstTimeStatusForDevices(ids));
    const glim::types::device_service_types::CacheGlimSyncDeviceEnabledStatus status[] = {{.Id = id, .FullName = "", .Enabled = enabled}};
    ASSERT_TRUE(enabled ? allDevices->EnableDevices(status) : allDevices->DisableDevices(status));
  }

  // Sends one request with the right key and returns the raw response, whatever its status. If the
  // transfer itself fails, the test is marked failed and an empty response comes back, so callers
  // may read status and body without checking.
  web::testing::RawResponse Call(std::string_view method, std::string_view path, std::string_view body = "") {
    auto got = web::testing::RawHttp(server->Port(),
                                     web::testing::BuildRequest(method, path, {{"Authorization", "Bearer " + std::string(kKey)}}, body),
                                     {.trustedCertPem = cert});
    EXPECT_TRUE(got) << got.error().Text();
    return got ? *got : web::testing::RawResponse{};
  }
  nlohmann::json Json(std::string_view method, std::string_view path, std::string_view body = "") {
    auto r = Call(method, path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    // With exceptions turned off, a body that is not JSON yields a discarded value instead of a
    // throw; is_array() is false for it.
    return nlohmann::json::parse(r.body, nullptr, false);
  }
  // Sorted so that the order of the answer does not matter. Duplicates are kept, so a device
  // listed twice would fail the comparison.
  std::vector<int64_t> Ids(const nlohmann::json& list) {
    std::vector<int64_t> out;
    for (const auto& d : list) out.push_back(d["id"].get<int64_t>());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared first so that it is destroyed last, after the stores that use its database.
  glimSync::db::testing::TempDatabase t;
  std::unique_ptr<web::testing::TestServer> hub;
  // Atomic because the test sets it while the hub's handler reads it for incoming requests.
  std::atomic<int> trackStatus{200};
  std::shared_ptr<glimSync::utils::glimsync_module_ipc::glimSyncModuleIPC> ipc;
  std::shared_ptr<glimSync::db::configs::service> configs;
  std::shared_ptr<glimSync::db::all_devices::service> allDevices;
  std::shared_ptr<glimSync::db::presets::service> presets;
  std::shared_ptr<glimSync::setting::Service> settings;
  std::shared_ptr<glimSync::db::device_coordinate_plane_assignments::service> assignments;
  std::shared_ptr<glimSync::db::coordinate_plane_configs::service> planes;
  std::shared_ptr<glimSync::db::device_coordinate_adjustments::service> adjustments;
  std::shared_ptr<devices::coordinate_adjustment::service> coordinates;
  devices::active_device_cache::RecordingFrontend frontend;
  std::shared_ptr<devices::active_device_cache::activeDeviceCache> active;
  std::shared_ptr<ZoneRenderer> renderer = std::make_shared<ZoneRenderer>();
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::shared_ptr<devices::externalDeviceNotificationService> deviceService;
  std::shared_ptr<Rendered> rendered = std::make_shared<Rendered>();
  std::shared_ptr<Previews> previews = std::make_shared<Previews>();
  std::unique_ptr<platform::audio::Connection> soundServer;
  std::unique_ptr<web::Router> router;
  std::string cert;
  std::unique_ptr<publicapi::TLSServer> server;
  base::Task serving;
};

// The rows run in table order against one fixture, so a row that changed device state would affect
// those after it. The move rows show that a move looks in the active set alone: devices 2 and 3
// are connected, yet both give 400.
TEST_F(GlimApiHandlers, EdgeCasesAnswerWithTheirStatusAndBody) {
  // The refusal text repeats the full address of the hub call, which is known only once the hub
  // runs, so the expected body is put together from it.
  const std::string trackUrl = hub->Url("/analytics/track");
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string answer;  // exact body; empty: checked below the table
    // What the hub answers to events during this row; a row that does not set it gets 200, which
    // also undoes the 404 of an earlier row.
    int trackStatus = 200;
  } cases[] = {
      {"the active set only", "GET", "/devices/connected", "", 200, ""},
      {"stored devices", "GET", "/devices/count", "", 200, "3"},
      {"connected with the first-time and disabled ones", "GET", "/devices/connected/includeDisabled/count", "", 200, "3"},
      {"first connections", "GET", "/devices/firstTimeConnections/count", "", 200, "1"},
      {"enabled and disabled", "GET", "/devices/enabled", "", 200,
       R"([{"id":1,"fullName":"Device 1","enabled":true,"isFirstTimeConnection":false},)"
       R"({"id":2,"fullName":"Device 2","enabled":true,"isFirstTimeConnection":true},)"
       R"({"id":3,"fullName":"Device 3","enabled":false,"isFirstTimeConnection":false}])"},
      {"move of a disabled device", "POST", "/devices/move", R"({"id":3,"canvasOffsetX":40,"canvasOffsetY":0})", 400,
       R"({"error": "Device to move not found: 3"})"},
      {"move of a first-time device", "POST", "/devices/move", R"({"id":2,"canvasOffsetX":40})", 400,
       R"({"error": "Device to move not found: 2"})"},
      {"move by nothing", "POST", "/devices/move", R"({"id":1,"canvasOffsetX":0,"canvasOffsetY":0})", 200, ""},
      {"no devices to enable or disable", "POST", "/devices/enabled", R"({"Devices":[]})", 200, "{}"},
      {"a mode in capitals", "PUT", "/presets/Base/x", "", 400,
       R"({"error": "Invalid mode specified. vars: map[string]string{\"id\":\"x\", \"mode\":\"Base\"}"})"},
      {"an unknown setting", "PUT", "/settings", R"({"key":"noSuchSetting","value":true})", 500, R"({"error": "unknown setting"})"},
      {"a setting of the wrong type", "PUT", "/settings", R"({"key":"reflectEnabled","value":"yes"})", 500,
       R"({"error": "encoding error"})"},
      {"the hub refuses an event", "POST", "/analytics/track", R"({"Event":"Opened"})", 404,
       "{\"error\": \"404: Request path " + trackUrl + " not found\"}", 404},
      {"the hub takes an event", "POST", "/analytics/track", R"({"event":"Opened","properties":{"app":"client","n":2}})", 200,
       R"("track")"},
      {"the hub takes an event without properties", "POST", "/analytics/track", R"({"Event":"Closed"})", 200, R"("track")"},
      {"no sound server", "GET", "/multimediaDevices", "", 200, "null"},
  };
  const nlohmann::json before = Json("GET", "/devices/connected");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trackStatus = c.trackStatus;
    auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Header("content-type"), "application/json");
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  // The active keyboard alone is connected, and a move by nothing answers it unchanged.
  ASSERT_TRUE(before.is_array());
  ASSERT_EQ(Ids(before), std::vector<int64_t>{kActive});
  // The offsets are left out here and the device comes back unchanged, so absent offsets count as
  // 0, just like the explicit zeros in the table.
  EXPECT_EQ(Json("POST", "/devices/move", R"({"id":1})"), before[0]);
  // An empty list changed no set and told the client nothing.
  EXPECT_EQ(Ids(Json("GET", "/devices/connected")), std::vector<int64_t>{kActive});
  // Checks the whole record since SetUp: neither connecting the devices nor the empty list may
  // announce a change of the enabled ones.
  for (const auto& name : frontend.Names()) EXPECT_NE(name, "EVENT_GLIMSYNC_ENABLED_DEVICES_CHANGED");
  // The hub received the accepted events with this program's name in place of the caller's.
  std::vector<nlohmann::json> tracked;
  for (const auto& req : hub->Requests())
    if (req.path == "/analytics/track") tracked.push_back(nlohmann::json::parse(req.body));
  // Three, not two: the refused event reached the hub as well and is tracked[0], so the accepted
  // ones start at index 1. The ASSERT protects that indexing.
  ASSERT_EQ(tracked.size(), 3u);
  // app is overwritten from client to glim while n passes through, and user_id is sent as an empty
  // string. The next event has no properties, so the object is created to hold app.
  EXPECT_EQ(tracked[1], nlohmann::json::parse(R"({"event":"Opened","user_id":"","properties":{"app":"glim","n":2}})"));
  EXPECT_EQ(tracked[2], nlohmann::json::parse(R"({"event":"Closed","user_id":"","properties":{"app":"glim"}})"));
}

// Disconnects one device of each kind, so that the disabled and first-time ones are shown to leave
// the connected count too, which must drop from 3 to 0.
TEST_F(GlimApiHandlers, NoConnectedDeviceListsAnEmptyArray) {
  for (int64_t id : {kActive, kFirstTime, kDisabled}) {
    ::module_ipc::DeviceDisconnectionData d;
    d.DeviceId = id;
    d.FullyDisconnected = true;
    ASSERT_TRUE(deviceService->OnDeviceDisconnected(d));
  }
  auto r = Call("GET", "/devices/connected");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
  EXPECT_EQ(Call("GET", "/devices/connected/includeDisabled/count").body, "0");
  // The store still knows them all.
  EXPECT_EQ(Ids(Json("GET", "/devices")), (std::vector<int64_t>{kActive, kFirstTime, kDisabled}));
}

TEST_F(GlimApiHandlers, DisablingAndEnablingMovesDevicesBetweenTheSetsAndTheFrames) {
  EXPECT_EQ(frames->Now(), std::set<int64_t>{kActive});
  EXPECT_EQ(Call("POST", "/devices/enabled", R"({"devices":[{"id":1,"enabled":false}]})").body, "{}");
  EXPECT_EQ(Call("GET", "/devices/connected").body, "[]");
  EXPECT_TRUE(frames->Now().empty());
  // A disabled device is still connected, so the total stays at 3 although the active list is
  // empty.
  EXPECT_EQ(Call("GET", "/devices/connected/includeDisabled/count").body, "3");
  EXPECT_EQ(Call("POST", "/devices/enabled", R"({"Devices":[{"id":1,"enabled":true}]})").body, "{}");
  // No reconnect happens in between: enabling by itself brings the connected device back into the
  // active set and gives it frames again.
  EXPECT_EQ(Ids(Json("GET", "/devices/connected")), std::vector<int64_t>{kActive});
  EXPECT_EQ(frames->Now(), std::set<int64_t>{kActive});
}

TEST_F(GlimApiHandlers, FinishingOnboardingActivatesFirstTimeDevicesAndTellsTheHubProfile) {
  // Read before the call, so that the hub's message is compared with the configuration that was
  // current when onboarding finished.
  const std::string current = configs->GetCurrentConfigId().value();
  EXPECT_EQ(Call("POST", "/devices/firstTimeConnections/clear").body, "{}");
  EXPECT_EQ(Call("GET", "/devices/firstTimeConnections/count").body, "0");
  // The first-time mouse joins the active set. Device 3 stays out because it is disabled, not new.
  EXPECT_EQ(Ids(Json("GET", "/devices/connected")), (std::vector<int64_t>{kActive, kFirstTime}));
  std::vector<web::testing::RecordedRequest> added;
  for (const auto& r : hub->Requests())
    if (r.path == "/v1/loadouts/defaultConfig/add") added.push_back(r);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(added[0].body)["config_id"], current);
}

TEST_F(GlimApiHandlers, APresetAppliedWithDimmingPutsItIntoEveryUpdateOfThatRequestOnly) {
  // Every built-in preset: those needing bitmap coordinates and those of both modes.
  std::vector<std::string> ids;
  for (const auto& p : Json("GET", "/presets")) ids.push_back(p["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"glim-preset-flash", "glim-preset-keys-warm", "glim-preset-ripple",
                                           "glim-preset-solid-blue", "glim-preset-wave"}));

  const std::string id = "glim-preset-solid-blue";  // one update: a blue default colour
  const uint8_t dimBefore = configs->GetCurrentConfig().value().Data.Idle.GlobalConfig.DimFactorOnMonitorSleep;
  // 50 has to differ from the starting value, or the later check for 50 would pass without any
  // change.
  ASSERT_NE(dimBefore, 50);
  // Without dimming in the body the preset's own update applies (it sets none).
  Json("PUT", "/presets/idle/" + id, "{}");
  // The request above is also the first entry in rendered and previews, which is why the dimmed
  // one is read at index 1 below.
  EXPECT_EQ(configs->GetCurrentConfig().value().Data.Idle.GlobalConfig.DimFactorOnMonitorSleep, dimBefore);

  auto applied = Json("PUT", "/presets/idle/" + id, R"({"presetUpdate":{"dimFactorOnMonitorSleep":50}})");
  const cfg::GlimSyncConfiguration current = configs->GetCurrentConfig().value();
  EXPECT_EQ(applied["id"], current.Id);
  EXPECT_EQ(current.Data.Idle.GlobalConfig.DimFactorOnMonitorSleep, 50);
  // The preset's own blue must survive next to the added dimming, which shows that the body adds
  // to the update and does not replace it.
  EXPECT_EQ(current.Data.Idle.GlobalConfig.DefaultColor, (cfg::Color{0, 0, 255}));
  EXPECT_EQ(applied["idle"]["globalConfig"]["dimFactorOnMonitorSleep"], 50);
  // Rendered and previewed as saved.
  ASSERT_EQ(rendered->configs.size(), 2u);
  EXPECT_EQ(rendered->configs[1].Data, current.Data);
  ASSERT_EQ(previews->keys.size(), 2u);
  EXPECT_EQ(previews->keys[1], (cfg::ConfigPreviewKey{current.Id, "idle"}));
  // The stored preset keeps its own values.
  const cfg::Preset kept = presets->GetPresetById(id).value();
  // Guards the loop below, which would check nothing for a preset without updates.
  ASSERT_FALSE(cfg::Items(kept.Data).empty());
  // A value here would mean that the request's dimming was written into the shared preset and
  // would reach later requests.
  for (const auto& update : cfg::Items(kept.Data)) EXPECT_FALSE(update.DimFactorOnMonitorSleep.has_value());

  // An unknown preset fails before anything is rendered.
  auto unknown = Call("PUT", "/presets/base/no-such-preset");
  // base is a valid mode, so the 500 comes from the missing preset and not from the mode check,
  // which answers 400.
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(rendered->configs.size(), 2u);
}

TEST_F(GlimApiHandlers, SettingsAreListedAndChanged) {
  auto all = Json("GET", "/settings");
  // The comparison covers the full object, so adding a setting or changing a default means
  // updating this text.
  EXPECT_EQ(all, nlohmann::json::parse(R"({"audioVisualizerAmplitude":"high","audioVisualizerPreferredRenderVAD":"",
    "firstOnboardingComplete":false,"heartBeat":"","reflectEnabled":false})"));
  auto changed = Json("PUT", "/settings", R"({"key":"reflectEnabled","value":true})");
  // Changing one key in the earlier listing makes the next check strict: the PUT answers with all
  // settings, and nothing but reflectEnabled may differ.
  all["reflectEnabled"] = true;
  EXPECT_EQ(changed, all);
  EXPECT_EQ(settings->Bool("reflectEnabled").value(), true);
}

}  // namespace glim_handlers_test
