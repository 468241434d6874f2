#include "glimSync/devices/devices.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/derador_rendering/fakes.h"
#include "glimSync/devices/active_device_cache/fakes.h"
#include "glimSync/devices/coordinate_adjustment/memory_stores.h"

namespace glimSync::devices {
namespace glimSync_devices_devices_test {

using namespace std::chrono_literals;
using layers::LayerColor;
using module_ipc::GlimSyncOutputBuffers;
namespace dr = derador_rendering;
namespace cfg = glim::types::configuration_types;

// The stored devices: enabled and first-time state per id.
struct StoredDevices final : active_device_cache::allDevicesCacheService, allDevicesCacheService {
  // Implements two interfaces over one map: the device cache writes through one base and the
  // device service reads through the other, so both see the same state.
  std::mutex mu;
  std::map<int64_t, EnabledAndFirstTime> devices;
  base::Result<bool> AddDevice(const CacheGlimSyncDevice& d, bool) override {
    std::lock_guard lock(mu);
    // Must be read before the assignment below, which creates the entry or overwrites an existing
    // one.
    bool isNew = !devices.contains(d.Id);
    devices[d.Id] = {d.Enabled, d.IsFirstTimeConnection, true};
    return isNew;
  }
  base::Status ClearFirstTimeStatusForDevices(std::span<const int64_t> ids) override {
    std::lock_guard lock(mu);
    // Indexing inserts a default entry for an unknown id. That entry keeps Found false, so a later
    // lookup still reports the device as not stored.
    for (auto id : ids) devices[id].FirstTime = false;
    return {};
  }
  base::Status DisableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> d) override {
    std::lock_guard lock(mu);
    for (auto& s : d) devices[s.Id].Enabled = false;
    return {};
  }
  base::Status EnableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> d) override {
    std::lock_guard lock(mu);
    for (auto& s : d) devices[s.Id].Enabled = true;
    return {};
  }
  base::Result<EnabledAndFirstTime> IsDeviceEnabledAndFirstTime(int64_t id) override {
    std::lock_guard lock(mu);
    auto it = devices.find(id);
    // An unknown id is a successful answer with all three flags false, not an error.
    return it == devices.end() ? EnabledAndFirstTime{} : it->second;
  }
};

// Forwards to the same renderer instance the fixture holds, so RendererZones() counts exactly what
// the device operations registered.
struct Renderer final : deradorZoneService {
  std::shared_ptr<dr::deradorService> r;
  base::Status UpdateZonesAndRegistrations(ZoneIds removed, std::span<const CacheGlimSyncZone> zones) override {
    return r->UpdateZonesAndRegistrations(removed, zones);
  }
};

// Counts calls and renders nothing. Updates report success, so the preview is never the reason an
// operation fails.
struct Preview final : deradorZonePreviewService {
  std::mutex mu;
  int updates = 0, generations = 0;
  base::Status UpdateZonesAndRegistrations(ZoneIds, std::span<const CacheGlimSyncZone>) override {
    std::lock_guard lock(mu);
    ++updates;
    return {};
  }
  void StartGenerationOfAllPreviews() override {
    std::lock_guard lock(mu);
    ++generations;
  }
};

// Lets the renderer look up zones by id in the very cache the device service fills, so adjusted
// coordinates reach it without a copy kept by the test.
struct CacheZones final : dr::deradorZoneCache {
  std::shared_ptr<active_device_cache::activeDeviceCache> cache;
  base::Result<std::vector<CacheGlimSyncZone>> GetZonesSliceByIDs(dr::ZoneIds ids) override {
    return cache->GetZonesSliceByIDs(ids);
  }
};

struct Whitelist final : configurationService {
  bool only = false;
  bool OnlyAllowWhitelistedDevices() override { return only; }
};

// Records batches in the order sent. One decoder serves the whole stream, and a body it cannot
// decode is left out while the send still succeeds, so it shows up as a missing batch.
struct Output final : buffer::streamOutputService {
  std::mutex mu;
  framestream::Decoder decoder;
  std::vector<GlimSyncOutputBuffers> batches;
  base::Status SendEncodedOutputBuffers(std::span<const uint8_t> body) override {
    std::lock_guard lock(mu);
    GlimSyncOutputBuffers b;
    if (decoder.Decode(body, b)) batches.push_back(b);
    return {};
  }
};

// A two-buffer device whose zones write R, G, B at offsets 2 + 3i of buffer 1.
module_ipc::DeviceConnectionData Connection(int64_t id, int zones) {
  // Zones sit at X = 0, 10, 20 and so on, all with Y = 5, which keeps their ids distinct. Three
  // zones need 2 + 3 * 3 = 11 bytes in buffer 1, with red at 2, 5 and 8. Zero zones give a
  // description with an empty zone list, used for the refusal case.
  module_ipc::DeviceConnectionData c;
  c.DeviceId = id;
  c.DeviceType = 1;
  c.DeviceName = "mouse";
  auto& g = c.GlimSyncData;
  g.HasGlimSyncData = true;
  g.StepMs = 16;
  g.DefaultCoordinatePlane = 1;
  g.ZoneWriteBuffers.WriteBuffers = {{1, std::vector<uint8_t>{0xAA}}, {2, std::vector<uint8_t>(2 + 3 * zones, 0)}};
  for (int i = 0; i < zones; ++i) {
    module_ipc::GlimSyncZone z;
    z.X = uint16_t(10 * i);
    z.Y = 5;
    z.BufferIndex = 1;
    z.RedByteOffset = 2 + 3 * i;
    z.GreenByteOffset = 3 + 3 * i;
    z.BlueByteOffset = 4 + 3 * i;
    g.Zones.push_back(z);
  }
  return c;
}

// Member order matters: later initializers dereference earlier members, so the stores must precede
// the cache. Destruction runs in reverse, so the service and the buffer service's owner here go
// before the clock and output they were given.
struct DevicesTest : ::testing::Test {
  coordinate_adjustment::MemoryPlacementStores placement;
  // One object plays all three stores, so a test can read the saved adjustment straight from
  // `placement`.
  std::shared_ptr<coordinate_adjustment::service> coords =
      std::make_shared<coordinate_adjustment::service>(placement, placement, placement);
  std::shared_ptr<StoredDevices> stored = std::make_shared<StoredDevices>();
  std::shared_ptr<active_device_cache::RecordingFrontend> frontend = std::make_shared<active_device_cache::RecordingFrontend>();
  std::shared_ptr<active_device_cache::activeDeviceCache> cache =
      std::make_shared<active_device_cache::activeDeviceCache>(*stored, *coords, *frontend);
  std::shared_ptr<layers::layers> layers = layers::NewLayers();
  std::shared_ptr<layers::LayerMerging> merging = layers::NewLayerMerging(layers);
  std::shared_ptr<dr::fakes::ConfigStore> store = std::make_shared<dr::fakes::ConfigStore>();
  std::shared_ptr<dr::fakes::Adapter> adapter = std::make_shared<dr::fakes::Adapter>();
  derador_time::TimePoint t0 = derador_time::TimePoint{} + 1h;
  std::shared_ptr<dr::deradorService> renderer;
  std::shared_ptr<Preview> preview = std::make_shared<Preview>();
  base::FakeClock clock;
  Output out;
  std::stop_source ctx;
  std::shared_ptr<buffer::realBufferService> frames;
  std::shared_ptr<Whitelist> whitelist = std::make_shared<Whitelist>();
  std::unique_ptr<externalDeviceNotificationService> svc;

  void SetUp() override {
    merging->SetPriorities({1, 0});
    cfg::GlimSyncConfiguration c;
    c.Id = "cfg";
    store->configs["cfg"] = c;
    store->current = "cfg";
    // Foundation and graphic share the id "red", and the fallback zone settings below name it, so
    // zones need no settings of their own to be lit with 200, 100, 50.
    adapter->lists["cfg"] = {{dr::fakes::Foundation("red")}, {}, {dr::fakes::SolidGraphic("red", {200, 100, 50})}};
    cfg::ZoneConfigData lit;
    lit.BaseFoundationGraphicIDs = std::vector<std::string>{"red"};
    adapter->fallback["cfg"] = lit;
    auto zoneCache = std::make_shared<CacheZones>();
    zoneCache->cache = cache;
    dr::ServiceDependencies deps;
    deps.colorsLayers = layers;
    deps.configAdapter = adapter;
    deps.configLoader = store;
    deps.phaseService = glim::derador::NewBasePhaseMatrixService();
    deps.timeTracker = derador_time::NewService(derador_time::NewManualClock(t0));
    deps.zoneCache = zoneCache;
    renderer = std::make_shared<dr::deradorService>(deps, dr::kModeStandard);
    // Runs while no device is connected, so the configuration is already in place when the first
    // zones arrive. A failure here keeps the test body from running.
    ASSERT_TRUE(renderer->RenderConfiguration(c));
    frames = std::make_shared<buffer::realBufferService>(ctx.get_token(), merging, out, buffer::Options{&clock, false});
    auto rz = std::make_shared<Renderer>();
    rz->r = renderer;
    // The taskbar menu collaborator is left null; the operations in these tests run without it.
    Collaborators col;
    col.deradorService = rz;
    col.deradorPreviewService = preview;
    col.bufferService = frames;
    col.activeDeviceService = cache;
    col.coordinateService = coords;
    col.layersService = layers;
    col.configService = whitelist;
    col.frontendDistributor = frontend;
    col.allDevicesCache = stored;
    svc = std::make_unique<externalDeviceNotificationService>(std::make_shared<internalRealDeviceService>(col));
  }

  size_t RendererZones() { return renderer->graphicConfigMap().Zones.size(); }
  // Produces one output frame. Rendering comes first because the buffer service sends what the
  // layers hold. The clock then moves 16 ms, the StepMs that Connection() declares.
  void Frame() {
    ASSERT_TRUE(renderer->render());
    clock.Advance(16ms);
    frames->processAndSendBuffers();
  }
};

TEST_F(DevicesTest, OnboardedDeviceIsRenderedAndStreamedAtItsOffsets) {
  auto conn = Connection(7, 3);
  ASSERT_TRUE(svc->OnDeviceConnected(conn));
  // New devices wait for onboarding: cached and announced, but neither rendered nor streamed.
  EXPECT_EQ(frontend->Names(), std::vector<std::string>{"EVENT_GLIMSYNC_DEVICE_CONNECTED"});
  // Pins the key with exactly this spelling, since renaming it would change the payload the client
  // receives.
  EXPECT_NE(frontend->events[0].payload.find("\"hassLinearIndexing\""), std::string::npos);
  EXPECT_EQ(RendererZones(), 0u);
  EXPECT_EQ(frames->DeviceCount(), 0u);
  Frame();
  EXPECT_TRUE(out.batches.empty());

  // Only the first-time flag changes here. The device was already stored as enabled, so clearing
  // the flag is enough to make it active.
  ASSERT_TRUE(svc->ClearFirstTimeDevicesStatus());
  EXPECT_EQ(frontend->Names().back(), "EVENT_GLIMSYNC_ONBOARDED_DEVICES_CHANGED");
  EXPECT_EQ(RendererZones(), 3u);
  EXPECT_EQ(preview->generations, 1);
  Frame();
  ASSERT_EQ(out.batches.size(), 1u);
  const auto& b = out.batches[0].Buffers.at(0);
  EXPECT_EQ(b.DeviceId, 7);
  EXPECT_EQ(*b.WriteBuffers.WriteBuffers[0].Buffer.Bytes, std::vector<uint8_t>{0xAA});
  // The two leading bytes keep their initial zeros, and each zone then fills three bytes: zone 0
  // at 2 to 4, zone 1 at 5 to 7, zone 2 at 8 to 10.
  EXPECT_EQ(*b.WriteBuffers.WriteBuffers[1].Buffer.Bytes, (std::vector<uint8_t>{0, 0, 200, 100, 50, 200, 100, 50, 200, 100, 50}));
  // The zone ids and the mouse's placement.
  auto dev = cache->GetDevice(7);
  ASSERT_TRUE(dev);
  // Device id in the top 16 bits, then X, then Y, then a collision offset. Zone 0 has X = 0 and Y
  // = 5, so only the device and Y parts appear.
  EXPECT_EQ(dev->Zones[0].UniqueID, std::to_string((uint64_t(7) << 48) | (uint64_t(5) << 16)));
  // Native position plus device adjustment plus plane origin: 10 + 1095 + 31000 = 32105 for X, and
  // 5 + 50 + 30600 = 30655 for Y.
  EXPECT_EQ(dev->Zones[1].AdjustedX, 10 + 1095 + 31000);
  EXPECT_EQ(dev->Zones[1].AdjustedY, 5 + 50 + 30600);

  // Moving re-registers the zones at their new places; the frame output is untouched.
  ASSERT_TRUE(svc->UpdateDevicePosition(7, 10, 5));
  // The move is in canvas units, the adjustment is not: 10 adds 22 to X (1095 to 1117), while 5
  // takes 11 from Y (50 to 39), so Y runs the opposite way.
  EXPECT_EQ(placement.adjustments.at(7), (glim::types::coordinates::DeviceCoordinateAdjustment{1117, 39}));
  EXPECT_EQ(cache->GetDevice(7)->Zones[1].AdjustedX, 10 + 1117 + 31000);
  ASSERT_EQ(RendererZones(), 3u);
  EXPECT_EQ(renderer->graphicConfigMap().Zones[1].X, 10 + 1117 + 31000);
  // Neither a zero move nor a move of an id that is not connected is an error.
  ASSERT_TRUE(svc->UpdateDevicePosition(7, 0, 0));
  ASSERT_TRUE(svc->UpdateDevicePosition(99, 1, 1));

  // Disabling removes the zones and sends a remove record; enabling brings both back.
  std::vector<CacheGlimSyncDeviceEnabledStatus> off = {{7, "", false, false}};
  ASSERT_TRUE(svc->UpdateEnabledAndDisabledDevices(off));
  EXPECT_EQ(frontend->Names().back(), "EVENT_GLIMSYNC_ENABLED_DEVICES_CHANGED");
  EXPECT_EQ(RendererZones(), 0u);
  // No Frame() has run since the first batch, so the remove record goes out during the update
  // itself instead of waiting for the next frame.
  ASSERT_EQ(out.batches.size(), 2u);
  EXPECT_TRUE(out.batches[1].Buffers.at(0).RemoveDevice);
  // The zones' colours must leave the layer too, not just the renderer's registrations.
  EXPECT_TRUE(layers->GetLayer(0).empty());
  std::vector<CacheGlimSyncDeviceEnabledStatus> on = {{7, "", true, false}};
  ASSERT_TRUE(svc->UpdateEnabledAndDisabledDevices(on));
  EXPECT_EQ(RendererZones(), 3u);
  Frame();
  EXPECT_EQ(out.batches.size(), 3u);

  // A partial disconnection does nothing; a full one removes everywhere.
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceId = 7;
  ASSERT_TRUE(svc->OnDeviceDisconnected(gone));
  // FullyDisconnected defaults to false, so the first call succeeds and leaves all three zones
  // registered.
  EXPECT_EQ(RendererZones(), 3u);
  gone.FullyDisconnected = true;
  ASSERT_TRUE(svc->OnDeviceDisconnected(gone));
  EXPECT_EQ(frontend->events.back().name, "EVENT_GLIMSYNC_DEVICE_DISCONNECTED");
  EXPECT_EQ(frontend->events.back().payload, "7");
  EXPECT_EQ(RendererZones(), 0u);
  EXPECT_EQ(frames->DeviceCount(), 0u);
  EXPECT_TRUE(out.batches.back().Buffers.at(0).RemoveDevice);
}

TEST_F(DevicesTest, DuplicateConnectionsFromBothSocketsLeaveOneRecordPerZone) {
  // Flags are enabled, first time, found. Without this entry the device would wait for onboarding
  // and the renderer would hold no zones to count.
  stored->devices[3] = {true, false, true};  // known and onboarded
  auto conn = Connection(3, 4);
  // Nothing disconnects between rounds, so the threads race each other and also replace the
  // previous round's registration. After 40 connections there must still be 4 zones and one
  // device.
  for (int round = 0; round < 20; ++round) {
    std::thread a([&] { EXPECT_TRUE(svc->OnDeviceConnected(conn)); });
    std::thread b([&] { EXPECT_TRUE(svc->OnDeviceConnected(conn)); });
    a.join();
    b.join();
    ASSERT_EQ(RendererZones(), 4u) << round;
    ASSERT_EQ(frames->DeviceCount(), 1u);
  }
}

TEST_F(DevicesTest, ConnectionsThatAreIgnoredOrRefused) {
  auto conn = Connection(0, 1);
  // Id 0 is ignored with success before any zone id is generated, as the generator itself rejects
  // 0.
  EXPECT_TRUE(svc->OnDeviceConnected(conn));
  conn = Connection(5, 1);
  conn.GlimSyncData.HasGlimSyncData = false;
  EXPECT_TRUE(svc->OnDeviceConnected(conn));
  conn = Connection(5, 0);
  auto st = svc->OnDeviceConnected(conn);
  ASSERT_FALSE(st);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the detail after it free.
  EXPECT_EQ(st.error().Text().rfind("Device not valid for addition to GlimSync: ", 0), 0u);
  whitelist->only = true;
  EXPECT_TRUE(svc->OnDeviceConnected(Connection(5, 1)));
  // Covers the four calls above together: neither the ignored connections nor the refused one may
  // announce a device.
  EXPECT_TRUE(frontend->events.empty());
  whitelist->only = false;
  // One above the largest id that fits the 16-bit device part. The generator's message already
  // carries its own name, and the service adds another prefix in front.
  st = svc->OnDeviceConnected(Connection(65536, 1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "Error in generateZoneUniqueID: generateZoneUniqueID: Device ID out of uint16 range: 65536");
  // Disabling a device that is not connected still sends a remove record.
  std::vector<CacheGlimSyncDeviceEnabledStatus> off = {{42, "", false, false}};
  ASSERT_TRUE(svc->UpdateEnabledAndDisabledDevices(off));
  ASSERT_EQ(out.batches.size(), 1u);
  EXPECT_EQ(out.batches[0].Buffers.at(0).DeviceId, 42);
  EXPECT_TRUE(out.batches[0].Buffers.at(0).RemoveDevice);
}

TEST(ZoneIds, FormulaCollisionsAndRange) {
  auto zones = [](std::initializer_list<std::pair<uint16_t, uint16_t>> xy) {
    std::vector<module_ipc::GlimSyncZone> out;
    for (auto [x, y] : xy) {
      module_ipc::GlimSyncZone z;
      z.X = x;
      z.Y = y;
      out.push_back(z);
    }
    return out;
  };
  // For device 4, 4 << 48 plus 100 << 32 plus 200 << 16 gives 1126329416679424. The second zone at
  // the same place takes the next offset and ends in 425, while the zone at 0, 0 starts again from
  // offset 0. The last case fills the upper three parts and leaves the offset zero, giving 2^64 -
  // 65536, so the value must be formatted as unsigned.
  struct Case {
    int64_t device;
    std::vector<module_ipc::GlimSyncZone> zones;
    std::vector<std::string> want;
  } cases[] = {
      {1, zones({{0, 0}}), {"281474976710656"}},
      {4, zones({{100, 200}, {100, 200}, {0, 0}}), {"1126329416679424", "1126329416679425", "1125899906842624"}},
      {210, zones({{800, 100}}), {"59113181089628160"}},
      {65535, zones({{65535, 65535}}), {"18446744073709486080"}},
  };
  for (const auto& c : cases) {
    auto ids = generateZoneUniqueIDs(c.device, c.zones);
    ASSERT_TRUE(ids) << c.device;
    EXPECT_EQ(*ids, c.want) << c.device;
  }
  // The signed 64-bit parameter lets values outside the range arrive unchanged, so 65536 is
  // refused instead of wrapping to 0. Called directly, the error has no service prefix.
  for (int64_t bad : {int64_t(65536), int64_t(-1), int64_t(0)}) {
    auto ids = generateZoneUniqueIDs(bad, zones({{0, 0}}));
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().Text(), "generateZoneUniqueID: Device ID out of uint16 range: " + std::to_string(bad));
  }
}

}  // namespace glimSync_devices_devices_test
}  // namespace glimSync::devices
