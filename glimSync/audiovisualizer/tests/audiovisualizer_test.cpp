/*
 * Checks the visualiser from the bottom up: a zone's region, the region's colour number for a
 * sample, the profile's colour for that number, and then the whole service painting into real
 * layers. The service tests run without a sound server: a preview instance paints from its
 * built-in sample, and a recording sampler stands where a capture would be and notes what the
 * service tells it. Expected colours are therefore exact and can be worked out by hand from the
 * fixed levels and key heights.
 */
#include "glimSync/audiovisualizer/audiovisualizer.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "glimSync/db/tests/temp_db.h"
#include "glimSync/setting/setting.h"
#include "lib/base/log.h"

namespace audiovisualizer_test {

namespace av = glimSync::audiovisualizer;
namespace pr = glimSync::audiovisualizer::processing;
namespace ly = glimSync::layers;
namespace es = glimSync::effect_service;

// Collects error lines from the process-wide default logger for as long as it lives. The filter is
// registered and removed under the same name, so a test leaves the logger as it found it.
struct ErrorLog {
  std::shared_ptr<base::RecordingLogWriter> w = std::make_shared<base::RecordingLogWriter>();
  ErrorLog() { base::DefaultLogger().AddFilter("audio-test", base::LogLevels::Of({base::LogLevel::kError}), w); }
  ~ErrorLog() { base::DefaultLogger().RemoveFilter("audio-test"); }
  bool Contains(const std::string& text) {
    // Flushed first, so that lines the logger still holds reach the writer before the search.
    base::DefaultLogger().Flush();
    for (const auto& m : w->Messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
};

// yMax is the last row's index and ySize the number of rows, so a six-row keyboard passes 5 and 6;
// rows count downwards, which makes y = yMax the bottom key.
av::CacheGlimSyncZone Key(const std::string& id, uint8_t x, uint8_t y, uint8_t xSize, uint8_t yMax, uint8_t ySize) {
  av::CacheGlimSyncZone z;
  z.UniqueID = id;
  z.DeviceHasBitmapCoordinates = true;
  z.BitmapX = x;
  z.BitmapY = y;
  z.DeviceBitmapXSize = xSize;
  z.DeviceBitmapYMax = yMax;
  z.DeviceBitmapYSize = ySize;
  return z;
}

TEST(GlimSyncAudioVisualizerRegions, KeyHeightsAgainstThirds) {
  struct Case {
    uint8_t y, yMax, ySize;
    pr::WhichColor colour;
    float yStart;
  };
  // YStart is (yMax - y) / ySize + 0.00001, and the colour follows the third that height falls in:
  // row 3 of six gives 2 / 6, just past one third, hence 3, while row 4 gives 1 / 6, hence 2. The
  // small offset keeps the bottom key dark at a level of 0.
  const Case cases[] = {
      {2, 2, 3, 2, 0.00001f},  {1, 2, 3, 3, 1.0f / 3 + 0.00001f}, {0, 2, 3, 4, 2.0f / 3 + 0.00001f},
      {5, 5, 6, 2, 0.00001f},  {4, 5, 6, 2, 1.0f / 6 + 0.00001f}, {3, 5, 6, 3, 2.0f / 6 + 0.00001f},
      {1, 5, 6, 4, 4.0f / 6 + 0.00001f}, {0, 5, 6, 4, 5.0f / 6 + 0.00001f},
      // A key below the device's last row wraps to a large height: the top colour.
      {6, 5, 6, 4, 255.0f / 6 + 0.00001f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "y " << int(c.y) << " of " << int(c.ySize));
    const auto r = av::regionFromZone(Key("k", 3, c.y, 14, c.yMax, c.ySize));
    EXPECT_EQ(r.Type, pr::kBitmapRegion);
    EXPECT_EQ(r.BitmapRegionData.AssignedColor, c.colour);
    // Compared exactly, so the expected values are written as the same float sums the height comes
    // from; a rounded literal could differ in the last bit.
    EXPECT_EQ(r.BitmapRegionData.YStart, c.yStart);
    EXPECT_EQ(r.BitmapRegionData.BitmapXIndex, 3);
    EXPECT_EQ(r.BitmapRegionData.DeviceBitmapXSize, 14);
  }
  // The strip's start is (7 - 3) / 8 = 0.5 plus the offset: the index counts from the strip's own
  // minimum, not from zero.
  av::CacheGlimSyncZone strip;
  strip.DeviceHasLinearIndexing = true;
  strip.LinearIndex = 7;
  strip.DeviceLinearMin = 3;
  strip.DeviceLinearSize = 8;
  const auto r = av::regionFromZone(strip);
  EXPECT_EQ(r.Type, pr::kLinearRegion);
  EXPECT_EQ(r.LinearRegionData.YStart, 0.5f + 0.00001f);
  // The half a region type does not use must stay at its defaults, because regions are map keys
  // and a stray value would split equal regions into two entries.
  EXPECT_EQ(r.BitmapRegionData, pr::BitmapRegionMapping{});
  EXPECT_EQ(av::regionFromZone(av::CacheGlimSyncZone{}), (pr::RegionMapping{pr::kDeviceRegion, {}, {}}));
}

TEST(GlimSyncAudioVisualizerProcessing, StrictThresholdsPerRegionType) {
  pr::processingService p;
  // Both channels carry the same level, so their mean is that level exactly and the threshold
  // cases are not blurred by rounding. Only width 4 has a band list.
  auto sample = [](float level) {
    glim::types::rendering_service_types::AudioSample s;
    s.PeakMeter = {level, level};
    s.Channels[4] = {0.5f, 0.2f, 0.00001f, 0.9f};
    return s;
  };
  const pr::RegionMapping device{pr::kDeviceRegion, {}, {}};
  const pr::RegionMapping linearLow{pr::kLinearRegion, {}, {0.00001f}};
  const pr::RegionMapping linearHigh{pr::kLinearRegion, {}, {0.7f}};
  auto bitmap = [](int64_t width, int64_t index, float yStart) {
    return pr::RegionMapping{pr::kBitmapRegion, {3, width, index, yStart}, {}};
  };
  struct Case {
    float level;
    pr::RegionMapping region;
    pr::WhichColor want;
  };
  // The threshold cases sit one float apart: 0.66000001f rounds to the same float as 0.66f and
  // stays at 3, while 0.6600001f is the next float up and gives 4. For bitmap regions the level is
  // 0, which shows that the peaks play no part in them.
  const Case cases[] = {
      {0.66f, device, 3},        {0.66000001f, device, 3},  {0.6600001f, device, 4},  {0.33f, device, 2},
      {0.0f, device, 1},         {-0.5f, device, 1},        {0.000001f, device, 2},   {1.0f, device, 4},
      {0.0f, linearLow, 1},      {0.00001f, linearLow, 2},  {0.5f, linearLow, 3},     {0.69f, linearHigh, 1},
      {0.7f, linearHigh, 4},     {0, bitmap(4, 0, 0.4f), 3}, {0, bitmap(4, 1, 0.4f), 1},
      {0, bitmap(4, 2, 0.00001f), 1},  // equal: not above
      {0, bitmap(4, 4, 0.0f), 0},  // past the list
      {0, bitmap(5, 0, 0.0f), 0},  // a width without a list
      {0.9f, pr::RegionMapping{7, {}, {}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " type " << int(c.region.Type));
    const auto got = p.ProcessRegions(sample(c.level), std::vector{c.region});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want);
  }
}

TEST(GlimSyncAudioVisualizerProfiles, ColoursAndOutOfRangeIds) {
  struct Case {
    uint8_t profile;
    pr::WhichColor which;
    ly::Color want;
  };
  // Profiles 7 and 255 must give the colours of profile 0. Numbers 0 and 1 both land on a rest
  // colour, white for profiles 0 and 2 and dark grey for 1 and 3, so a key without data looks like
  // one at rest.
  const Case cases[] = {{0, 2, {2, 255, 140}},   {1, 3, {255, 142, 24}},  {0, 4, {255, 30, 30}},
                        {0, 1, {255, 255, 255}}, {1, 0, {32, 32, 32}},    {2, 2, {3, 188, 255}},
                        {3, 3, {255, 212, 0}},   {2, 4, {255, 0, 255}},   {3, 1, {32, 32, 32}},
                        {2, 0, {255, 255, 255}}, {7, 2, {2, 255, 140}},   {7, 1, {255, 255, 255}},
                        {255, 4, {255, 30, 30}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "profile " << int(c.profile) << " colour " << int(c.which));
    EXPECT_EQ(av::profileColor(c.profile, c.which), c.want);
  }
}

// Notes the calls in order, under a mutex because the service has a task of its own while the test
// reads from its thread. Start fails every time, so no capture runs; stopping, sampling and the
// possibility check are not noted and cannot show up in the expected lists.
struct RecordingSampler final : av::sampling::AudioSampleService {
  std::mutex mu;
  std::vector<std::string> calls;
  void note(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void Initialize() override { note("Initialize"); }
  bool AudioSamplingPossible() override { return false; }
  base::Status AudioSamplingStart() override {
    note("Start");
    return base::Fail("AudioVisualizer not implemented on Mac");
  }
  void AudioSamplingStop() override {}
  std::pair<av::sampling::AudioSample, base::Status> GetAudioSample() override { return {{}, {}}; }
  void AddActiveDeviceWidth(int64_t w) override { note("width " + std::to_string(w)); }
  void UpdateAmplitude(const std::string& a) override { note("amplitude " + a); }
  void UpdatePreferredVADId(const std::string& id) override { note("vad " + id); }
};

TEST(GlimSyncAudioVisualizerService, PreviewShowsTheBuiltInSample) {
  auto layers = ly::NewLayers();
  // A preview needs neither sampler nor events, since its sample is built in.
  av::service preview(nullptr, nullptr, layers, es::kModePreview);
  preview.Initialize();
  // A 14-wide keyboard of 6 rows: column 0 (band 1) and column 13 (band 0.1).
  std::vector<av::CacheGlimSyncZone> zones;
  std::unordered_map<std::string, av::AudioVisualizerData> base, idle;
  for (uint8_t y = 0; y < 6; ++y) {
    zones.push_back(Key("c0-" + std::to_string(y), 0, y, 14, 5, 6));
    zones.push_back(Key("c13-" + std::to_string(y), 13, y, 14, 5, 6));
  }
  zones.push_back(Key("wide", 0, 5, 15, 5, 6));  // a width without a list
  av::CacheGlimSyncZone strip, mouse;
  strip.UniqueID = "strip";
  strip.DeviceHasLinearIndexing = true;
  strip.DeviceLinearSize = 4;
  mouse.UniqueID = "mouse";
  zones.push_back(strip);
  zones.push_back(mouse);
  // Each zone gets base data, but only the mouse gets idle data below, which is why layer 9 ends
  // up with a single entry.
  for (const auto& z : zones) base[z.UniqueID] = {0};
  base["mouse"] = {7};  // counts as profile 0
  idle["mouse"] = {3};
  preview.UpdateZones({}, zones, base, idle);
  preview.SynchronousRenderFrame(std::chrono::seconds(12));

  const auto b = layers->GetLayer(av::kBaseLayer);
  auto colourOf = [&](const std::string& id) { return b.at(id); };
  // Column 0: every key lit in its own meter colour (heights 5..0 → 4, 4, 3, 3, 2, 2).
  const pr::WhichColor column0[] = {4, 4, 3, 3, 2, 2};
  for (uint8_t y = 0; y < 6; ++y) {
    SCOPED_TRACE(int(y));
    EXPECT_EQ(colourOf("c0-" + std::to_string(y)), ly::LayerColor::Opaque(av::profileColor(0, column0[y])));
  }
  // Column 13: only the bottom key (YStart 0.00001 < 0.1).
  EXPECT_EQ(colourOf("c13-5"), ly::LayerColor::Opaque(av::profileColor(0, 2)));
  // The next key up starts at 1 / 6, about 0.167, already above the band's 0.1, so it and the rows
  // over it show the rest colour.
  for (uint8_t y = 0; y < 5; ++y) EXPECT_EQ(colourOf("c13-" + std::to_string(y)), ly::LayerColor::Opaque({255, 255, 255}));
  // Without a band list for width 15 the colour number is 0, which profile 0 paints white like the
  // rest colour.
  EXPECT_EQ(colourOf("wide"), ly::LayerColor::Opaque({255, 255, 255}));
  // Level (0.8 + 0.65) / 2 = 0.725: the top colour for the strip's first zone and the device.
  EXPECT_EQ(colourOf("strip"), ly::LayerColor::Opaque({255, 30, 30}));
  EXPECT_EQ(colourOf("mouse"), ly::LayerColor::Opaque({255, 30, 30}));
  const auto i = layers->GetLayer(av::kIdleLayer);
  ASSERT_EQ(i.size(), 1u);
  // The same zone has a profile per layer: profile 3 here, while its base colour above came from
  // profile 7 read as 0.
  EXPECT_EQ(i.at("mouse"), ly::LayerColor::Opaque({255, 0, 255}));
}

TEST(GlimSyncAudioVisualizerService, RegionsStayAndZonesAreNotDuplicated) {
  auto layers = ly::NewLayers();
  auto sampler = std::make_shared<RecordingSampler>();
  // A preview instance (whose tables a synchronous render can read) given a sampler.
  av::service standard(sampler, nullptr, layers, es::kModePreview);
  standard.Initialize();
  // Zones a and b sit on the same key of equally sized devices and share one region; c has another
  // width and so a region of its own.
  std::vector<av::CacheGlimSyncZone> zones{Key("a", 0, 0, 14, 5, 6), Key("b", 0, 0, 14, 5, 6), Key("c", 1, 0, 18, 5, 6)};
  standard.UpdateZones({}, zones, {{"a", {}}, {"b", {}}, {"c", {}}}, {{"a", {}}});
  std::vector<av::CacheGlimSyncZone> again{zones[0]};
  // Adding a again with base data only must replace its old entries: it stays listed once as a
  // base zone and leaves the idle list.
  standard.UpdateZones({}, again, {{"a", {}}}, {});
  std::vector<std::string> removed{"b", "c"};
  standard.UpdateZones(removed, {}, {}, {});
  auto regions = standard.RegionsForTest();
  // Two regions remain although c was the only zone in its own. The size is asserted before the
  // lookups below, because operator[] on the map would insert a missing region and hide its
  // absence.
  ASSERT_EQ(regions.size(), 2u);
  const auto& shared = regions[av::regionFromZone(zones[0])];
  EXPECT_EQ(shared.baseZoneIds, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(shared.idleZoneIds.empty());
  EXPECT_TRUE(regions[av::regionFromZone(zones[2])].baseZoneIds.empty());
  // Each width announced once per update.
  EXPECT_EQ(sampler->Calls(), (std::vector<std::string>{"Initialize", "width 14", "width 18", "width 14"}));
  standard.Shutdown();
}

TEST(GlimSyncAudioVisualizerService, StandardStartFailsAndSettingsReachTheSampler) {
  ErrorLog log;
  // Declared before the settings that are stored in it, so it is destroyed after them.
  glimSync::db::testing::TempDatabase t;
  auto settings = *glimSync::setting::Service::NewService(glimSync::setting::NewAppSettings(),
                                                         glimSync::setting::NewSettingsStorage(t.db()));
  auto layers = ly::NewLayers();
  auto sampler = std::make_shared<RecordingSampler>();
  av::service standard(sampler, nullptr, layers, es::kModeStandard);
  standard.Initialize();
  // Hands the current values to the sampler at once, which is where "amplitude high" and the empty
  // preferred device in the expected list come from; later changes follow through Set.
  standard.InitializeAppSettings(*settings);
  ASSERT_TRUE(settings->Set("audioVisualizerAmplitude", "low"));
  ASSERT_TRUE(settings->Set("audioVisualizerPreferredRenderVAD", "dev-2"));
  EXPECT_EQ(sampler->Calls(),
            (std::vector<std::string>{"Initialize", "amplitude high", "vad ", "amplitude low", "vad dev-2"}));
  // A value that is not a string is reported in the log, not thrown, so each setter can be called
  // with arbitrary JSON.
  standard.setAmplitude(nlohmann::json(5));
  standard.setPreferredVAD(nlohmann::json(true));
  EXPECT_TRUE(log.Contains("Audiovisualizer amplitude string setting value not a string"));
  EXPECT_TRUE(log.Contains("AudioVisualizer preferred VAD string setting value not a string"));

  standard.Start();
  EXPECT_TRUE(standard.IsStarted());  // requested, though nothing runs
  EXPECT_TRUE(log.Contains("error starting audiovisualizer: Not implemented"));
  standard.SynchronousRenderFrame(std::chrono::seconds(1));  // a standard instance paints nothing here
  EXPECT_TRUE(layers->GetLayer(av::kBaseLayer).empty());
  standard.Shutdown();

  // A preview instance ignores the settings.
  auto previewSampler = std::make_shared<RecordingSampler>();
  av::service preview(previewSampler, nullptr, layers, es::kModePreview);
  preview.setAmplitude(nlohmann::json("max"));
  // Initialize was not called on this instance, so the one noted call comes from the constructor;
  // the amplitude set above never reaches the sampler.
  EXPECT_EQ(previewSampler->Calls(), (std::vector<std::string>{"Initialize"}));
}

}  // namespace audiovisualizer_test
