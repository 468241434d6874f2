#include "glimSync/reflect/reflect.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/base/log.h"

namespace reflect_test {

namespace rf = glimSync::reflect;
namespace img = glimSync::reflect::bgra::image;
namespace ly = glimSync::layers;
namespace es = glimSync::effect_service;

rf::CacheGlimSyncZone Key(const std::string& id, uint8_t bitmapX, uint8_t xSize = 20, uint8_t xMin = 0) {
  rf::CacheGlimSyncZone z;
  z.UniqueID = id;
  z.DeviceHasBitmapCoordinates = true;
  z.BitmapX = bitmapX;
  z.DeviceBitmapXMin = xMin;
  z.DeviceBitmapXSize = xSize;
  return z;
}

// Error records while alive.
struct ErrorLog {
  std::shared_ptr<base::RecordingLogWriter> w = std::make_shared<base::RecordingLogWriter>();
  ErrorLog() { base::DefaultLogger().AddFilter("reflect-test", base::LogLevels::Of({base::LogLevel::kError}), w); }
  ~ErrorLog() { base::DefaultLogger().RemoveFilter("reflect-test"); }
  bool Contains(const std::string& text) {
    base::DefaultLogger().Flush();
    for (const auto& m : w->Messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
};

img::BGRA Solid(int64_t w, int64_t h, uint8_t b, uint8_t g, uint8_t r) {
  auto im = *img::NewBGRA(img::Rect(0, 0, w, h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) im.SetBGRA(x, y, {b, g, r, 255});
  return im;
}

TEST(GlimSyncReflectRegions, KeyColumnsNarrowTopBottomAndWhole) {
  struct Case {
    rf::CacheGlimSyncZone zone;
    rf::SamplingArea area;
    rf::RelativeRectangle want;
  };
  rf::CacheGlimSyncZone plain;
  rf::CacheGlimSyncZone noWidth = Key("k", 4, 0);
  const Case cases[] = {
      {Key("k", 4), 5, {{0.2, 0.67}, {0.25, 1}}},
      {Key("k", 4), 2, {{0, 0}, {0.33, 1}}},           // sides are not narrowed
      {Key("k", 4), 4, {{0.2, 0}, {0.25, 0.33}}},
      {Key("k", 19), 6, {{0.95, 0}, {1, 1}}},
      {Key("k", 12, 10, 10), 6, {{0.2, 0}, {0.3, 1}}},  // column counted from the device's first
      {noWidth, 5, {{0, 0.67}, {1, 1}}},
      {plain, 10, {{0.5, 0.5}, {1, 1}}},
      {plain, 11, {}},
      {plain, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "area " << int(c.area) << " x " << int(c.zone.BitmapX));
    const auto r = rf::regionFromZoneAndArea(c.zone, c.area);
    EXPECT_NEAR(r.Min.X, c.want.Min.X, 1e-12);
    EXPECT_NEAR(r.Max.X, c.want.Max.X, 1e-12);
    EXPECT_EQ(r.Min.Y, c.want.Min.Y);
    EXPECT_EQ(r.Max.Y, c.want.Max.Y);
  }
}

struct PreviewFixture {
  std::shared_ptr<ly::layers> layers = ly::NewLayers();
  rf::service preview{nullptr, layers, es::kModePreview, std::chrono::nanoseconds(16'666'666),
                      std::chrono::nanoseconds(33'333'333), 0.1};
  PreviewFixture() { preview.Initialize(); }
};

TEST(GlimSyncReflectService, ZoneUpdatesKeepRegionsAndSkipArea1) {
  PreviewFixture f;
  ErrorLog log;
  rf::CacheGlimSyncZone a, b, c;
  a.UniqueID = "a";
  b.UniqueID = "b";
  c.UniqueID = "c";
  std::vector<rf::CacheGlimSyncZone> added{a, b, c};
  f.preview.UpdateZones({}, added, {{"a", 6}, {"b", 6}, {"c", 1}}, {{"a", 2}});
  auto regions = f.preview.RegionsForTest();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[rf::regionFromArea(6)].baseZoneIds, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(regions[rf::regionFromArea(2)].idleZoneIds, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(log.Contains("Sampling area of ApplyDefault should have already been converted"));

  // Removing leaves the region; adding again does not duplicate.
  std::vector<std::string> removed{"a"};
  f.preview.UpdateZones(removed, {}, {}, {});
  std::vector<rf::CacheGlimSyncZone> again{b};
  f.preview.UpdateZones({}, again, {{"b", 6}}, {});
  regions = f.preview.RegionsForTest();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[rf::regionFromArea(6)].baseZoneIds, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(regions[rf::regionFromArea(2)].idleZoneIds.empty());
}

TEST(GlimSyncReflectService, PreviewFramesSmoothAgainstEachOther) {
  PreviewFixture f;
  auto k = Key("k", 0, 2);  // left half of the whole screen
  std::vector<rf::CacheGlimSyncZone> added{k};
  f.preview.UpdateZones({}, added, {{"k", 6}}, {{"k", 6}});
  // Left half white, right half black.
  auto im = Solid(40, 20, 0, 0, 0);
  for (int64_t y = 0; y < 20; ++y)
    for (int64_t x = 0; x < 20; ++x) im.SetBGRA(x, y, {255, 255, 255, 255});
  f.preview.SynchronousRenderImage(im);
  const ly::LayerColor white{65535, 65535, 65535, 65535};
  EXPECT_EQ(f.layers->GetLayer(rf::kBaseLayer).at("k"), white);  // first colour unsmoothed
  EXPECT_EQ(f.layers->GetLayer(rf::kIdleLayer).at("k"), white);

  f.preview.SynchronousRenderImage(Solid(40, 20, 0, 0, 0));
  const auto c = f.layers->GetLayer(rf::kBaseLayer).at("k");
  EXPECT_NEAR(c.R / 65535.0, std::exp(-1.0 / 6), 1e-4);  // 15.4 % of the way to black
  EXPECT_EQ(c.A, 65535);
  f.preview.SynchronousRenderImage(Solid(40, 20, 0, 0, 0));
  EXPECT_NEAR(f.layers->GetLayer(rf::kBaseLayer).at("k").R / 65535.0, std::exp(-2.0 / 6), 1e-4);
}

TEST(GlimSyncReflectService, StandardInstanceStaysRequestedAndDark) {
  ErrorLog log;
  auto layers = ly::NewLayers();
  rf::service standard(nullptr, layers, es::kModeStandard);
  standard.Initialize();
  rf::CacheGlimSyncZone a;
  a.UniqueID = "a";
  std::vector<rf::CacheGlimSyncZone> added{a};
  standard.UpdateZones({}, added, {{"a", 6}}, {});
  standard.Start();
  EXPECT_TRUE(standard.IsStarted());  // requested, though nothing runs
  EXPECT_TRUE(log.Contains("error starting reflect: not implemented"));
  standard.SynchronousRenderImage(Solid(4, 4, 255, 255, 255));  // answered without painting
  EXPECT_TRUE(layers->GetLayer(rf::kBaseLayer).empty());
  standard.Shutdown();
}

}  // namespace reflect_test
