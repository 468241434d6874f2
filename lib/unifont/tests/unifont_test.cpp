/*
 * Feeds small hex fonts to the unifont parser and checks the glyph table, the look-up, the
 * combining offsets and the rectangles and masks that a face gives. Most tests go through Parse,
 * which reads from memory, then apply combining data if needed and build a face on the shared
 * font. The gzip tests repeat the loading from real files in a temporary folder, including files
 * that are cut short or not compressed. Error texts are mostly compared in full, so rewording one
 * in the parser fails here.
 */
#include "lib/unifont/unifont.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace unifont_test {
namespace {

using unifont::face;
using unifont::ParseHex;
using unifont::Point26_6;
using unifont::Rect;

// Bitmaps: an 8-wide glyph with its top-left and bottom-right pixels set, a blank one, and a
// 16-wide one with its top-right pixel set.
const std::string kCorners = "80000000000000000000000000000001";
const std::string kBlank = "00000000000000000000000000000000";
// 64 digits make 32 bytes, two for each of 16 rows. The first row is 0x0001, whose only set bit is
// the last one, at column 15.
const std::string kWide = std::string("0001") + std::string(60, '0');

// A parse error is recorded as a failure but does not end the calling test, and the result is then
// null; callers assert on the pointer before using it.
std::shared_ptr<unifont::Unifont> Parse(const std::string& text, bool skip = true) {
  std::istringstream in(text);
  auto font = ParseHex(in, skip);
  EXPECT_TRUE(font.has_value()) << (font ? "" : font.error().Text());
  return font ? *font : nullptr;
}

std::string ParseError(const std::string& text) {
  std::istringstream in(text);
  auto font = ParseHex(in, true);
  return font ? "<no error>" : font.error().Text();
}

// Returns the empty text on success. The font is changed in place.
std::string Combine(unifont::Unifont& font, const std::string& text) {
  std::istringstream in(text);
  auto st = font.CombiningInfo(in);
  return st ? "" : st.error().Text();
}

TEST(UnifontHex, RunFromZeroIsIndexedAndTheRestSearched) {
  auto font = Parse("0000:" + kBlank + "\n0001:" + kBlank + "\n0002:" + kCorners + "\n0010:" + kWide + "\n");
  ASSERT_TRUE(font);
  // Code points 0, 1 and 2 follow each other without a gap, so the run ends at 2 and 0x10 lies
  // outside it.
  EXPECT_EQ(font->lastContinuous, 2);
  ASSERT_EQ(font->glyphs.size(), 4u);
  auto [g2, found2] = font->findGlyph(2);
  ASSERT_TRUE(g2 && found2);
  // Two 16-byte bitmaps come before this one: 2 * 16 = 32.
  EXPECT_EQ(g2->offset, 32u);
  EXPECT_EQ(font->Bitmap(*g2)[0], 0x80);
  auto [g16, found16] = font->findGlyph(0x10);
  ASSERT_TRUE(g16 && found16);
  EXPECT_EQ(g16->r, 0x10);
  EXPECT_EQ(g16->width, 16);
  EXPECT_EQ(g16->combining, unifont::kNotCombining);
  // Without U+FFFD a missing glyph is nothing at all.
  auto [none, foundNone] = font->findGlyph(0x0F);
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(foundNone);
}

TEST(UnifontHex, WithoutZeroThereIsNoRunAndEverythingIsSearched) {
  auto font = Parse("0001:" + kBlank + "\n0002:" + kBlank + "\n0041:" + kCorners + "\n");
  ASSERT_TRUE(font);
  // The run has to begin at code point 0; a font that starts at 1 has none, even though 1 and 2
  // are neighbours.
  EXPECT_EQ(font->lastContinuous, -1);
  for (int r : {1, 2, 0x41}) EXPECT_TRUE(font->findGlyph(r).second) << r;
  EXPECT_FALSE(font->findGlyph(0).second);
}

TEST(UnifontHex, PlaceholderStandsInForMissingAndNegativeCodePoints) {
  auto font = Parse("0041:" + kBlank + "\nFFFD:" + kCorners + "\n");
  ASSERT_TRUE(font);
  ASSERT_TRUE(font->placeholder.has_value());
  for (int r : {-1, 0x42, 0x10FFFF}) {
    auto [g, found] = font->findGlyph(r);
    ASSERT_TRUE(g.has_value()) << r;
    // A glyph is returned here although the look-up failed, so only the flag tells a placeholder
    // from a real match.
    EXPECT_FALSE(found) << r;
    EXPECT_EQ(g->r, 0xFFFD);
  }
}

TEST(UnifontHex, Errors) {
  struct Case {
    std::string text, want;
  };
  // Code points must rise strictly, so a repeated one is refused like a falling one. "-1" is read
  // as a number and then fails the order check even on the first line, while 100000000 is
  // hexadecimal for 2^32 and is out of range already when parsed.
  const Case cases[] = {
      {"0041:" + kBlank.substr(0, 8) + "\n", "bad character width"},
      {"0042:" + kBlank + "\n0041:" + kBlank + "\n", "hex file not sorted"},
      {"0041:" + kBlank + "\n0041:" + kBlank + "\n", "hex file not sorted"},
      // A skipped private-use line still counts for the order.
      {"E000:" + kBlank + "\nDFFF:" + kBlank + "\n", "hex file not sorted"},
      {"0041" + kBlank + "\n", "bad hex"},
      {"0041:" + kBlank + ":00\n", "bad hex"},
      {"\n", "bad hex"},
      {"zz:" + kBlank + "\n", "parsing \"zz\": invalid syntax"},
      {"100000000:" + kBlank + "\n", "parsing \"100000000\": value out of range"},
      {"-1:" + kBlank + "\n", "hex file not sorted"},
      {"0041:" + kBlank.substr(1) + "\n", "encoding/hex: odd length hex string"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.want) << c.text;
}

TEST(UnifontHex, PrivateUseSkippedOnlyWhenAsked) {
  // E000, F8FF, F0000 and 10FFFF are dropped when skipping is on. F900 lies just past the first
  // private range and must stay, which leaves two glyphs.
  const std::string text = "0041:" + kBlank + "\nE000:" + kBlank + "\nF8FF:" + kBlank + "\nF900:" + kBlank +
                           "\nF0000:" + kBlank + "\n10FFFF:" + kBlank + "\n";
  auto skipped = Parse(text, true);
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->glyphs.size(), 2u);
  EXPECT_EQ(skipped->glyphs[1].r, 0xF900);
  auto kept = Parse(text, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->glyphs.size(), 6u);
}

TEST(UnifontHex, LineOverTheBufferEndsTheFontSilently) {
  // The valid line after the long one shows that reading ends there instead of going on with the
  // next line.
  const std::string text = "0041:" + kBlank + "\n0042:" + std::string(70000, '0') + "\n0043:" + kBlank + "\n";
  auto font = Parse(text);
  ASSERT_TRUE(font);
  ASSERT_EQ(font->glyphs.size(), 1u);
  EXPECT_EQ(font->glyphs[0].r, 0x41);
  // Carriage returns and a last line without its line feed are read as lines.
  auto crlf = Parse("0041:" + kBlank + "\r\n0042:" + kBlank);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->glyphs.size(), 2u);
}

TEST(UnifontCombining, SetsValuesAllOrNothing) {
  auto font = Parse("0041:" + kCorners + "\n0300:" + kCorners + "\n0301:" + kCorners + "\n");
  ASSERT_TRUE(font);
  // A code point without a glyph is ignored.
  EXPECT_EQ(Combine(*font, "0300:-8\n0302:-4\n"), "");
  EXPECT_EQ(font->findGlyph(0x300).first->combining, -8);
  EXPECT_EQ(font->findGlyph(0x41).first->combining, unifont::kNotCombining);

  auto again = Parse("0300:" + kCorners + "\n0301:" + kCorners + "\n");
  ASSERT_TRUE(again);
  // The third line is the faulty one, after two good ones. That 0301 still has no value shows that
  // nothing is stored until the whole list has been accepted.
  EXPECT_EQ(Combine(*again, "0301:-6\n0300:-8\n0300:-2\n"), "duplicate combining info on rune 300");
  EXPECT_EQ(again->findGlyph(0x301).first->combining, unifont::kNotCombining);
  // 0301 comes first again and is not reported as a duplicate, so the refused list before it left
  // no trace.
  EXPECT_EQ(Combine(*again, "0301:-6\n0300:200\n"), "parsing \"200\": value out of range");
  EXPECT_EQ(again->findGlyph(0x301).first->combining, unifont::kNotCombining);
  EXPECT_EQ(Combine(*again, "0301\n"), "bad combining info");
}

TEST(UnifontFace, GlyphRectanglesAndAdvances) {
  auto font = Parse("0041:" + kCorners + "\n0300:" + kCorners + "\n4E00:" + kWide + "\nFFFD:" + kBlank + "\n");
  ASSERT_TRUE(font);
  ASSERT_EQ(Combine(*font, "0300:-8\n"), "");
  const face f(font, 1);
  // Positions are in 1/64 pixel, so this is pixel (10, 20).
  const Point26_6 dot{10 * 64, 20 * 64};

  auto a = f.Glyph(dot, 0x41);
  EXPECT_TRUE(a.found);
  // The glyph stands on the dot: its 16 rows end at y = 20 and start at 20 - 16 = 4. The advance
  // is 8 pixels * 64 = 512.
  EXPECT_EQ(a.dr, (Rect{10, 4, 18, 20}));
  EXPECT_EQ(a.advance, 512);
  ASSERT_TRUE(a.mask.has_value());
  EXPECT_EQ(a.mask->Bounds(), (Rect{0, 0, 8, 16}));

  auto mark = f.Glyph(dot, 0x300);
  // The combining value -8 moves the left edge from 10 to 2, over the glyph before it, and the
  // zero advance leaves the dot where it was.
  EXPECT_EQ(mark.dr, (Rect{2, 4, 10, 20}));
  EXPECT_EQ(mark.advance, 0);
  EXPECT_EQ(f.GlyphAdvance(0x300), (std::pair<std::int64_t, bool>{0, true}));

  // The dot is rounded to whole pixels: 31/64 down, 32/64 up.
  EXPECT_EQ(f.Glyph({10 * 64 + 31, 20 * 64 + 32}, 0x41).dr, (Rect{10, 5, 18, 21}));
  // Rounding must hold below zero too: -33 + 32 = -1, and -1/64 rounded down is -1, where a
  // division that truncates would give 0.
  EXPECT_EQ(f.Glyph({-33, 0}, 0x41).dr.x0, -1);

  // The placeholder is drawn for a missing glyph, with found false.
  auto missing = f.Glyph(dot, 0x42);
  EXPECT_FALSE(missing.found);
  EXPECT_TRUE(missing.mask.has_value());
  EXPECT_EQ(missing.advance, 512);
  EXPECT_EQ(f.GlyphAdvance(0x42), (std::pair<std::int64_t, bool>{512, false}));

  const face twice(font, 2);
  auto wide = twice.Glyph(dot, 0x4E00);
  // Scale 2 makes the 16-pixel glyph 32 pixels wide and high, so x runs from 10 to 42 and y from
  // 20 - 32 = -12 to 20.
  EXPECT_EQ(wide.dr, (Rect{10, -12, 42, 20}));
  EXPECT_EQ(wide.advance, 16 * 2 * 64);
  // The combining offset is scaled as well: 10 - 8 * 2 = -6.
  EXPECT_EQ(twice.Glyph(dot, 0x300).dr, (Rect{-6, -12, 10, 20}));
}

TEST(UnifontFace, MaskPixelsFollowTheBitmapAtEveryScale) {
  auto font = Parse("0041:" + kCorners + "\n0042:" + kWide + "\n");
  ASSERT_TRUE(font);
  // The face is a temporary that is gone after this statement, so the mask must stay readable
  // without it.
  auto one = face(font, 1).Glyph({}, 0x41).mask;
  ASSERT_TRUE(one);
  EXPECT_EQ(one->At(0, 0), 0xFFFF);
  EXPECT_EQ(one->At(7, 15), 0xFFFF);
  EXPECT_EQ(one->At(1, 0), 0);
  // Points outside the mask, on either side, read as 0.
  EXPECT_EQ(one->At(8, 0), 0);
  EXPECT_EQ(one->At(-1, 0), 0);
  auto three = face(font, 3).Glyph({}, 0x41).mask;
  ASSERT_TRUE(three);
  // At scale 3 each bitmap pixel covers a 3 by 3 block. The top-left one fills 0 to 2 both ways,
  // and the one at (7, 15) fills x 21 to 23 and y 45 to 47.
  EXPECT_EQ(three->At(2, 2), 0xFFFF);
  EXPECT_EQ(three->At(3, 0), 0);
  EXPECT_EQ(three->At(23, 47), 0xFFFF);
  EXPECT_EQ(three->At(24, 47), 0);
  auto wide = face(font, 1).Glyph({}, 0x42).mask;
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->At(15, 0), 0xFFFF);
  EXPECT_EQ(wide->At(7, 0), 0);
}

class UnifontGz : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("unifont-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string WriteGz(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    gzFile f = gzopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // gzclose writes the remaining compressed data and the trailer, so the file is complete only
    // after this call.
    gzclose(f);
    return path;
  }
  std::string WritePlain(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(UnifontGz, RoundTripAndFailures) {
  const std::string hex = "0041:" + kCorners + "\n0300:" + kCorners + "\nFFFD:" + kBlank + "\n";
  auto font = unifont::ParseHexGzFile(WriteGz("font.hex.gz", hex), true);
  ASSERT_TRUE(font) << font.error().Text();
  EXPECT_EQ((*font)->glyphs.size(), 3u);
  EXPECT_TRUE((*font)->placeholder.has_value());
  ASSERT_TRUE((*font)->CombiningInfoGzFile(WriteGz("combining.txt.gz", "0300:-8\n")));
  EXPECT_EQ((*font)->findGlyph(0x300).first->combining, -8);

  EXPECT_FALSE(unifont::ParseHexGzFile((dir_ / "missing.gz").string(), true));
  // zlib's gzread hands data without a gzip header through unchanged, so the loader has to refuse
  // such a file itself.
  auto plain = unifont::ParseHexGzFile(WritePlain("plain.hex", hex), true);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "gzip: invalid header");

  // Cut compressed data is an error, not a shorter font; a cut combining list changes nothing.
  const auto cut = [&](const std::string& name, const std::string& text) {
    FILE* f = std::fopen(WriteGz(name, text).c_str(), "rb");
    // The inputs are short enough for one read into 4096 bytes to take in the whole compressed
    // file.
    std::string bytes(4096, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // A gzip file ends in an 8-byte checksum and length, so taking off 12 bytes also cuts into the
    // compressed data.
    return WritePlain("cut-" + name, bytes.substr(0, bytes.size() - 12));
  };
  EXPECT_FALSE(unifont::ParseHexGzFile(cut("font2.gz", hex), true));
  auto st = (*font)->CombiningInfoGzFile(cut("combining2.gz", "0300:-4\n0041:-2\n"));
  ASSERT_FALSE(st);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(st.error().Text().rfind("gzip: ", 0), 0u) << st.error().Text();
  // Still the value from the complete list, not the -4 of the cut one.
  EXPECT_EQ((*font)->findGlyph(0x300).first->combining, -8);
}

}  // namespace
}  // namespace unifont_test
