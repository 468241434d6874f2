/*
 * Checks the picture type, the weight mask, the scaling and averaging of regions, the smoothing
 * and the HSV conversions on small inputs whose results can be worked out by hand. Pictures use
 * absolute coordinates with exclusive upper bounds, while regions are fractions of a picture.
 * Averages and eased colours come back as 16-bit channels, which is why many expected values are
 * products with 65535, truncated.
 */
#include "glimSync/reflect/processing/processing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "glimSync/reflect/colorutil/colorutil.h"

namespace processing_test {

namespace img = glimSync::reflect::bgra::image;
namespace pr = glimSync::reflect::processing;
namespace cu = glimSync::reflect::colorutil;
namespace col = glimSync::reflect::bgra::color;
namespace mk = glimSync::reflect::mask;

// x1 and y1 are exclusive. The result of NewBGRA is dereferenced unchecked, so the rectangle must
// be one it accepts.
img::BGRA Filled(int64_t x0, int64_t y0, int64_t x1, int64_t y1, col::BGRA c) {
  auto im = *img::NewBGRA(img::Rect(x0, y0, x1, y1));
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) im.SetBGRA(x, y, c);
  return im;
}

TEST(GlimSyncReflectBgra, PixelsSubImagesAndOpacity) {
  auto im = *img::NewBGRA(img::Rect(2, 3, 6, 7));
  // Four pixels of four bytes give 16 bytes a row. Offsets count from the corner (2, 3), so (3, 4)
  // lies one row and one pixel in.
  EXPECT_EQ(im.Stride, 16);
  EXPECT_EQ(im.PixOffset(3, 4), 16 + 4);
  EXPECT_FALSE(im.Opaque());  // zeroed: alpha 0
  im.Set(3, 4, {0x1234, 0xabff, 0xff00, 0xffff});  // through the model: high bytes
  EXPECT_EQ(im.BGRAAt(3, 4), (col::BGRA{0xff, 0xab, 0x12, 0xff}));
  // Only the high byte of each channel was stored, and reading repeats it: 0x1234 is kept as 0x12
  // and comes back as 0x1212.
  EXPECT_EQ(im.At(3, 4), (col::RGBA64{0x1212, 0xabab, 0xffff, 0xffff}));
  im.Set(100, 4, {1, 1, 1, 1});                     // outside: ignored
  EXPECT_EQ(im.BGRAAt(100, 4), col::BGRA{});        // and reads as zero
  EXPECT_EQ(im.BGRAAt(1, 3), col::BGRA{});

  // A sub-image shares the pixels and keeps absolute coordinates.
  auto sub = im.SubImage(img::Rect(3, 4, 10, 10));
  // The requested corner (10, 10) is cut back to the parent's (6, 7).
  EXPECT_EQ(sub.Rect, img::Rect(3, 4, 6, 7));
  EXPECT_EQ(sub.BGRAAt(3, 4), (col::BGRA{0xff, 0xab, 0x12, 0xff}));
  sub.SetBGRA(5, 6, {1, 2, 3, 4});
  EXPECT_EQ(im.BGRAAt(5, 6), (col::BGRA{1, 2, 3, 4}));
  EXPECT_EQ(im.BGRAAt(2, 3), col::BGRA{});

  // Empty intersections give new empty images, which are opaque.
  for (const auto& r : {img::Rect(10, 10, 12, 12), img::Rect(3, 4, 3, 9)}) {
    // The first rectangle lies wholly outside the picture, the second has no width; both must end
    // up empty.
    auto empty = im.SubImage(r);
    EXPECT_TRUE(empty.Rect.Empty());
    EXPECT_TRUE(empty.Opaque());
    EXPECT_EQ(empty.BGRAAt(3, 4), col::BGRA{});
  }
  auto full = Filled(0, 0, 3, 2, {9, 9, 9, 255});
  EXPECT_TRUE(full.Opaque());
  // A single alpha of 254 is enough to lose opacity. The sub-image below leaves out column 2,
  // where that pixel is, and is opaque again.
  full.SetBGRA(2, 1, {9, 9, 9, 254});
  EXPECT_FALSE(full.Opaque());
  EXPECT_TRUE(full.SubImage(img::Rect(0, 0, 2, 2)).Opaque());
}

TEST(GlimSyncReflectBgra, NewRejectsNegativeAndHugeSizes) {
  const char* text = "image: NewBGRA Rectangle has huge or negative dimensions";
  // The first has a negative width, the second a negative height. The third has sides that fit in
  // 64 bits, but its 2^80 pixels do not.
  const img::Rectangle bad[] = {{{5, 0}, {4, 1}}, {{0, 2}, {1, 0}}, {{0, 0}, {int64_t(1) << 40, int64_t(1) << 40}}};
  for (const auto& r : bad) {
    auto im = img::NewBGRA(r);
    ASSERT_FALSE(im);
    EXPECT_EQ(im.error().Text(), text);
  }
  // A width of zero is no error, unlike a negative one: the picture is empty with a stride of 0.
  auto zero = img::NewBGRA(img::Rect(0, 0, 0, 5));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->Stride, 0);
}

TEST(GlimSyncReflectMask, WeightsAndSubMasks) {
  auto m = mk::Uniform(img::Rect(0, 0, 4, 3), 1.0);
  m.Pix()[m.PixOffset(2, 1)] = 0.5;
  EXPECT_EQ(m.At(2, 1), 0.5);
  EXPECT_EQ(m.At(4, 1), 0.0);
  // The sub-mask keeps absolute coordinates, so the 0.5 is still at (2, 1), while (1, 1) has
  // weight 1 in the parent but lies outside the sub-mask and reads as 0.
  auto sub = m.SubImage(img::Rect(2, 1, 9, 9));
  EXPECT_EQ(sub.Rect, img::Rect(2, 1, 4, 3));
  EXPECT_EQ(sub.At(2, 1), 0.5);
  EXPECT_EQ(sub.At(1, 1), 0.0);
  EXPECT_TRUE(m.SubImage(img::Rect(5, 5, 6, 6)).Rect.Empty());
}

TEST(GlimSyncReflectProcessing, ScalesToHeight180UnlessSmall) {
  struct Case {
    int64_t w, h, wantW, wantH;
  };
  // The width follows the height: 1920 * 180 / 1080 = 320 and 100 * 180 / 200 = 90. A height of
  // 180 or less leaves the size alone, so small pictures are not enlarged.
  const Case cases[] = {{1920, 1080, 320, 180}, {1280, 720, 320, 180}, {100, 50, 100, 50}, {180, 180, 180, 180},
                        {100, 200, 90, 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto pre = pr::preProcess(*img::NewBGRA(img::Rect(0, 0, c.w, c.h)));
    EXPECT_EQ(pre.image.Rect.Dx(), c.wantW);
    EXPECT_EQ(pre.image.Rect.Dy(), c.wantH);
    EXPECT_EQ(pre.weights.Rect, img::Rect(0, 0, c.wantW, c.wantH));
    EXPECT_EQ(pre.weights.At(c.wantW - 1, c.wantH - 1), 1.0);
  }
}

TEST(GlimSyncReflectProcessing, NearestNeighbourFromTheImageCorner) {
  // 360 × 360 at (10, 20): halved; target pixel (j, i) takes source (10 + 2j, 20 + 2i).
  auto src = *img::NewBGRA(img::Rect(10, 20, 370, 380));
  // Blue holds the column and green the row, so a target pixel tells which source pixel it came
  // from. The bytes wrap above 255, but the pixels checked, from (10, 20) and (24, 26), stay below
  // that.
  for (int64_t y = 20; y < 380; ++y)
    for (int64_t x = 10; x < 370; ++x) src.SetBGRA(x, y, {uint8_t(x), uint8_t(y), 0, 255});
  auto pre = pr::preProcess(src);
  ASSERT_EQ(pre.image.Rect, img::Rect(0, 0, 180, 180));
  EXPECT_EQ(pre.image.BGRAAt(0, 0), (col::BGRA{10, 20, 0, 255}));
  EXPECT_EQ(pre.image.BGRAAt(7, 3), (col::BGRA{24, 26, 0, 255}));
}

TEST(GlimSyncReflectProcessing, RectanglesAreTruncatedAndOrdered) {
  const auto b = img::Rect(0, 0, 320, 180);
  // 0.67 * 180 = 120.6 is cut to 120, not rounded to 121.
  EXPECT_EQ(pr::absoluteRectangle({{0, 0.67}, {1, 1}}, b), img::Rect(0, 120, 320, 180));
  // The corners are given the wrong way round; x runs from 0.1 * 320 = 32 to 0.5 * 320 = 160, and
  // y from 36 to 90.
  EXPECT_EQ(pr::absoluteRectangle({{0.5, 0.5}, {0.1, 0.2}}, b), img::Rect(32, 36, 160, 90));
  // Fractions are of the size, then moved by the corner: 10 + 0.33 * 100 = 43.
  EXPECT_EQ(pr::absoluteRectangle({{0, 0}, {0.33, 1}}, img::Rect(10, 5, 110, 55)), img::Rect(10, 5, 43, 55));
}

TEST(GlimSyncReflectProcessing, AverageRaisesSaturation) {
  pr::processingService p;
  // Pure red at saturation 0.5: (255, 128, 128) → hue 0, value 1, saturation 0.5^0.05.
  auto pink = Filled(0, 0, 4, 4, {128, 128, 255, 255});
  auto grey = Filled(0, 0, 4, 4, {100, 100, 100, 255});
  // Half black, half white: grey average 0.5.
  auto halves = Filled(0, 0, 4, 2, {0, 0, 0, 255});
  for (int64_t x = 2; x < 4; ++x)
    for (int64_t y = 0; y < 2; ++y) halves.SetBGRA(x, y, {255, 255, 255, 255});
  const pr::RelativeRectangle whole{{0, 0}, {1, 1}};
  const pr::RelativeRectangle left{{0, 0}, {0.5, 1}};
  const pr::RelativeRectangle none{{0.5, 0.5}, {0.5, 0.5}};

  auto c = p.ProcessRegions(pink, std::vector{whole})[0];
  const auto hsv = cu::RGBToHSV(c.R / 65535.0, c.G / 65535.0, c.B / 65535.0);
  // The byte 128 is slightly over half, so the saturation is 1 - 128/255, about 0.498, and its
  // power 0.05 is about 0.966.
  const double s0 = cu::RGBToHSV(1, 128 / 255.0, 128 / 255.0).S;
  EXPECT_NEAR(hsv.S, std::pow(s0, 0.05), 1e-4);
  EXPECT_NEAR(hsv.S, 0.966, 1e-3);
  EXPECT_NEAR(hsv.H, 0, 1e-9);
  EXPECT_NEAR(hsv.V, 1, 1e-9);
  EXPECT_EQ(c.A, 65535);

  // Raising a saturation of 0 leaves it 0, so the channels stay equal: 100 / 255 * 65535 = 25700.
  const auto g = p.ProcessRegions(grey, std::vector{whole})[0];  // grey stays grey
  EXPECT_NEAR(g.R, 25700, 1);
  EXPECT_EQ(g.G, g.R);
  EXPECT_EQ(g.B, g.R);
  auto cs = p.ProcessRegions(halves, std::vector{whole, left, none});
  ASSERT_EQ(cs.size(), 3u);
  // The mean 0.5 gives 32767.5, which is truncated. The left half covers columns 0 and 1 alone and
  // so sees no white.
  EXPECT_EQ(cs[0], (pr::RGBA64{32767, 32767, 32767, 65535}));
  EXPECT_EQ(cs[1], (pr::RGBA64{0, 0, 0, 65535}));
  EXPECT_EQ(cs[2], (pr::RGBA64{0, 0, 0, 65535}));  // no pixel: opaque black, not NaN
}

TEST(GlimSyncReflectProcessing, SmoothingEasesFromThePreviousColour) {
  pr::smoothService s(0.1);
  const pr::RGBA64 white{65535, 65535, 65535, 65535}, black{0, 0, 0, 65535};
  // Without a previous colour there is nothing to ease from, and the target is returned as it is.
  EXPECT_EQ(s.SmoothColor(white, nullptr, std::chrono::nanoseconds(16'666'666)), white);
  // One frame of 1/60 s against a smoothing time of 0.1 s gives the exponent -1/6.
  const auto c = s.SmoothColor(white, &black, std::chrono::nanoseconds(16'666'666));
  EXPECT_NEAR(c.R / 65535.0, 1 - std::exp(-1.0 / 6), 1e-4);  // about 15.4 %
  EXPECT_NEAR(c.R / 65535.0, 0.154, 1e-3);
  EXPECT_EQ(c.A, 65535);
  // Whole seconds count too: after 1 s, a = e^-10 and the result is truncated.
  EXPECT_EQ(s.SmoothColor(white, &black, std::chrono::seconds(1)).G, 65532);
}

TEST(GlimSyncReflectColorutil, HsvPairsAndClamps) {
  struct Case {
    double r, g, b, h, s, v;
  };
  // Here r, g, b are the input and h, s, v the expected result. Hue is a fraction of a full turn,
  // so blue is 2/3. Greys have no hue and report 0, and (2, -1, 0) is clamped to pure red.
  const Case toHsv[] = {{1, 0, 0, 0, 1, 1},        {0, 0, 1, 2.0 / 3, 1, 1}, {0, 1, 0, 1.0 / 3, 1, 1},
                        {1, 0, 1, 5.0 / 6, 1, 1},  {0.5, 0.5, 0.5, 0, 0, 0.5}, {2, -1, 0, 0, 1, 1},
                        {1, 0.5, 0.5, 0, 0.5, 1}};
  for (const auto& c : toHsv) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    const auto o = cu::RGBToHSV(c.r, c.g, c.b);
    EXPECT_NEAR(o.H, c.h, 1e-12);
    EXPECT_NEAR(o.S, c.s, 1e-12);
    EXPECT_NEAR(o.V, c.v, 1e-12);
  }
  // The same columns with the roles swapped: h, s, v go in and r, g, b are expected. Hue 0 and hue
  // 1 are both red; values far above the range give full red and negative ones black.
  const Case toRgb[] = {{1, 0, 0, 1, 1, 1},     {1, 0, 0, 0, 1, 1},       {0, 0, 1, 2.0 / 3, 1, 1},
                        {0, 1, 1, 0.5, 1, 1},   {0.5, 0.5, 0.5, 0.3, 0, 0.5}, {1, 0, 0, 7, 3, 9},
                        {0, 0, 0, -1, -1, -1}};
  for (const auto& c : toRgb) {
    SCOPED_TRACE(testing::Message() << c.h << "," << c.s << "," << c.v);
    const auto o = cu::HSVToRGB(c.h, c.s, c.v);
    EXPECT_NEAR(o.R, c.r, 1e-12);
    EXPECT_NEAR(o.G, c.g, 1e-12);
    EXPECT_NEAR(o.B, c.b, 1e-12);
  }
}

}  // namespace processing_test
