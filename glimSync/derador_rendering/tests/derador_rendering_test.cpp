#include "glimSync/derador_rendering/derador_rendering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "glimSync/derador_rendering/fakes.h"

namespace glimSync::derador_rendering {
namespace derador_rendering_test {

using namespace std::chrono_literals;
using glim::derador::Color;
using layers::LayerColor;
using namespace fakes;

constexpr Color kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kGrey{10, 20, 30}, kIdleGrey{40, 50, 60};

struct DeradorRenderingTest : ::testing::Test {
  std::shared_ptr<ConfigStore> store = std::make_shared<ConfigStore>();
  std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<ZoneCache> cache = std::make_shared<ZoneCache>();
  std::shared_ptr<layers::layers> layers = layers::NewLayers();
  std::shared_ptr<Reflect> reflect = std::make_shared<Reflect>();
  std::shared_ptr<AudioVisualizer> audio = std::make_shared<AudioVisualizer>();
  std::shared_ptr<Actuation> actuation = std::make_shared<Actuation>();
  derador_time::TimePoint t0 = derador_time::TimePoint{} + 1h;
  std::shared_ptr<derador_time::Service> tracker = derador_time::NewService(derador_time::NewManualClock(t0));
  std::unique_ptr<deradorService> svc;

  // Two devices, two zones each: zones "a1", "a2" of the first, "b1", "b2" of the second.
  void SetUp() override {
    cache->zones = {Zone("a1", 100, 100), Zone("a2", 110, 100), Zone("b1", 300, 200), Zone("b2", 310, 200)};
    cfg::GlimSyncConfiguration c;
    c.Id = "cfg";
    store->configs["cfg"] = c;
    store->current = "cfg";
    adapter->lists["cfg"] = {{Foundation("red")}, {Foundation("blue")},
                             {SolidGraphic("red", kRed), SolidGraphic("blue", kBlue)}};
    cfg::ZoneConfigData lit;
    lit.BaseFoundationGraphicIDs = std::vector<std::string>{"red"};
    lit.IdleFoundationGraphicIDs = std::vector<std::string>{"blue"};
    lit.BaseDefaultColor = kGrey;
    lit.IdleDefaultColor = kIdleGrey;
    cfg::ZoneConfigData unlit = lit;
    unlit.BaseFoundationGraphicIDs.reset();
    unlit.IdleFoundationGraphicIDs.reset();
    adapter->fallback["cfg"] = lit;
    adapter->zones["cfg"]["a2"] = unlit;
  }

  ServiceDependencies Deps() {
    ServiceDependencies d;
    d.actuationService = actuation;
    d.audioVisualizerService = audio;
    d.colorsLayers = layers;
    d.configAdapter = adapter;
    d.configLoader = store;
    d.eventsService = events;
    d.phaseService = glim::derador::NewBasePhaseMatrixService();
    d.reflectService = reflect;
    d.timeTracker = tracker;
    d.zoneCache = cache;
    return d;
  }

  void Build(serviceMode mode = kModeStandard) {
    svc = std::make_unique<deradorService>(Deps(), mode);
    ASSERT_TRUE(svc->RenderConfiguration(store->configs["cfg"]));
  }
  void AddAllZones() { ASSERT_TRUE(svc->UpdateZonesAndRegistrations({}, cache->zones)); }
  LayerColor At(const std::string& zone, layers::LayerID layer = 0) {
    auto m = layers->GetLayer(layer);
    auto it = m.find(zone);
    return it == m.end() ? LayerColor{1, 1, 1, 1} : it->second;
  }
};

TEST_F(DeradorRenderingTest, FoundationsDefaultsAndIdle) {
  Build();
  // No zones: nothing written.
  ASSERT_TRUE(svc->render());
  EXPECT_TRUE(layers->GetLayer(0).empty());
  AddAllZones();
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));
  EXPECT_EQ(At("a2"), LayerColor::Opaque(kGrey));  // uncovered: the default colour, opaque
  EXPECT_EQ(At("b2"), LayerColor::Opaque(kRed));
  EXPECT_TRUE(layers->GetLayer(1).empty());

  // Idle: the idle foundations and the idle default colour.
  auto c = store->configs["cfg"];
  c.Data.IdleTimeMs = 1000;
  ASSERT_TRUE(svc->RenderConfiguration(c));
  tracker->ManuallySetNow(t0 + 5s);
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kBlue));
  EXPECT_EQ(At("a2"), LayerColor::Opaque(kIdleGrey));
}

// Frames reuse their copy of the zones until an update changes them, even one that keeps their
// number and ids: a zone put back with the foundation takes its colour in the next frame.
TEST_F(DeradorRenderingTest, AZoneReplacedByItselfWithOtherDataIsRenderedAnew) {
  Build();
  AddAllZones();
  ASSERT_TRUE(svc->render());
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a2"), LayerColor::Opaque(kGrey));
  adapter->zones["cfg"]["a2"] = adapter->fallback["cfg"];
  std::vector<std::string> a2 = {"a2"};
  std::vector<CacheGlimSyncZone> again = {Zone("a2", 110, 100)};
  ASSERT_TRUE(svc->UpdateZonesAndRegistrations(a2, again));
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a2"), LayerColor::Opaque(kRed));
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));
}

TEST_F(DeradorRenderingTest, MonitorOffDimsByTheZonesFactor) {
  cfg::ZoneConfigData d = adapter->fallback["cfg"];
  for (auto [zone, dim] : {std::pair{"a1", 255}, {"b1", 128}, {"b2", 0}}) {
    d.BaseDimFactorOnMonitorSleep = uint8_t(dim);
    adapter->zones["cfg"][zone] = d;
  }
  Build();
  AddAllZones();
  svc->HandlePowerEvent(2);
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::StraightAlpha({0, 0, 0}, 255));
  EXPECT_EQ(At("b1"), LayerColor::Opaque({127, 0, 0}));  // about half
  EXPECT_EQ(At("b2"), LayerColor::Opaque(kRed));
  for (int type : {1, 4}) svc->HandlePowerEvent(type);  // ignored
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("b1"), LayerColor::Opaque({127, 0, 0}));
  svc->HandlePowerEvent(3);
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));
}

TEST_F(DeradorRenderingTest, AtMost64FoundationsAndLayerRange) {
  // 64 foundations of a graphic no zone subscribes to, then the red one: never composed.
  PrioritizedGraphics lists{{}, {}, {SolidGraphic("red", kRed), SolidGraphic("other", kGreen)}};
  for (int i = 0; i < 64; ++i) lists.BaseFoundations.push_back(Foundation("other"));
  lists.BaseFoundations.push_back(Foundation("red"));
  adapter->lists["cfg"] = lists;
  adapter->fallback["cfg"].IdleFoundationGraphicIDs.reset();
  Build();
  AddAllZones();
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kGrey));
  // With 63 in front, the red one is the 64th and shows.
  lists.BaseFoundations.erase(lists.BaseFoundations.begin());
  adapter->lists["cfg"] = lists;
  ASSERT_TRUE(svc->RenderConfiguration(store->configs["cfg"]));
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));

  // A foundation on the graphic at index 64 fails the frame; the layers keep the last frame.
  PrioritizedGraphics many;
  for (int i = 0; i < 65; ++i) many.Graphics.push_back(SolidGraphic("g" + std::to_string(i), kBlue));
  many.Graphics[0] = SolidGraphic("red", kRed);
  many.BaseFoundations = {Foundation("g64"), Foundation("red")};
  adapter->lists["cfg"] = many;
  ASSERT_TRUE(svc->RenderConfiguration(store->configs["cfg"]));
  auto st = svc->render();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "foundation rendering check: layerId 64 out of range of 64 supported");
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));
}

TEST_F(DeradorRenderingTest, FullDeviceEffectsSupplyTheirZones) {
  cfg::ZoneConfigData d = adapter->fallback["cfg"];
  d.BaseUniqueEffectType = 1;  // screen-reactive
  d.BaseUniqueEffectData.ReflectData = cfg::ReflectData{6};
  d.IdleUniqueEffectType = 4;
  adapter->zones["cfg"]["a1"] = d;
  adapter->zones["cfg"]["b1"] = d;
  d.BaseUniqueEffectType = 3;  // heat map
  d.IdleUniqueEffectType = 0;
  adapter->zones["cfg"]["b2"] = d;
  Build();
  AddAllZones();
  EXPECT_EQ(reflect->calls.back(), "Start");
  EXPECT_EQ(audio->calls.back(), "Start");
  EXPECT_EQ(actuation->activations.back(), true);
  layers->AddColors(2, {{"b1", LayerColor::Opaque(kGreen)}});
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Gray16(0));           // no effect colour: black
  EXPECT_EQ(At("b1"), LayerColor::Opaque(kGreen));      // the effect's colour
  EXPECT_EQ(At("b2"), LayerColor::Opaque(kRed));        // heat map without colour: foundations
  EXPECT_EQ(actuation->renders, 1);
  // Removing the effect zones stops the effects.
  std::vector<std::string> gone = {"a1", "b1", "b2"};
  ASSERT_TRUE(svc->UpdateZonesAndRegistrations(gone, {}));
  EXPECT_EQ(reflect->calls.back(), "Stop");
  EXPECT_EQ(actuation->activations.back(), false);
}

TEST_F(DeradorRenderingTest, ZoneUpdatesMasksAndRegistrations) {
  Build();
  AddAllZones();
  // A reactive id that is not installed fails the whole update with index -1; nothing is added.
  cfg::ZoneConfigData bad = adapter->fallback["cfg"];
  bad.ReactiveGraphicIDs = std::vector<std::string>{"missing"};
  adapter->zones["cfg"]["c1"] = bad;
  std::vector<CacheGlimSyncZone> extra = {Zone("c1", 0, 0)};
  auto st = svc->UpdateZonesAndRegistrations({}, extra);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "UpdateZonesAndRegistrations error in updateZones: Error in reactiveMask.AddIndexToMask (id missing, index -1): "
            "Index out of range in SubscriptionMask.AddIndexToMask: -1");
  EXPECT_EQ(svc->graphicConfigMap().Zones.size(), 4u);

  // Removing one device keeps the other's zones in order.
  std::vector<std::string> a = {"a1", "a2"};
  ASSERT_TRUE(svc->UpdateZonesAndRegistrations(a, {}));
  ASSERT_EQ(svc->graphicConfigMap().Zones.size(), 2u);
  EXPECT_EQ(svc->graphicConfigMap().Zones[0].Identifier, "b1");

  // Triggers: listened for only without an idle time-out.
  cfg::ZoneConfigData trig = adapter->fallback["cfg"];
  trig.TriggerConfig = glim::derador::TriggerConfig{false, "red"};
  adapter->zones["cfg"]["a1"] = trig;
  std::vector<CacheGlimSyncZone> a1 = {cache->zones[0]};
  ASSERT_TRUE(svc->UpdateZonesAndRegistrations({}, a1));
  EXPECT_TRUE(events->registrations.back().triggers);
  EXPECT_FALSE(events->registrations.back().idle);
  tracker->UpdateIdleTimeout(1000);
  ASSERT_TRUE(svc->UpdateZonesAndRegistrations({}, {}));
  EXPECT_FALSE(events->registrations.back().triggers);
  EXPECT_TRUE(events->registrations.back().idle);

  // Same number of other zones: the bounding box of the last reallocation stays.
  ASSERT_TRUE(svc->render());
  auto box = svc->zoneBoundaries();
  EXPECT_EQ(box.minX, 100);
  EXPECT_EQ(box.maxX, 310);
}

TEST_F(DeradorRenderingTest, InstallAfterDevicesLeftDropsTheirZones) {
  Build();
  AddAllZones();
  cache->zones.resize(2);
  ASSERT_TRUE(svc->RenderConfiguration(store->configs["cfg"]));
  EXPECT_EQ(svc->graphicConfigMap().Zones.size(), 2u);
}

TEST_F(DeradorRenderingTest, PreviewModeRegistersNothingAndSimplifiesReactiveGraphics) {
  auto g = SolidGraphic("react", kRed);
  g.Type = 1;
  g.HasAperture = true;
  g.Foreground.Gradient.Colors = std::vector<cfg::ColorPosition>{{kBlue, 40}, {kGreen, 0}, {kRed, 200}};
  adapter->lists["cfg"].Graphics.push_back(g);
  Build(kModePreview);
  AddAllZones();
  EXPECT_TRUE(events->registrations.empty());
  EXPECT_TRUE(reflect->calls.size() <= 2);  // only zone updates
  for (const auto& call : reflect->calls) EXPECT_EQ(call.rfind("UpdateZones", 0), 0u);
  auto [graphic, index] = svc->graphicConfigMap().GetGraphic("react");
  ASSERT_TRUE(graphic);
  EXPECT_EQ(graphic->GraphicType, 0);
  EXPECT_FALSE(graphic->Aperture);
  EXPECT_EQ(graphic->Foreground->Gradient.InitialColor, kBlue);  // the first stop as listed
  EXPECT_FALSE(graphic->Foreground->Gradient.Sections.has_value() && !graphic->Foreground->Gradient.Sections->empty() &&
               graphic->Foreground->Gradient.Sections->size() > 1);
  svc->HandlePowerEvent(2);  // ignored in preview mode
  ASSERT_TRUE(svc->render());
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));
}

TEST(Gradients, StopsBecomeSections) {
  struct Case {
    std::vector<cfg::ColorPosition> stops;
    Color initial;
    std::vector<glim::derador::GradientSection> sections;
  } cases[] = {
      {{{kRed, 0}, {kBlue, 128}}, kRed, {{kBlue, 128}, {kRed, 127}}},
      {{{kBlue, 128}, {kRed, 0}}, kRed, {{kBlue, 128}, {kRed, 127}}},
      {{{kGreen, 100}}, kGreen, {{kGreen, 100}}},
      {{{kGreen, 0}}, kGreen, {}},
      {{{kRed, 0}, {kBlue, 255}}, kRed, {{kBlue, 255}}},
      {{{kRed, 10}, {kBlue, 10}}, kRed, {{kRed, 10}, {kBlue, 0}, {kRed, 245}}},
  };
  for (const auto& c : cases) {
    auto g = transformGradientForDerador(c.stops);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->InitialColor, c.initial);
    EXPECT_EQ(g->Sections.value_or(std::vector<glim::derador::GradientSection>{}), c.sections);
  }
  auto none = transformGradientForDerador({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "gradient colors must have at least 1 color");
}

TEST_F(DeradorRenderingTest, DeploymentDetails) {
  auto plain = SolidGraphic("plain", kRed);
  plain.HasForeground = false;
  plain.ZIndex = 200;
  adapter->lists["cfg"].Graphics.push_back(plain);
  Build();
  auto& map = svc->graphicConfigMap();
  auto [g, index] = map.GetGraphic("plain");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ZIndex, -56);
  EXPECT_EQ(map.Graphics[index].Config.ForegroundId, 65535);
  EXPECT_EQ(map.Graphics[index].Config.BackgroundId, 65535);
  EXPECT_EQ(map.Graphics[index].Config.ApertureId, 65535);

  // A foundation naming a missing graphic fails; the graphics before it stay; the id stays.
  adapter->lists["cfg2"] = {{Foundation("nope")}, {}, {SolidGraphic("red", kRed)}};
  cfg::GlimSyncConfiguration c2;
  c2.Id = "cfg2";
  auto r = svc->RenderConfiguration(c2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Error in setDeradorConfiguration: Graphic with ID nope could not be found when transforming foundation config");
  EXPECT_EQ(map.Graphics.size(), 1u);
  EXPECT_EQ(svc->renderedConfigId(), "cfg");
}

TEST_F(DeradorRenderingTest, StandardServiceRendersOnItsTaskAndClearsLayersOnShutdown) {
  std::stop_source ctx;
  auto deps = Deps();
  deps.ctx = ctx.get_token();
  auto [live, st] = NewStandardService(deps);
  ASSERT_TRUE(st);
  ASSERT_TRUE(live->UpdateZonesAndRegistrations({}, cache->zones));
  for (int i = 0; i < 500 && layers->GetLayer(0).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(At("a1"), LayerColor::Opaque(kRed));
  layers->AddColors(5, {{"a1", LayerColor::Opaque(kRed)}});
  ctx.request_stop();
  live->WaitForShutdown();
  for (layers::LayerID l = 0; l <= 9; ++l) EXPECT_TRUE(layers->GetLayer(l).empty()) << l;
  EXPECT_EQ(events->unregistered, 1);
  EXPECT_EQ(reflect->calls.back(), "Shutdown");
  EXPECT_TRUE(live->graphicConfigMap().Zones.empty());
}

// Frames due every 50 ms from `first` (none while unset), and the callback that says so.
struct FrameTimesAt final : frameSchedule {
  std::mutex mu;
  std::optional<base::Clock::TimePoint> first;  // guarded by mu
  std::function<void()> changed;                // guarded by mu
  std::atomic<int> asked{0};
  std::optional<base::Clock::TimePoint> NextFrameAfter(base::Clock::TimePoint after) override {
    std::lock_guard lock(mu);
    ++asked;
    if (!first) return std::nullopt;
    auto t = *first;
    while (t <= after) t += 50ms;
    return t;
  }
  void OnScheduleChanged(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    changed = std::move(fn);
  }
  void StartAt(base::Clock::TimePoint t) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      first = t;
      fn = changed;
    }
    fn();
  }
};

// With the devices' frame times known, a frame is rendered once, shortly before each frame a
// device takes, and none while no device takes frames (it once rendered every 10 ms).
TEST_F(DeradorRenderingTest, TheStandardServiceRendersOnlyForTheFramesTheDevicesTake) {
  base::FakeClock clock;
  std::stop_source ctx;
  auto deps = Deps();
  deps.ctx = ctx.get_token();
  deps.clock = &clock;
  auto [live, st] = NewStandardService(deps);
  ASSERT_TRUE(st);
  ASSERT_TRUE(live->UpdateZonesAndRegistrations({}, cache->zones));
  auto frames = std::make_shared<FrameTimesAt>();
  live->SetFrameSchedule(frames);
  // The 10 ms wait it was in when it got the schedule ends with one frame; then it waits for
  // the schedule.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(10ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  const auto rendered = [&] {
    const bool any = !layers->GetLayer(0).empty();
    layers->ClearLayer(0);
    return any;
  };
  (void)rendered();
  const auto advance = [&](std::chrono::milliseconds d) {
    clock.Advance(d);
    ASSERT_TRUE(clock.WaitForWaiters(1));
  };
  // No device takes frames: nothing, however long.
  advance(5s);
  EXPECT_FALSE(rendered());
  // One does, from 50 ms on: a frame 3 ms before each of its frames, and nothing between.
  const auto start = clock.Now();
  const int asked = frames->asked;
  frames->StartAt(start + 50ms);
  // Once it has asked again, its next wait is for that frame.
  for (int i = 0; i < 1000 && frames->asked == asked; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  advance(46ms);
  EXPECT_FALSE(rendered());
  advance(1ms);
  EXPECT_TRUE(rendered());
  advance(49ms);
  EXPECT_FALSE(rendered());
  advance(1ms);
  EXPECT_TRUE(rendered());
  ctx.request_stop();
  live->WaitForShutdown();
}

TEST_F(DeradorRenderingTest, StandardServiceWithoutCurrentConfigurationNeverRenders) {
  store->fail = base::Error("no current configuration");
  auto [live, st] = NewStandardService(Deps());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error in initializeShared: no current configuration");
  live->WaitForShutdown();  // returns at once: no task
}

}  // namespace derador_rendering_test
}  // namespace glimSync::derador_rendering
