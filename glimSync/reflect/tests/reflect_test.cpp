/*
 * Follows the effect from its zone tables to the colours in the layers. Preview instances paint
 * inside SynchronousRenderImage, so the tests read the layers right after the call. Standard
 * instances capture and paint on tasks of their own, fed by a fake grabber or by an X server
 * started for the test, so those tests poll until a state is reached. Instances are initialized
 * before zones are sent to them, and the standard ones are shut down before the test ends.
 */
#include "glimSync/reflect/reflect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "lib/base/log.h"
#include "platform/screen/x11_screen.h"
#include "platform/workspace/testing/x11_testing.h"

namespace reflect_test {

namespace rf = glimSync::reflect;
namespace img = glimSync::reflect::bgra::image;
namespace ly = glimSync::layers;
namespace es = glimSync::effect_service;
namespace ps = ::platform::screen;

// The key's strip starts at (bitmapX - xMin) / xSize and is 1 / xSize wide. With the default 20
// columns, column 4 covers 0.2 to 0.25 of the width.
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
  // The filter sits in the process-wide logger, so the destructor has to remove it, or later tests
  // would go on writing to this recorder.
  ErrorLog() { base::DefaultLogger().AddFilter("reflect-test", base::LogLevels::Of({base::LogLevel::kError}), w); }
  ~ErrorLog() { base::DefaultLogger().RemoveFilter("reflect-test"); }
  bool Contains(const std::string& text) {
    // Flushing first lets records logged just before the call reach the writer.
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
  // A device may claim bitmap coordinates and still report a width of 0; its area must stay
  // unnarrowed, as there is nothing to divide by.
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
    // The x edges of narrowed areas come from a division and need a tolerance. The y edges are
    // taken unchanged from the area, so they are compared exactly.
    EXPECT_NEAR(r.Min.X, c.want.Min.X, 1e-12);
    EXPECT_NEAR(r.Max.X, c.want.Max.X, 1e-12);
    EXPECT_EQ(r.Min.Y, c.want.Min.Y);
    EXPECT_EQ(r.Max.Y, c.want.Max.Y);
  }
}

struct PreviewFixture {
  // Declared before the preview, since members are initialized in this order and the preview's
  // constructor takes it.
  std::shared_ptr<ly::layers> layers = ly::NewLayers();
  // The frame interval of 1/60 s and the smoothing time of 0.1 s fix the factor e^(-1/6) which the
  // preview test expects for each frame.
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
  // a and b share area 6 and so one region, and a's idle area 2 makes the second. c asks for area
  // 1, which is logged as an error and gets no region, hence two in all.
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
  // b is still in the table from the first update, so this sends a zone that is already mapped.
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
  // The white columns 0 to 19 are exactly the strip of column 0 out of 2, so a strip even one
  // pixel too wide would pull the average below full white.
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
  // Easing starts from the colour last shown, so a second black frame multiplies the rest again:
  // e^(-1/6) squared is e^(-2/6), about 0.717 of white.
  f.preview.SynchronousRenderImage(Solid(40, 20, 0, 0, 0));
  EXPECT_NEAR(f.layers->GetLayer(rf::kBaseLayer).at("k").R / 65535.0, std::exp(-2.0 / 6), 1e-4);
}

TEST(GlimSyncReflectService, WithoutAScreenTheStandardInstanceStaysRequestedAndDark) {
  ErrorLog log;
  auto layers = ly::NewLayers();
  auto grabber = std::make_unique<ps::FakeGrabber>();
  // Makes the fake grabber's start fail as it would without a display.
  grabber->startError = "no X display ($DISPLAY is not set)";
  rf::service standard(nullptr, layers, es::kModeStandard, rf::FrameInterval(), rf::SampleInterval(), rf::TimeSmooth(),
                       &base::SystemClock(), std::move(grabber));
  standard.Initialize();
  rf::CacheGlimSyncZone a;
  a.UniqueID = "a";
  std::vector<rf::CacheGlimSyncZone> added{a};
  standard.UpdateZones({}, added, {{"a", 6}}, {});
  standard.Start();
  EXPECT_TRUE(standard.IsStarted());  // requested, though nothing runs
  // The logged reason is "not implemented", not the text given in startError.
  EXPECT_TRUE(log.Contains("error starting reflect: not implemented"));
  standard.SynchronousRenderImage(Solid(4, 4, 255, 255, 255));  // answered without painting
  EXPECT_TRUE(layers->GetLayer(rf::kBaseLayer).empty());
  standard.Shutdown();
}

// A grabbed picture of one colour: width x height, B, G, R.
ps::Image Picture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  // Rows are packed without padding, so the stride is the width times four bytes.
  ps::Image p{w, h, w * 4, {}};
  for (int i = 0; i < w * h; ++i) p.pix.insert(p.pix.end(), {b, g, r, 255});
  return p;
}

// Polls every 5 ms for about two seconds at most, because the effect paints on its own tasks and
// gives the test no signal.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look after the final sleep, so that a condition met during it still counts.
  return done();
}

// A standard instance on a fake grabber, ticking every millisecond.
struct LiveFixture {
  std::shared_ptr<ly::ColorsLayers> layers = ly::NewLayers();
  // Borrowed: the effect owns the grabber, so this pointer is good only while the effect lives.
  ps::FakeGrabber* grabber = nullptr;
  std::unique_ptr<rf::service> effect;
  // Leaves the effect stopped, so a test can still change the grabber, such as its grabError,
  // before the first grab.
  explicit LiveFixture(std::vector<ps::Image> pictures) {
    auto g = std::make_unique<ps::FakeGrabber>();
    g->images = std::move(pictures);
    grabber = g.get();
    effect = std::make_unique<rf::service>(nullptr, layers, es::kModeStandard, std::chrono::milliseconds(1),
                                           std::chrono::milliseconds(1), rf::TimeSmooth(), &base::SystemClock(),
                                           std::move(g));
    effect->Initialize();
    rf::CacheGlimSyncZone a;
    a.UniqueID = "a";
    std::vector<rf::CacheGlimSyncZone> added{a};
    // Zone a is used twice, with the whole screen for its base colour and the left third for its
    // idle colour.
    effect->UpdateZones({}, added, {{"a", 6}}, {{"a", 2}});
  }
  ~LiveFixture() { effect->Shutdown(); }
  // Empty when the zone has no colour in the layer, which keeps "not painted" apart from "painted
  // black".
  std::optional<ly::LayerColor> Shown(ly::LayerID layer) {
    auto l = layers->GetLayer(layer);
    if (auto it = l.find("a"); it != l.end()) return it->second;
    return std::nullopt;
  }
};

TEST(GlimSyncReflectService, AStartedInstancePaintsWhatTheScreenShowsAndStopClosesTheGrab) {
  LiveFixture f({Picture(32, 18, 0, 0, 255)});
  f.effect->Start();
  // Red on the whole screen: both the base zone and the idle zone (left third) turn red.
  ASSERT_TRUE(WaitFor([&] {
    // The first colour is not smoothed, so full red can appear at once; the wait is for the tasks,
    // not for the easing.
    auto c = f.Shown(rf::kBaseLayer);
    return c && c->R == 65535;
  }));
  auto base = *f.Shown(rf::kBaseLayer);
  EXPECT_EQ(base.G, 0);
  EXPECT_EQ(base.B, 0);
  ASSERT_TRUE(f.Shown(rf::kIdleLayer));
  EXPECT_EQ(f.Shown(rf::kIdleLayer)->R, 65535);
  EXPECT_GT(f.grabber->grabs, 0);
  EXPECT_TRUE(f.grabber->started);

  f.effect->Stop();
  EXPECT_FALSE(f.effect->IsStarted());
  EXPECT_FALSE(f.grabber->started);  // connection, segment and pictures released
  EXPECT_TRUE(f.layers->GetLayer(rf::kBaseLayer).empty());
  // Counted after Stop has returned. The 20 ms that follow would hold about twenty capture ticks
  // of 1 ms if the ticker were still running.
  const int grabs = f.grabber->grabs;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.grabber->grabs, grabs);  // nothing grabs while stopped
}

TEST(GlimSyncReflectService, AGrabWithNothingDrawnKeepsTheColoursOfTheLastPicture) {
  // The last field marks the picture as unchanged and it has no pixels, so red can only come from
  // the picture kept from the grab before.
  ps::Image still{32, 18, 32 * 4, {}, true};
  LiveFixture f({Picture(32, 18, 0, 0, 255), still});
  f.effect->Start();
  // More than ten grabs go well beyond the single picture that has pixels, so the colour is
  // checked after repeats.
  ASSERT_TRUE(WaitFor([&] { return f.grabber->grabs > 10; }));
  auto c = f.Shown(rf::kBaseLayer);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->R, 65535);
  EXPECT_EQ(c->G, 0);
  EXPECT_TRUE(f.effect->IsStarted());
}

TEST(GlimSyncReflectService, AFailedGrabStopsTheCaptureAndTheServiceLivesOn) {
  ErrorLog log;
  LiveFixture f({Picture(32, 18, 255, 0, 0)});
  // Set before Start, so the very first grab fails and the blue picture is never painted.
  f.grabber->grabError = "the X server connection is lost";
  f.effect->Start();
  // Both halves are needed: started is also false before the capture begins, so waiting for that
  // alone could end before a grab was tried.
  ASSERT_TRUE(WaitFor([&] { return f.grabber->grabs > 0 && !f.grabber->started; }));
  EXPECT_TRUE(log.Contains("failed to grab screen: the X server connection is lost"));
  EXPECT_TRUE(f.effect->IsStarted());  // errorStop keeps it requested
  EXPECT_TRUE(f.layers->GetLayer(rf::kBaseLayer).empty());
  // Still answering: a stop and a new start grab again.
  f.effect->Stop();
  // The error is cleared between Stop and Start, while no capture task is using the grabber.
  f.grabber->grabError.clear();
  f.effect->Start();
  EXPECT_TRUE(WaitFor([&] { return f.Shown(rf::kBaseLayer).has_value(); }));
}

// The standard effect in use while its X server ends and a new one starts on the display: it
// stops painting, and shows the new server's screen within a few seconds, unasked.
TEST(GlimSyncReflectService, AnEffectInUseShowsTheNewXServerAfterItRestarts) {
  auto x = ::platform::x11_testing::Xvfb::Start("320x180x24");
  // Skips rather than fails where no X server can be started.
  if (!x) GTEST_SKIP() << x.error().Text();
  auto fill = [&](uint32_t rgb) { return ::platform::x11_testing::PaintRoot((*x)->Display(), [rgb](int, int) { return rgb; }); };
  ASSERT_TRUE(fill(0xff0000));
  auto layers = ly::NewLayers();
  // The smoothing time of 0 keeps easing out of the way, since shown waits for a channel of
  // exactly 65535.
  rf::service effect(nullptr, layers, es::kModeStandard, std::chrono::milliseconds(5), std::chrono::milliseconds(20), 0,
                     &base::SystemClock(), ps::NewX11Grabber((*x)->Display()));
  effect.Initialize();
  rf::CacheGlimSyncZone a;
  a.UniqueID = "a";
  std::vector<rf::CacheGlimSyncZone> added{a};
  effect.UpdateZones({}, added, {{"a", 6}}, {});
  effect.Start();
  // True asks for red and false for green, which tells the first server's screen from the
  // second's.
  auto shown = [&](bool red) {
    auto l = layers->GetLayer(rf::kBaseLayer);
    auto it = l.find("a");
    return it != l.end() && (red ? it->second.R : it->second.G) == 65535;
  };
  // Up to 2000 steps of 5 ms, about ten seconds. WaitFor's two seconds could be too short for the
  // service to try its start again.
  auto waitLong = [](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(waitLong([&] { return shown(true); }));

  (*x)->Kill();
  // Waiting for the empty layer before the restart shows that the loss was noticed, and that no
  // old colour can be taken for a new one.
  ASSERT_TRUE(waitLong([&] { return layers->GetLayer(rf::kBaseLayer).empty(); }));
  EXPECT_TRUE(effect.IsStarted());  // still in use
  ASSERT_TRUE((*x)->StartAgain());
  ASSERT_TRUE(fill(0x00ff00));
  // Start is not called again after the restart, so green can only come from the service's own new
  // attempt.
  EXPECT_TRUE(waitLong([&] { return shown(false); }));
  effect.Shutdown();
}

TEST(GlimSyncReflectService, TheServerScaledGrabGivesTheColoursOfTheWholeScreen) {
  auto x = ::platform::x11_testing::Xvfb::Start("1920x1080x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  // Stripes one pixel wide in both directions, so that a picked neighbour would change the mean.
  ASSERT_TRUE(::platform::x11_testing::PaintRoot((*x)->Display(), [](int px, int py) -> uint32_t {
    // Red changes with the column, green with the row and blue with both, each wrapping at 256;
    // one column to the right moves red by 37.
    return uint32_t((px * 37) & 0xff) << 16 | uint32_t((py * 53) & 0xff) << 8 | uint32_t(((px + py) * 11) & 0xff);
  }));
  rf::screen_capture::DxgiService scaled(ps::NewX11Grabber((*x)->Display()));
  // The height limit of 1 << 20 is far above 1080, so this grabber delivers the screen unscaled
  // for comparison.
  rf::screen_capture::DxgiService whole(ps::NewX11Grabber((*x)->Display(), 1 << 20));
  ASSERT_TRUE(scaled.DXGIPossible());
  ASSERT_TRUE(scaled.DXGIStart());
  ASSERT_TRUE(whole.DXGIStart());
  auto small = scaled.DXGIGrabMonitor();
  auto full = whole.DXGIGrabMonitor();
  ASSERT_TRUE(small) << small.error().Text();
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(small->Bounds(), img::Rect(0, 0, 320, 180));
  EXPECT_EQ(full->Bounds(), img::Rect(0, 0, 1920, 1080));
  // Takes in a side, the bottom, the whole screen, a corner and one key's strip: column 7 of 20,
  // from 0.35 to 0.4 of the width, which is just 16 of the 320 scaled columns.
  const std::vector<rf::RelativeRectangle> regions{
      rf::regionFromArea(2), rf::regionFromArea(5), rf::regionFromArea(6), rf::regionFromArea(10),
      rf::regionFromZoneAndArea(Key("k", 7), 5)};
  rf::processing::processingService p;
  const auto fromSmall = p.ProcessRegions(*small, regions);
  const auto fromFull = p.ProcessRegions(*full, regions);
  ASSERT_EQ(fromSmall.size(), regions.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    // Compared without tolerance: a picture scaled by the server must lead to the very same
    // colours as one with all its pixels.
    EXPECT_EQ(fromSmall[i].R, fromFull[i].R) << i;
    EXPECT_EQ(fromSmall[i].G, fromFull[i].G) << i;
    EXPECT_EQ(fromSmall[i].B, fromFull[i].B) << i;
  }
  scaled.DXGIStop();
  whole.DXGIStop();
}

}  // namespace reflect_test
