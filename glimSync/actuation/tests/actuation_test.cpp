/*
 * Drives the heat-map service through its public calls and reads the outcome back from a real set
 * of colour layers. Each test fills the zone lists with UpdateZones, arms a render with Activate,
 * runs RenderColors and then looks zones up by layer. Between them the tests cover the choice of
 * range, the single render for each activation, and which entries the zone lists keep or drop. The
 * order of calls matters, because RenderColors writes nothing unless an activation came first.
 */
#include "glimSync/actuation/actuation.h"

#include <gtest/gtest.h>

namespace actuation_test {

namespace ac = glimSync::actuation;
using glimSync::layers::LayerColor;
using glim::types::rendering_service_types::Color;
using glim::types::rendering_service_types::HeatRange;

constexpr Color kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

ac::CacheGlimSyncZone Key(const std::string& id, uint16_t level) {
  ac::CacheGlimSyncZone z;
  z.UniqueID = id;
  z.ActuationLevel = level;
  return z;
}

ac::ActuationData Map(std::vector<HeatRange> ranges) {
  ac::ActuationData d;
  d.Heatmap = ranges;
  return d;
}

// GoogleTest builds a new fixture for each test, so lists and layers start empty. `layers` must be
// declared before `svc`, whose initialiser uses it.
struct ActuationTest : ::testing::Test {
  std::shared_ptr<glimSync::layers::layers> layers = glimSync::layers::NewLayers();
  ac::service svc{layers};

  // No entry gives nullopt, which keeps a zone that was never painted apart from one painted
  // black.
  std::optional<LayerColor> At(glimSync::layers::LayerID layer, const std::string& zone) {
    auto m = layers->GetLayer(layer);
    auto it = m.find(zone);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(ActuationTest, AKeyTakesTheColourOfTheLastRangeItsLevelFallsIn) {
  // The first map's ranges meet at 100 and 101 without overlapping, which tests both inclusive
  // bounds; the second overlaps from 100 to 200, where the later range must win.
  const auto twoRanges = Map({{0, 100, kRed}, {101, 200, kGreen}});
  const auto overlapping = Map({{0, 200, kRed}, {100, 300, kBlue}});
  struct Case {
    const char* name;
    ac::ActuationData data;
    uint16_t level;
    std::optional<Color> colour;
  };
  const Case cases[] = {
      {"inside the second", twoRanges, 150, kGreen},
      {"on the first's upper bound", twoRanges, 100, kRed},
      {"on the second's lower bound", twoRanges, 101, kGreen},
      {"beyond every range", twoRanges, 250, std::nullopt},
      {"in two overlapping ranges", overlapping, 150, kBlue},
      {"in the first only", overlapping, 50, kRed},
  };
  std::vector<ac::CacheGlimSyncZone> keys;
  std::unordered_map<std::string, ac::ActuationData> base, idle;
  for (const Case& c : cases) {
    // Each case becomes its own key, named after the case, so one render covers them all.
    keys.push_back(Key(c.name, c.level));
    base[c.name] = c.data;
    idle[c.name] = c.data;
  }
  svc.UpdateZones({}, keys, base, idle);
  svc.Activate(true);
  svc.RenderColors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto layer : {ac::kBaseLayer, ac::kIdleLayer}) {
      if (c.colour) {
        EXPECT_EQ(At(layer, c.name), LayerColor::Opaque(*c.colour));
      } else {
        EXPECT_EQ(At(layer, c.name), std::nullopt);
      }
    }
  }
}

TEST_F(ActuationTest, RendersOnlyOnceAfterEachActivation) {
  svc.UpdateZones({}, std::vector<ac::CacheGlimSyncZone>{Key("k", 150)}, {{"k", Map({{0, 200, kRed}})}}, {});
  svc.RenderColors();  // not activated: nothing
  EXPECT_EQ(At(ac::kBaseLayer, "k"), std::nullopt);
  svc.Activate(true);
  svc.RenderColors();
  EXPECT_EQ(At(ac::kBaseLayer, "k"), LayerColor::Opaque(kRed));
  // The layer is emptied so that a second render would show: without this the old red would look
  // the same as a new one.
  layers->ClearLayer(ac::kBaseLayer);
  svc.RenderColors();  // the second call after one activation writes nothing
  EXPECT_EQ(At(ac::kBaseLayer, "k"), std::nullopt);
  // A deactivation keeps the layers as they are.
  svc.Activate(true);
  svc.RenderColors();
  svc.Activate(false);
  svc.RenderColors();
  EXPECT_EQ(At(ac::kBaseLayer, "k"), LayerColor::Opaque(kRed));
}

TEST_F(ActuationTest, KeysAtLevelZeroAreNeverKeptAndRemovedKeysLeaveBothListsButNotTheLayer) {
  const auto data = Map({{0, 300, kGreen}});
  // The range starts at 0, so the key "zero" would match it; only the rule on level 0 can keep it
  // out. "baseOnly" has no idle data, hence two base entries and one idle.
  svc.UpdateZones({}, std::vector<ac::CacheGlimSyncZone>{Key("zero", 0), Key("k", 10), Key("baseOnly", 20)},
                  {{"zero", data}, {"k", data}, {"baseOnly", data}}, {{"zero", data}, {"k", data}});
  EXPECT_EQ(svc.baseZoneCount(), 2u);
  EXPECT_EQ(svc.idleZoneCount(), 1u);
  svc.Activate(true);
  svc.RenderColors();
  EXPECT_EQ(At(ac::kBaseLayer, "zero"), std::nullopt);
  EXPECT_EQ(At(ac::kIdleLayer, "k"), LayerColor::Opaque(kGreen));
  const std::vector<std::string> removed{"k"};
  // No activation follows, so the layer still holds the colour painted before the removal.
  svc.UpdateZones(removed, {}, {}, {});
  EXPECT_EQ(svc.baseZoneCount(), 1u);
  EXPECT_EQ(svc.idleZoneCount(), 0u);
  EXPECT_EQ(At(ac::kBaseLayer, "k"), LayerColor::Opaque(kGreen));
  // Added again without data: its old entry goes.
  svc.UpdateZones({}, std::vector<ac::CacheGlimSyncZone>{Key("baseOnly", 20)}, {}, {});
  EXPECT_EQ(svc.baseZoneCount(), 0u);
}

}  // namespace actuation_test
