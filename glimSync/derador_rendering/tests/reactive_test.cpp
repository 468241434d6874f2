// Input triggers and reactive graphics, frame by frame on a clock set by hand.
#include <gtest/gtest.h>

#include <optional>

#include "glimSync/derador_rendering/derador_rendering.h"
#include "glimSync/derador_rendering/fakes.h"

namespace glimSync::derador_rendering {
namespace reactive_test {

using namespace std::chrono_literals;
using namespace fakes;
using glim::derador::Color;
using layers::LayerColor;

constexpr Color kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};
// The same numbers serve as a zone's device type and as the first argument of a trigger, so a
// press of type 0 looks among keyboard zones.
constexpr int64_t kKeyboard = 0, kMouse = 1, kHeadset = 3;

// A graphic that lights only the zone it starts at (no spatial wavelength) for `ms`.
cfg::GraphicConfig Pulse(const std::string& id, Color c, int64_t ms) {
  auto g = SolidGraphic(id, c);
  // One repetition of this length is the whole life of the graphic. It is lit from its start up to
  // but not including start + ms: a 500 ms pulse started at 0 is gone in the frame at 500.
  g.Foreground.Duration = ms;
  g.Foreground.Repetitions = 1;
  g.Foreground.PhaseMatrixShape = 1;
  return g;
}

// The same, but its colour runs from red through blue over its time.
cfg::GraphicConfig Fade(const std::string& id, int64_t ms) {
  auto g = Pulse(id, kRed, ms);
  // Because the colour depends on the time since the start, two starts of the same graphic can be
  // told apart.
  g.Foreground.Gradient.Colors = std::vector<cfg::ColorPosition>{{kRed, 0}, {kBlue, 128}};
  return g;
}

// A radial wave that spreads from where it starts, passes every zone and ends.
cfg::GraphicConfig Ripple(const std::string& id, Color c) {
  auto g = Pulse(id, c, 1000);
  // With a wavelength the moment a zone lights depends on its distance from the origin; the zone
  // at the origin lights first.
  g.Foreground.SpatialWavelength = 256;
  return g;
}

// A graphic that covers every subscribed zone and never ends.
cfg::GraphicConfig Forever(const std::string& id, Color c) {
  auto g = Ripple(id, c);
  // Zero repetitions means without end, not that the graphic never plays.
  g.Foreground.Repetitions = 0;
  return g;
}

// One row of a test's zone table. The constructor gives local and reactive their defaults, so a
// row can stop after the trigger.
struct ZoneSpec {
  ZoneSpec(std::string id, uint16_t x, uint16_t y, int64_t deviceType, uint8_t hid, std::string trigger, bool local = false,
           std::vector<std::string> reactive = {})
      : id(std::move(id)), x(x), y(y), deviceType(deviceType), hid(hid), trigger(std::move(trigger)), local(local),
        reactive(std::move(reactive)) {}
  std::string id;
  uint16_t x, y;
  int64_t deviceType;
  uint8_t hid;
  std::string trigger;  // graphic id; empty: no trigger
  bool local;
  std::vector<std::string> reactive;  // subscribed reactive graphics; empty: the trigger's
};

// A test fills graphics, calls Zones and Build, then alternates triggers with Frame and reads the
// result from layer 1 or from the queue of running graphics. Time moves only through Frame, so a
// press has no time of its own and counts from the frame that takes it up.
struct ReactiveTest : ::testing::Test {
  std::shared_ptr<ConfigStore> store = std::make_shared<ConfigStore>();
  std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
  std::shared_ptr<ZoneCache> cache = std::make_shared<ZoneCache>();
  std::shared_ptr<layers::layers> layers = layers::NewLayers();
  // Lies an hour after the zero time point, so that no frame falls on the value of an unset
  // TimePoint.
  derador_time::TimePoint t0 = derador_time::TimePoint{} + 1h;
  std::shared_ptr<derador_time::Service> tracker = derador_time::NewService(derador_time::NewManualClock(t0));
  std::unique_ptr<deradorService> svc;
  std::vector<cfg::GraphicConfig> graphics;

  void SetUp() override {
    cfg::GlimSyncConfiguration c;
    c.Id = "cfg";
    store->configs["cfg"] = c;
    store->current = "cfg";
  }
  // Adds to the cache and the adapter without clearing them, so call it once per test and before
  // Build.
  void Zones(const std::vector<ZoneSpec>& zones) {
    for (const auto& z : zones) {
      auto cz = Zone(z.id, z.x, z.y);
      cz.DeviceType = z.deviceType;
      cz.HidCode = z.hid;
      cache->zones.push_back(cz);
      cfg::ZoneConfigData d;
      // An explicit list replaces the trigger's graphic rather than adding to it. Trigger "g64"
      // with {"g0"} subscribes to g0 only, trigger "p" with no list subscribes to p, and a zone
      // with neither subscribes to nothing.
      d.ReactiveGraphicIDs = z.reactive.empty() && !z.trigger.empty() ? std::vector<std::string>{z.trigger} : z.reactive;
      if (!z.trigger.empty()) d.TriggerConfig = glim::derador::TriggerConfig{z.local, z.trigger};
      adapter->zones["cfg"][z.id] = d;
    }
  }
  // May be called repeatedly: each new service starts with no waiting presses and no running
  // graphics, while zones, layers and the time service are shared between builds. The graphics are
  // given to the adapter first, because installing the configuration reads them.
  void Build(serviceMode mode = kModeStandard) {
    adapter->lists["cfg"] = {{}, {}, graphics};
    svc = std::make_unique<deradorService>(Dependencies(store, adapter, cache, layers, tracker), mode);
    ASSERT_TRUE(svc->RenderConfiguration(store->configs["cfg"]));
    ASSERT_TRUE(svc->UpdateZonesAndRegistrations({}, cache->zones));
  }
  // One frame at render-clock time `ms`.
  base::Status Frame(int64_t ms) {
    tracker->ManuallySetNow(t0 + std::chrono::milliseconds(ms));
    return svc->render();
  }
  // Returns nothing when the zone is absent from the reactive layer, which differs from a zone
  // that is present and black.
  std::optional<LayerColor> Reactive(const std::string& zone) {
    auto m = layers->GetLayer(1);
    auto it = m.find(zone);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  // Keeps the order of the given table, so results can be compared without regard to the map's
  // order.
  std::vector<std::string> Lit(const std::vector<ZoneSpec>& zones) {
    std::vector<std::string> out;
    for (const auto& z : zones)
      if (Reactive(z.id)) out.push_back(z.id);
    return out;
  }
  // Counts spatial graphics only; a local reaction never enters this queue.
  size_t Running() const { return svc->reactiveGraphics().GetGraphics().size(); }
};

TEST_F(ReactiveTest, TriggersReachTheZonesThatAnswerToThem) {
  graphics = {Pulse("p", kRed, 1000)};
  const std::vector<ZoneSpec> zones = {
      {"kb1-a", 100, 100, kKeyboard, 4, "p"},       {"kb2-a", 500, 100, kKeyboard, 4, "p"},
      {"kb1-b", 110, 100, kKeyboard, 5, "p"},       {"kb1-49", 120, 100, kKeyboard, 49, "p"},
      {"kb1-50", 130, 100, kKeyboard, 50, "p"},     {"mouse1", 900, 100, kMouse, 0, "p"},
      {"mouse2", 950, 100, kMouse, 3, "p"},         {"headset", 990, 100, kHeadset, 4, "p"},
      {"kb1-c-untriggered", 140, 100, kKeyboard, 6, ""},
  };
  Zones(zones);
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> presses;  // (type, code)
    std::vector<std::string> lit;
  };
  // The link between codes 49 and 50 runs one way: 49 fires both zones, 50 only its own. For a
  // mouse the code is ignored, so code 7 fires zones with codes 0 and 3. The headset shares code 4
  // with two keys but stays dark, as its type differs.
  const Case cases[] = {
      {"a key lights its code on every keyboard", {{0, 4}}, {"kb1-a", "kb2-a"}},
      {"backslash also lights the non-US hash key", {{0, 49}}, {"kb1-49", "kb1-50"}},
      {"the non-US hash key lights only itself", {{0, 50}}, {"kb1-50"}},
      {"any mouse button lights every mouse zone", {{1, 7}}, {"mouse1", "mouse2"}},
      {"button code 0 as well", {{1, 0}}, {"mouse1", "mouse2"}},
      {"a key no zone has", {{0, 9}}, {}},
      {"two keys at once", {{0, 5}, {1, 2}}, {"kb1-b", "mouse1", "mouse2"}},
  };
  // Keeps growing across the cases, because the time service is shared by all the services built
  // here.
  int64_t t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    t += 10;
    for (auto [type, code] : c.presses) svc->UpdateZoneTriggerState(type, code);
    ASSERT_TRUE(Frame(t));
    EXPECT_EQ(Lit(zones), c.lit);
    EXPECT_EQ(Running(), c.lit.size());  // one spatial graphic per fired zone
  }
}

TEST_F(ReactiveTest, TheQueueHolds128TriggersAndDropsTheNewest) {
  graphics = {Pulse("p", kRed, 1000)};
  const std::vector<ZoneSpec> zones = {{"k10", 100, 100, kKeyboard, 10, "p"}, {"k4", 200, 100, kKeyboard, 4, "p"}};
  Zones(zones);
  Build();
  for (int i = 0; i < 128; ++i) svc->HandleInputTrigger(0, 10);
  svc->HandleInputTrigger(0, 4);  // the 129th: lost
  ASSERT_TRUE(Frame(10));
  EXPECT_EQ(Lit(zones), std::vector<std::string>{"k10"});
  EXPECT_EQ(Running(), 1u);  // 128 presses of one key before a frame count once
  // The frame emptied the queue, so this press finds room. "k10" stays lit as well, since its 1000
  // ms pulse only began at 10.
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(20));
  EXPECT_EQ(Lit(zones), (std::vector<std::string>{"k10", "k4"}));
}

// Three presses before one frame act as one, but the code is on two keyboards, which gives two
// graphics. A press in a later frame adds two more instead of replacing those still running, hence
// four.
TEST_F(ReactiveTest, ThreeQuickPressesStartOneGraphicPerZoneAndEachFrameConsumesItsOwn) {
  graphics = {Pulse("p", kRed, 1000)};
  Zones({{"kb1", 100, 100, kKeyboard, 4, "p"}, {"kb2", 300, 100, kKeyboard, 4, "p"}});
  Build();
  for (int i = 0; i < 3; ++i) svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(10));
  EXPECT_EQ(Running(), 2u);
  ASSERT_TRUE(Frame(20));  // nothing new waiting
  EXPECT_EQ(Running(), 2u);
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(30));
  EXPECT_EQ(Running(), 4u);
}

// Being lit takes both a subscription and the wave's arrival. The unsubscribed zone is only 5
// units from the origin, nearer than "near" at 10, and yet stays dark.
TEST_F(ReactiveTest, ASpatialGraphicRipplesOverItsSubscribersAndEnds) {
  graphics = {Ripple("r", kGreen)};
  const std::vector<ZoneSpec> zones = {{"origin", 100, 100, kKeyboard, 4, "r"},
                                       {"near", 110, 100, kKeyboard, 5, "", false, {"r"}},
                                       {"far", 1000, 100, kKeyboard, 6, "", false, {"r"}},
                                       {"unsubscribed", 105, 100, kKeyboard, 7, ""}};
  Zones(zones);
  Build();
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(0));
  EXPECT_EQ(Lit(zones), std::vector<std::string>{"origin"});
  EXPECT_EQ(Reactive("origin"), LayerColor::Opaque(kGreen));
  // From the bounding box: the far zone lies 900 units away.
  EXPECT_EQ(svc->reactiveGraphics().GetGraphics().at(0)->FarthestZoneDistance, 900);
  // After 20 ms the wave has covered the 10 units to "near" but not the 900 to "far".
  ASSERT_TRUE(Frame(20));
  EXPECT_EQ(Lit(zones), (std::vector<std::string>{"origin", "near"}));
  ASSERT_TRUE(Frame(500));
  EXPECT_EQ(Lit(zones), (std::vector<std::string>{"origin", "near", "far"}));
  ASSERT_TRUE(Frame(3000));
  EXPECT_EQ(Lit(zones), std::vector<std::string>{});
  // The graphic has also left the queue, so it is not merely dark.
  EXPECT_EQ(Running(), 0u);
}

TEST_F(ReactiveTest, TheNewerStartOfAGraphicLiesOverTheOlder) {
  graphics = {Fade("f", 1000)};
  Zones({{"k", 100, 100, kKeyboard, 4, "f"}});
  // The colour at 400 ms of a start at 300 ms alone, and of a start at 0 alone.
  auto colourAt400 = [&](std::vector<int64_t> presses) {
    Build();
    for (int64_t t = 0; t <= 400; t += 100) {
      // The press goes in before the frame of the same time, so the graphic starts at exactly t.
      if (std::find(presses.begin(), presses.end(), t) != presses.end()) svc->HandleInputTrigger(0, 4);
      EXPECT_TRUE(Frame(t));
    }
    return Reactive("k");
  };
  const auto newer = colourAt400({300});
  const auto older = colourAt400({0});
  ASSERT_TRUE(newer && older);
  // The comparison below would prove nothing if both starts had the same colour at 400 ms, where
  // one is 100 ms into its run and the other 400 ms.
  ASSERT_NE(*newer, *older);
  EXPECT_EQ(colourAt400({0, 300}), newer);
  // The older start goes on running underneath; it is covered, not removed.
  EXPECT_EQ(Running(), 2u);
}

// "short" stands at the front of the queue, so its removal at 100 ms moves up the entries behind
// it during the same frame. Neither of them may be skipped because of that.
TEST_F(ReactiveTest, AGraphicEndingInAFrameLetsTheOthersRenderInIt) {
  graphics = {Pulse("short", kRed, 100), Pulse("long1", kGreen, 1000), Pulse("long2", kBlue, 1000)};
  const std::vector<ZoneSpec> zones = {{"a", 100, 100, kKeyboard, 4, "short"},
                                       {"b", 200, 100, kKeyboard, 5, "long1"},
                                       {"c", 300, 100, kKeyboard, 6, "long2"}};
  Zones(zones);
  Build();
  for (int code : {4, 5, 6}) svc->HandleInputTrigger(0, code);
  ASSERT_TRUE(Frame(0));
  ASSERT_EQ(Running(), 3u);
  EXPECT_EQ(svc->reactiveGraphics().GetGraphics()[0]->Graphic->UniqueID, "short");  // lowest index first
  ASSERT_TRUE(Frame(100));
  EXPECT_EQ(Lit(zones), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(Reactive("c"), LayerColor::Opaque(kBlue));
  EXPECT_EQ(Running(), 2u);
}

TEST_F(ReactiveTest, AGraphicAtIndex64RunsAndEndsButLightsNothing) {
  // Fills indices 0 to 63, every bit of a 64-bit mask, so that the next graphic gets index 64.
  for (int i = 0; i < 64; ++i) graphics.push_back(Pulse("g" + std::to_string(i), kRed, 1000));
  graphics.push_back(Pulse("g64", kGreen, 100));
  // The subscription to g0 makes the check strict: if index 64 wrapped round to bit 0, the zone
  // would light up.
  Zones({{"k", 100, 100, kKeyboard, 4, "g64", false, {"g0"}}});  // a mask has no bit 64
  Build();
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(0));
  EXPECT_EQ(Running(), 1u);
  EXPECT_EQ(svc->reactiveGraphics().GetGraphics()[0]->ActiveLayer, 64);
  EXPECT_FALSE(Reactive("k"));
  ASSERT_TRUE(Frame(100));
  // The graphic ends on time although no zone showed it, so it can't stay in the queue for good.
  EXPECT_EQ(Running(), 0u);
}

TEST_F(ReactiveTest, ALocalReactionLastsUntilItsGraphicEndsAndANewPressRestartsIt) {
  graphics = {Pulse("p", kRed, 500)};
  Zones({{"k", 100, 100, kKeyboard, 4, "p", true}});
  Build();
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(0));
  EXPECT_EQ(Running(), 0u);  // local: nothing queued
  EXPECT_EQ(Reactive("k"), LayerColor::Opaque(kRed));
  ASSERT_TRUE(Frame(300));  // released long ago, still playing
  EXPECT_EQ(Reactive("k"), LayerColor::Opaque(kRed));
  // The pulse began at 0 and lasts 500 ms, so this frame is the first without it.
  ASSERT_TRUE(Frame(500));
  EXPECT_FALSE(Reactive("k"));
  EXPECT_FALSE(svc->localTriggers().at("k").isActive);

  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(600));
  ASSERT_TRUE(Frame(900));
  // The run taken up at 600 would end at 1100. This press is taken up by the frame at 1000, so
  // being lit at 1400 and dark at 1500 proves that the time was counted anew.
  svc->HandleInputTrigger(0, 4);  // restarts from the beginning
  ASSERT_TRUE(Frame(1000));
  ASSERT_TRUE(Frame(1400));
  EXPECT_EQ(Reactive("k"), LayerColor::Opaque(kRed));
  // The tick counts milliseconds from t0 and belongs to the frame that took up the press, not to
  // the frame at 900 before it.
  EXPECT_EQ(svc->localTriggers().at("k").lastTriggerTick, 1000u);
  ASSERT_TRUE(Frame(1500));
  EXPECT_FALSE(Reactive("k"));
}

TEST_F(ReactiveTest, ALocalReactionLiesOverASpatialGraphicInItsZone) {
  graphics = {Forever("wave", kRed), Pulse("local", kGreen, 1000)};
  // Zone "local" subscribes only to the wave, so its own reaction needs no subscription to the
  // graphic it plays.
  const std::vector<ZoneSpec> zones = {{"local", 100, 100, kKeyboard, 4, "local", true, {"wave"}},
                                       {"spatial", 200, 100, kKeyboard, 5, "wave"}};
  Zones(zones);
  Build();
  svc->HandleInputTrigger(0, 5);
  ASSERT_TRUE(Frame(0));
  EXPECT_EQ(Reactive("local"), LayerColor::Opaque(kRed));
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(10));
  EXPECT_EQ(Reactive("local"), LayerColor::Opaque(kGreen));
  // The local reaction covers the wave in its own zone only; the other zone goes on showing the
  // wave.
  EXPECT_EQ(Reactive("spatial"), LayerColor::Opaque(kRed));
}

TEST_F(ReactiveTest, AMissingTriggerGraphicEndsTheFrame) {
  graphics = {Pulse("p", kRed, 1000)};
  Zones({{"first", 100, 100, kKeyboard, 4, "p"}, {"broken", 200, 100, kKeyboard, 5, "nope", false, {"p"}}});
  Build();
  // Fills layer 0 first, so there is something to compare with after the failed frame.
  ASSERT_TRUE(Frame(0));
  const auto before = layers->GetLayer(0);
  svc->HandleInputTrigger(0, 4);
  svc->HandleInputTrigger(0, 5);
  auto st = Frame(10);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "graphic nope not found for trigger");
  // The frame wrote nothing; the zone before it had fired already.
  EXPECT_EQ(layers->GetLayer(0), before);
  EXPECT_TRUE(layers->GetLayer(1).empty());
  // The graphic started by "first" stays queued although its frame failed, which is why the next
  // frame can show it without a new press.
  EXPECT_EQ(Running(), 1u);
  // Succeeds because the press of the broken zone was used up by the failed frame and isn't tried
  // again.
  ASSERT_TRUE(Frame(20));  // the next frame is whole again
  EXPECT_TRUE(Reactive("first"));
}

// No press is sent at all. "spatial" is configured as not local, yet nothing enters the queue. At
// 5000 ms, long after a 1000 ms graphic would have ended, both zones are still lit because they
// fire anew in each frame.
TEST_F(ReactiveTest, InPreviewEveryTriggerZoneFiresAsLocalInEveryFrame) {
  graphics = {Ripple("r", kGreen)};
  const std::vector<ZoneSpec> zones = {{"spatial", 100, 100, kKeyboard, 4, "r"},
                                       {"mouse", 500, 100, kMouse, 0, "r", true},
                                       {"plain", 300, 100, kKeyboard, 6, ""}};
  Zones(zones);
  Build(kModePreview);
  for (int64_t t : {0, 10, 5000}) {
    ASSERT_TRUE(Frame(t));
    EXPECT_EQ(Lit(zones), (std::vector<std::string>{"spatial", "mouse"}));
    EXPECT_EQ(Running(), 0u);
  }
}

TEST_F(ReactiveTest, AnInstallationEmptiesTheQueue) {
  graphics = {Forever("wave", kRed)};
  Zones({{"k", 100, 100, kKeyboard, 4, "wave"}});
  Build();
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(0));
  ASSERT_EQ(Running(), 1u);
  // Installing even the same configuration clears the running graphics. The endless wave shows
  // this best, since it would never leave the queue by itself.
  ASSERT_TRUE(svc->RenderConfiguration(store->configs["cfg"]));
  EXPECT_EQ(Running(), 0u);
  ASSERT_TRUE(Frame(10));
  EXPECT_FALSE(Reactive("k"));
}

// On each axis the farther edge of the box counts: from x = 500 in a box from 100 to 1000 that is
// max(400, 500) = 500. The length of the two offsets is cut to a whole number, not rounded. A
// length of zero becomes 1 for a single zone and stays 0 for several.
TEST(ReactiveFarthestDistance, TruncatedLengthOfTheLargerOffsets) {
  struct Case {
    int32_t x, y;
    uint16_t minX, maxX, minY, maxY;
    int64_t zones;
    int32_t distance;
  };
  const Case cases[] = {
      {100, 100, 100, 1000, 100, 100, 2, 900},  // origin on the box's edge
      {500, 100, 100, 1000, 0, 300, 5, 538},    // √(500² + 200²) = 538.5
      {0, 0, 0, 3, 0, 4, 2, 5},
      {7, 7, 7, 7, 7, 7, 1, 1},  // a single zone at the origin
      {7, 7, 7, 7, 7, 7, 3, 0},  // several zones at one place: computed again later
  };
  for (const Case& c : cases) {
    glim::derador::ActiveGraphic g;
    g.Origin = {c.x, c.y};
    EXPECT_EQ(calculateFarthestZoneDistance(g, c.minX, c.maxX, c.minY, c.maxY, c.zones), c.distance)
        << c.x << "," << c.y << " zones " << c.zones;
  }
}

// The single-zone rule seen through a real frame: the distance is stored as 1 rather than 0.
TEST_F(ReactiveTest, ASingleZonesWaveTravelsOneUnit) {
  graphics = {Ripple("r", kGreen)};
  Zones({{"k", 100, 100, kKeyboard, 4, "r"}});
  Build();
  svc->HandleInputTrigger(0, 4);
  ASSERT_TRUE(Frame(0));
  EXPECT_EQ(svc->reactiveGraphics().GetGraphics().at(0)->FarthestZoneDistance, 1);
}

// Entries are ordered by rising layer, then by falling z-index, and a new entry goes before its
// equals. The expected lists compare pointers, so they tell apart entries with the same content.
TEST(ReactiveQueueOrder, InsertByLayerThenZIndexNewestFirstRemoveByIdentity) {
  auto graphic = [](int16_t z) {
    auto g = std::make_shared<glim::derador::Graphic>();
    g->ZIndex = z;
    return g;
  };
  auto active = [](std::shared_ptr<glim::derador::Graphic> g, uint8_t layer) {
    auto a = std::make_shared<glim::derador::ActiveGraphic>();
    a->Graphic = std::move(g);
    a->ActiveLayer = layer;
    return a;
  };
  const auto g1 = graphic(0), g0 = graphic(0), g2 = graphic(0), high = graphic(3), low = graphic(-2);
  graphicPriorityQueue q;
  // l1old and l1new share one Graphic and one layer but are separate objects, so only the time of
  // insertion can order them.
  auto l1old = active(g1, 1), l0 = active(g0, 0), l2 = active(g2, 2), l1new = active(g1, 1);
  auto l200 = active(g2, 200);  // unsigned: 200 sorts after 2
  q.InsertGraphic(l1old);
  q.InsertGraphic(l0);
  q.InsertGraphic(l200);
  q.InsertGraphic(l2);
  q.InsertGraphic(l1new);
  EXPECT_EQ(q.GetGraphics(), (std::vector<graphicPriorityQueue::Entry>{l0, l1new, l1old, l2, l200}));

  // Within one layer a greater z-index stays in front of a new entry.
  graphicPriorityQueue z;
  auto a = active(high, 5), b = active(low, 5), c = active(high, 5);
  z.InsertGraphic(a);
  z.InsertGraphic(b);  // below a
  z.InsertGraphic(c);  // equal z-index: before a
  EXPECT_EQ(z.GetGraphics(), (std::vector<graphicPriorityQueue::Entry>{c, a, b}));

  // The very object, not an equal one.
  auto twin = std::make_shared<glim::derador::ActiveGraphic>(*l1old);
  q.RemoveGraphic(twin.get());
  EXPECT_EQ(q.GetGraphics().size(), 5u);
  q.RemoveGraphic(l1old.get());
  EXPECT_EQ(q.GetGraphics(), (std::vector<graphicPriorityQueue::Entry>{l0, l1new, l2, l200}));
}

}  // namespace reactive_test
}  // namespace glimSync::derador_rendering
