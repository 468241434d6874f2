/*
 * Checks the integer arithmetic on GraphicVector slots, which hold a colour, a mask or nothing,
 * and the text and JSON forms of both values. The table pins exact rounding, because a blend
 * divides by 255 and a scale by 256. The EmptySlots fixture hooks a recording writer into the
 * default logger and compares the whole message list, so a missing message fails as well as a
 * surplus one.
 */
#include "shared/glim/derador/color.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/base/json.h"
#include "lib/base/log.h"

namespace glim::derador {
namespace color_test {

Color C(uint8_t r, uint8_t g, uint8_t b) { return Color{r, g, b}; }

// One table row. A lerp goes from a towards b by t, a scale multiplies a by t, and a merge lays a
// over b with mask and ignores t; slots an operation has no use for stay empty.
struct ArithmeticCase {
  const char* name;
  enum { kLerp, kScale, kMerge } op;
  GraphicVector a, b, mask;
  uint8_t t;
  Color want;
};

TEST(ColorArithmetic, Table) {
  const Mask full{255, 255, 0};
  const std::vector<ArithmeticCase> cases = {
      {"10 towards 0 at 128 truncates towards zero", ArithmeticCase::kLerp, C(10, 10, 10), C(0, 0, 0), {}, 128, C(5, 5, 5)},
      {"0 towards 10 at 128", ArithmeticCase::kLerp, C(0, 0, 0), C(10, 10, 10), {}, 128, C(5, 5, 5)},
      {"0 towards 255 at 128", ArithmeticCase::kLerp, C(0, 0, 0), C(255, 255, 255), {}, 128, C(128, 128, 128)},
      {"0 towards 255 at 255 reaches it", ArithmeticCase::kLerp, C(0, 0, 0), C(255, 255, 255), {}, 255, C(255, 255, 255)},
      {"weight 0 keeps from", ArithmeticCase::kLerp, C(1, 2, 3), C(200, 100, 50), {}, 0, C(1, 2, 3)},
      {"per channel", ArithmeticCase::kLerp, C(255, 0, 100), C(0, 255, 100), {}, 64, C(191, 64, 100)},
      {"255 by 255 copies", ArithmeticCase::kScale, C(255, 255, 255), {}, {}, 255, C(255, 255, 255)},
      {"255 by 254 divides by 256", ArithmeticCase::kScale, C(255, 255, 255), {}, {}, 254, C(253, 253, 253)},
      {"255 by 128", ArithmeticCase::kScale, C(255, 255, 255), {}, {}, 128, C(127, 127, 127)},
      {"255 by 0", ArithmeticCase::kScale, C(255, 255, 255), {}, {}, 0, C(0, 0, 0)},
      {"red over blue at opacity 255", ArithmeticCase::kMerge, C(255, 0, 0), C(0, 0, 255), full, 0, C(255, 0, 0)},
      {"red over blue at opacity 0", ArithmeticCase::kMerge, C(255, 0, 0), C(0, 0, 255), Mask{0, 255, 0}, 0, C(0, 0, 255)},
      {"merge halves then scales", ArithmeticCase::kMerge, C(255, 0, 0), C(0, 0, 255), Mask{128, 128, 0}, 0, C(64, 0, 63)},
      {"a colour as mask: red opacity, green brightness", ArithmeticCase::kMerge, C(255, 255, 255), C(0, 0, 0),
       C(255, 128, 99), 0, C(127, 127, 127)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a colour no row expects, so an operation that returned without writing would
    // fail the comparison.
    GraphicVector out = Color{7, 7, 7};
    switch (c.op) {
      // Each channel moves by (b − a) × t / 255, cut towards zero: 10 towards 0 at 128 moves by
      // −5.02, so −5, and gives 5, where rounding down would give 4.
      case ArithmeticCase::kLerp: InterpolateGraphicVector_Linear(c.a, c.b, c.t, out); break;
      // 255 × 254 / 256 gives 253; by the same division a factor of 255 would turn 255 into 254,
      // hence the row that expects a plain copy.
      case ArithmeticCase::kScale: ScaleBrightness(c.a, c.t, out); break;
      // Blends from b towards a by the mask's opacity, then scales by its brightness. Red over
      // blue at 128 and 128 becomes (128, 0, 127), then (64, 0, 63).
      case ArithmeticCase::kMerge: MergeColors(c.a, c.b, c.mask, out); break;
    }
    EXPECT_EQ(out.AsColor(), c.want);
    EXPECT_TRUE(out.IsColor());
  }
}

TEST(ColorArithmetic, OutputMayAliasAnInput) {
  GraphicVector v = Color{10, 200, 0};
  InterpolateGraphicVector_Linear(v, Color{0, 0, 255}, 128, v);
  EXPECT_EQ(v.AsColor(), C(5, 100, 128));
  // Here the output is the target rather than the start; weight 255 must arrive at it exactly, so
  // the value stays put.
  InterpolateGraphicVector_Linear(Color{0, 0, 0}, v, 255, v);
  EXPECT_EQ(v.AsColor(), C(5, 100, 128));
  ScaleBrightness(v, 128, v);
  EXPECT_EQ(v.AsColor(), C(2, 50, 64));
  // Merging in place into the background.
  GraphicVector bg = Color{0, 0, 255};
  MergeColors(Color{255, 0, 0}, bg, Mask{255, 255, 0}, bg);
  EXPECT_EQ(bg.AsColor(), C(255, 0, 0));
}

TEST(ColorArithmetic, MasksInterpolateAsColoursAndZeroKeepsTheirThirdByte) {
  GraphicVector m = Mask{0, 0, 7};
  InterpolateGraphicVector_Linear(Mask{0, 0, 0}, Mask{255, 200, 0}, 128, m);
  EXPECT_TRUE(m.IsMask());
  EXPECT_EQ(m.GetMaskOpacity(), 128);
  EXPECT_EQ(m.GetMaskBrightness(), 100);
  EXPECT_EQ(m.AsMask().byte3Opaque, 0);  // the blue channel is the third byte

  GraphicVector seven = Mask{9, 9, 7};
  // Zero depends on the kind held: a mask loses opacity and brightness only, a colour loses all
  // three channels.
  seven.Zero();
  EXPECT_EQ(seven.AsMask(), (Mask{0, 0, 7}));
  GraphicVector colour = Color{9, 9, 7};
  colour.Zero();
  EXPECT_EQ(colour.AsColor(), C(0, 0, 0));
}

TEST(ColorValues, RGBAStringsAndJson) {
  // Each byte widens by a factor of 257, so 255 reaches 65535 and 128 gives 32896; alpha is full.
  EXPECT_EQ(C(255, 128, 0).RGBA(), (Color::RGBA16{65535, 32896, 0, 65535}));
  EXPECT_EQ(C(1, 22, 255).String(), "Color { Red: 1 Green: 22 Blue: 255 }");
  EXPECT_EQ((Mask{3, 250, 9}).String(), "*Mask { Opacity: 3, Brightness: 250 }");
  EXPECT_EQ(base::JsonMarshal(C(1, 2, 3)).value(), R"({"red":1,"green":2,"blue":3})");
  EXPECT_EQ(base::JsonMarshal(Mask{4, 5, 6}).value(), R"({"opacity":4,"brightness":5})");
  // The third byte has no JSON field, so decoding must leave the 6 already there.
  Mask back{0, 0, 6};
  ASSERT_TRUE(base::JsonUnmarshal(R"({"opacity":4,"brightness":5})", back));
  EXPECT_EQ(back, (Mask{4, 5, 6}));
}

class EmptySlots : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test", base::LogLevel::kDebug, log_);
  }
  // The logger is shared by the whole process; a filter left behind would go on recording into
  // later tests.
  void TearDown() override { base::DefaultLogger().RemoveFilter("test"); }
  std::vector<std::string> Messages() {
    base::DefaultLogger().Flush();
    return log_->Messages();
  }
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(EmptySlots, LogAndWriteNothing) {
  const std::string lerp = "GraphicVectors passed to InterpolateGraphicVector_Linear must be non-nil";
  const std::string scale = "Source and result GraphicVectors passed to ScaleBrightness must be non-nil";
  GraphicVector none;
  GraphicVector out = Color{7, 8, 9};

  InterpolateGraphicVector_Linear(none, Color{1, 1, 1}, 9, out);
  InterpolateGraphicVector_Linear(Color{1, 1, 1}, none, 9, out);
  ScaleBrightness(none, 9, out);
  EXPECT_EQ(out.AsColor(), C(7, 8, 9));
  InterpolateGraphicVector_Linear(Color{1, 1, 1}, Color{2, 2, 2}, 9, none);
  ScaleBrightness(Color{1, 1, 1}, 9, none);
  EXPECT_TRUE(none.Empty());
  // Without a mask the merge stops at once with one message of its own; neither the blend nor the
  // scale adds theirs.
  MergeColors(Color{1, 1, 1}, Color{2, 2, 2}, GraphicVector{}, out);
  EXPECT_EQ(out.AsColor(), C(7, 8, 9));

  EXPECT_EQ(Messages(), (std::vector<std::string>{lerp, lerp, scale, lerp, scale, "Mask passed to MergeColors must be non-nil"}));
}

TEST_F(EmptySlots, MergeWithAnEmptyColourStillScalesTheOutput) {
  // The two steps log on their own: a missing background skips the blend, the scale still runs.
  GraphicVector out = Color{200, 100, 0};
  MergeColors(Color{1, 1, 1}, GraphicVector{}, Mask{255, 128, 0}, out);
  EXPECT_EQ(out.AsColor(), C(100, 50, 0));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"GraphicVectors passed to InterpolateGraphicVector_Linear must be non-nil"}));
}

}  // namespace color_test
}  // namespace glim::derador
