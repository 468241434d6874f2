// GNU Unifont bitmap fonts: the ".hex" reader (plain or gzip-compressed), the combining-character
// list reader, and the face through which text is drawn.
//
// Format. Each line of a ".hex" file is "CODEPOINT:BITMAP", both hexadecimal, code points
// strictly rising. A bitmap is 16 rows from top to bottom, each row width / 8 bytes with the most
// significant bit leftmost: 16 bytes for an 8-pixel-wide glyph, 32 for a 16-pixel-wide one. A
// combining list has lines "CODEPOINT:OFFSET" (offset in decimal, signed 8 bits): the pixels a
// combining mark moves sideways before it is drawn over the previous glyph, without advancing.
//
// Invariant of `Unifont`: `glyphs` rise by code point; glyph i of the run of consecutive code
// points that starts at U+0000 sits at index i, up to `lastContinuous` (-1 without U+0000), so
// those are found by indexing and all others by binary search.
//
// A font is built once by ParseHex, changed only by CombiningInfo, and then shared read-only by
// any number of faces and drawing tasks. Masks are views into the font's character data: a face
// and its masks must not outlive the font (faces hold it by shared pointer).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace unifont {

// The combining value of a glyph the combining list says nothing about.
inline constexpr std::int8_t kNotCombining = 127;

struct glyph {
  std::int32_t r = 0;
  std::uint32_t offset = 0;  // where the bitmap starts in the font's character data
  std::uint8_t width = 8;    // 8 or 16 pixels
  std::int8_t combining = kNotCombining;
};

class Unifont {
 public:
  std::vector<std::uint8_t> chardata;
  std::vector<glyph> glyphs;
  std::int32_t lastContinuous = -1;
  std::optional<glyph> placeholder;  // U+FFFD, when the font has it

  // Reads a combining list; on any error no glyph is changed. Errors: "bad combining info",
  // "duplicate combining info on rune %x", and the number parse failures.
  [[nodiscard]] base::Status CombiningInfo(std::istream& in);
  [[nodiscard]] base::Status CombiningInfoGzFile(const std::string& path);

  // (the glyph, true), or (the placeholder or none, false).
  std::pair<std::optional<glyph>, bool> findGlyph(std::int32_t r) const;
  // The bitmap bytes of a glyph of this font.
  std::span<const std::uint8_t> Bitmap(const glyph& g) const;
};

// Reads ".hex" text. With `skipPrivateUse` the private-use planes and block (U+E000-U+F8FF,
// U+F0000-U+10FFFF) are not loaded. Reading stops without an error at the end of the input and
// at the first line longer than 64 KiB. Errors: "bad hex", "hex file not sorted", "bad character
// width", the number and bitmap parse failures, and read failures of the stream.
[[nodiscard]] base::Result<std::shared_ptr<Unifont>> ParseHex(std::istream& in, bool skipPrivateUse);
// The same through a gzip decompressor; failures to open the file, a missing gzip header and
// damaged compressed data are returned.
[[nodiscard]] base::Result<std::shared_ptr<Unifont>> ParseHexGzFile(const std::string& path, bool skipPrivateUse);

// Positions in 26.6 fixed point (1/64 pixel) and whole-pixel rectangles (ends exclusive).
struct Point26_6 {
  std::int64_t x = 0, y = 0;
};
struct Rect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const Rect&) const = default;
};

// The alpha mask of one glyph, scaled by m: a view of the glyph's bitmap.
class unifontImage {
 public:
  unifontImage(std::span<const std::uint8_t> pix, int width, int m) : pix_(pix), width_(width), m_(m) {}
  Rect Bounds() const { return {0, 0, std::int64_t{width_} * m_, std::int64_t{16} * m_}; }
  // 0xFFFF where the bit is set, 0 elsewhere and outside the bounds.
  std::uint16_t At(std::int64_t x, std::int64_t y) const;

 private:
  std::span<const std::uint8_t> pix_;
  int width_;
  int m_;
};

struct GlyphResult {
  Rect dr;                           // where the glyph goes in the destination
  std::optional<unifontImage> mask;  // none when the font has neither the glyph nor a placeholder
  Point26_6 maskp;                   // whole pixels; always (0, 0)
  std::int64_t advance = 0;          // 26.6
  bool found = false;
};

// A font at a whole scale factor m (at least 1). Cheap to copy; safe to share between tasks.
class face {
 public:
  face(std::shared_ptr<const Unifont> u, int m) : u_(std::move(u)), m_(m < 1 ? 1 : m) {}
  // The glyph's bottom edge lies on the dot's line; a combining mark is shifted sideways by its
  // combining value times m pixels and does not advance. A missing glyph gives the placeholder
  // with found false.
  GlyphResult Glyph(Point26_6 dot, std::int32_t r) const;
  // (advance in 26.6, found).
  std::pair<std::int64_t, bool> GlyphAdvance(std::int32_t r) const;
  std::int64_t Kern(std::int32_t, std::int32_t) const { return 0; }
  base::Status Close() const { return {}; }
  const Unifont& Font() const { return *u_; }
  int Scale() const { return m_; }

 private:
  std::shared_ptr<const Unifont> u_;
  int m_;
};

}  // namespace unifont
