// The ".hex" and combining-list readers, glyph look-up and the face's glyph geometry.
#include "lib/unifont/unifont.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <unordered_map>

#include "lib/base/encoding.h"
#include "lib/base/format.h"

namespace unifont {
namespace {

// One line and its line feed must fit this buffer; a longer line ends the reading.
constexpr std::size_t kLineBuffer = 64 * 1024;

bool PrivateUse(std::int32_t r) { return (r >= 0xE000 && r <= 0xF8FF) || (r >= 0xF0000 && r <= 0x10FFFF); }

// A signed number of `bits` bits in `base`, with an optional sign, as the files write them.
base::Result<std::int64_t> ParseSigned(std::string_view s, int base, int bits) {
  const std::string text(s);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return base::Fail(base::Sprintf("parsing %q: invalid syntax", text));
  const std::int64_t limit = std::int64_t{1} << (bits - 1);  // |min|; max is limit - 1
  std::int64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    const int d = base == 16 ? base::hex::DigitValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return base::Fail(base::Sprintf("parsing %q: invalid syntax", text));
    if (!overflow) {
      v = v * base + d;
      if (v > limit) overflow = true;
    }
  }
  if (overflow || (!negative && v == limit)) return base::Fail(base::Sprintf("parsing %q: value out of range", text));
  return negative ? -v : v;
}

// The two halves of "a:b"; none when the line has no colon or more than one.
std::optional<std::pair<std::string_view, std::string_view>> SplitColon(std::string_view line) {
  const auto at = line.find(':');
  if (at == std::string_view::npos || line.find(':', at + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, at), line.substr(at + 1)};
}

// Calls `fn(line)` for each line of `in`, without its line feed or a carriage return before it,
// until the end, a line that does not fit the buffer, or an error `fn` returns.
template <class F>
base::Status ForEachLine(std::istream& in, F&& fn) {
  std::vector<char> buf(kLineBuffer);
  for (;;) {
    in.getline(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = in.gcount();
    if (in.bad()) return base::Fail("read error");
    if (in.fail()) break;  // the end of the input, or a line too long for the buffer
    std::size_t len = static_cast<std::size_t>(in.eof() ? n : n - 1);
    if (len > 0 && buf[len - 1] == '\r') --len;
    if (auto st = fn(std::string_view(buf.data(), len)); !st) return st;
    if (in.eof()) break;
  }
  return {};
}

// A read-only stream buffer over a gzip file. Damaged data ends the stream with `error` set.
class GzBuf final : public std::streambuf {
 public:
  explicit GzBuf(gzFile f) : f_(f) {}
  ~GzBuf() override { gzclose(f_); }
  std::optional<base::Error> error;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int n = gzread(f_, buf_, sizeof buf_);
    if (n < 0) {
      int code = 0;
      const char* text = gzerror(f_, &code);
      error = base::Error(std::string("gzip: ") + (text != nullptr ? text : "read error"));
      return traits_type::eof();
    }
    if (n == 0) {
      // A stream cut short ends like a whole one; only the error state tells them apart.
      int code = Z_OK;
      (void)gzerror(f_, &code);
      if (code == Z_BUF_ERROR) error = base::Error("gzip: unexpected end of file");
      return traits_type::eof();
    }
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  gzFile f_;
  char buf_[64 * 1024];
};

// Opens a gzip file for reading: fails when it cannot be opened or has no gzip header.
base::Result<std::unique_ptr<GzBuf>> OpenGz(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return base::Fail(base::Sprintf("open %s: cannot be opened", path));
  // Right after opening, gzdirect reads the header: 1 means the file is not gzip data.
  if (gzdirect(f) == 1) {
    gzclose(f);
    return base::Fail("gzip: invalid header");
  }
  return std::make_unique<GzBuf>(f);
}

}  // namespace

base::Result<std::shared_ptr<Unifont>> ParseHex(std::istream& in, bool skipPrivateUse) {
  auto font = std::make_shared<Unifont>();
  font->glyphs.reserve(130000);
  font->chardata.reserve(4194304);
  std::int64_t previous = -1;
  auto st = ForEachLine(in, [&](std::string_view line) -> base::Status {
    auto parts = SplitColon(line);
    if (!parts) return base::Fail("bad hex");
    auto r = ParseSigned(parts->first, 16, 32);
    if (!r) return base::Fail(r.error());
    if (*r <= previous) return base::Fail("hex file not sorted");
    previous = *r;
    const auto cp = static_cast<std::int32_t>(*r);
    if (skipPrivateUse && PrivateUse(cp)) return {};
    auto bytes = base::hex::Decode(parts->second);
    if (!bytes) return base::Fail(bytes.error());
    if (bytes->size() != 16 && bytes->size() != 32) return base::Fail("bad character width");
    // Offsets are 32-bit: a font that would outgrow them is refused rather than wrapped.
    if (font->chardata.size() > std::numeric_limits<std::uint32_t>::max() - bytes->size()) {
      return base::Fail("font too large");
    }
    glyph g{cp, static_cast<std::uint32_t>(font->chardata.size()), static_cast<std::uint8_t>(bytes->size() / 2),
            kNotCombining};
    font->chardata.insert(font->chardata.end(), bytes->begin(), bytes->end());
    font->glyphs.push_back(g);
    if (std::int64_t{cp} == std::int64_t{font->lastContinuous} + 1) font->lastContinuous = cp;
    if (cp == 0xFFFD) font->placeholder = g;
    return {};
  });
  if (!st) return base::Fail(st.error());
  return font;
}

base::Result<std::shared_ptr<Unifont>> ParseHexGzFile(const std::string& path, bool skipPrivateUse) {
  auto buf = OpenGz(path);
  if (!buf) return base::Fail(buf.error());
  std::istream in(buf->get());
  auto font = ParseHex(in, skipPrivateUse);
  if ((*buf)->error) return base::Fail(*(*buf)->error);
  return font;
}

base::Status Unifont::CombiningInfo(std::istream& in) {
  struct change {
    std::size_t g;  // index into glyphs
    std::int8_t combining;
  };
  std::unordered_map<std::int32_t, change> pending;
  pending.reserve(3000);
  auto st = ForEachLine(in, [&](std::string_view line) -> base::Status {
    auto parts = SplitColon(line);
    if (!parts) return base::Fail("bad combining info");
    auto r = ParseSigned(parts->first, 16, 32);
    if (!r) return base::Fail(r.error());
    const auto cp = static_cast<std::int32_t>(*r);
    if (auto [g, found] = findGlyph(cp); !found) return {};
    if (pending.contains(cp)) return base::Fail(base::Sprintf("duplicate combining info on rune %x", cp));
    auto value = ParseSigned(parts->second, 10, 8);
    if (!value) return base::Fail(value.error());
    // findGlyph found it, so the search below does too.
    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), cp, [](const glyph& g, std::int32_t c) { return g.r < c; });
    pending[cp] = {static_cast<std::size_t>(it - glyphs.begin()), static_cast<std::int8_t>(*value)};
    return {};
  });
  if (!st) return st;
  for (const auto& [cp, c] : pending) glyphs[c.g].combining = c.combining;
  return {};
}

base::Status Unifont::CombiningInfoGzFile(const std::string& path) {
  auto buf = OpenGz(path);
  if (!buf) return base::Fail(buf.error());
  std::istream in(buf->get());
  // Read all of it first: a damaged stream must leave the glyphs as they were.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if ((*buf)->error) return base::Fail(*(*buf)->error);
  std::istringstream lines(text);
  return CombiningInfo(lines);
}

std::pair<std::optional<glyph>, bool> Unifont::findGlyph(std::int32_t r) const {
  if (r < 0) return {placeholder, false};
  if (r <= lastContinuous) return {glyphs[static_cast<std::size_t>(r)], true};
  const auto from = glyphs.begin() + std::max<std::int32_t>(lastContinuous, 0);
  auto it = std::lower_bound(from, glyphs.end(), r, [](const glyph& g, std::int32_t c) { return g.r < c; });
  if (it != glyphs.end() && it->r == r) return {*it, true};
  return {placeholder, false};
}

std::span<const std::uint8_t> Unifont::Bitmap(const glyph& g) const {
  return std::span<const std::uint8_t>(chardata).subspan(g.offset, std::size_t{g.width} * 2);
}

std::uint16_t unifontImage::At(std::int64_t x, std::int64_t y) const {
  const Rect b = Bounds();
  if (x < b.x0 || y < b.y0 || x >= b.x1 || y >= b.y1) return 0;
  const std::int64_t i = x / m_ + std::int64_t{width_} * (y / m_);
  return (pix_[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1 ? 0xFFFF : 0;
}

namespace {
// Division rounding toward minus infinity (dots may lie left of or above the origin).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

GlyphResult face::Glyph(Point26_6 dot, std::int32_t r) const {
  auto [g, found] = u_->findGlyph(r);
  GlyphResult out;
  out.found = found;
  if (!g) {
    out.found = false;
    return out;
  }
  std::int64_t x = FloorDiv(dot.x + 32, 64);
  const std::int64_t y = FloorDiv(dot.y + 32, 64);
  if (g->combining > 0) {
    out.advance = std::int64_t{g->width} * m_ * 64;
  } else {
    x += std::int64_t{g->combining} * m_;
  }
  out.dr = {x, y - std::int64_t{16} * m_, x + std::int64_t{g->width} * m_, y};
  out.mask = unifontImage(u_->Bitmap(*g), g->width, m_);
  return out;
}

std::pair<std::int64_t, bool> face::GlyphAdvance(std::int32_t r) const {
  auto [g, found] = u_->findGlyph(r);
  if (!g || g->combining <= 0) return {0, found};
  return {std::int64_t{g->width} * m_ * 64, found};
}

}  // namespace unifont
