// The X11 screen against Xvfb: the monitor list, and grabs of a root painted so that every pixel
// names its own column and row, which shows which source pixel each grabbed pixel took.
#include "platform/screen/x11_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/screen/screen.h"
#include "platform/workspace/testing/x11_testing.h"

namespace x11_screen_test {

namespace ps = ::platform::screen;
namespace xt = ::platform::x11_testing;

// Red: the column's low byte; blue: the row's low byte; green: the column's and the row's high
// nibbles.
uint32_t Stripes(int x, int y) {
  return uint32_t(x & 0xff) << 16 | uint32_t(((x >> 8) & 0x0f) | ((y >> 8) & 0x0f) << 4) << 8 | uint32_t(y & 0xff);
}
int ColumnOf(const ps::Image& img, int j, int i) {
  const uint8_t* p = &img.pix[size_t(i) * size_t(img.stride) + size_t(j) * 4];
  return p[2] | (p[1] & 0x0f) << 8;
}
int RowOf(const ps::Image& img, int j, int i) {
  const uint8_t* p = &img.pix[size_t(i) * size_t(img.stride) + size_t(j) * 4];
  return p[0] | (p[1] >> 4) << 8;
}

std::unique_ptr<xt::Xvfb> StartPainted(const std::string& screen) {
  auto x = xt::Xvfb::Start(screen);
  if (!x) return nullptr;
  EXPECT_TRUE(xt::PaintRoot((*x)->Display(), Stripes));
  return std::move(*x);
}

TEST(X11Screen, TheTargetKeepsTheAspectAndSmallScreensStayUnscaled) {
  struct Case {
    int w, h, tw, th;
    bool scaled;
  };
  for (const Case& c : {Case{1920, 1080, 320, 180, true}, Case{1280, 720, 320, 180, true},
                        Case{1366, 768, 320, 180, true}, Case{100, 50, 100, 50, false}, Case{200, 180, 200, 180, false},
                        Case{400, 100, 400, 100, false}, Case{0, 0, 0, 0, false}}) {
    const ps::TargetSize t = ps::TargetFor(c.w, c.h, 180);
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
    EXPECT_EQ(t.scaled, c.scaled) << c.w << "x" << c.h;
  }
}

TEST(X11Screen, TheServerScaledGrabTakesTheNearestSourcePixels) {
  // Exact ratios pick exactly int(w / tw * j); others a neighbour of it.
  for (const auto& [screen, tolerance] : {std::pair<std::string, int>{"1920x1080x24", 0}, {"1366x768x24", 1}}) {
    auto x = StartPainted(screen);
    if (!x) GTEST_SKIP() << "no Xvfb";
    auto g = ps::NewX11Grabber(x->Display());
    EXPECT_TRUE(g->Possible());
    ASSERT_TRUE(g->Start()) << screen;
    auto img = g->Grab();
    ASSERT_TRUE(img) << img.error().Text();
    const int w = std::stoi(screen), h = std::stoi(screen.substr(screen.find('x') + 1));
    ASSERT_EQ(img->height, 180);
    ASSERT_EQ(img->width, int(180.0 * w / h));
    const double rx = double(w) / img->width, ry = double(h) / 180;
    int worst = 0;
    for (int i = 0; i < img->height; ++i) {
      for (int j = 0; j < img->width; ++j) {
        worst = std::max(worst, std::abs(ColumnOf(*img, j, i) - int(rx * j)));
        worst = std::max(worst, std::abs(RowOf(*img, j, i) - int(ry * i)));
        ASSERT_EQ(img->pix[size_t(i) * img->stride + size_t(j) * 4 + 3], 255);
      }
    }
    EXPECT_LE(worst, tolerance) << screen;
    // A second grab of the same screen, nothing drawn in between: that picture stands.
    auto again = g->Grab();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->unchanged);
    g->Stop();
  }
}

TEST(X11Screen, ASmallScreenIsGrabbedWholeAndTheMonitorListNamesIt) {
  auto x = StartPainted("200x100x24");
  if (!x) GTEST_SKIP() << "no Xvfb";
  auto monitors = ps::X11Monitors(x->Display());
  ASSERT_TRUE(monitors) << monitors.error().Text();
  ASSERT_EQ(monitors->size(), 1u);
  const ps::Monitor* primary = ps::PrimaryOf(*monitors);
  ASSERT_NE(primary, nullptr);
  EXPECT_FALSE(primary->name.empty());
  EXPECT_EQ(primary->width, 200);
  EXPECT_EQ(primary->height, 100);

  auto g = ps::NewX11Grabber(x->Display());
  ASSERT_TRUE(g->Start());
  auto img = g->Grab();
  ASSERT_TRUE(img) << img.error().Text();
  ASSERT_EQ(img->width, 200);
  ASSERT_EQ(img->height, 100);
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 200; ++j) {
      ASSERT_EQ(ColumnOf(*img, j, i), j);
      ASSERT_EQ(RowOf(*img, j, i), i);
    }
}

TEST(X11Screen, AWindowsPlaceAndAGoneWindowAnError) {
  auto x = xt::Xvfb::Start("320x240x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  auto window = xt::ShowWindow((*x)->Display(), 30, 20, 100, 80, 0x00ff00);
  ASSERT_TRUE(window) << window.error().Text();
  // Mapping reaches the server asynchronously.
  base::Result<ps::WindowPlace> place = base::Fail("not asked");
  for (int i = 0; i < 100; ++i) {
    place = ps::X11WindowPlace(*window, (*x)->Display());
    if (place && place->viewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(place) << place.error().Text();
  EXPECT_TRUE(place->viewable);
  EXPECT_EQ(place->x, 30);
  EXPECT_EQ(place->y, 20);
  EXPECT_EQ(place->width, 100);
  EXPECT_EQ(place->height, 80);
  // A window that is not there is an error, and the process goes on.
  EXPECT_FALSE(ps::X11WindowPlace(*window + 0x1000, (*x)->Display()));
  EXPECT_FALSE(ps::X11WindowPlace(*window, ":9999"));
}

TEST(X11Screen, AGrabWithNothingDrawnSinceTheLastReadsNothingAndTheNextDrawingIsTaken) {
  auto x = xt::Xvfb::Start("320x180x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  ASSERT_TRUE(xt::PaintRoot((*x)->Display(), [](int, int) { return 0x000000u; }));
  auto g = ps::NewX11Grabber((*x)->Display());
  ASSERT_TRUE(g->Start());
  auto first = g->Grab();
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(first->unchanged);
  ASSERT_EQ(first->pix.size(), size_t(320 * 180 * 4));
  auto still = g->Grab();
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->unchanged);
  EXPECT_TRUE(still->pix.empty());
  EXPECT_EQ(still->width, 320);

  // A window drawn on the screen makes the next grab a picture again, with the window in it.
  ASSERT_TRUE(xt::ShowWindow((*x)->Display(), 10, 10, 50, 50, 0xff0000));
  base::Result<ps::Image> seen = base::Fail("no grab");
  for (int i = 0; i < 200; ++i) {
    seen = g->Grab();
    if (!seen || (!seen->unchanged && seen->pix[(20 * 320 + 20) * 4 + 2] == 0xff)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_FALSE(seen->unchanged);
  EXPECT_EQ(seen->pix[(20 * 320 + 20) * 4 + 2], 0xff);
  EXPECT_EQ(seen->pix[(100 * 320 + 100) * 4 + 2], 0x00);
  // A new start takes its first picture whatever was drawn.
  g->Stop();
  ASSERT_TRUE(g->Start());
  auto restarted = g->Grab();
  ASSERT_TRUE(restarted);
  EXPECT_FALSE(restarted->unchanged);
}

TEST(X11Screen, NoDisplayAnUnsupportedVisualAndALostServerAreErrors) {
  // No display at all.
  auto none = ps::NewX11Grabber(":9999");
  EXPECT_FALSE(none->Possible());
  auto st = none->Start();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find(":9999"), std::string::npos) << st.error().Text();
  EXPECT_FALSE(none->Grab());
  none->Stop();

  auto x16 = xt::Xvfb::Start("320x240x16");
  if (!x16) GTEST_SKIP() << "no Xvfb";
  auto g16 = ps::NewX11Grabber((*x16)->Display());
  EXPECT_FALSE(g16->Possible());
  auto refused = g16->Start();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("TrueColor"), std::string::npos) << refused.error().Text();

  // The server ends under a started grabber: the grab fails, nothing else happens.
  auto x = StartPainted("640x360x24");
  ASSERT_TRUE(x);
  auto g = ps::NewX11Grabber(x->Display());
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(g->Grab());
  ::kill(x->Pid(), SIGKILL);
  bool failed = false;
  // Grabs come a sample interval apart; one of the first few meets the end.
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = !g->Grab();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(failed);
  g->Stop();
}

TEST(X11Screen, TheMainDisplayIsThePrimaryMonitorElseDrms) {
  const char* data = std::getenv("KV_TEST_DATA");
  const std::string drm = std::string(data ? data : "data") + "/drm-one";  // one 1920x1080 connector
  // No X server answers: the DRM connector's mode.
  EXPECT_EQ(ps::X11Display(":9999", drm).MainDisplayBounds(), (ps::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(ps::X11Display(":9999", drm + "-missing").MainDisplayBounds(), ps::Rect{});

  auto x = xt::Xvfb::Start("1366x768x24");
  if (!x) GTEST_SKIP() << "no Xvfb";
  EXPECT_EQ(ps::X11Display((*x)->Display(), drm).MainDisplayBounds(), (ps::Rect{0, 0, 1366, 768}));
  auto size = ps::getPrimaryScreenSize(ps::X11Display((*x)->Display(), drm));
  EXPECT_EQ(size.width, 1366);
  EXPECT_EQ(size.height, 768);
}

}  // namespace x11_screen_test
