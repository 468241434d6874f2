// Go-style printf: the format-string parser, the per-kind printers and Go's quoting and float
// rules. The structure follows Go's fmt closely (doPrintf, printArg, the fmt* helpers) so that
// each rule can be checked against Go's behaviour one function at a time.
#include "lib/base/format.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/base/utf8.h"

namespace base {

using format_internal::Arg;
using format_internal::Kind;

namespace {

// Index 16 holds the letter of the 0x prefix, so a printer given one of these tables takes digits
// and prefix in matching case.
constexpr char kLowerHex[] = "0123456789abcdefx";
constexpr char kUpperHex[] = "0123456789ABCDEFX";
// Runes decode as Go decodes them (an invalid sequence is U+FFFD of width 1), which is what
// utf8.h gives; %q and friends use Go's printable classes, which unicode::IsPrint gives.
using unicode::IsPrint;
using utf8::AppendRune;
using utf8::DecodeRune;
using utf8::kMaxRune;
using utf8::kRuneError;
using utf8::RuneCount;
using utf8::ValidRune;

// ---- strconv.Quote and friends ----

void AppendHexDigits(std::string& out, std::uint32_t v, int digits) {
  // Writes the most significant digit first and keeps leading zeros: v = 0xA with digits = 4 gives
  // "000a". Bits above the requested digits are dropped, so callers pick a count that holds the
  // value.
  for (int k = digits - 1; k >= 0; --k) out += kLowerHex[(v >> (4 * k)) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (asciiOnly) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHexDigits(out, r, 2);
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    AppendHexDigits(out, r, 4);
  } else {
    out += "\\U";
    AppendHexDigits(out, r, 8);
  }
}

std::string Quote(std::string_view s, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    // The width tells the two cases apart: a U+FFFD really present in the text is three bytes long
    // and goes through AppendEscapedRune, while a decoding failure has width 1. A stray 0xFF byte
    // therefore appears as \xff.
    if (width == 1 && r == kRuneError) {
      // A byte that is not UTF-8 is shown as itself, not as U+FFFD.
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscapedRune(out, r, '"', asciiOnly);
    }
    s.remove_prefix(width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r, bool asciiOnly) {
  // Replaced before escaping, so a surrogate or an out-of-range value is printed as the
  // replacement rune instead of reaching the escape code.
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', asciiOnly);
  out += '\'';
  return out;
}

// A backquoted literal has no escapes, so the text must be representable as it stands. Control
// characters other than tab (newline included), DEL, the backquote, invalid bytes and the byte
// order mark U+FEFF rule it out; other multi-byte runes pass even if they are not printable. Empty
// text qualifies.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    s.remove_prefix(width);
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    // Reached only for width 1, so this means an undecodable byte; a genuine U+FFFD was accepted
    // by the branch above.
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// ---- strconv.AppendFloat ----

// Decimal digits of a float: value = 0.d[0]d[1]... * 10^dp; nd == 0 means zero.
struct Decimal {
  // Left uninitialised: only the first nd entries mean anything, and FmtE and FmtF test against nd
  // before reading a digit.
  char d[800];
  int nd = 0;
  int dp = 0;
};

// Parses std::to_chars scientific output ("-1.2345e+02") into digits.
void ParseScientific(const char* first, const char* last, Decimal& dec) {
  // The sign is dropped here because the printers get it separately as neg. "-1.2345e+02" yields
  // the digits 12345 with nd = 5 and dp = 3, that is 0.12345 * 10^3.
  if (first < last && *first == '-') ++first;
  dec.nd = 0;
  int exp = 0;
  const char* p = first;
  for (; p < last && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') dec.d[dec.nd++] = *p;
  }
  if (p < last) {
    ++p;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < last; ++p) exp = exp * 10 + (*p - '0');
    if (neg) exp = -exp;
  }
  // Scientific output has one digit before the point, while Decimal puts the point before the
  // first digit, hence the one added to the exponent. Trailing zeros are then stripped, so the
  // printers must supply any zeros the precision asks for.
  dec.dp = exp + 1;
  while (dec.nd > 0 && dec.d[dec.nd - 1] == '0') --dec.nd;
  // Zero loses its only digit in the stripping above; resetting dp gives it one fixed form.
  if (dec.nd == 0) dec.dp = 0;
}

// prec is the number of digits after the point, and the digits must already be rounded to it,
// since nothing is rounded here. With digits 12345, dp = 3 and prec = 4 the result is
// "1.2345e+02"; with prec = 6 two zeros follow the 5.
void FmtE(std::string& out, bool neg, const Decimal& d, int prec, char fmt) {
  if (neg) out += '-';
  out += d.nd != 0 ? d.d[0] : '0';
  if (prec > 0) {
    out += '.';
    int i = 1;
    const int m = std::min(d.nd, prec + 1);
    if (i < m) {
      out.append(d.d + i, d.d + m);
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += fmt;
  // Zero has dp = 0, which would otherwise come out as exponent -1.
  int exp = d.nd == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  // The exponent has at least two digits. Three are enough for a double, whose decimal exponents
  // run from -324 to 308.
  if (exp < 10) {
    out += '0';
    out += static_cast<char>('0' + exp);
  } else if (exp < 100) {
    out += static_cast<char>('0' + exp / 10);
    out += static_cast<char>('0' + exp % 10);
  } else {
    out += static_cast<char>('0' + exp / 100);
    out += static_cast<char>('0' + exp / 10 % 10);
    out += static_cast<char>('0' + exp % 10);
  }
}

void FmtF(std::string& out, bool neg, const Decimal& d, int prec) {
  if (neg) out += '-';
  // Digits up to dp form the integer part, filled with zeros if they run out: digits 12 with dp =
  // 4 give "1200".
  if (d.dp > 0) {
    int m = std::min(d.nd, d.dp);
    out.append(d.d, d.d + m);
    for (; m < d.dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      // j is the position of the i-th decimal in d. It is negative for the zeros right after the
      // point: 0.05 has digit 5 and dp = -1, so i = 1 gives j = -1 and a '0', and i = 2 gives j =
      // 0 and the '5'.
      const int j = d.dp + i - 1;
      out += (0 <= j && j < d.nd) ? d.d[j] : '0';
    }
  }
}

// %b: decimal mantissa and binary exponent.
void FmtB(std::string& out, bool neg, std::uint64_t mant, int exp, int mantbits) {
  if (neg) out += '-';
  out += std::to_string(mant);
  out += 'p';
  // The mantissa is printed as a whole number, so its fraction bits move into the exponent. For
  // the double 1.0 the mantissa is 2^52 and the exponent 0, giving "4503599627370496p-52".
  exp -= mantbits;
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
}

// %x: hexadecimal mantissa and binary exponent, Go's layout ("0x1.8p+01").
void FmtX(std::string& out, int prec, char fmt, bool neg, std::uint64_t mant, int exp, int mantbits) {
  // The caller's unpacking leaves zero with the smallest exponent, which would show as p-1022 for
  // a double.
  if (mant == 0) exp = 0;
  // Puts the leading 1 at bit 60, which leaves 60 fraction bits, exactly 15 hex digits, below it.
  // Denormals have no leading 1 there yet, so the loop shifts them up and lowers the exponent to
  // match.
  mant <<= 60 - mantbits;
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // A precision of 15 or more keeps all the fraction bits, so there is nothing to round.
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even. extra holds the dropped bits scaled so that one half is 1 << 59; or-ing
    // in the lowest kept bit pushes an exact half over the limit only when the kept value is odd.
    // For 1.5 with prec = 0 the kept value is 1 and extra is exactly one half, so it becomes 2.
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding can carry into bit 61. Halving the mantissa and raising the exponent restores the
    // single leading digit, so the 1.5 of the case above prints as "0x1p+01".
    if (mant & (std::uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  if (neg) out += '-';
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Shifts the leading digit out of the word and brings the first fraction digit into the top four
  // bits, where the loops read it. Without a precision the loop ends when only zeros remain, so no
  // trailing zeros appear.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  if (exp < 100) {
    out += static_cast<char>('0' + exp / 10);
    out += static_cast<char>('0' + exp % 10);
  } else if (exp < 1000) {
    out += static_cast<char>('0' + exp / 100);
    out += static_cast<char>('0' + exp / 10 % 10);
    out += static_cast<char>('0' + exp % 10);
  } else {
    out += std::to_string(exp);
  }
}

// strconv.AppendFloat(out, v, fmt, prec, bitSize). For bitSize 32, v holds a float's value.
void AppendFloat(std::string& out, double v, char fmt, int prec, int bitSize) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // A comparison with zero would miss negative zero; signbit keeps its minus.
  const bool neg = std::signbit(v);
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    std::uint64_t mant;
    int exp, mantbits;
    if (bitSize == 32) {
      // Narrowing restores the float's own bits, so the mantissa has the 23 bits of the original
      // type and not the 52 of the widened value.
      const float f = static_cast<float>(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      mantbits = 23;
      exp = static_cast<int>((bits >> 23) & 0xFF);
      mant = bits & ((1u << 23) - 1);
      // An exponent field of 0 marks a zero or denormal: it has no implicit leading 1 and shares
      // the exponent of the smallest normal number, hence the increment. Other values get the
      // hidden bit added. The double branch below does the same.
      if (exp == 0) {
        ++exp;
      } else {
        mant |= std::uint64_t{1} << 23;
      }
      exp += -127;
    } else {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      mantbits = 52;
      exp = static_cast<int>((bits >> 52) & 0x7FF);
      mant = bits & ((std::uint64_t{1} << 52) - 1);
      if (exp == 0) {
        ++exp;
      } else {
        mant |= std::uint64_t{1} << 52;
      }
      exp += -1023;
    }
    if (fmt == 'b') {
      FmtB(out, neg, mant, exp, mantbits);
    } else {
      FmtX(out, prec, fmt, neg, mant, exp, mantbits);
    }
    return;
  }
  const bool shortest = prec < 0;
  char buf[1200];
  Decimal digs;
  if (fmt == 'f' || fmt == 'F') {
    if (!shortest) {
      // Exact decimal expansion, correctly rounded: what Go prints digit for digit.
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
      if (neg && buf[0] != '-') out += '-';
      out.append(buf, r.ptr);
      return;
    }
  }
  // The overload matters: the float 0.1 yields the digit 1 when converted as a float, but widened
  // to double its shortest form is 0.10000000149011612.
  if (shortest) {
    std::to_chars_result r = bitSize == 32
                                 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    ParseScientific(buf, r.ptr, digs);
    // Turns "shortest" into the precision that shows all the digits found. For 123.45, with nd = 5
    // and dp = 3, that is 4 for %e, 2 for %f and 5 for %g.
    switch (fmt) {
      case 'e':
      case 'E': prec = std::max(digs.nd - 1, 0); break;
      case 'f':
      case 'F': prec = std::max(digs.nd - digs.dp, 0); break;
      default: prec = digs.nd; break;  // g, G
    }
  } else {
    int sig = prec + 1;  // e, E
    // %g counts significant digits, %e counts digits after the point, and to_chars in scientific
    // form counts as %e does. So "%.3g" asks to_chars for 2, and "%.0g" is treated as one
    // significant digit.
    if (fmt == 'g' || fmt == 'G') sig = prec == 0 ? 1 : prec;
    if (fmt == 'g' || fmt == 'G') {
      if (prec == 0) prec = 1;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, sig - 1);
    ParseScientific(buf, r.ptr, digs);
  }
  switch (fmt) {
    case 'e':
    case 'E': FmtE(out, neg, digs, prec, fmt); return;
    case 'f':
    case 'F': FmtF(out, neg, digs, prec); return;
    default: break;
  }
  // %g: %e for large and small exponents, %f otherwise.
  int eprec = prec;
  if (eprec > digs.nd && digs.nd >= digs.dp) eprec = digs.nd;
  if (shortest) eprec = 6;  // the decision uses precision 6 when printing the shortest form
  // The exponent as %e would show it. In shortest form 1000000 has dp = 7, so exp = 6 reaches the
  // limit of 6 and gives "1e+06", while 100000 has exp = 5 and prints in full.
  const int exp = digs.dp - 1;
  if (exp < -4 || exp >= eprec) {
    // %g shows no trailing zeros, so the precision is cut to the digits that exist. FmtE counts
    // after the point, hence the minus one.
    if (prec > digs.nd) prec = digs.nd;
    FmtE(out, neg, digs, prec - 1, fmt == 'G' ? 'E' : 'e');
    return;
  }
  // The same trimming for the %f form: "%.5g" of 1.5 has nd = 2 and dp = 1, so prec becomes 2 and
  // one decimal is printed. The max keeps the count from going negative when the integer part is
  // longer than the digits.
  if (prec > digs.dp) prec = digs.nd;
  FmtF(out, neg, digs, std::max(prec - digs.dp, 0));
}

// The fixed name wins; typeFn is called only when it is empty, so building a name at run time is
// put off until one is printed. With neither, the result is empty.
std::string TypeString(const Arg& a) {
  if (!a.type.empty()) return std::string(a.type);
  std::string s;
  if (a.typeFn != nullptr) a.typeFn(s, a.p);
  return s;
}

// A view of the operand's own memory, not a copy. It fits only kinds whose p and n describe a run
// of bytes, kString and kBytes here.
std::string_view StringOf(const Arg& a) { return {static_cast<const char*>(a.p), a.n}; }

// Go's fmtsort order for map keys: numbers by value (NaN first), texts by bytes, false before
// true; keys of different kinds (possible in generic values) by kind.
int CompareKeys(const Arg& x, const Arg& y) {
  // Uses only "less than" instead of subtracting, which could overflow for 64-bit keys.
  auto cmp = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (x.kind != y.kind) return cmp(static_cast<int>(x.kind), static_cast<int>(y.kind));
  switch (x.kind) {
    case Kind::kBool: return cmp(x.b, y.b);
    case Kind::kInt:
    case Kind::kRune:
    case Kind::kDuration: return cmp(x.i, y.i);
    case Kind::kUint: return cmp(x.u, y.u);
    case Kind::kFloat32:
    case Kind::kFloat64:
      // NaN compares false with everything, which would break the ordering the sort relies on.
      // Placing NaNs first and equal to each other keeps it consistent.
      if (std::isnan(x.f)) return std::isnan(y.f) ? 0 : -1;
      if (std::isnan(y.f)) return 1;
      return cmp(x.f, y.f);
    case Kind::kString:
    case Kind::kBytes: {
      // The comparison goes by unsigned byte value, so bytes from 0x80 up sort after ASCII.
      const int c = StringOf(x).compare(StringOf(y));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Kind::kPointer: return cmp(reinterpret_cast<std::uintptr_t>(x.p), reinterpret_cast<std::uintptr_t>(y.p));
    case Kind::kError: {
      const int c = static_cast<const Error*>(x.p)->Text().compare(static_cast<const Error*>(y.p)->Text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Kinds with no order of their own, such as nil and custom values, count as equal; the stable
    // sort in EndMap then leaves them in the order they were added.
    default: return 0;
  }
}

// Generic values of nlohmann::json, shown as Go shows what its decoder makes of them.
void PrintJsonArray(FormatState& st, const void* obj) {
  // obj is the address that JsonArg stored in the operand next to this callback, so the cast gives
  // back the same json value.
  const auto& j = *static_cast<const nlohmann::json*>(obj);
  st.BeginList(format_internal::JsonArg(j));
  for (const auto& item : j) st.ListItem(format_internal::JsonArg(item));
  st.EndList();
}

void PrintJsonObject(FormatState& st, const void* obj) {
  const auto& j = *static_cast<const nlohmann::json*>(obj);
  st.BeginMap(format_internal::JsonArg(j));
  for (auto it = j.begin(); it != j.end(); ++it) {
    // MapEntry only stores the operands, and the text is produced in EndMap. They refer into j,
    // which must therefore stay alive and unchanged until EndMap returns.
    st.MapEntry(format_internal::MakeArg(it.key()), format_internal::JsonArg(it.value()));
  }
  st.EndMap();
}

}  // namespace

// The printer proper: Go's pp and fmt types folded into FormatState.
struct FormatEngine {
  // Resets only what one directive sets. The nesting depth, the current operand and verb, and the
  // erroring mark belong to printing in progress and are left alone.
  static void ClearFlags(FormatState& p) {
    p.plus_ = p.plusV_ = p.sharp_ = p.sharpV_ = false;
    p.minus_ = p.space_ = p.zero_ = false;
    p.widPresent_ = p.precPresent_ = false;
    p.wid_ = p.prec_ = 0;
  }

  static void WritePadding(FormatState& p, int n) {
    // Callers pass width minus length without checking, so n may be negative; cast to size_t it
    // would become a huge count.
    if (n <= 0) return;
    // Zeros are used only on the left; after left-aligned text they would read as part of the
    // value.
    p.out_->append(static_cast<std::size_t>(n), p.zero_ && !p.minus_ ? '0' : ' ');
  }

  // Pads to the width, counted in runes.
  static void Pad(FormatState& p, std::string_view s) {
    if (!p.widPresent_ || p.wid_ == 0) {
      p.out_->append(s);
      return;
    }
    const int width = p.wid_ - static_cast<int>(RuneCount(s));
    if (!p.minus_) {
      WritePadding(p, width);
      p.out_->append(s);
    } else {
      p.out_->append(s);
      WritePadding(p, width);
    }
  }

  static std::string_view Truncate(const FormatState& p, std::string_view s) {
    // The precision counts runes, and the cut falls on a rune boundary. "%.2s" of "héllo" stops at
    // byte 3 and returns "hé". A precision of 0 gives empty text.
    if (p.precPresent_) {
      int n = p.prec_;
      for (std::size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).size) {
        if (--n < 0) return s.substr(0, i);
      }
    }
    return s;
  }

  static void FmtS(FormatState& p, std::string_view s) { Pad(p, Truncate(p, s)); }

  static void FmtQ(FormatState& p, std::string_view s) {
    // Cutting before quoting makes the precision count runes of the source text, so an escape is
    // not split and the closing quote stays.
    s = Truncate(p, s);
    // Applies to %#q. Under %#v the parser has moved '#' into sharpV_, so sharp_ is false and the
    // double-quoted form is used.
    if (p.sharp_ && CanBackquote(s)) {
      std::string b = "`";
      b += s;
      b += '`';
      Pad(p, b);
      return;
    }
    Pad(p, Quote(s, p.plus_));
  }

  // Hex of a text's bytes: %x, "% x" (blank between bytes), "%#x" (0x prefix).
  static void FmtSx(FormatState& p, std::string_view s, const char* digits) {
    int length = static_cast<int>(s.size());
    if (p.precPresent_ && p.prec_ < length) length = p.prec_;
    // The output length is worked out beforehand so that padding can go first. Two bytes under "%
    // #x" need 2 * 2 = 4 digits, doubled to 8 for a 0x on each, plus 1 blank: "0x61 0x62" is 9
    // long.
    int width = 2 * length;
    if (width > 0) {
      if (p.space_) {
        if (p.sharp_) width *= 2;
        width += length - 1;
      } else if (p.sharp_) {
        width += 2;
      }
    } else {
      // Empty text, or a precision of 0, prints only the padding, without a 0x prefix.
      if (p.widPresent_) WritePadding(p, p.wid_);
      return;
    }
    if (p.widPresent_ && p.wid_ > width && !p.minus_) WritePadding(p, p.wid_ - width);
    std::string& out = *p.out_;
    // Without the blank flag one prefix covers the whole run; with it the loop repeats the prefix
    // for each later byte.
    if (p.sharp_) {
      out += '0';
      out += digits[16];
    }
    for (int i = 0; i < length; ++i) {
      if (p.space_ && i > 0) {
        out += ' ';
        if (p.sharp_) {
          out += '0';
          out += digits[16];
        }
      }
      const auto c = static_cast<unsigned char>(s[i]);
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
    if (p.widPresent_ && p.wid_ > width && p.minus_) WritePadding(p, p.wid_ - width);
  }

  static void FmtInteger(FormatState& p, std::uint64_t u, int base, bool isSigned, char32_t verb,
                         const char* digits) {
    const bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
    // Unsigned negation is defined for every value, so the smallest int64 yields its magnitude
    // 2^63, where negating the signed value would overflow.
    if (negative) u = 0 - u;
    int prec = 0;
    if (p.precPresent_) {
      prec = p.prec_;
      // An explicit precision of 0 prints the value 0 as no digits at all, only blanks up to the
      // width. wid_ is 0 when no width was given.
      if (prec == 0 && u == 0) {
        const bool oldZero = p.zero_;
        p.zero_ = false;
        WritePadding(p, p.wid_);
        p.zero_ = oldZero;
        return;
      }
    } else if (p.zero_ && !p.minus_ && p.widPresent_) {
      // Zero padding is done by asking for more digits, which puts the zeros after the sign:
      // "%08d" of -42 wants 7 digits and gives "-0000042". A prefix is not counted, so "%#08x" of
      // 1 gives "0x00000001", ten characters.
      prec = p.wid_;
      if (negative || p.plus_ || p.space_) --prec;  // leave room for the sign
    }
    // Digits are written from the end of the buffer; a long one only for huge precisions.
    char small[80];
    std::string big;
    char* buf = small;
    int size = sizeof small;
    // The 8 spare places hold the sign and the base prefixes. A 64-bit value in base 2 has at most
    // 64 digits, so the small buffer does for it as well.
    if (prec + 8 > size) {
      big.resize(static_cast<std::size_t>(prec + 8));
      buf = big.data();
      size = static_cast<int>(big.size());
    }
    int i = size;
    // A do-while, so that the value 0 still produces one digit.
    do {
      buf[--i] = digits[u % static_cast<unsigned>(base)];
      u /= static_cast<unsigned>(base);
    } while (u != 0);
    while (i > 0 && prec > size - i) buf[--i] = '0';
    if (p.sharp_) {
      switch (base) {
        case 2:
          buf[--i] = 'b';
          buf[--i] = '0';
          break;
        case 8:
          // In octal the prefix is a plain 0, so it is added only if the digits do not already
          // start with one: 8 gives "010" and 0 stays "0".
          if (buf[i] != '0') buf[--i] = '0';
          break;
        case 16:
          buf[--i] = digits[16];
          buf[--i] = '0';
          break;
        default: break;
      }
    }
    if (verb == 'O') {
      buf[--i] = 'o';
      buf[--i] = '0';
    }
    if (negative) {
      buf[--i] = '-';
    } else if (p.plus_) {
      buf[--i] = '+';
    } else if (p.space_) {
      buf[--i] = ' ';
    }
    // Any zeros were already written as digits, so the rest of the width is blank. "%08.3d" of 7
    // gives five blanks and "007". The flag is put back because the elements of a list share it.
    const bool oldZero = p.zero_;
    p.zero_ = false;
    Pad(p, std::string_view(buf + i, static_cast<std::size_t>(size - i)));
    p.zero_ = oldZero;
  }

  static void Fmt0x64(FormatState& p, std::uint64_t v, bool leading0x) {
    // FmtInteger takes its prefix decision from sharp_, so the flag is swapped for the call and
    // then restored for whatever is printed next.
    const bool sharp = p.sharp_;
    p.sharp_ = leading0x;
    FmtInteger(p, v, 16, false, 'v', kLowerHex);
    p.sharp_ = sharp;
  }

  static void FmtUnicode(FormatState& p, std::uint64_t u) {
    int prec = 4;
    // Four digits are the minimum; a precision can raise that but not lower it. 0x41 gives
    // "U+0041", and "%#U" adds the character: "U+0041 'A'".
    if (p.precPresent_ && p.prec_ > 4) prec = p.prec_;
    std::string hex;
    for (std::uint64_t v = u;; v >>= 4) {
      hex.insert(hex.begin(), kUpperHex[v & 0xF]);
      if (v < 16) break;
    }
    std::string b = "U+";
    if (static_cast<int>(hex.size()) < prec) b.append(static_cast<std::size_t>(prec) - hex.size(), '0');
    b += hex;
    if (p.sharp_ && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
      b += " '";
      AppendRune(b, static_cast<char32_t>(u));
      b += '\'';
    }
    const bool oldZero = p.zero_;
    p.zero_ = false;
    Pad(p, b);
    p.zero_ = oldZero;
  }

  static void FmtC(FormatState& p, std::uint64_t c) {
    std::string b;
    // Negative integers arrive as huge unsigned values and so land on the replacement rune too.
    // The test comes before the cast, which would cut off the high bits.
    AppendRune(b, c > kMaxRune ? kRuneError : static_cast<char32_t>(c));
    Pad(p, b);
  }

  static void FmtQc(FormatState& p, std::uint64_t c) {
    Pad(p, QuoteRune(c > kMaxRune ? kRuneError : static_cast<char32_t>(c), p.plus_));
  }

  // fmt's fmtFloat: sign, padding and the '#' rule around strconv's digits.
  static void FmtFloatBody(FormatState& p, double v, int size, char verb, int prec) {
    // The prec passed in is only the verb's default; a precision in the directive replaces it.
    if (p.precPresent_) prec = p.prec_;
    // Starting from a plus sign means num[0] is a sign in all cases and the number begins at
    // num[1]. When AppendFloat writes its own sign, as for negatives and +Inf, the extra plus is
    // removed.
    std::string num = "+";
    AppendFloat(num, v, verb, prec, size);
    if (num[1] == '-' || num[1] == '+') {
      num.erase(0, 1);
    }
    if (p.space_ && num[0] == '+' && !p.plus_) num[0] = ' ';
    // Infinities and NaN are not numbers to pad with zeros.
    if (num[1] == 'I' || num[1] == 'N') {
      const bool oldZero = p.zero_;
      p.zero_ = false;
      // NaN has no sign of its own, so the plus put in above is shown only if a sign or blank was
      // asked for.
      if (num[1] == 'N' && !p.space_ && !p.plus_) num.erase(0, 1);
      Pad(p, num);
      p.zero_ = oldZero;
      return;
    }
    // '#' keeps the decimal point and, for %g, the trailing zeros.
    if (p.sharp_ && verb != 'b') {
      int digits = 0;
      // For these verbs digits counts the significant digits still owed. "%#g" of 1.5 starts at 6,
      // the digits 1 and 5 bring it to 4, and four zeros make "1.50000".
      if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
        digits = prec;
        if (digits == -1) digits = 6;
      }
      std::string tail;
      bool hasDecimalPoint = false;
      bool sawNonzeroDigit = false;
      for (std::size_t i = 1; i < num.size(); ++i) {
        const char c = num[i];
        if (c == '.') {
          hasDecimalPoint = true;
          continue;
        }
        // The exponent is set aside so that the point and the zeros go in front of it. For the hex
        // verbs an 'e' is a digit, and only 'p' starts the exponent.
        if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
          tail = num.substr(i);
          num.resize(i);
          break;
        }
        // Leading zeros are not significant, so 0.05 uses up one digit, not three.
        if (c != '0') sawNonzeroDigit = true;
        if (sawNonzeroDigit) --digits;
      }
      if (!hasDecimalPoint) {
        // A bare 0 has no nonzero digit to count, yet its zero fills one place: "%#g" of 0 gives
        // "0.00000".
        if (num.size() == 2 && num[1] == '0') --digits;
        num += '.';
      }
      while (digits > 0) {
        num += '0';
        --digits;
      }
      num += tail;
    }
    if (p.plus_ || num[0] != '+') {
      // With zero padding the sign goes before the zeros.
      if (p.zero_ && !p.minus_ && p.widPresent_ && p.wid_ > static_cast<int>(num.size())) {
        *p.out_ += num[0];
        // The sign is already out, and num.size() counts it, so the total is exactly the width:
        // "%+08.2f" of 3.14159 writes '+', three zeros and "3.14".
        WritePadding(p, p.wid_ - static_cast<int>(num.size()));
        p.out_->append(num, 1);
        return;
      }
      Pad(p, num);
      return;
    }
    // A positive number with neither the plus nor the blank flag drops its plus sign before
    // padding, so the sign takes up no width.
    Pad(p, std::string_view(num).substr(1));
  }

  // Picks the default precision: -1, the shortest digits that read back as the same value, for %v,
  // %g, %b and %x, and 6 for %e and %f. %v is printed as %g.
  static void FmtFloat(FormatState& p, double v, int size, char32_t verb) {
    switch (verb) {
      case 'v': FmtFloatBody(p, v, size, 'g', -1); break;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X': FmtFloatBody(p, v, size, static_cast<char>(verb), -1); break;
      case 'f':
      case 'e':
      case 'E':
      case 'F': FmtFloatBody(p, v, size, static_cast<char>(verb), 6); break;
      default: BadVerb(p, verb); break;
    }
  }

  // v carries the raw 64 bits, and isSigned says whether to read them as two's complement. %c, %q
  // and %U ignore isSigned, so a negative value reaches them as a very large one.
  static void PrintInteger(FormatState& p, std::uint64_t v, bool isSigned, char32_t verb) {
    switch (verb) {
      case 'v':
        // %#v shows unsigned values in hex with 0x and signed ones in decimal.
        if (p.sharpV_ && !isSigned) {
          Fmt0x64(p, v, true);
        } else {
          FmtInteger(p, v, 10, isSigned, verb, kLowerHex);
        }
        break;
      case 'd': FmtInteger(p, v, 10, isSigned, verb, kLowerHex); break;
      case 'b': FmtInteger(p, v, 2, isSigned, verb, kLowerHex); break;
      case 'o':
      case 'O': FmtInteger(p, v, 8, isSigned, verb, kLowerHex); break;
      case 'x': FmtInteger(p, v, 16, isSigned, verb, kLowerHex); break;
      case 'X': FmtInteger(p, v, 16, isSigned, verb, kUpperHex); break;
      case 'c': FmtC(p, v); break;
      case 'q': FmtQc(p, v); break;
      case 'U': FmtUnicode(p, v); break;
      default: BadVerb(p, verb); break;
    }
  }

  static void PrintString(FormatState& p, std::string_view s, char32_t verb) {
    switch (verb) {
      case 'v':
        if (p.sharpV_) {
          FmtQ(p, s);
        } else {
          FmtS(p, s);
        }
        break;
      case 's': FmtS(p, s); break;
      case 'x': FmtSx(p, s, kLowerHex); break;
      case 'X': FmtSx(p, s, kUpperHex); break;
      case 'q': FmtQ(p, s); break;
      default: BadVerb(p, verb); break;
    }
  }

  static void PrintBytes(FormatState& p, const Arg& a, char32_t verb) {
    const std::string_view s = StringOf(a);
    switch (verb) {
      case 'v':
      case 'd':
        if (p.sharpV_) {
          *p.out_ += "[]byte{";
          for (std::size_t i = 0; i < s.size(); ++i) {
            if (i > 0) *p.out_ += ", ";
            // Width and flags apply to each element, not to the bracketed list, because each byte
            // goes through the integer printer by itself.
            Fmt0x64(p, static_cast<unsigned char>(s[i]), true);
          }
          *p.out_ += '}';
        } else {
          *p.out_ += '[';
          for (std::size_t i = 0; i < s.size(); ++i) {
            if (i > 0) *p.out_ += ' ';
            FmtInteger(p, static_cast<unsigned char>(s[i]), 10, false, verb, kLowerHex);
          }
          *p.out_ += ']';
        }
        break;
      case 's': FmtS(p, s); break;
      case 'x': FmtSx(p, s, kLowerHex); break;
      case 'X': FmtSx(p, s, kUpperHex); break;
      case 'q': FmtQ(p, s); break;
      default: {
        // Any other verb applies to each byte.
        *p.out_ += '[';
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (i > 0) *p.out_ += ' ';
          // The byte becomes an operand of its own, so a verb that does not fit is reported for
          // each element with the element's type. PrintArg resets current_ before b goes out of
          // scope.
          Arg b = format_internal::MakeArg(static_cast<std::uint8_t>(s[i]));
          PrintArg(p, b, verb);
        }
        *p.out_ += ']';
        break;
      }
    }
  }

  static void PrintPointer(FormatState& p, const Arg& a, char32_t verb) {
    const auto u = reinterpret_cast<std::uintptr_t>(a.p);
    switch (verb) {
      case 'v':
        if (p.sharpV_) {
          *p.out_ += '(';
          *p.out_ += TypeString(a);
          *p.out_ += ")(";
          if (u == 0) {
            *p.out_ += "nil";
          } else {
            Fmt0x64(p, u, true);
          }
          *p.out_ += ')';
        } else if (u == 0) {
          FmtS(p, "<nil>");
        } else {
          // For pointers '#' works the other way round: the 0x is there by default and "%#p"
          // removes it.
          Fmt0x64(p, u, !p.sharp_);
        }
        break;
      case 'p': Fmt0x64(p, u, !p.sharp_); break;
      case 'b':
      case 'o':
      case 'd':
      case 'x':
      case 'X': PrintInteger(p, u, false, verb); break;
      default: BadVerb(p, verb); break;
    }
  }

  static void PrintError(FormatState& p, const Error& e, char32_t verb) {
    if (p.erroring_) {
      // Inside a %!verb(...) mark Go shows the error's fields, not its method.
      *p.out_ += "&{";
      *p.out_ += e.Text();
      *p.out_ += '}';
      return;
    }
    // %w matters only to Errorf, which collects the operand numbers; as text it is the same as %v.
    if (verb == 'w') verb = 'v';
    if (p.sharpV_) {
      *p.out_ += "&errors.errorString{s:";
      *p.out_ += Quote(e.Text(), false);
      *p.out_ += '}';
      return;
    }
    switch (verb) {
      case 'v':
      case 's':
      case 'x':
      case 'X':
      // Passing the text on to PrintString lets width, precision, quoting and hex work as they do
      // for strings.
      case 'q': PrintString(p, e.Text(), verb); break;
      default: BadVerb(p, verb); break;
    }
  }

  static void BadVerb(FormatState& p, char32_t verb) {
    // While this is set, errors and durations print in raw form instead of through their text. The
    // value is shown with the verb v, so %d of the string hi gives "%!d(string=hi)". Width and
    // flags stay in force for the inner value.
    p.erroring_ = true;
    *p.out_ += "%!";
    AppendRune(*p.out_, verb);
    *p.out_ += '(';
    // current_ was set by PrintArg. A nil operand has no type to name, so it is shown without the
    // "type=" part: "%!d(<nil>)".
    if (p.current_ != nullptr && p.current_->kind != Kind::kNil) {
      const Arg& a = *p.current_;
      *p.out_ += TypeString(a);
      *p.out_ += '=';
      PrintArg(p, a, 'v');
    } else {
      *p.out_ += "<nil>";
    }
    *p.out_ += ')';
    p.erroring_ = false;
  }

  static void PrintArg(FormatState& p, const Arg& a, char32_t verb) {
    // Elements are printed through this same function, so the outer operand and verb are kept on
    // the call stack and put back. BadVerb reads current_, and the list, map and record hooks read
    // verb_; without the restore, a container would carry on with the state of its last element.
    const Arg* savedArg = p.current_;
    const char32_t savedVerb = p.verb_;
    p.current_ = &a;
    p.verb_ = verb;
    PrintArgInner(p, a, verb);
    p.current_ = savedArg;
    p.verb_ = savedVerb;
  }

  static void PrintArgInner(FormatState& p, const Arg& a, char32_t verb) {
    // Nil is handled first because it has no value to read; %T and %v are the only verbs that
    // accept it.
    if (a.kind == Kind::kNil) {
      if (verb == 'T' || verb == 'v') {
        Pad(p, "<nil>");
      } else {
        BadVerb(p, verb);
      }
      return;
    }
    if (verb == 'T') {
      FmtS(p, TypeString(a));
      return;
    }
    // Decided before the switch so that %p is refused for plain values whatever their kind, while
    // a custom operand marked isPointer still reaches its callback.
    if (verb == 'p' && a.kind != Kind::kPointer && !a.isPointer) {
      BadVerb(p, verb);
      return;
    }
    switch (a.kind) {
      case Kind::kNil: break;
      case Kind::kBool:
        if (verb == 't' || verb == 'v') {
          Pad(p, a.b ? "true" : "false");
        } else {
          BadVerb(p, verb);
        }
        break;
      case Kind::kInt: PrintInteger(p, static_cast<std::uint64_t>(a.i), true, verb); break;
      case Kind::kUint: PrintInteger(p, a.u, false, verb); break;
      case Kind::kRune:
        // A C++ character prints as the character itself, and as its code for number verbs.
        if (verb == 'v' && p.sharpV_) {
          FmtQc(p, static_cast<std::uint64_t>(a.i));
        } else if (verb == 'v' || verb == 's') {
          FmtC(p, static_cast<std::uint64_t>(a.i));
        } else {
          PrintInteger(p, static_cast<std::uint64_t>(a.i), true, verb);
        }
        break;
      case Kind::kFloat32: FmtFloat(p, a.f, 32, verb); break;
      case Kind::kFloat64: FmtFloat(p, a.f, 64, verb); break;
      case Kind::kString: PrintString(p, StringOf(a), verb); break;
      case Kind::kBytes: PrintBytes(p, a, verb); break;
      case Kind::kPointer: PrintPointer(p, a, verb); break;
      case Kind::kDuration:
        // A Stringer for the text verbs; an int64 otherwise.
        if (!p.erroring_ && !p.sharpV_ && (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
          PrintString(p, DurationString(Duration{a.i}), verb);
        } else {
          PrintInteger(p, static_cast<std::uint64_t>(a.i), true, verb);
        }
        break;
      case Kind::kError: PrintError(p, *static_cast<const Error*>(a.p), verb); break;
      case Kind::kCustom:
        if (verb == 'w') {
          BadVerb(p, verb);
        } else {
          // The callback is not handed the verb; the hooks it calls on the state read verb_, which
          // PrintArg has just set. Elements come back through PrintArg, so nesting follows the C++
          // call stack.
          a.print(p, a.p);
        }
        break;
    }
  }

  // Reads digits from start and sets newi to the first character that is not one. No digits gives
  // isnum = false with newi unchanged, which callers read as "no width here".
  static int ParseNum(std::string_view s, std::size_t start, std::size_t end, bool& isnum, std::size_t& newi) {
    int num = 0;
    isnum = false;
    newi = start;
    if (start >= end) {
      newi = end;
      return 0;
    }
    for (; newi < end && s[newi] >= '0' && s[newi] <= '9'; ++newi) {
      // Tested before the multiplication, so num stays at or below 10000009 and cannot overflow.
      // Moving newi to the end makes the parser run out of format, which it reports as NOVERB.
      if (num > 1000000) {  // too large: not a number
        isnum = false;
        newi = end;
        return 0;
      }
      num = num * 10 + (s[newi] - '0');
      isnum = true;
    }
    return num;
  }

  // Holds what lasts for one format string. wrapped may be null; only Errorf supplies it, to learn
  // which operands were used with %w. goodArgNum is reset for each directive, whereas reordered
  // stays set once an index has appeared.
  struct Parser {
    FormatState& p;
    std::string_view format;
    const Arg* args;
    std::size_t nargs;
    std::vector<std::size_t>* wrapped;
    bool reordered = false;
    bool goodArgNum = true;

    // "[n]" argument index at i: returns the new argument number and moves i past it.
    std::size_t ArgNumber(std::size_t argNum, std::size_t& i, bool& found) {
      found = false;
      if (i >= format.size() || format[i] != '[') return argNum;
      // Set even if the index proves malformed, so the check for unused operands is then skipped
      // as well.
      reordered = true;
      const std::string_view s = format.substr(i);
      std::size_t wid = 1;
      bool ok = false;
      int index = 0;
      if (s.size() >= 3) {
        for (std::size_t k = 1; k < s.size(); ++k) {
          if (s[k] == ']') {
            bool isnum;
            std::size_t newi;
            const int width = ParseNum(s, 1, k, isnum, newi);
            if (!isnum || newi != k) {
              wid = k + 1;
              ok = false;
            } else {
              // Indexes count from 1 in the format and from 0 in args: "[3]" gives 2. "[0]" gives
              // -1 and is refused by the range check below.
              index = width - 1;
              wid = k + 1;
              ok = true;
            }
            break;
          }
        }
      }
      if (ok && index >= 0 && static_cast<std::size_t>(index) < nargs) {
        i += wid;
        found = true;
        return static_cast<std::size_t>(index);
      }
      // A bad index keeps the old operand number and marks the directive as BADINDEX. Parsing
      // resumes after the ']', or just past the '[' if no closing bracket was found.
      goodArgNum = false;
      i += wid;
      found = ok;
      return argNum;
    }

    // An int operand for '*': Go accepts any integer that fits.
    int IntFromArg(std::size_t& argNum, bool& isInt) {
      int num = 0;
      isInt = false;
      if (argNum < nargs) {
        const Arg& a = args[argNum];
        if (a.kind == Kind::kInt || a.kind == Kind::kRune || a.kind == Kind::kDuration) {
          // The range is checked before narrowing, so a 64-bit value cannot wrap into a plausible
          // width.
          if (a.i >= INT32_MIN && a.i <= INT32_MAX) {
            num = static_cast<int>(a.i);
            isInt = true;
          }
        } else if (a.kind == Kind::kUint && a.u <= INT32_MAX) {
          num = static_cast<int>(a.u);
          isInt = true;
        }
        // The operand is used up even if it is not an integer, so the verb still gets the one
        // after it.
        ++argNum;
        // Bounds the padding a single directive can request through an operand.
        if (num > 1000000 || num < -1000000) {
          num = 0;
          isInt = false;
        }
      }
      return num;
    }

    void Run() {
      std::string& out = *p.out_;
      const std::size_t end = format.size();
      std::size_t argNum = 0;
      bool afterIndex = false;
      for (std::size_t i = 0; i < end;) {
        goodArgNum = true;
        const std::size_t lasti = i;
        while (i < end && format[i] != '%') ++i;
        if (i > lasti) out.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        ++i;  // skip %
        ClearFlags(p);
        bool done = false;
        for (; i < end; ++i) {
          const char c = format[i];
          if (c == '#') {
            p.sharp_ = true;
          } else if (c == '0') {
            // Flags come in any order: with "%-05d" the minus is already set and the zero is
            // ignored, and with "%0-5d" the minus clears it.
            p.zero_ = !p.minus_;  // zero padding only to the left
          } else if (c == '+') {
            p.plus_ = true;
          } else if (c == '-') {
            p.minus_ = true;
            p.zero_ = false;
          } else if (c == ' ') {
            p.space_ = true;
          } else {
            // The common case: a plain lower-case verb.
            if (c >= 'a' && c <= 'z' && argNum < nargs) {
              if (c == 'w' && wrapped != nullptr) wrapped->push_back(argNum);
              if (c == 'v' || c == 'w') {
                // For %v the flags '#' and '+' choose a layout for the whole value. Moving them to
                // sharpV_ and plusV_ keeps the number printers from also adding a base prefix or a
                // plus sign to each element.
                p.sharpV_ = p.sharp_;
                p.sharp_ = false;
                p.plusV_ = p.plus_;
                p.plus_ = false;
              }
              PrintArg(p, args[argNum], static_cast<unsigned char>(c));
              ++argNum;
              ++i;
              done = true;
            }
            break;
          }
        }
        if (done) continue;

        // An index may stand before the width, before the precision and before the verb, as in
        // "%[3]*.[2]*[1]f", so ArgNumber is tried at each of these places.
        argNum = ArgNumber(argNum, i, afterIndex);

        if (i < end && format[i] == '*') {
          ++i;
          p.wid_ = IntFromArg(argNum, p.widPresent_);
          if (!p.widPresent_) out += "%!(BADWIDTH)";
          // A negative width from an operand means left alignment to its absolute value, so -5
          // acts like "%-5d". Zero padding is cleared as it is for the '-' flag.
          if (p.wid_ < 0) {
            p.wid_ = -p.wid_;
            p.minus_ = true;
            p.zero_ = false;
          }
          afterIndex = false;
        } else {
          std::size_t newi;
          p.wid_ = ParseNum(format, i, end, p.widPresent_, newi);
          i = newi;
          if (afterIndex && p.widPresent_) goodArgNum = false;  // "%[3]2d"
        }

        if (i + 1 < end && format[i] == '.') {
          ++i;
          if (afterIndex) goodArgNum = false;  // "%[3].2d"
          argNum = ArgNumber(argNum, i, afterIndex);
          if (i < end && format[i] == '*') {
            ++i;
            p.prec_ = IntFromArg(argNum, p.precPresent_);
            // A negative precision operand is dropped and reported as BADPREC; the verb then
            // prints with its default precision.
            if (p.prec_ < 0) {
              p.prec_ = 0;
              p.precPresent_ = false;
            }
            if (!p.precPresent_) out += "%!(BADPREC)";
            afterIndex = false;
          } else {
            std::size_t newi;
            p.prec_ = ParseNum(format, i, end, p.precPresent_, newi);
            i = newi;
            // A point without digits means precision 0: "%.f" of 2.7 prints "3".
            if (!p.precPresent_) {
              p.prec_ = 0;
              p.precPresent_ = true;
            }
          }
        }

        // Skipped if an index was just read and not used up by a '*', so two indexes in a row are
        // not accepted.
        if (!afterIndex) argNum = ArgNumber(argNum, i, afterIndex);

        if (i >= end) {
          out += "%!(NOVERB)";
          break;
        }

        char32_t verb = static_cast<unsigned char>(format[i]);
        std::size_t size = 1;
        // Decodes the whole rune so that an unknown verb is shown intact in the error mark and the
        // loop moves past all its bytes.
        if (verb >= 0x80) {
          const utf8::Decoded d = DecodeRune(format.substr(i));
          verb = d.rune;
          size = d.size;
        }
        i += size;

        if (verb == '%') {
          out += '%';  // takes no operand, ignores width and precision
        } else if (!goodArgNum) {
          out += "%!";
          AppendRune(out, verb);
          out += "(BADINDEX)";
        } else if (argNum >= nargs) {
          out += "%!";
          AppendRune(out, verb);
          out += "(MISSING)";
        } else {
          if (verb == 'w' && wrapped != nullptr) wrapped->push_back(argNum);
          if (verb == 'v' || verb == 'w') {
            p.sharpV_ = p.sharp_;
            p.sharp_ = false;
            p.plusV_ = p.plus_;
            p.plus_ = false;
          }
          PrintArg(p, args[argNum], verb);
          ++argNum;
        }
      }

      // Unused operands, unless indexes made the count meaningless.
      if (!reordered && argNum < nargs) {
        // Clears the last directive's flags, which would otherwise shape the leftover operands.
        // "%d" with the operands 1 and x gives "1%!(EXTRA string=x)".
        ClearFlags(p);
        out += "%!(EXTRA ";
        for (std::size_t k = argNum; k < nargs; ++k) {
          if (k > argNum) out += ", ";
          const Arg& a = args[k];
          if (a.kind == Kind::kNil) {
            out += "<nil>";
          } else {
            out += TypeString(a);
            out += '=';
            PrintArg(p, a, 'v');
          }
        }
        out += ')';
      }
    }
  };

  static void DoPrintf(std::string& out, std::string_view format, const Arg* args, std::size_t n,
                       std::vector<std::size_t>* wrapped) {
    // A new state for each call, writing straight into out, so text already there is kept.
    FormatState p(&out);
    Parser parser{p, format, args, n, wrapped};
    parser.Run();
  }

  static std::string DoPrint(const Arg* args, std::size_t n, bool line) {
    std::string out;
    FormatState p(&out);
    bool prevString = false;
    for (std::size_t k = 0; k < n; ++k) {
      const bool isString = args[k].isStringKind;
      // Line mode separates all operands. Otherwise a blank goes only between two operands that
      // are both not strings: "a", 1, 2, "b" gives "a1 2b".
      if (k > 0 && (line || (!isString && !prevString))) out += ' ';
      ClearFlags(p);
      PrintArg(p, args[k], 'v');
      prevString = isString;
    }
    if (line) out += '\n';
    return out;
  }
};

// ---- FormatState: the hooks used by containers and records ----

void FormatState::PrintArg(const format_internal::Arg& arg, char32_t verb) {
  FormatEngine::PrintArg(*this, arg, verb);
}

void FormatState::WritePadded(std::string_view text) { FormatEngine::Pad(*this, text); }

// Opens one level of the counter stack, so a nested list does not disturb the separators of its
// parent. Each BeginList needs a matching EndList, and ListItem is valid only between the two.
void FormatState::BeginList(const format_internal::Arg& self) {
  if (sharpV_) {
    *out_ += TypeString(self);
    *out_ += '{';
  } else {
    *out_ += '[';
  }
  listCount_.push_back(0);
}

void FormatState::ListItem(const format_internal::Arg& item) {
  if (listCount_.back()++ > 0) *out_ += sharpV_ ? ", " : " ";
  // A depth above 0 tells PrintPointerTo that it is inside another value. verb_ is again the
  // list's own verb for each item, because PrintArg restores it.
  ++depth_;
  FormatEngine::PrintArg(*this, item, verb_);
  --depth_;
}

void FormatState::EndList() {
  listCount_.pop_back();
  *out_ += sharpV_ ? '}' : ']';
}

void FormatState::BeginMap(const format_internal::Arg& self) {
  if (sharpV_) {
    *out_ += TypeString(self);
    *out_ += '{';
  } else {
    *out_ += "map[";
  }
  maps_.emplace_back();
}

void FormatState::MapEntry(const format_internal::Arg& key, const format_internal::Arg& value) {
  // Nothing is printed yet: the order of the entries is known only once all keys have arrived.
  maps_.back().emplace_back(key, value);
}

void FormatState::EndMap() {
  // Printing a value may open a nested map, so the entries leave the stack first.
  auto entries = std::move(maps_.back());
  maps_.pop_back();
  // Sorting makes the output independent of the container's own iteration order. Being stable, it
  // keeps keys that compare equal in the order they were added.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return CompareKeys(a.first, b.first) < 0; });
  const char32_t verb = verb_;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k > 0) *out_ += sharpV_ ? ", " : " ";
    ++depth_;
    FormatEngine::PrintArg(*this, entries[k].first, verb);
    *out_ += ':';
    FormatEngine::PrintArg(*this, entries[k].second, verb);
    --depth_;
  }
  *out_ += sharpV_ ? '}' : ']';
}

void FormatState::PrintNilOf(const format_internal::Arg& self) {
  if (sharpV_) {
    *out_ += '(';
    *out_ += TypeString(self);
    *out_ += ")(nil)";
    return;
  }
  // Goes through PrintArg so that the verb is still judged: %v gives "<nil>", while %d gives
  // "%!d(<nil>)".
  format_internal::Arg nil;
  nil.type = "<nil>";
  FormatEngine::PrintArg(*this, nil, verb_);
}

void FormatState::PrintPointerTo(const format_internal::Arg& self, const format_internal::Arg* target,
                                 bool viaMethod) {
  const char32_t verb = verb_;
  // A null target or the verb %p leads to printing the pointer itself through self.
  if (target != nullptr && verb != 'p') {
    if (viaMethod) {
      FormatEngine::PrintArg(*this, *target, verb);
      return;
    }
    // Only a pointer at the top level is followed, shown as '&' and the value. Deeper ones print
    // as addresses, which also stops structures that point back to themselves from recursing
    // without end.
    if (depth_ == 0) {
      *out_ += '&';
      ++depth_;
      FormatEngine::PrintArg(*this, *target, verb);
      --depth_;
      return;
    }
  }
  FormatEngine::PrintArg(*this, self, verb);
}

void FormatState::WriteRecord(std::string_view typeName, const format_internal::Field* fields, std::size_t n) {
  // The layout follows the verb's flags. For a record T with A = 1 and B = x, %v gives "{1 x}",
  // %+v gives "{A:1 B:x}", and %#v puts T in front, separates with commas and prints the values in
  // Go syntax.
  if (sharpV_) *out_ += typeName;
  *out_ += '{';
  const char32_t verb = verb_;
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) *out_ += sharpV_ ? ", " : " ";
    if (plusV_ || sharpV_) {
      *out_ += fields[k].name;
      *out_ += ':';
    }
    ++depth_;
    FormatEngine::PrintArg(*this, fields[k].value, verb);
    --depth_;
  }
  *out_ += '}';
}

namespace format_internal {

std::string Sprintf(std::string_view format, const Arg* args, std::size_t n) {
  std::string out;
  FormatEngine::DoPrintf(out, format, args, n, nullptr);
  return out;
}

void Appendf(std::string& out, std::string_view format, const Arg* args, std::size_t n) {
  FormatEngine::DoPrintf(out, format, args, n, nullptr);
}

Error Errorf(std::string_view format, const Arg* args, std::size_t n) {
  std::string text;
  std::vector<std::size_t> wrapped;
  FormatEngine::DoPrintf(text, format, args, n, &wrapped);
  // The numbers arrive in the order of the directives, and an index can repeat one. After sorting
  // and removing duplicates, "%[1]w %[1]w" yields one cause, and the causes follow the order of
  // the operands.
  std::sort(wrapped.begin(), wrapped.end());
  wrapped.erase(std::unique(wrapped.begin(), wrapped.end()), wrapped.end());
  std::vector<Error> causes;
  for (std::size_t k : wrapped) {
    // Operands of another kind under %w are passed over, so the result may have no cause at all.
    if (args[k].kind == Kind::kError) causes.push_back(*static_cast<const Error*>(args[k].p));
  }
  if (causes.empty()) return Error(std::move(text));
  if (causes.size() == 1) return Error::WithCause(std::move(text), std::move(causes[0]));
  return Error::WithCauses(std::move(text), std::move(causes));
}

std::string Sprint(const Arg* args, std::size_t n, bool line) { return FormatEngine::DoPrint(args, n, line); }

void AppendDemangled(std::string& out, const std::type_info& type) {
  int status = 0;
  // The returned buffer comes from malloc and belongs to the caller, hence the free below, which
  // also accepts null. If demangling fails, the raw name is used.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && name != nullptr) {
    out += name;
  } else {
    out += type.name();
  }
  std::free(name);
}

// The operand points into j for strings, binary data, arrays and objects instead of copying them,
// so j must outlive the printing.
Arg JsonArg(const nlohmann::json& j) {
  Arg a;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      a.kind = Kind::kNil;
      a.type = "<nil>";
      break;
    case nlohmann::json::value_t::boolean:
      a.kind = Kind::kBool;
      a.b = j.get<bool>();
      a.type = "bool";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Generic numbers are float64 values, as Go's decoder makes them.
      a.kind = Kind::kFloat64;
      // Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes 9007199254740992
      // and prints as 9.007199254740992e+15 under %v.
      a.f = j.get<double>();
      a.type = "float64";
      break;
    case nlohmann::json::value_t::string: {
      const auto& s = j.get_ref<const std::string&>();
      a.kind = Kind::kString;
      a.p = s.data();
      a.n = s.size();
      a.type = "string";
      // DoPrint reads this mark when it decides whether to put a blank between operands.
      a.isStringKind = true;
      break;
    }
    case nlohmann::json::value_t::binary: {
      const auto& b = j.get_binary();
      a.kind = Kind::kBytes;
      a.p = b.data();
      a.n = b.size();
      a.type = "[]uint8";
      break;
    }
    case nlohmann::json::value_t::array:
      a.kind = Kind::kCustom;
      a.p = &j;
      // Containers go through a callback that walks the elements and calls JsonArg for each, so
      // nested values are converted only as they are reached.
      a.print = &PrintJsonArray;
      a.type = "[]interface {}";
      break;
    case nlohmann::json::value_t::object:
      a.kind = Kind::kCustom;
      a.p = &j;
      a.print = &PrintJsonObject;
      a.type = "map[string]interface {}";
      break;
  }
  return a;
}

}  // namespace format_internal
}  // namespace base
