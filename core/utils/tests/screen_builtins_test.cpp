// The screen built-ins through Lisp text: the packers' layouts and messages, text and progress
// bars drawn with a fixture font, and the RGBA image's monochrome form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/utils/builtins.h"
#include "core/utils/rgba_image.h"
#include "core/utils/tests/screen_fixture.h"
#include "lib/base/log.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace core::utils {
namespace screen_builtins_test {

using parenth::testing::EvalCase;

// Records the default logger's lines while it lives.
class LogCapture {
 public:
  LogCapture() { base::DefaultLogger().AddFilter("screen test", base::LogLevel::kFinest, recorder_); }
  ~LogCapture() { base::DefaultLogger().RemoveFilter("screen test"); }
  std::vector<std::string> Messages() {
    base::DefaultLogger().Flush(std::chrono::seconds(2));
    return recorder_->Messages();
  }
  std::size_t Count(const std::string& part) {
    auto m = Messages();
    return std::count_if(m.begin(), m.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  }

 private:
  std::shared_ptr<base::RecordingLogWriter> recorder_ = std::make_shared<base::RecordingLogWriter>();
};

class ScreenBuiltinsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new screen_testing::FixtureInstall("screen-builtins");
    InitCoreBuiltins(install_->Path());
  }
  static void TearDownTestSuite() {
    delete install_;
    install_ = nullptr;
  }
  void SetUp() override { env_ = parenth::testing::NewTestEnvironment("screen"); }

  std::shared_ptr<RGBAImage> Image(const std::string& text) {
    auto v = parenth::ParseAndEvalAllInEnvironment(text, env_.get());
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
    if (!v) return nullptr;
    auto image = parenth::ObjectValueAs<RGBAImage>(*v, kRGBAObjectType);
    EXPECT_TRUE(image) << parenth::String(*v);
    return image;
  }
  static bool White(const RGBAImage& img, int x, int y) {
    const std::uint8_t* p = img.At(x, y);
    EXPECT_TRUE((p[0] == 0 || p[0] == 255) && p[0] == p[1] && p[1] == p[2] && p[3] == 255) << x << "," << y;
    return p[0] == 255;
  }
  // The lit columns of row y, as text: '#' lit, '.' dark.
  static std::string Row(const RGBAImage& img, int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x < x1; ++x) s += White(img, x, y) ? '#' : '.';
    return s;
  }
  // Whether any pixel of rows [y0, y1) is lit.
  static bool AnyLit(const RGBAImage& img, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < img.Width(); ++x) {
        if (White(img, x, y)) return true;
      }
    }
    return false;
  }

  static screen_testing::FixtureInstall* install_;
  parenth::testing::TestEnvironment env_;
};
screen_testing::FixtureInstall* ScreenBuiltinsTest::install_ = nullptr;

// A bitmap as Lisp text: (list->bytearray '(b0 b1 ...)).
std::string Bytes(const std::vector<int>& bytes) {
  std::string s = "(list->bytearray '(";
  for (std::size_t i = 0; i < bytes.size(); ++i) s += (i ? " " : "") + std::to_string(bytes[i]);
  return s + "))";
}
std::string Packed(const std::string& packer, const std::vector<int>& bytes, const std::string& w, const std::string& h) {
  return "(bytearray->list (" + packer + " " + Bytes(bytes) + " " + w + " " + h + "))";
}
std::string Repeat(int value, int n) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(value);
  return s + ")";
}

const std::string kColumn = "convert-to-column-packed-byte-format";
const std::string kLSB = "convert-to-column-packed-byte-format-with-LSB";
const std::string kFlipped = "convert-to-column-packed-byte-format-with-LSB-y-flipped";

TEST_F(ScreenBuiltinsTest, PackerLayouts) {
  const std::vector<int> firstRow = {255, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<int> twelveRows(12, 255);
  std::vector<int> topOfTwelve(12, 0), bottomOfTwelve(12, 0);
  topOfTwelve[0] = 255;
  bottomOfTwelve[11] = 255;
  const EvalCase cases[] = {
      {Packed(kColumn, std::vector<int>(16, 255), "16", "8"), Repeat(255, 16)},
      {Packed(kColumn, firstRow, "8", "8"), Repeat(1, 8)},
      {Packed(kLSB, firstRow, "8", "8"), Repeat(128, 8)},
      {Packed(kFlipped, firstRow, "8", "8"), Repeat(1, 8)},
      // Floats are truncated.
      {Packed(kColumn, firstRow, "8.9", "8.2"), Repeat(1, 8)},
      // Twelve rows: two bytes a column in the LSB forms; the bottom row is bit 0 of the first.
      {Packed(kLSB, topOfTwelve, "8", "12"), "(0 8 0 8 0 8 0 8 0 8 0 8 0 8 0 8)"},
      {Packed(kLSB, bottomOfTwelve, "8", "12"), "(1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0)"},
      {Packed(kFlipped, topOfTwelve, "8", "12"), "(1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0)"},
      {Packed(kFlipped, bottomOfTwelve, "8", "12"), "(0 8 0 8 0 8 0 8 0 8 0 8 0 8 0 8)"},
      // The first packer's second page lies partly outside its 12 output bytes: dropped.
      {Packed(kColumn, twelveRows, "8", "12"), "(255 255 255 255 255 255 255 255 15 15 15 15)"},
      // Inputs too short for the LSB forms: the missing pixels are dark.
      {Packed(kLSB, {0}, "8", "8"), Repeat(0, 8)},
      {Packed(kFlipped, {255}, "8", "8"), Repeat(1, 8)},
      // A width of 3: pixel 3 starts the second row.
      {Packed(kFlipped, {0x90}, "3", "2"), "(3 0 0)"},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
}

TEST_F(ScreenBuiltinsTest, PackerMessages) {
  const std::string bytes = Bytes(std::vector<int>(8, 0));
  const EvalCase cases[] = {
      {"(" + kColumn + " \"x\" 8 8)", kColumn + " expected a bytearray as its first argument, but got \"x\"", EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 'w 8)", kColumn + " expected a number as its second argument, but got w", EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 0 8)", kColumn + " expected width to be a positive integer, but got 0", EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 8 -1)", kColumn + " expected height to be a positive integer, but got -1", EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 8 \"h\")", kColumn + " expected a number as its third argument, but got \"h\"", EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 8 16)",
       "size of bitmap bytes does not match width and height supplied; expected 16 bytes, but got 8", EvalCase::kErrorContains},
      // The LSB form shares the first packer's messages and has no size check.
      {"(" + kLSB + " 5 8 8)", kColumn + " expected a bytearray as its first argument, but got 5", EvalCase::kErrorContains},
      {"(" + kLSB + " " + bytes + " 8 0)", kColumn + " expected height to be a positive integer, but got 0", EvalCase::kErrorContains},
      {"(" + kFlipped + " '(1) 8 8)", "defConvertToColumnPackedByteFormatLSBYFlipped 1st arg not bytearray: (1)", EvalCase::kErrorContains},
      {"(" + kFlipped + " " + bytes + " nil 8)", "defConvertToColumnPackedByteFormatLSBYFlipped 2nd arg (width) not number: ()",
       EvalCase::kErrorContains},
      {"(" + kFlipped + " " + bytes + " -3 8)", "defConvertToColumnPackedByteFormatLSBYFlipped 2nd arg (width) not positive integer: -3",
       EvalCase::kErrorContains},
      {"(" + kFlipped + " " + bytes + " 8 \"h\")", "defConvertToColumnPackedByteFormatLSBYFlipped 3rd arg (height) not a number: \"h\"",
       EvalCase::kErrorContains},
      {"(" + kFlipped + " " + bytes + " 8 0)", "defConvertToColumnPackedByteFormatLSBYFlipped 3rd arg (height) not positive integer: 0",
       EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 8)", "Wrong number of args", EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
}

TEST_F(ScreenBuiltinsTest, OversizedRequestsAreRefused) {
  const std::string bytes = Bytes({255});
  const EvalCase cases[] = {
      {"(" + kLSB + " " + bytes + " 100000 100000)", kLSB + ": a 100000 by 100000 pixel bitmap is above the 16 MiB output limit",
       EvalCase::kErrorContains},
      {"(" + kFlipped + " " + bytes + " 4611686018427387904 4611686018427387904)", "above the 16 MiB output limit",
       EvalCase::kErrorContains},
      {"(" + kColumn + " " + bytes + " 200000 1000)", kColumn + ": a 200000 by 1000 pixel bitmap", EvalCase::kErrorContains},
      {"(multiline-text-to-rgba-image-data '() 4096 4096 0 1 '())",
       "multiline-text-to-rgba-image-data: a 4096 by 4096 image is out of range", EvalCase::kErrorContains},
      {"(multiline-text-to-rgba-image-data '() -1 10 0 1 '())", "image is out of range", EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
  // The largest allowed output is made.
  auto largest = parenth::ParseAndEvalAllInEnvironment("(" + kLSB + " " + bytes + " 4096 32768)", env_.get());
  ASSERT_TRUE(largest.has_value()) << largest.error().Text();
  ASSERT_NE(parenth::ByteArrayValue(*largest), nullptr);
  EXPECT_EQ(parenth::ByteArrayValue(*largest)->Size(), 16777216u);
}

TEST_F(ScreenBuiltinsTest, TwoLinesSitOnTheirBaselines) {
  auto img = Image("(multiline-text-to-rgba-image-data (list {text: \"A\"} {text: 'B}) 128 40 0 2 '())");
  ASSERT_TRUE(img);
  ASSERT_EQ(img->Width(), 128);
  ASSERT_EQ(img->Height(), 40);
  // s = 8/3: baselines 18 and 37, each glyph the 16 rows above its baseline, from x 2.
  for (int y = 0; y < 40; ++y) {
    const bool lit = (y >= 2 && y < 18) || (y >= 21 && y < 37);
    EXPECT_EQ(Row(*img, y, 0, 12), lit ? "..########.." : "............") << "row " << y;
  }
  EXPECT_FALSE(AnyLit(*img, 0, 2));
}

TEST_F(ScreenBuiltinsTest, LeftOffsetMarksAndWideGlyphs) {
  // A mark after the blank lights the blank's top row (shifted 8 back, no advance); U+4E00 is 16
  // wide; an unknown character draws the placeholder (its left column), and so does a broken byte.
  auto img = Image("(multiline-text-to-rgba-image-data (list {text: \"A \xCC\x80\xE4\xB8\x80\xE2\x82\xAC\xFF\"}) 64 18 3 1 '())");
  ASSERT_TRUE(img);
  // s = 1: baseline 17, rows 1 to 16; x from 3 + 2.
  const auto run = [](int n, char c) { return std::string(n, c); };
  EXPECT_EQ(Row(*img, 1, 0, 64), run(5, '.') + run(33, '#') + run(7, '.') + "#" + run(18, '.'));
  EXPECT_EQ(Row(*img, 16, 0, 64), run(5, '.') + run(8, '#') + run(8, '.') + run(17, '#') + run(7, '.') + "#" + run(18, '.'));
  EXPECT_EQ(Row(*img, 0, 0, 64), run(64, '.'));
  EXPECT_EQ(Row(*img, 17, 0, 64), run(64, '.'));
}

TEST_F(ScreenBuiltinsTest, WrapTakesWhatFitsAndTrims) {
  // W 30: 28 pixels for text, so three 8-pixel characters a line.
  auto img = Image("(multiline-text-to-rgba-image-data (list {text: \"ABCD EF\" wrap: 1}) 30 40 0 2 '())");
  ASSERT_TRUE(img);
  EXPECT_EQ(Row(*img, 10, 0, 30), "..########################....");  // "ABC"
  EXPECT_EQ(Row(*img, 30, 0, 30), "..########........########....");  // "D E": the blank kept inside
  // A frame with wrap 1 that fits on one line: one line and an empty slot; the next frame
  // starts in the third slot. H 64, n 3: s = 4, baselines 20, 40, 60.
  auto fits = Image(
      "(multiline-text-to-rgba-image-data (list {text: \"AB\" wrap: 1.7} {text: \"C\"}) 128 64 0 3 '())");
  ASSERT_TRUE(fits);
  EXPECT_EQ(Row(*fits, 10, 0, 20), "..################..");
  EXPECT_FALSE(AnyLit(*fits, 21, 44));
  EXPECT_EQ(Row(*fits, 50, 0, 20), "..########..........");
  // Nothing fits: every line of the frame stays empty and the next frame follows them.
  auto none = Image("(multiline-text-to-rgba-image-data (list {text: \"AB\" wrap: 1} {text: \"C\"}) 9 64 0 3 '())");
  ASSERT_TRUE(none);
  EXPECT_FALSE(AnyLit(*none, 0, 44));
  EXPECT_EQ(Row(*none, 50, 0, 9), "..#######");
  // Without wrap a line is drawn whole, cut by the image's edge.
  auto whole = Image("(multiline-text-to-rgba-image-data (list {text: \"ABCD\"}) 20 18 0 1 '())");
  ASSERT_TRUE(whole);
  EXPECT_EQ(Row(*whole, 8, 0, 20), "..##################");
}

TEST_F(ScreenBuiltinsTest, WrapStopsAtTheLastSlot) {
  LogCapture logs;
  auto img = Image(
      "(multiline-text-to-rgba-image-data (list {text: \"ABCDEFGHI\" wrap: 4611686018427387904}) 30 40 0 2 '())");
  ASSERT_TRUE(img);
  EXPECT_EQ(Row(*img, 30, 0, 30), "..########################....");  // "DEF"; "GHI" has no slot
  EXPECT_EQ(logs.Count("breaking due to cli/nltd.  cli: 2, nltd: 2"), 1u);
  // A huge wrap of an empty text ends at once, too.
  EXPECT_TRUE(Image("(multiline-text-to-rgba-image-data (list {wrap: 4611686018427387904}) 30 40 0 2 '())"));
}

TEST_F(ScreenBuiltinsTest, ProgressBars) {
  // Value 50 at W 128, left 0, n 1, H 40: s = 12, the slot's top at 12.
  auto img = Image("(multiline-text-to-rgba-image-data (list {progress-bar: #t}) 128 40 0 1 '(50))");
  ASSERT_TRUE(img);
  const std::string frameRow = ".." + std::string(124, '#') + "..";
  const std::string halfRow = ".." + std::string(62, '#') + std::string(61, '.') + "#..";
  for (int y = 0; y < 40; ++y) {
    std::string want(128, '.');
    if (y == 15 || y == 27) want = frameRow;
    if (y > 15 && y < 27) want = halfRow;
    EXPECT_EQ(Row(*img, y, 0, 128), want) << "row " << y;
  }
  // Each bar takes the next value; beyond 100 is full, below 0 empty, a missing value is 0.
  auto two = Image(
      "(multiline-text-to-rgba-image-data (list {progress-bar: 1} {progress-bar: #t} {progress-bar: #t}) 20 64 0 3 '(150.5 -4))");
  ASSERT_TRUE(two);
  EXPECT_EQ(Row(*two, 12, 0, 20), "..################..");
  EXPECT_EQ(Row(*two, 32, 0, 20), "..#..............#..");
  EXPECT_EQ(Row(*two, 52, 0, 20), "..#..............#..");
  // progress-bar: #f is a text frame.
  auto text = Image("(multiline-text-to-rgba-image-data (list {progress-bar: #f text: \"A\"}) 20 18 0 1 '(50))");
  ASSERT_TRUE(text);
  EXPECT_EQ(Row(*text, 8, 0, 20), "..########..........");
}

TEST_F(ScreenBuiltinsTest, SkippedProgressBarsUseNoSlot) {
  LogCapture logs;
  // A string value: the bar is skipped and the text takes the first slot.
  auto img = Image("(multiline-text-to-rgba-image-data (list {progress-bar: #t} {text: \"A\"}) 20 40 0 2 '(\"x\"))");
  ASSERT_TRUE(img);
  EXPECT_EQ(Row(*img, 10, 0, 20), "..########..........");
  EXPECT_FALSE(AnyLit(*img, 19, 40));
  EXPECT_EQ(logs.Count("Progress bar value is non-numeric: \"x\""), 1u);
  // Too narrow: W - left - 4 below 8.
  auto narrow = Image("(multiline-text-to-rgba-image-data (list {progress-bar: #t}) 15 18 4 1 '(50))");
  ASSERT_TRUE(narrow);
  EXPECT_FALSE(AnyLit(*narrow, 0, 18));
  EXPECT_EQ(logs.Count("Not enough space to draw a useful progress bar, continuing"), 1u);
  EXPECT_TRUE(AnyLit(*Image("(multiline-text-to-rgba-image-data (list {progress-bar: #t}) 16 18 4 1 '(50))"), 0, 18));
}

TEST_F(ScreenBuiltinsTest, AtMostThreeFramesAndNLines) {
  // n 4, H 80: s = 3.2, baselines 19, 38, 57, 76; the fourth frame is never drawn.
  auto img = Image(
      "(multiline-text-to-rgba-image-data (list {text: \"A\"} {text: \"A\"} {text: \"A\"} {text: \"A\"}) 20 80 0 4 '())");
  ASSERT_TRUE(img);
  EXPECT_EQ(Row(*img, 41, 0, 20), "..########..........");
  EXPECT_FALSE(AnyLit(*img, 57, 80));
  // n 1: only the first frame; not-frames and missing items are empty lines.
  auto one = Image("(multiline-text-to-rgba-image-data (list 5 {text: \"A\"}) 20 40 0 1 '())");
  ASSERT_TRUE(one);
  EXPECT_FALSE(AnyLit(*one, 0, 40));
  auto none = Image("(multiline-text-to-rgba-image-data nil 20 40 0 0 nil)");
  ASSERT_TRUE(none);
  EXPECT_FALSE(AnyLit(*none, 0, 40));
}

TEST_F(ScreenBuiltinsTest, TextArgumentMessages) {
  const std::string name = "multiline-text-to-rgba-image-data";
  const EvalCase cases[] = {
      {"(" + name + " 5 128 40 0 2 '())", name + " expected a list of frames as its first argument, but got 5", EvalCase::kErrorContains},
      {"(" + name + " '() 1.5 40 0 2 '())", name + " expected screen width as an integer as its second argument, but got 1.5",
       EvalCase::kErrorContains},
      {"(" + name + " '() 128 \"h\" 0 2 '())", name + " expected screen height as an integer as its third argument, but got \"h\"",
       EvalCase::kErrorContains},
      {"(" + name + " '() 128 40 'l 2 '())", name + " expected text left offset as an integer as its fourth argument, but got l",
       EvalCase::kErrorContains},
      {"(" + name + " '() 128 40 0 2.0 '())", name + " expected number of lines to draw as an integer as its fifth argument, but not 2.0",
       EvalCase::kErrorContains},
      {"(" + name + " '() 128 40 0 2 5)", name + " expected progress bar values to be a list, but got 5", EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
}

TEST_F(ScreenBuiltinsTest, MonochromeForm) {
  const auto bind = [&](const char* name, std::int64_t w, std::int64_t h, RGBAColor c) {
    auto img = std::make_shared<RGBAImage>(w, h);
    img->Fill({0, 0, w, h}, c);
    ASSERT_TRUE(env_->BindLocallyTo(parenth::Intern(name), parenth::ObjectWithTypeAndValue(std::string(kRGBAObjectType), img)));
  };
  bind("white", 8, 1, kOpaqueWhite);
  bind("black", 8, 1, kOpaqueBlack);
  bind("odd", 3, 3, kOpaqueWhite);
  bind("dim", 8, 1, RGBAColor{126, 126, 126, 254});     // 126 + 254/255 stays below the threshold
  bind("bright", 8, 1, RGBAColor{127, 127, 127, 128});  // 127 + 128/255 passes it
  const std::string bw = "get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data";
  std::string textBits = "(0 0";
  for (int row = 1; row <= 16; ++row) textBits += " 63 192";
  textBits += " 0 0)";
  const EvalCase cases[] = {
      {"(bytearray->list (" + bw + " white))", "(255)"},
      {"(bytearray->list (" + bw + " black))", "(0)"},
      {"(bytearray->list (" + bw + " odd))", "(255)"},  // 9 pixels: the ninth has no byte
      {"(bytearray->list (" + bw + " dim))", "(0)"},
      {"(bytearray->list (" + bw + " bright))", "(255)"},
      // Text drawn and turned monochrome: "A" at x 2 to 9 of a 16-wide image, rows 1 to 16.
      {"(bytearray->list (" + bw + " (multiline-text-to-rgba-image-data (list {text: \"A\"}) 16 18 0 1 '())))", textBits},
      {"(" + bw + " \"text\")", bw + " must take an RGBA image data object as its only argument, but got text", EvalCase::kErrorContains},
      {"(" + bw + " 5)", bw + " must take an RGBA image data object as its only argument, but got ", EvalCase::kErrorContains},
  };
  parenth::testing::RunEvalCases(cases, env_.get());
}

// Without the font files the text built-in fails until the process restarts; the load failure
// is logged once.
TEST(ScreenFontMissing, FontNotLoadedLoggedOnce) {
  LogCapture logs;
  screen_testing::FixtureInstall empty("screen-nofont", false);
  InitCoreBuiltins(empty.Path());
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(parenth::testing::EvalError("(multiline-text-to-rgba-image-data '() 8 8 0 1 '())"), ::testing::EndsWith(" font not loaded"));
  }
  EXPECT_EQ(logs.Count("Error parsing unifont: "), 1u);
  // The other screen built-ins do not need the font.
  EXPECT_EQ(*parenth::testing::EvalString("(bytearray->list (convert-to-column-packed-byte-format (list->bytearray '(255 0 0 0 0 0 0 0)) 8 8))"),
            "(1 1 1 1 1 1 1 1)");
  // A damaged combining list fails the load as well.
  screen_testing::FixtureInstall damaged("screen-badcombining");
  screen_testing::WriteGz(std::filesystem::path(damaged.Path()) / "fonts" / "combining.txt.gz", "0300\n");
  InitCoreBuiltins(damaged.Path());
  EXPECT_THAT(parenth::testing::EvalError("(multiline-text-to-rgba-image-data '() 8 8 0 1 '())"), ::testing::EndsWith(" font not loaded"));
  EXPECT_EQ(logs.Count("Error parsing font combining data: bad combining info"), 1u);
}

}  // namespace screen_builtins_test
}  // namespace core::utils
