/*
 * Checks the animated image effect from the pixel lookup up to the ticking instance. The lookup is
 * tested as a plain function; the fixture's tests push zones into a preview instance, render at a
 * chosen elapsed time and read the result back from real layers. A fake store supplies the GIFs
 * and counts its reads, which makes caching visible. The last test drives a standard instance with
 * a fake clock instead.
 */
#include "glimSync/image_sync/image_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace image_sync_test {

namespace is = glimSync::image_sync;
using namespace std::chrono_literals;
using glimSync::layers::LayerColor;

// Builds frames whose colours encode the frame number in red and the pixel index in green, so one
// colour tells both which frame was shown and which pixel was read. The index is cut to 8 bits, so
// it is unique only up to 256 pixels; the 10 × 8 images here have 80.
is::ImageSyncGif Gif(uint8_t w, uint8_t h, std::vector<uint64_t> delays) {
  is::ImageSyncGif g;
  g.Id = "g";
  g.Width = w;
  g.Height = h;
  for (size_t f = 0; f < delays.size(); ++f) {
    glim::types::rendering_service_types::ImageSyncFrame frame;
    frame.Delay = delays[f];
    // Pixel p of frame f: (f, p, 7).
    for (int p = 0; p < w * h; ++p) frame.Image.push_back({uint8_t(f), uint8_t(p), 7});
    g.Frames.push_back(frame);
  }
  return g;
}

is::CacheGlimSyncZone Zone(const std::string& id, uint16_t x, uint16_t y) {
  is::CacheGlimSyncZone z;
  z.UniqueID = id;
  z.AdjustedX = x;
  z.AdjustedY = y;
  return z;
}

// Leaves the pixel size at its default, which the expected values take as 36 units.
is::ImageSyncData Data(uint8_t mode, int64_t ox = 0, int64_t oy = 0, const std::string& gif = "g") {
  is::ImageSyncData d;
  d.GifId = gif;
  d.DisplayMode = mode;
  d.Origin = {ox, oy};
  return d;
}

TEST(ImageSyncPixel, ZonePixelInBothDisplayModes) {
  const auto gif = Gif(10, 8, {100});
  struct Case {
    uint8_t mode;
    int64_t originX;
    uint16_t x, y;
    int64_t index;
  };
  // Image 360 × 288 units (pixel size 0 = 36), centred on the origin.
  const Case cases[] = {
      {0, 0, 0, 0, 45},     // x 180, y 144: column 5, row 4
      {0, 0, 200, 0, -1},   // column 10: outside
      {0, 0, 0, 150, -1},   // y −6: outside
      {1, 0, 200, 0, 40},   // x 380 → 20: column 0
      {1, 0, 0, 150, 75},   // y −6 → 282: row 7
      {1, 540, 0, 0, 40},   // x −360 → 0: column 0
      {1, 540, 1, 0, 40},   // x −359 → 1: column 0
      {1, 540, 36, 0, 41},  // x −324 → 36: column 1
      {2, 0, 0, 0, -1},     // no such display mode
  };
  for (const Case& c : cases) {
    // Names the failing row, since all cases share one expectation.
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " origin " << c.originX << " at " << c.x << "," << c.y);
    EXPECT_EQ(is::regionIndexFromZoneAndImage(Zone("z", c.x, c.y), Data(c.mode, c.originX), gif), c.index);
  }
  // An explicit pixel size, and an empty image.
  auto d = Data(0);
  d.PixelSize = 2;
  // With 2 units per pixel the image measures 20 × 16, so the origin falls on x 10 and y 8: column
  // 5, row 4.
  EXPECT_EQ(is::regionIndexFromZoneAndImage(Zone("z", 0, 0), d, gif), 5 + 10 * 4);
  // x is now 13, and 13 / 2 truncates to column 6.
  EXPECT_EQ(is::regionIndexFromZoneAndImage(Zone("z", 3, 0), d, gif), 6 + 10 * 4);
  // A width of 0 has to be turned away before anything is divided by it.
  EXPECT_EQ(is::regionIndexFromZoneAndImage(Zone("z", 0, 0), Data(0), Gif(0, 8, {100})), -1);
}

struct FakeGifs final : is::dbImageSyncGifService {
  std::mutex mu;
  std::map<std::string, is::ImageSyncGif> gifs;
  bool failing = false;
  // Counts failed reads as well, so an unchanged number proves that the store was not asked at
  // all.
  int reads = 0;
  base::Result<is::ImageSyncGif> GetImageSyncGifById(const std::string& id) override {
    std::lock_guard l(mu);
    ++reads;
    if (failing) return base::Fail("database is locked");
    auto it = gifs.find(id);
    if (it == gifs.end()) return base::Fail("sql: no rows in result set");
    return it->second;
  }
};

struct Redeploys final : glimSync::effect_service::eventsService {
  // Atomic, so that the count can be raised on one thread while the test reads it on another.
  std::atomic<int> n{0};
  base::Status RequestRedeployConfigsOnAllDevices() override {
    ++n;
    return {};
  }
};

struct ImageSyncTest : ::testing::Test {
  std::shared_ptr<FakeGifs> gifs = std::make_shared<FakeGifs>();
  std::shared_ptr<glimSync::layers::layers> layers = glimSync::layers::NewLayers();
  std::unique_ptr<is::service> preview;

  void SetUp() override {
    // Frame 0 lasts 100 ms and frame 1 lasts 200 ms, so the animation repeats every 300 ms.
    gifs->gifs["g"] = Gif(10, 8, {100, 200});
    preview = std::make_unique<is::service>(gifs, nullptr, layers, glimSync::effect_service::kModePreview);
    preview->Initialize();
  }
  LayerColor At(glimSync::layers::LayerID layer, const std::string& zone) {
    auto m = layers->GetLayer(layer);
    auto it = m.find(zone);
    // A zone absent from the layer gives a colour that no test expects, so it cannot pass for a
    // zone stored as transparent.
    return it == m.end() ? LayerColor{1, 1, 1, 1} : it->second;
  }
  void Update(const std::vector<is::CacheGlimSyncZone>& zones, std::unordered_map<std::string, is::ImageSyncData> base,
              std::unordered_map<std::string, is::ImageSyncData> idle = {}) {
    preview->UpdateZones({}, zones, base, idle);
  }
};

constexpr LayerColor kTransparent{0, 0, 0, 0};
// The colour that Gif gives pixel p of the frame; it must follow the same scheme.
LayerColor Pixel(int frame, int p) { return LayerColor::Opaque({uint8_t(frame), uint8_t(p), 7}); }

TEST_F(ImageSyncTest, FramesAdvanceByTheirDelays) {
  // A fresh entry for each time: 99 ms is still frame 0, 250 ms frame 1, 300 ms frame 0 again.
  struct Case {
    std::chrono::milliseconds t;
    int frame;
  };
  // A delay that is exactly used up moves on, hence frame 1 at 100 ms. At 3150 ms ten loops are
  // skipped and 150 ms remain, which falls into frame 1.
  for (const Case& c : {Case{99ms, 0}, Case{100ms, 1}, Case{250ms, 1}, Case{300ms, 0}, Case{3150ms, 1}}) {
    SCOPED_TRACE(c.t.count());
    Update({Zone("a", 0, 0)}, {{"a", Data(0)}});
    preview->SynchronousRenderFrames(c.t);
    EXPECT_EQ(At(4, "a"), Pixel(c.frame, 45));
  }
  // An entry keeps its place: a later render below its accumulated time shows its frame.
  Update({Zone("a", 0, 0)}, {{"a", Data(0)}});
  preview->SynchronousRenderFrames(250ms);
  // Frame 1 began at 100 ms, so 10 ms lies 90 ms before it. Nothing is rewound.
  preview->SynchronousRenderFrames(10ms);
  EXPECT_EQ(At(4, "a"), Pixel(1, 45));
}

TEST_F(ImageSyncTest, IdleZonesAreMagentaInsideTheImageAndZonesWithoutAPixelTransparent) {
  // "out" lands on x 380 of an image 360 units wide, "none" has no data in either map, and "mode2"
  // has base data with an unknown display mode and no idle data.
  Update({Zone("in", 0, 0), Zone("out", 200, 0), Zone("none", 0, 0), Zone("mode2", 0, 0)},
         {{"in", Data(0)}, {"out", Data(0)}, {"mode2", Data(2)}}, {{"in", Data(1)}, {"out", Data(0)}});
  preview->SynchronousRenderFrames(0ms);
  EXPECT_EQ(At(4, "in"), Pixel(0, 45));
  EXPECT_EQ(At(5, "in"), LayerColor::Opaque({255, 0, 255}));
  for (const char* z : {"out", "none", "mode2"}) {
    SCOPED_TRACE(z);
    EXPECT_EQ(At(4, z), kTransparent);
    EXPECT_EQ(At(5, z), kTransparent);
  }
}

TEST_F(ImageSyncTest, AGifFoundIsKeptAndAFailedReadIsRetriedAtTheNextUpdate) {
  gifs->failing = true;
  Update({Zone("a", 0, 0)}, {{"a", Data(0)}});
  preview->SynchronousRenderFrames(0ms);
  EXPECT_EQ(At(4, "a"), kTransparent);
  gifs->failing = false;
  preview->SynchronousRenderFrames(0ms);
  EXPECT_EQ(At(4, "a"), kTransparent);  // its index stays −1 until the next update
  Update({Zone("a", 0, 0)}, {{"a", Data(0)}});
  preview->SynchronousRenderFrames(0ms);
  EXPECT_EQ(At(4, "a"), Pixel(0, 45));
  // Kept once found: the store is not read again, not even when it changed or fails.
  const int reads = gifs->reads;
  // The store now fails, so a render that relied on reading it again would turn the zone
  // transparent.
  gifs->failing = true;
  Update({Zone("a", 0, 0)}, {{"a", Data(0)}});
  preview->SynchronousRenderFrames(120ms);
  EXPECT_EQ(gifs->reads, reads);
  EXPECT_EQ(At(4, "a"), Pixel(1, 45));
}

TEST_F(ImageSyncTest, DataWithoutAPixelToShowIsTransparentAndNeverHangs) {
  // A loop length of zero: dividing by it, or stepping until time is used up, must not happen.
  auto zeroDelays = Gif(10, 8, {0, 0, 0});
  zeroDelays.Id = "zero";
  auto noFrames = Gif(10, 8, {});
  noFrames.Id = "empty";
  auto shortFrame = Gif(10, 8, {100});
  shortFrame.Id = "short";
  // Keeps pixels 0 to 19 only.
  shortFrame.Frames[0].Image.resize(20);  // pixel 45 missing
  auto thinPixel = Gif(10, 8, {100});
  thinPixel.Id = "thin";
  thinPixel.Frames[0].Image[45] = {1, 2};
  // The first delay exceeds what nanoseconds can count and the second is short, so the sum of the
  // loop must saturate too.
  auto huge = Gif(10, 8, {~uint64_t(0), 5});
  huge.Id = "huge";
  for (const auto& g : {zeroDelays, noFrames, shortFrame, thinPixel, huge}) gifs->gifs[g.Id] = g;
  Update({Zone("zero", 0, 0), Zone("empty", 0, 0), Zone("short", 0, 0), Zone("thin", 0, 0), Zone("huge", 0, 0)},
         {{"zero", Data(0, 0, 0, "zero")},
          {"empty", Data(0, 0, 0, "empty")},
          {"short", Data(0, 0, 0, "short")},
          {"thin", Data(0, 0, 0, "thin")},
          {"huge", Data(0, 0, 0, "huge")}});
  // A year holds 315360000 loops of 100 ms; they are skipped by one division, so the render stays
  // short.
  preview->SynchronousRenderFrames(std::chrono::hours(24 * 365));
  for (const char* z : {"zero", "empty", "short", "thin"}) {
    SCOPED_TRACE(z);
    EXPECT_EQ(At(4, z), kTransparent);
  }
  // A delay too long to count holds its frame.
  EXPECT_EQ(At(4, "huge"), Pixel(0, 45));
}

TEST_F(ImageSyncTest, TheStandardInstancePlaysOnItsTickerFromTheLastZoneUpdateAndStopEmptiesItsLayers) {
  base::FakeClock clock;
  auto ipc = std::make_shared<Redeploys>();
  is::service s(gifs, ipc, layers, glimSync::effect_service::kModeStandard, 100ms, &clock);
  s.Initialize();
  EXPECT_FALSE(s.IsStarted());
  clock.Advance(5s);  // before the zone update: the animation clock restarts there
  s.UpdateZones({}, std::vector<is::CacheGlimSyncZone>{Zone("a", 0, 0)}, {{"a", Data(0)}}, {{"a", Data(0)}});
  s.SynchronousRenderFrames(150ms);  // answered at once, nothing rendered
  EXPECT_TRUE(layers->GetLayer(4).empty());
  s.Start();
  EXPECT_TRUE(s.IsStarted());
  // The ticker has to be waiting on the fake clock before that is advanced, or the tick might not
  // fall due.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // Time counted from the zone update is now 100 ms, which is frame 1. Counted from the creation
  // of the clock it would be 5100 ms, exactly 17 loops, and frame 0 would show.
  clock.Advance(100ms);
  // The render runs on the service's task in real time, so the result is polled for about a second
  // at least before the check fails.
  for (int i = 0; i < 200 && At(4, "a") != Pixel(1, 45); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(At(4, "a"), Pixel(1, 45));
  EXPECT_EQ(At(5, "a"), LayerColor::Opaque({255, 0, 255}));
  s.Stop();
  EXPECT_FALSE(s.IsStarted());
  EXPECT_TRUE(layers->GetLayer(4).empty());
  EXPECT_TRUE(layers->GetLayer(5).empty());
  EXPECT_EQ(ipc->n.load(), 1);
  s.Shutdown();
  EXPECT_EQ(ipc->n.load(), 1);  // already stopped
}

}  // namespace image_sync_test
