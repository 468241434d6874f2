// Built-ins: device screens (the three column packers of row-major monochrome bitmaps, text and
// progress bars drawn into an RGBA image with the bitmap font, and the image's monochrome form).
//
// Bitmaps are row-major, one bit a pixel, most significant bit first: pixel p = row * width +
// column is bit 7 - p % 8 of byte p / 8. Handler code in sandboxes may pass any sizes, so every
// product is taken without overflow, an output above kMaxOutputBytes is refused with an error
// naming the built-in, and bits past the end of an input read as 0.
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/builtin_args.h"
#include "core/utils/builtins.h"
#include "core/utils/rgba_image.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/utf8.h"
#include "lib/unifont/unifont.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::utils {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;
using builtin_args::Fail;
using builtin_args::IsInteger;
using builtin_args::IsNumber;
using builtin_args::IsText;
using builtin_args::IsListOrNil;

constexpr std::int64_t kMaxOutputBytes = std::int64_t{16} << 20;
constexpr std::int64_t kLineHeight = 16;  // the font's glyph height at scale 1

// The pixels' bits of a row-major bitmap; those past its end are 0.
struct BitReader {
  std::vector<std::uint8_t> bytes;
  std::int64_t Pixels() const { return static_cast<std::int64_t>(bytes.size()) * 8; }
  bool Bit(std::int64_t p) const { return (bytes[static_cast<std::size_t>(p / 8)] >> (7 - p % 8)) & 1; }
};

// ---------------------------------------------------------------------------------------------
// Packers.

struct PackerTexts {
  std::string_view name;
  std::string_view notBytes, widthNotNumber, widthNotPositive, heightNotNumber, heightNotPositive;
};

// The first two packers share their argument messages.
constexpr PackerTexts kColumnTexts{
    "convert-to-column-packed-byte-format",
    "convert-to-column-packed-byte-format expected a bytearray as its first argument, but got %s",
    "convert-to-column-packed-byte-format expected a number as its second argument, but got %s",
    "convert-to-column-packed-byte-format expected width to be a positive integer, but got %d",
    "convert-to-column-packed-byte-format expected a number as its third argument, but got %s",
    "convert-to-column-packed-byte-format expected height to be a positive integer, but got %d",
};
constexpr PackerTexts kYFlippedTexts{
    "convert-to-column-packed-byte-format-with-LSB-y-flipped",
    "defConvertToColumnPackedByteFormatLSBYFlipped 1st arg not bytearray: %s",
    "defConvertToColumnPackedByteFormatLSBYFlipped 2nd arg (width) not number: %s",
    "defConvertToColumnPackedByteFormatLSBYFlipped 2nd arg (width) not positive integer: %d",
    "defConvertToColumnPackedByteFormatLSBYFlipped 3rd arg (height) not a number: %s",
    "defConvertToColumnPackedByteFormatLSBYFlipped 3rd arg (height) not positive integer: %d",
};

struct PackerArgs {
  BitReader in;
  std::int64_t w = 0, h = 0;
};

base::Result<PackerArgs> ReadPackerArgs(parenth::PrimitiveArgs args, const PackerTexts& t, SymbolTableFrame* env) {
  const auto fail = [env](std::string text) { return base::Fail(Fail(std::move(text), env).error()); };
  parenth::ByteArray* bytes = parenth::ByteArrayValue(args[0]);
  if (bytes == nullptr) return fail(base::Sprintf(t.notBytes, parenth::String(args[0])));
  if (!IsNumber(args[1])) return fail(base::Sprintf(t.widthNotNumber, parenth::String(args[1])));
  const std::int64_t w = parenth::IntegerValue(args[1]);
  if (w <= 0) return fail(base::Sprintf(t.widthNotPositive, w));
  if (!IsNumber(args[2])) return fail(base::Sprintf(t.heightNotNumber, parenth::String(args[2])));
  const std::int64_t h = parenth::IntegerValue(args[2]);
  if (h <= 0) return fail(base::Sprintf(t.heightNotPositive, h));
  return PackerArgs{BitReader{bytes->Bytes()}, w, h};
}

// The output size of `w` columns of `rowsRounded` rows (a multiple of 8), or an error when it is
// above the limit.
base::Result<std::int64_t> PackedSize(std::string_view name, std::int64_t w, std::int64_t rows, SymbolTableFrame* env) {
  const unsigned __int128 bits = static_cast<unsigned __int128>(w) * static_cast<unsigned __int128>(rows);
  if (bits / 8 > static_cast<unsigned __int128>(kMaxOutputBytes)) {
    return base::Fail(
        Fail(base::Sprintf("%s: a %d by %d pixel bitmap is above the 16 MiB output limit", name, w, rows), env).error());
  }
  return static_cast<std::int64_t>(bits / 8);
}

// Calls `set(row, column)` for every set pixel of the input inside the w x h bitmap.
template <class F>
void ForEachSetPixel(const PackerArgs& a, F&& set) {
  const std::int64_t pixels = std::min(a.in.Pixels(), a.w * a.h);  // w * h fits: sizes were checked
  for (std::int64_t p = 0; p < pixels; ++p) {
    if (a.in.Bit(p)) set(p / a.w, p % a.w);
  }
}

base::Result<DataPtr> ColumnPacked(parenth::PrimitiveArgs args, SymbolTableFrame* env) {
  auto a = ReadPackerArgs(args, kColumnTexts, env);
  if (!a) return std::unexpected(a.error());
  auto size = PackedSize(kColumnTexts.name, a->w, a->h, env);
  if (!size) return std::unexpected(size.error());
  const auto given = static_cast<std::int64_t>(a->in.bytes.size());
  if (given < *size) {
    return Fail(base::Sprintf("size of bitmap bytes does not match width and height supplied; expected %d bytes, but got %d",
                              *size, given),
                env);
  }
  // Pages of 8 rows, one byte a column, bit 0 the page's top row. A height that is not a
  // multiple of 8 leaves its last page outside the output: those pixels are dropped.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*size), 0);
  ForEachSetPixel(*a, [&](std::int64_t row, std::int64_t col) {
    const std::int64_t i = a->w * (row / 8) + col;
    if (i < *size) out[static_cast<std::size_t>(i)] |= static_cast<std::uint8_t>(1u << (row % 8));
  });
  return parenth::ByteArrayWithValue(std::move(out));
}

// Columns of whole bytes, least significant bit first: from the bottom row up, or with
// `topDown` from the top row down.
base::Result<DataPtr> ColumnPackedLSB(parenth::PrimitiveArgs args, SymbolTableFrame* env, std::string_view name,
                                      const PackerTexts& t, bool topDown) {
  auto a = ReadPackerArgs(args, t, env);
  if (!a) return std::unexpected(a.error());
  const std::int64_t h8 = a->h / 8 * 8 + (a->h % 8 != 0 ? 8 : 0);
  auto size = PackedSize(name, a->w, h8, env);
  if (!size) return std::unexpected(size.error());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*size), 0);
  ForEachSetPixel(*a, [&](std::int64_t row, std::int64_t col) {
    const std::int64_t b = col * h8 + (topDown ? row : a->h - 1 - row);
    out[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(1u << (b % 8));
  });
  return parenth::ByteArrayWithValue(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// The monochrome form of an RGBA image.

base::Result<DataPtr> RGBAToBW(parenth::PrimitiveArgs args, SymbolTableFrame* env) {
  auto image = parenth::ObjectValueAs<RGBAImage>(args[0], kRGBAObjectType);
  if (!image) {
    return Fail(base::Sprintf("get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data must take an RGBA "
                              "image data object as its only argument, but got %s",
                              IsText(args[0]) ? parenth::StringValue(args[0]) : std::string()),
                env);
  }
  const std::int64_t w = image->Width();
  const std::int64_t pixels = w * image->Height() / 8 * 8;  // a last partial byte is dropped
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels / 8), 0);
  for (std::int64_t p = 0; p < pixels; ++p) {
    const std::uint8_t* px = image->At(p % w, p / w);
    const double level = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2] + px[3] / 255.0;
    if (level > 127) out[static_cast<std::size_t>(p / 8)] |= static_cast<std::uint8_t>(0x80u >> (p % 8));
  }
  return parenth::ByteArrayWithValue(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Text and progress bars.

// The font, loaded at most once, on first use; a failed load is not tried again.
class ScreenFont {
 public:
  explicit ScreenFont(std::string installFolder) : folder_(std::move(installFolder)) {}
  const std::optional<unifont::face>& Face() {
    std::call_once(once_, [this] { Load(); });
    return face_;
  }

 private:
  void Load() {
    const std::string fonts = base::path::Join(folder_, "fonts");
    auto font = unifont::ParseHexGzFile(base::path::Join(fonts, "unifont_all-15.1.04.hex.gz"), true);
    if (!font) {
      base::LogError("Error parsing unifont: %v", font.error());
      return;
    }
    if (auto st = (*font)->CombiningInfoGzFile(base::path::Join(fonts, "combining.txt.gz")); !st) {
      base::LogError("Error parsing font combining data: %v", st.error());
      return;
    }
    face_.emplace(std::move(*font), 1);
  }

  std::string folder_;
  std::once_flag once_;
  std::optional<unifont::face> face_;  // written once under once_, then read-only
};

struct LineFrame {
  std::string text;
  std::int64_t wrap = 0;
  bool progressBar = false;
};

LineFrame ReadLineFrame(const Data* item) {
  LineFrame f;
  parenth::FrameMap* frame = parenth::FrameValue(item);
  if (frame == nullptr) return f;
  if (DataPtr text = frame->Get("text:"); IsText(text)) f.text = parenth::StringValue(text);
  if (DataPtr wrap = frame->Get("wrap:"); IsNumber(wrap)) f.wrap = parenth::IntegerValue(wrap);
  f.progressBar = parenth::BooleanValue(frame->Get("progress-bar:"));
  return f;
}

// Sums and draws the font's advances for texts decoded rune by rune (a broken byte is U+FFFD).
class TextDrawer {
 public:
  TextDrawer(const unifont::face& face, RGBAImage& image) : face_(face), image_(image) {}

  // The drawn width of `text` in 26.6.
  std::int64_t Measure(std::string_view text) const {
    std::int64_t width = 0;
    ForEachRune(text, [&](std::int32_t r, std::size_t) { width += face_.GlyphAdvance(r).first; });
    return width;
  }
  // The byte length of the longest leading run of whole runes whose drawn width is at most
  // `limit` (26.6). Advances are never negative, so the widths of longer runs never shrink.
  std::size_t LongestFitting(std::string_view text, std::int64_t limit) const {
    std::int64_t width = 0;
    std::size_t fits = 0;
    bool over = false;
    ForEachRune(text, [&](std::int32_t r, std::size_t end) {
      if (over) return;
      width += face_.GlyphAdvance(r).first;
      if (width > limit) {
        over = true;
        return;
      }
      fits = end;
    });
    return fits;
  }
  void Draw(std::string_view text, std::int64_t x, std::int64_t baseline) {
    unifont::Point26_6 dot{x * 64, baseline * 64};
    ForEachRune(text, [&](std::int32_t r, std::size_t) {
      auto g = face_.Glyph(dot, r);
      if (g.mask) image_.DrawMask(g.dr, *g.mask, g.maskp, kOpaqueWhite);
      dot.x += g.advance;
    });
  }

 private:
  template <class F>
  static void ForEachRune(std::string_view text, F&& fn) {
    for (std::size_t i = 0; i < text.size();) {
      const auto d = base::utf8::DecodeRune(text.substr(i));
      i += d.size;
      fn(static_cast<std::int32_t>(d.rune), i);
    }
  }
  const unifont::face& face_;
  RGBAImage& image_;
};

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \n\t\r";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Slot k of n lines on a screen of height H: the text baseline and the top, with the spacing a
// real number so that the lines spread evenly.
struct SlotGeometry {
  double spacing;
  std::int64_t Baseline(std::int64_t k) const { return static_cast<std::int64_t>(std::floor((16 + spacing) * double(k + 1))); }
  std::int64_t Top(std::int64_t k) const {
    return static_cast<std::int64_t>(std::floor(double(k + 1) * spacing + 16.0 * double(k)));
  }
};

base::Result<DataPtr> MultilineText(ScreenFont& font, parenth::PrimitiveArgs args, SymbolTableFrame* env) {
  const std::optional<unifont::face>& face = font.Face();
  if (!face) return Fail("font not loaded", env);
  constexpr std::string_view kName = "multiline-text-to-rgba-image-data";
  if (!IsListOrNil(args[0])) {
    return Fail(base::Sprintf("%s expected a list of frames as its first argument, but got %s", kName, parenth::String(args[0])), env);
  }
  const struct {
    const char* what;
    const char* ordinal;
    const char* but;
  } ints[4] = {{"screen width", "second", "but got"},
               {"screen height", "third", "but got"},
               {"text left offset", "fourth", "but got"},
               {"number of lines to draw", "fifth", "but not"}};
  for (int i = 0; i < 4; ++i) {
    if (!IsInteger(args[i + 1])) {
      return Fail(base::Sprintf("%s expected %s as an integer as its %s argument, %s %s", kName, ints[i].what, ints[i].ordinal,
                                ints[i].but, parenth::String(args[i + 1])),
                  env);
    }
  }
  if (!IsListOrNil(args[5])) {
    return Fail(base::Sprintf("%s expected progress bar values to be a list, but got %s", kName, parenth::String(args[5])), env);
  }
  const std::int64_t W = parenth::IntegerValue(args[1]);
  const std::int64_t H = parenth::IntegerValue(args[2]);
  // Beyond +-2^50 pixels nothing of a line can reach an image of at most 16 MiB, so clamping
  // changes no pixel and keeps every coordinate far from overflow.
  constexpr std::int64_t kFar = std::int64_t{1} << 50;
  const std::int64_t left = std::clamp(parenth::IntegerValue(args[3]), -kFar, kFar);
  const std::int64_t n = parenth::IntegerValue(args[4]);
  if (W < 0 || H < 0 || (H > 0 && W > kMaxOutputBytes / 4 / H)) {
    return Fail(base::Sprintf("%s: a %d by %d image is out of range (at most 16 MiB)", kName, W, H), env);
  }

  auto image = std::make_shared<RGBAImage>(W, H);
  image->Fill({0, 0, W, H}, kOpaqueBlack);
  TextDrawer drawer(*face, *image);
  const SlotGeometry slots{n > 0 ? (double(H) - 16.0 * double(n)) / (double(n) + 1) : 0};
  const std::int64_t textX = left + 2;

  LineFrame frames[3];
  {
    const Data* cell = args[0];
    for (auto& f : frames) {
      f = ReadLineFrame(parenth::Car(cell));
      cell = parenth::Cdr(cell);
    }
  }
  const Data* values = args[5];
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < n && i < 3 && k < n; ++i) {
    const LineFrame& f = frames[i];
    if (f.progressBar) {
      const Data* value = parenth::Car(values);
      values = parenth::Cdr(values);
      double v = 0;
      if (value != nullptr && IsNumber(value)) {
        v = value->Type == parenth::IntegerType ? double(parenth::IntegerValue(value)) : double(parenth::FloatValue(value));
      } else if (!parenth::NilP(value)) {
        base::LogDebug("Progress bar value is non-numeric: %s", parenth::String(value));
        continue;
      }
      v = std::clamp(v, 0.0, 100.0);
      if (W - left - 4 < 8) {
        base::LogDebug("Not enough space to draw a useful progress bar, continuing");
        continue;
      }
      const std::int64_t y0 = slots.Top(k);
      image->Fill({left + 2, y0 + 3, W - 2, y0 + 16}, kOpaqueWhite);
      const auto e = static_cast<std::int64_t>(std::floor((100 - v) * double(W - left - 6) / 100));
      image->Fill({W - 3 - e, y0 + 4, W - 3, y0 + 15}, kOpaqueBlack);
      ++k;
      continue;
    }
    if (f.wrap <= 0) {
      drawer.Draw(f.text, textX, slots.Baseline(k));
      ++k;
      continue;
    }
    std::string_view rest = f.text;
    const std::int64_t limit = (W - left - 2) * 64;
    // Lines of this frame: wrap + 1 at most (wrap may be any size; counted without overflow).
    for (std::uint64_t line = 0, lines = std::uint64_t(f.wrap) + 1; line < lines; ++line) {
      if (k >= n) {
        base::LogDebug("breaking due to cli/nltd.  cli: %d, nltd: %d\n", k, n);
        break;
      }
      const std::size_t take = rest.empty() ? 0 : drawer.LongestFitting(rest, limit);
      if (take == 0) {
        // An empty line leaves the rest as it is, so every further line of the frame is empty
        // too: they take their slots at once.
        const std::uint64_t empty = std::min<std::uint64_t>(lines - line, std::uint64_t(n - k));
        k += static_cast<std::int64_t>(empty);
        line += empty - 1;
        continue;
      }
      drawer.Draw(rest.substr(0, take), textX, slots.Baseline(k));
      rest = TrimBlanks(rest.substr(take));
      ++k;
    }
  }
  return parenth::ObjectWithTypeAndValue(std::string(kRGBAObjectType), std::move(image));
}

}  // namespace

void RegisterScreenBuiltins(const std::string& installFolder) {
  parenth::MakeArrayPrimitiveFunction("convert-to-column-packed-byte-format", "3", ColumnPacked);
  parenth::MakeArrayPrimitiveFunction("convert-to-column-packed-byte-format-with-LSB", "3",
                                      [](parenth::PrimitiveArgs a, SymbolTableFrame* env) {
                                        return ColumnPackedLSB(a, env, "convert-to-column-packed-byte-format-with-LSB", kColumnTexts, false);
                                      });
  parenth::MakeArrayPrimitiveFunction("convert-to-column-packed-byte-format-with-LSB-y-flipped", "3",
                                      [](parenth::PrimitiveArgs a, SymbolTableFrame* env) {
                                        return ColumnPackedLSB(a, env, kYFlippedTexts.name, kYFlippedTexts, true);
                                      });
  // Each registration has a font of its own: loaded once, on the first text drawn.
  auto font = std::make_shared<ScreenFont>(installFolder);
  parenth::MakeArrayPrimitiveFunction("multiline-text-to-rgba-image-data", "6",
                                      [font](parenth::PrimitiveArgs a, SymbolTableFrame* env) { return MultilineText(*font, a, env); });
  parenth::MakeArrayPrimitiveFunction("get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data", "1", RGBAToBW);
}

}  // namespace core::utils
