// The canonical JSON writer, the lenient reader and the record field tables behind json.h.
//
// Reading goes through our own parser rather than nlohmann's: the reader must keep number
// literals as written (so integer fields can refuse "1e2" and report "number 1.5"), keep the
// raw text of values for JsonRaw, accept invalid UTF-8 in strings (replaced by U+FFFD, where
// nlohmann refuses the document) and stop after the first value. The parser builds a small
// tree of Nodes; decoding into C++ values then walks that tree.
#include "lib/base/json.h"
#include "lib/base/json_depth.h"
#include "lib/base/json_events.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace base {
namespace json_detail {

// ---- Strings --------------------------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes four hex digits, so bits above 0xFFFF would be dropped. The callers pass control bytes,
// '<', '>', '&', U+2028 or U+2029, which fit. For 0x2028 the shifts pick 2, 0, 2, 8.
void AppendU4(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// The string literal of `s`. '<' '>' '&' are escaped unless the text is already the
// HTML-safe JSON text of a value being wrapped once more (the ",string" option).
void AppendQuoted(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  // Bytes that need no escape are not copied one at a time. They gather between start and i and
  // are flushed just before an escape and once at the end, so every branch that writes an escape
  // must move start past the input it replaced, or those bytes would appear twice.
  std::size_t start = 0;  // start of the pending run of bytes copied unchanged
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < utf8::kRuneSelf) {
      if (c >= 0x20 && c != '"' && c != '\\' && (!escapeHTML || (c != '<' && c != '>' && c != '&'))) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendU4(out, c); break;
      }
      start = ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source, so they never travel raw.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      AppendU4(out, static_cast<unsigned>(d.rune));
      start = i + d.size;
    }
    // This also advances over the two line separators handled just above. They set start to the
    // same position, so the next run begins after them.
    i += d.size;
  }
  out.append(s.substr(start));
  out += '"';
}

}  // namespace
}  // namespace json_detail

void AppendJsonQuoted(std::string& out, std::string_view s) { json_detail::AppendQuoted(out, s, true); }

std::string JsonQuote(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes, which is exact when nothing needs escaping; otherwise
  // the string grows.
  out.reserve(s.size() + 2);
  AppendJsonQuoted(out, s);
  return out;
}

// ---- Numbers --------------------------------------------------------------------------------

namespace json_detail {
namespace {

// Expects a value that is NaN or infinite. NaN has to be tested first because it compares false
// with 0 and would otherwise be reported as -Inf.
Error UnsupportedFloat(double v) {
  if (std::isnan(v)) return Error("json: unsupported value: NaN");
  return Error(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
}

// Writes the shortest digits of a finite value in the fixed form for 1e-6 <= |v| < 1e21 and
// in the exponent form outside it. `sci` is the shortest scientific text of the value as
// std::to_chars gives it ("-1.2345e+02").
void AppendShortest(std::string& out, std::string_view sci, bool useExponent) {
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exp = 0;
  // The exponent starts after 'e', and a '+' has to be skipped by hand because std::from_chars
  // does not accept one. Reading it as an int also drops the padding zero: "e-07" gives -7, which
  // is later written as e-7.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // Zero is settled here because its sign is already out: 0.0 gives 0 and -0.0 gives -0. For other
  // values the shortest form has no leading zero digit, so digits[0] is significant below.
  if (digits == "0") {
    out += '0';
    return;
  }
  if (useExponent) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    out += std::to_string(exp < 0 ? -exp : exp);
    return;
  }
  // The digits stand for d.ddd times 10^exp, so n - 1 of them follow the point. There are three
  // layouts: 1e+20 has n = 1 and gets 20 zeros appended; 1.2345e+02 splits after exp + 1 = 3
  // digits into 123.45; 1.2e-04 gets -exp - 1 = 3 zeros after "0." and becomes 0.00012.
  const int n = static_cast<int>(digits.size());
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else if (exp >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

}  // namespace
}  // namespace json_detail

Status AppendJsonFloat64(std::string& out, double v) {
  // The check comes before anything is appended, so a refused value leaves out as it was.
  if (!std::isfinite(v)) return Fail(json_detail::UnsupportedFloat(v));
  char buf[64];
  // Without a precision argument, to_chars gives the fewest digits that read back to the same
  // double. That is at most 24 characters, as in -2.2250738585072014e-308, so the buffer cannot
  // run out and r.ec needs no test.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const double a = std::fabs(v);
  json_detail::AppendShortest(out, std::string_view(buf, r.ptr - buf), a != 0 && (a < 1e-6 || a >= 1e21));
  return {};
}

Status AppendJsonFloat32(std::string& out, float v) {
  if (!std::isfinite(v)) return Fail(json_detail::UnsupportedFloat(v));
  char buf[64];
  // The float overload of to_chars is what keeps the text short: 0.1f gives 1e-01, whereas
  // widening to double first would give 1.0000000149011612e-01.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // The thresholds are compared as floats on purpose. 1e-6f is slightly below the double 1e-6, so
  // a comparison in double would push it into the exponent form instead of 0.000001.
  const float a = std::fabs(v);
  json_detail::AppendShortest(out, std::string_view(buf, r.ptr - buf),
                              a != 0 && (a < 1e-6f || a >= 1e21f));
  return {};
}

// Widens a float through its shortest decimal text, giving the double nearest to what a reader
// would see: 0.1f becomes 0.1 and not 0.10000000149011612. Values that are not finite are cast
// directly.
double JsonFloat32(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

namespace json_detail {
namespace {

// ---- Parser ---------------------------------------------------------------------------------

enum class NodeKind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

struct Member;

// One parsed value. `raw` is the value's text in the input (valid while the input lives).
struct Node {
  // The defaults matter to the parser, which sets only what differs from them, so it needs a fresh
  // node for each value. Only the member matching kind is meaningful: str for strings, items for
  // arrays, members for objects. The text of a number stays in raw and is converted later, when
  // the wanted type is known.
  NodeKind kind = NodeKind::kNull;
  bool boolean = false;
  std::string_view raw;
  std::string str;
  std::vector<Node> items;
  std::vector<Member> members;
};

// Members stay in input order and duplicates are kept. What a repeated key means is decided by the
// code that walks the tree.
struct Member {
  std::string key;
  Node value;
};

// Quotes one offending byte for a syntax error the way the messages have always shown it.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {
        // the byte read as a Latin-1 rune that has no printable form
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else {
        utf8::AppendRune(s, c);
      }
  }
  s += '\'';
  return s;
}

// Parsing, decoding and freeing a tree all recurse once per nesting level; 1000 levels keep
// that well inside the stack of any task while no real document comes near it.
constexpr int kMaxDepth = kJsonMaxDepth;

struct Ctx;
// Tells `events` the number literal `raw` as the reader reads it; one beyond the range of a
// double is told as null and noted in `ctx`.
void TellNumber(JsonEvents& events, std::string_view raw, JsonNumbers numbers, Ctx& ctx);

// Builds the Node tree of the first value; or, given events, tells them the values instead and
// leaves the tree empty.
class Parser {
 public:
  // The parser keeps only a view, and the raw fields of the nodes it fills point into the same
  // text, which must outlive both.
  explicit Parser(std::string_view text) : s_(text) {}
  Parser(std::string_view text, JsonEvents& events, JsonNumbers numbers, Ctx& ctx)
      : s_(text), events_(&events), numbers_(numbers), ctx_(&ctx) {}

  // Parses the first value; on failure returns false and error() says why.
  bool ParseFirst(Node& out) {
    // Blanks after the value are left unread, and so is everything behind them. A caller that
    // wants the whole text to be one value must call OnlySpaceLeft as well.
    SkipSpace();
    return Value(out, 0);
  }

  // After ParseFirst: true when only blanks follow the value.
  bool OnlySpaceLeft() {
    SkipSpace();
    if (i_ == s_.size()) return true;
    Syntax("after top-level value");
    return false;
  }

  const std::string& error() const { return err_; }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  // Needs a byte to be left, so each use follows an AtEnd check or a caller that has made one.
  unsigned char Peek() const { return static_cast<unsigned char>(s_[i_]); }

  void SkipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // Builds the message from the current position, so i_ must still be on the offending byte when
  // this is called. At the end of the input the context is ignored, which is why some callers pass
  // an empty one. It always returns false so that callers can return its result directly.
  bool Syntax(std::string_view context) {
    if (AtEnd()) {
      err_ = "unexpected end of JSON input";
    } else {
      err_ = "invalid character " + QuoteChar(Peek()) + " " + std::string(context);
    }
    return false;
  }

  // Dispatches on the first byte. depth counts the containers around the value; only '{' and '['
  // raise it, so the outermost container is at depth 1 and scalars do not count.
  bool Value(Node& out, int depth) {
    if (AtEnd()) return Syntax("");
    const std::size_t start = i_;
    bool ok;
    switch (Peek()) {
      case '{': ok = Object(out, depth + 1); break;
      case '[': ok = Array(out, depth + 1); break;
      case '"':
        out.kind = NodeKind::kString;
        ok = String(out.str);
        break;
      case 't':
        out.kind = NodeKind::kBool;
        out.boolean = true;
        ok = Literal("true");
        break;
      case 'f':
        out.kind = NodeKind::kBool;
        // boolean is not assigned here; it is still false from the node's default.
        ok = Literal("false");
        break;
      case 'n':
        out.kind = NodeKind::kNull;
        ok = Literal("null");
        break;
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) {
          out.kind = NodeKind::kNumber;
          ok = Number();
        } else {
          return Syntax("looking for beginning of value");
        }
    }
    if (ok) {
      // raw is set only once the value has been read in full, and it covers the quotes of a string
      // and the brackets of a container. It has to come before Tell, which reads the number
      // literal from it.
      out.raw = s_.substr(start, i_ - start);
      if (events_ != nullptr) Tell(out);
    }
    return ok;
  }

  // A scalar, once read (containers are told as they open and close).
  void Tell(Node& n) {
    switch (n.kind) {
      case NodeKind::kNull: events_->Null(); break;
      case NodeKind::kBool: events_->Bool(n.boolean); break;
      case NodeKind::kNumber: TellNumber(*events_, n.raw, numbers_, *ctx_); break;
      case NodeKind::kString: events_->String(std::move(n.str)); break;
      case NodeKind::kArray:
      case NodeKind::kObject: break;
    }
  }

  bool Literal(std::string_view word) {
    // Value has already matched the first letter, so the comparison starts with the second. On a
    // mismatch i_ stays on the wrong byte: "trux" reports 'x' in literal true (expecting 'e').
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k, ++i_) {
      if (AtEnd() || s_[i_] != word[k]) {
        return Syntax("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
      }
    }
    return true;
  }

  // Returns false when there is no digit at the position. Callers use that to refuse "1." and
  // "1e".
  bool Digits() {
    bool any = false;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      ++i_;
      any = true;
    }
    return any;
  }

  bool Number() {
    if (Peek() == '-') {
      ++i_;
      if (AtEnd() || Peek() < '0' || Peek() > '9') return Syntax("in numeric literal");
    }
    // A leading zero ends the integer part. "012" is therefore read as the value 0 with "12" left
    // over, and whoever looks next rejects it: an array reports '1' after array element, and
    // OnlySpaceLeft reports it after the top-level value. ParseFirst alone accepts it.
    if (Peek() == '0') {
      ++i_;
    } else {
      Digits();
    }
    if (!AtEnd() && Peek() == '.') {
      ++i_;
      if (!Digits()) return Syntax("after decimal point in numeric literal");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++i_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++i_;
      if (!Digits()) return Syntax("in exponent of numeric literal");
    }
    return true;
  }

  // Returns the value of four hex digits, or -1 with i_ on the first byte that is not one, so that
  // the error names that byte. On success i_ is just past the fourth digit.
  int Hex4() {
    int v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (AtEnd()) return -1;
      const int d = hex::DigitValue(static_cast<char>(Peek()));
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A string literal at the opening quote, decoded into `out`.
  bool String(std::string& out) {
    ++i_;
    // Plain bytes are appended in runs, as in AppendQuoted. Each branch that decodes something
    // flushes the run first and then restarts it after the input it consumed.
    std::size_t run = i_;  // start of bytes not yet copied to out
    while (true) {
      if (AtEnd()) return Syntax("");
      unsigned char c = Peek();
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        return true;
      }
      // Raw control characters, newline and tab included, are not allowed inside a JSON string and
      // have to be written as escapes.
      if (c < 0x20) return Syntax("in string literal");
      if (c == '\\') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        if (AtEnd()) return Syntax("");
        switch (Peek()) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            ++i_;
            int r = Hex4();
            if (r < 0) return Syntax("in \\u hexadecimal character escape");
            if (r >= 0xD800 && r < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              // A high surrogate pairs only with an escaped low one; otherwise both halves
              // stand alone and each becomes U+FFFD.
              std::size_t save = i_;
              // Skips the backslash and the 'u' of the second escape; the condition above has made
              // sure that both are there.
              i_ += 2;
              int lo = Hex4();
              if (lo < 0) return Syntax("in \\u hexadecimal character escape");
              if (lo >= 0xDC00 && lo < 0xE000) {
                utf8::AppendRune(out, 0x10000 + ((static_cast<char32_t>(r) - 0xD800) << 10) +
                                          (static_cast<char32_t>(lo) - 0xDC00));
              } else {
                utf8::AppendRune(out, utf8::kRuneError);
                i_ = save;
              }
            } else if (r >= 0xD800 && r < 0xE000) {
              utf8::AppendRune(out, utf8::kRuneError);
            } else {
              utf8::AppendRune(out, static_cast<char32_t>(r));
            }
            // Hex4 has already moved i_ past the escape, so the run starts here. The one-letter
            // escapes still have their letter to skip, which is why they leave through the
            // increment after the switch.
            run = i_;
            continue;
          }
          default: return Syntax("in string escape code");
        }
        run = ++i_;
        continue;
      }
      if (c < utf8::kRuneSelf) {
        ++i_;
        continue;
      }
      utf8::Decoded d = utf8::DecodeRune(s_.substr(i_));
      if (d.rune == utf8::kRuneError && d.size == 1) {
        out.append(s_.substr(run, i_ - run));
        // The UTF-8 bytes of U+FFFD stand in for the one bad byte. The run restarts right after
        // it, and the shared step below moves i_ by d.size, which is 1 here.
        out += "\xEF\xBF\xBD";
        run = i_ + 1;
      }
      i_ += d.size;
    }
  }

  bool Array(Node& out, int depth) {
    // Checked before BeginArray, so a container that is too deep is not announced to the events.
    if (depth > kMaxDepth) {
      err_ = "exceeded max depth";
      return false;
    }
    out.kind = NodeKind::kArray;
    ++i_;
    if (events_ != nullptr) events_->BeginArray();
    SkipSpace();
    // The empty array is recognised only here. After a comma the loop goes straight to Value, so
    // "[1,]" fails on ']' while looking for the beginning of a value.
    if (!AtEnd() && Peek() == ']') {
      ++i_;
      if (events_ != nullptr) events_->EndArray();
      return true;
    }
    while (true) {
      SkipSpace();
      Node told;
      // With events each item goes into a scratch node that is dropped at the end of the round, so
      // memory does not grow with the length of the array. Without them the reference into items
      // stays valid during the nested parse, because nothing else is added to this vector until it
      // returns.
      Node& item = events_ != nullptr ? told : out.items.emplace_back();
      if (!Value(item, depth)) return false;
      SkipSpace();
      if (AtEnd()) return Syntax("");
      if (Peek() == ',') {
        ++i_;
        continue;
      }
      if (Peek() == ']') {
        ++i_;
        if (events_ != nullptr) events_->EndArray();
        return true;
      }
      return Syntax("after array element");
    }
  }

  bool Object(Node& out, int depth) {
    if (depth > kMaxDepth) {
      err_ = "exceeded max depth";
      return false;
    }
    out.kind = NodeKind::kObject;
    ++i_;
    if (events_ != nullptr) events_->BeginObject();
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++i_;
      if (events_ != nullptr) events_->EndObject();
      return true;
    }
    while (true) {
      SkipSpace();
      // This test also refuses a trailing comma: in {"a":1,} the key is missing where '}' stands.
      if (AtEnd() || Peek() != '"') return Syntax("looking for beginning of object key string");
      Member told;
      Member& m = events_ != nullptr ? told : out.members.emplace_back();
      if (!String(m.key)) return false;
      // The key is told before its value is parsed, so a listener always gets a key and then the
      // events of its value. The moved-from string belongs to the scratch member and is not read
      // again.
      if (events_ != nullptr) events_->Key(std::move(m.key));
      SkipSpace();
      if (AtEnd() || Peek() != ':') return Syntax("after object key");
      ++i_;
      SkipSpace();
      if (!Value(m.value, depth)) return false;
      SkipSpace();
      if (AtEnd()) return Syntax("");
      if (Peek() == ',') {
        ++i_;
        continue;
      }
      if (Peek() == '}') {
        ++i_;
        if (events_ != nullptr) events_->EndObject();
        return true;
      }
      return Syntax("after object key:value pair");
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string err_;
  JsonEvents* events_ = nullptr;
  JsonNumbers numbers_ = JsonNumbers::kDouble;
  Ctx* ctx_ = nullptr;
};

// Text after the first value is ignored. The returned tree refers to text through its raw fields,
// so text must stay alive as long as the tree is used.
Result<Node> ParseNode(std::string_view text) {
  Parser p(text);
  Node n;
  if (!p.ParseFirst(n)) return Fail(p.error());
  return n;
}

// Checks that `text` is exactly one JSON value (blanks around it allowed) and appends it with
// the blanks between tokens removed and the canonical escapes for '<' '>' '&' U+2028 U+2029.
Status AppendCompact(std::string& out, std::string_view text) {
  Parser p(text);
  Node n;
  // The tree is built only to validate and is not read. Validating first lets the loop below work
  // on bytes with a single inString flag, and leaves out untouched when the text is refused.
  // Copying the text instead of writing the tree keeps number literals as given: 1.0 stays 1.0.
  if (!p.ParseFirst(n) || !p.OnlySpaceLeft()) return Fail(p.error());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out += static_cast<char>(c);
      continue;
    }
    if (c == '\\') {
      out += text[i];
      out += text[++i];  // the parse above guarantees an escaped character follows
      continue;
    }
    if (c == '"') inString = false;
    if (c == '<' || c == '>' || c == '&') {
      AppendU4(out, c);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8 and differ only in the third byte.
      // The loop's own increment skips the first byte and the line below skips the other two.
      AppendU4(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return {};
}

// ---- Value trees ----------------------------------------------------------------------------

Status WriteValueTree(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: out += "null"; return {};
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return {};
    case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return {};
    case T::number_float: return AppendJsonFloat64(out, v.get<double>());
    case T::string: AppendJsonQuoted(out, v.get_ref<const std::string&>()); return {};
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        // An error stops the walk at once and leaves the text written so far in out, so the caller
        // has to discard it. JsonMarshal does so by building into a local string.
        if (Status s = WriteValueTree(out, e); !s) return s;
      }
      out += ']';
      return {};
    }
    case T::object: {
      // nlohmann::json keeps members in a std::map<std::string>, whose order is byte order.
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendJsonQuoted(out, k);
        out += ':';
        if (Status s = WriteValueTree(out, e); !s) return s;
      }
      out += '}';
      return {};
    }
    case T::binary: return Fail("json: unsupported type: binary");
    case T::discarded: return Fail("json: unsupported value: discarded");
  }
  return Fail("json: unsupported value");
}

// Looks at the spelling and not at the value: 100 is an integer literal, while 100.0 and 1e2 are
// not.
bool IsIntegerLiteral(std::string_view lit) { return lit.find_first_of(".eE") == std::string_view::npos; }

// Parses a number literal of valid JSON syntax. Out-of-range magnitudes give false for
// overflow; underflow rounds to a signed zero, as the decimal value is then below the smallest
// subnormal.
template <class F>
bool ParseFloat(std::string_view lit, F& out) {
  F v{};
  // from_chars reports both overflow and underflow as result_out_of_range, so the rest of the
  // function has to tell them apart from the text.
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (r.ec == std::errc()) {
    out = v;
    return true;
  }
  // Decide overflow or underflow from the decimal exponent of the first significant digit.
  std::size_t e = lit.find_first_of("eE");
  std::string_view mant = lit.substr(0, e);
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = lit.substr(e + 1);
    bool neg = !es.empty() && es[0] == '-';
    if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
    for (char c : es) {
      // The cap keeps an absurdly long exponent from overflowing the integer. Only the sign of pos
      // + exp matters below.
      exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  long long pos = 0;  // decimal exponent of the first nonzero digit, relative to the point
  std::size_t dot = mant.find('.');
  std::size_t intEnd = dot == std::string_view::npos ? mant.size() : dot;
  bool found = false;
  std::size_t start = mant[0] == '-' ? 1 : 0;
  for (std::size_t k = start; k < mant.size() && !found; ++k) {
    if (mant[k] == '.' || mant[k] == '0') continue;
    found = true;
    pos = k < intEnd ? static_cast<long long>(intEnd - k - 1) : -static_cast<long long>(k - intEnd);
  }
  // In 1e-400 the first digit has pos 0 and the sum is -400, so the result is zero with the
  // literal's sign. In 123e400 pos is 2 and the sum is 402, which is an overflow. In 0.005 the
  // digit 5 has pos -3. A mantissa without a nonzero digit is zero whatever its exponent.
  if (!found || pos + exp < 0) {
    out = mant[0] == '-' ? -F(0) : F(0);
    return true;
  }
  return false;
}

// The state of one decode. Type errors do not stop the walk: the first one is kept for the caller
// and the others are only counted. The views point to names and keys held by RecordInfo tables,
// which are never freed, so they cannot dangle.
struct Ctx {
  std::optional<Error> first;
  int errors = 0;
  std::string_view record;  // innermost record being filled
  std::vector<std::string_view> path;
};

std::string TypeName(const TypeOps& ops);

void TypeError(Ctx& ctx, std::string_view value, const TypeOps& ops) {
  ++ctx.errors;
  if (ctx.first) return;
  std::string text = "json: cannot unmarshal " + std::string(value);
  if (!ctx.record.empty() || !ctx.path.empty()) {
    text += " into Go struct field " + std::string(ctx.record) + ".";
    for (std::size_t k = 0; k < ctx.path.size(); ++k) {
      if (k > 0) text += '.';
      text += ctx.path[k];
    }
  } else {
    text += " into Go value";
  }
  text += " of type " + TypeName(ops);
  ctx.first = Error(std::move(text));
}

// Like TypeError, but for errors that already have their own text. It must count as well, because
// Decode compares the count to see whether an optional's value failed.
void SaveError(Ctx& ctx, Error e) {
  ++ctx.errors;
  if (!ctx.first) ctx.first = std::move(e);
}

const TypeOps kFloat64Ops{TypeKind::kFloat64, 64};

// A number literal of valid syntax as the reader reads it: with kExact a whole literal that
// fits in 64 bits stays an integer; otherwise a double. Nothing beyond the range of a double.
std::optional<std::variant<std::int64_t, std::uint64_t, double>> ReadNumber(std::string_view raw, JsonNumbers numbers) {
  // Signed is tried first, then unsigned, then double. 5 becomes a signed 5; 18446744073709551615
  // fits only the unsigned type; 18446744073709551616 falls through to a double, as does a
  // negative number below the signed range. Only r.ec is tested, since a literal without '.', 'e'
  // or 'E' is digits to its end.
  if (numbers == JsonNumbers::kExact && IsIntegerLiteral(raw)) {
    std::int64_t i;
    auto r = std::from_chars(raw.data(), raw.data() + raw.size(), i);
    if (r.ec == std::errc()) return i;
    std::uint64_t u;
    r = std::from_chars(raw.data(), raw.data() + raw.size(), u);
    if (r.ec == std::errc()) return u;
  }
  double d;
  if (!ParseFloat(raw, d)) return std::nullopt;
  return d;
}

void TellNumber(JsonEvents& events, std::string_view raw, JsonNumbers numbers, Ctx& ctx) {
  auto v = ReadNumber(raw, numbers);
  if (!v) {
    TypeError(ctx, "number " + std::string(raw), kFloat64Ops);
    events.Null();
    return;
  }
  // The indexes follow the order of the alternatives in ReadNumber's variant, so the two have to
  // change together.
  switch (v->index()) {
    case 0: events.Integer(std::get<0>(*v)); break;
    case 1: events.Unsigned(std::get<1>(*v)); break;
    default: events.Double(std::get<2>(*v)); break;
  }
}

// Copies strings and numbers out of the nodes, so the result does not depend on the input text. A
// number beyond the range of a double becomes null in the tree and an error in ctx, and the caller
// has to check ctx.first before trusting the tree.
nlohmann::json ToValueTree(const Node& n, JsonNumbers numbers, Ctx& ctx) {
  switch (n.kind) {
    case NodeKind::kNull: return nullptr;
    case NodeKind::kBool: return n.boolean;
    case NodeKind::kString: return n.str;
    case NodeKind::kNumber: {
      auto v = ReadNumber(n.raw, numbers);
      if (!v) {
        TypeError(ctx, "number " + std::string(n.raw), kFloat64Ops);
        return nullptr;
      }
      return std::visit([](auto x) { return nlohmann::json(x); }, *v);
    }
    case NodeKind::kArray: {
      nlohmann::json a = nlohmann::json::array();
      for (const Node& e : n.items) a.push_back(ToValueTree(e, numbers, ctx));
      return a;
    }
    case NodeKind::kObject: {
      nlohmann::json o = nlohmann::json::object();
      // Assigning through the key makes the last of several equal keys win.
      for (const Member& m : n.members) o[m.key] = ToValueTree(m.value, numbers, ctx);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

// ---- Record tables --------------------------------------------------------------------------

struct ResolvedField {
  std::string key;
  std::string keyText;  // the key as written, quoted and followed by ':'
  bool omitEmpty = false;
  bool quoted = false;  // ",string": a scalar travels as a JSON string holding its JSON text
  const TypeOps* ops = nullptr;
  std::vector<void* (*)(void*)> path;  // accessors from the record to the field
  int depth = 0;
};

// fields holds the order in which the members are written, and byKey maps each key to its index in
// fields. An index is stored because the vector may move its elements while the table is being
// built.
struct RecordInfo {
  std::string name;
  std::vector<ResolvedField> fields;
  std::unordered_map<std::string, std::size_t> byKey;
};

const RecordInfo* BuildRecordInfo(const JsonFields& decl) {
  auto* info = new RecordInfo;  // one per record type, kept for the life of the process
  info->name = std::string(decl.name);
  std::vector<ResolvedField> all;
  for (const FieldDesc& f : decl.fields) {
    if (f.embedded) {
      // The fields of an embedded record are lifted into this one at the place where it is
      // declared. Its table is already resolved, so deeper embedding has been flattened. Putting
      // the accessor in front makes Reach go from the outer record to the embedded one and then on
      // to the field.
      for (const ResolvedField& inner : f.ops->record().fields) {
        ResolvedField r = inner;
        r.path.insert(r.path.begin(), f.access);
        r.depth = inner.depth + 1;
        all.push_back(std::move(r));
      }
      continue;
    }
    // Only the bare "-" drops a field. With the tag "-," the field is kept and its key is a dash.
    if (f.tag == "-") continue;
    std::string_view tag = f.tag;
    std::size_t comma = tag.find(',');
    ResolvedField r;
    r.key = std::string(tag.substr(0, comma));
    assert(!r.key.empty() && "a JSON field needs its key in the tag");
    // Each round cuts off the part before the comma. For "id,omitempty" the key is id, then tag
    // becomes "omitempty", no further comma is found, and the loop ends after that option.
    while (comma != std::string_view::npos) {
      tag.remove_prefix(comma + 1);
      comma = tag.find(',');
      std::string_view opt = tag.substr(0, comma);
      if (opt == "omitempty") {
        r.omitEmpty = true;
      } else if (opt == "string") {
        // Only scalars (or optional scalars) can be quoted; the option means nothing elsewhere.
        const TypeOps* t = f.ops->kind == TypeKind::kOptional ? f.ops->elem : f.ops;
        r.quoted = t->kind == TypeKind::kBool || t->kind == TypeKind::kInt || t->kind == TypeKind::kUint ||
                   t->kind == TypeKind::kFloat32 || t->kind == TypeKind::kFloat64 || t->kind == TypeKind::kString;
      } else {
        assert(opt.empty() && "unknown JSON field option");
      }
    }
    r.ops = f.ops;
    r.path.push_back(f.access);
    all.push_back(std::move(r));
  }
  // A key held by several fields goes to the shallowest one; a tie at that depth leaves the
  // key to none of them, so that neither silently shadows the other.
  std::unordered_map<std::string, std::pair<int, int>> best;  // key -> (depth, count at depth)
  // For example, when two embedded records both bring "id", the entry is (1, 2) and neither field
  // survives. If the record also declares "id" itself, its depth 0 replaces the entry with (0, 1)
  // and that field wins, whichever of them was seen first.
  for (const ResolvedField& r : all) {
    auto [it, inserted] = best.try_emplace(r.key, r.depth, 1);
    if (inserted) continue;
    if (r.depth < it->second.first) {
      it->second = {r.depth, 1};
    } else if (r.depth == it->second.first) {
      assert(r.depth > 0 && "two fields of one record declare the same JSON key");
      ++it->second.second;
    }
  }
  for (ResolvedField& r : all) {
    const auto& b = best[r.key];
    if (r.depth != b.first || b.second != 1) continue;
    r.keyText = JsonQuote(r.key) + ":";
    // The index has to be taken before the push below, and the key read before r is moved away.
    info->byKey.emplace(r.key, info->fields.size());
    info->fields.push_back(std::move(r));
  }
  return info;
}

namespace {

// Each accessor takes the address of one record and returns that of a field inside it. The path
// runs from the outside in, with one step more for each level of embedding.
void* Reach(const ResolvedField& f, void* record) {
  void* p = record;
  for (auto* step : f.path) p = step(p);
  return p;
}

// The type names used in error messages. Lists and maps build theirs from the element type, and an
// optional is reported as the type it holds.
std::string TypeName(const TypeOps& ops) {
  switch (ops.kind) {
    case TypeKind::kBool: return "bool";
    case TypeKind::kInt: return "int" + std::to_string(ops.bits);
    case TypeKind::kUint: return "uint" + std::to_string(ops.bits);
    case TypeKind::kFloat32: return "float32";
    case TypeKind::kFloat64: return "float64";
    case TypeKind::kString: return "string";
    case TypeKind::kBytes: return "[]uint8";
    case TypeKind::kValue: return "interface {}";
    case TypeKind::kRaw: return "json.RawMessage";
    case TypeKind::kVector: return "[]" + TypeName(*ops.elem);
    case TypeKind::kMap: return "map[string]" + TypeName(*ops.elem);
    case TypeKind::kOptional: return TypeName(*ops.elem);
    case TypeKind::kRecord: return ops.record().name;
    case TypeKind::kCustom: return "value";
  }
  return "value";
}

// ---- Typed writer ---------------------------------------------------------------------------

bool IsEmpty(const TypeOps& ops, const void* p) {
  switch (ops.kind) {
    case TypeKind::kBool: return !*static_cast<const bool*>(p);
    case TypeKind::kInt: return ops.getInt(p) == 0;
    case TypeKind::kUint: return ops.getUint(p) == 0;
    case TypeKind::kFloat32: return *static_cast<const float*>(p) == 0;
    case TypeKind::kFloat64: return *static_cast<const double*>(p) == 0;
    case TypeKind::kString: return static_cast<const std::string*>(p)->empty();
    case TypeKind::kBytes: return static_cast<const std::vector<std::uint8_t>*>(p)->empty();
    case TypeKind::kValue: return static_cast<const nlohmann::json*>(p)->is_null();
    case TypeKind::kRaw: return static_cast<const JsonRaw*>(p)->text.empty();
    case TypeKind::kVector:
    case TypeKind::kMap: return ops.size(p) == 0;
    case TypeKind::kOptional: {
      const void* inner = ops.get(p);
      if (inner == nullptr) return true;
      // An optional list or map stands for a list that may be null: empty either way.
      TypeKind k = ops.elem->kind;
      if (k == TypeKind::kVector || k == TypeKind::kMap || k == TypeKind::kBytes) return IsEmpty(*ops.elem, inner);
      // A present optional scalar counts as filled even when it holds 0 or false, so an optional
      // integer set to 0 is still written.
      return false;
    }
    case TypeKind::kRecord:
    case TypeKind::kCustom: return false;
  }
  return false;
}

Status Write(std::string& out, const TypeOps& ops, const void* p);

// A ",string" field: the scalar's own JSON text inside a string (a string field is thus
// encoded twice; the outer layer leaves '<' '>' '&' alone since the inner one escaped them).
Status WriteQuoted(std::string& out, const TypeOps& ops, const void* p) {
  if (ops.kind == TypeKind::kOptional) {
    const void* inner = ops.get(p);
    if (inner == nullptr) {
      out += "null";
      return {};
    }
    return WriteQuoted(out, *ops.elem, inner);
  }
  std::string text;
  // Going through a separate string lets the ordinary writer produce the inner text. The number 5
  // becomes "5". The string a first becomes "a" with its quotes and then "\"a\"". Text of numbers
  // and booleans holds nothing to escape, so plain quotes are enough for it.
  if (Status s = Write(text, ops, p); !s) return s;
  if (ops.kind == TypeKind::kString) {
    AppendQuoted(out, text, false);
  } else {
    out += '"';
    out += text;
    out += '"';
  }
  return {};
}

// Holds pointers to the keys and values instead of copies, so the map must not change before
// writing is done, and each() has to pass keys that live in the map and not temporaries.
struct MapWriteCtx {
  std::vector<std::pair<const std::string*, const void*>> entries;
};

Status Write(std::string& out, const TypeOps& ops, const void* p) {
  switch (ops.kind) {
    case TypeKind::kBool: out += *static_cast<const bool*>(p) ? "true" : "false"; return {};
    case TypeKind::kInt: out += std::to_string(ops.getInt(p)); return {};
    case TypeKind::kUint: out += std::to_string(ops.getUint(p)); return {};
    case TypeKind::kFloat32: return AppendJsonFloat32(out, *static_cast<const float*>(p));
    case TypeKind::kFloat64: return AppendJsonFloat64(out, *static_cast<const double*>(p));
    case TypeKind::kString: AppendJsonQuoted(out, *static_cast<const std::string*>(p)); return {};
    case TypeKind::kBytes: {
      const auto& b = *static_cast<const std::vector<std::uint8_t>*>(p);
      out += '"';
      out += Base64::Std().Encode(std::span<const std::uint8_t>(b.data(), b.size()));
      out += '"';
      return {};
    }
    case TypeKind::kValue: return WriteValueTree(out, *static_cast<const nlohmann::json*>(p));
    case TypeKind::kRaw: {
      const std::string& text = static_cast<const JsonRaw*>(p)->text;
      if (text.empty()) {
        out += "null";
        return {};
      }
      // Raw text is checked again here because it may have been set by any caller. Text that is
      // not exactly one JSON value fails the whole write instead of corrupting the document around
      // it.
      if (Status s = AppendCompact(out, text); !s) {
        return Fail("json: error calling MarshalJSON for type json.RawMessage: " + s.error().Text());
      }
      return {};
    }
    case TypeKind::kCustom: {
      // The text that a custom type returns gets the same treatment as raw text, so it need not be
      // compact or have its '<', '>' and '&' escaped.
      Result<std::string> text = ops.marshal(p);
      if (!text) return Fail(Error::Wrap("json: error calling MarshalJSON", text.error()));
      if (Status s = AppendCompact(out, *text); !s) {
        return Fail(Error::Wrap("json: error calling MarshalJSON", s.error()));
      }
      return {};
    }
    case TypeKind::kVector: {
      out += '[';
      const std::size_t n = ops.size(p);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (Status s = Write(out, *ops.elem, ops.at(p, i)); !s) return s;
      }
      out += ']';
      return {};
    }
    case TypeKind::kMap: {
      MapWriteCtx m;
      ops.each(p, &m, [](void* c, const std::string& k, const void* v) {
        static_cast<MapWriteCtx*>(c)->entries.emplace_back(&k, v);
        return true;
      });
      // Byte order whatever the map's own comparator is.
      auto less = [](const auto& a, const auto& b) { return *a.first < *b.first; };
      // std::string compares its characters as unsigned bytes, which gives the byte order wanted.
      // Maps that already iterate in that order skip the sort.
      if (!std::is_sorted(m.entries.begin(), m.entries.end(), less)) {
        std::sort(m.entries.begin(), m.entries.end(), less);
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : m.entries) {
        if (!first) out += ',';
        first = false;
        AppendJsonQuoted(out, *k);
        out += ':';
        if (Status s = Write(out, *ops.elem, v); !s) return s;
      }
      out += '}';
      return {};
    }
    case TypeKind::kOptional: {
      const void* inner = ops.get(p);
      if (inner == nullptr) {
        out += "null";
        return {};
      }
      return Write(out, *ops.elem, inner);
    }
    case TypeKind::kRecord: {
      const RecordInfo& info = ops.record();
      void* rec = const_cast<void*>(p);  // the accessors only compute addresses
      out += '{';
      bool first = true;
      for (const ResolvedField& f : info.fields) {
        const void* v = Reach(f, rec);
        // The test comes before the comma is written, so a skipped field leaves no stray
        // separator, even when it is the first one.
        if (f.omitEmpty && IsEmpty(*f.ops, v)) continue;
        if (!first) out += ',';
        first = false;
        out += f.keyText;
        if (f.quoted) {
          if (Status s = WriteQuoted(out, *f.ops, v); !s) return s;
          continue;
        }
        if (Status s = Write(out, *f.ops, v); !s) return s;
      }
      out += '}';
      return {};
    }
  }
  return Fail("json: unsupported type");
}

// ---- Typed reader ---------------------------------------------------------------------------

void Decode(const Node& n, const TypeOps& ops, void* p, Ctx& ctx);

// What null does depends on the kind: lists, maps and bytes are emptied and optionals are reset.
void DecodeNull(const TypeOps& ops, void* p) {
  switch (ops.kind) {
    case TypeKind::kValue: *static_cast<nlohmann::json*>(p) = nullptr; return;
    case TypeKind::kRaw: static_cast<JsonRaw*>(p)->text = "null"; return;
    case TypeKind::kBytes: static_cast<std::vector<std::uint8_t>*>(p)->clear(); return;
    case TypeKind::kVector:
    case TypeKind::kMap: ops.clear(p); return;
    case TypeKind::kOptional: ops.reset(p); return;
    default: return;  // scalars and records keep their value
  }
}

// The text of `s` in double quotes with Go-style escapes, for error messages.
std::string QuoteForMessage(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c < utf8::kRuneSelf) {
      out += static_cast<char>(c);
    } else {
      utf8::Decoded d = utf8::DecodeRune(s.substr(i));
      if (d.rune == utf8::kRuneError && d.size == 1) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    ++i;
  }
  out += '"';
  return out;
}

void DecodeQuoted(const Node& n, const TypeOps& ops, void* p, Ctx& ctx) {
  // A bare null is accepted although it is not a string, mirroring WriteQuoted, which writes an
  // empty optional without quotes.
  if (n.kind == NodeKind::kNull) return DecodeNull(ops, p);
  if (n.kind != NodeKind::kString) {
    return SaveError(ctx, Error("json: invalid use of ,string struct tag, trying to unmarshal unquoted value into " +
                                TypeName(ops)));
  }
  // The content of the string is parsed as a document of its own. Nodes from this parser point
  // into n.str, which outlives the Decode call below.
  Parser inner(n.str);
  Node value;
  // Blanks around the inner value are tolerated, so " 5 " reads as 5, but the string must hold a
  // single scalar: "5 6" and "[5]" are both refused.
  if (n.str.empty() || !inner.ParseFirst(value) || !inner.OnlySpaceLeft() || value.kind == NodeKind::kArray ||
      value.kind == NodeKind::kObject) {
    return SaveError(ctx, Error("json: invalid use of ,string struct tag, trying to unmarshal " +
                                QuoteForMessage(n.str) + " into " + TypeName(ops)));
  }
  Decode(value, ops, p, ctx);
}

void DecodeRecord(const Node& n, const TypeOps& ops, void* p, Ctx& ctx) {
  const RecordInfo& info = ops.record();
  const std::string_view savedRecord = ctx.record;
  const std::size_t savedDepth = ctx.path.size();
  for (const Member& m : n.members) {
    const ResolvedField* f = nullptr;
    // An exact key is looked up first. Only when there is none does the slower scan compare
    // without regard to case and take the first match in table order, so {"ID":1} fills a field
    // with the key id. Members that match nothing are ignored.
    if (auto it = info.byKey.find(m.key); it != info.byKey.end()) {
      f = &info.fields[it->second];
    } else {
      for (const ResolvedField& cand : info.fields) {
        if (strings::EqualFold(cand.key, m.key)) {
          f = &cand;
          break;
        }
      }
    }
    if (f == nullptr) continue;
    // Set for each member and restored afterwards, because a nested record puts its own name and
    // keys here while it is decoded. Without the restore, later errors would name the wrong field.
    ctx.record = info.name;
    ctx.path.push_back(f->key);
    if (f->quoted) {
      DecodeQuoted(m.value, *f->ops, Reach(*f, p), ctx);
    } else {
      Decode(m.value, *f->ops, Reach(*f, p), ctx);
    }
    ctx.path.resize(savedDepth);
    ctx.record = savedRecord;
  }
}

void DecodeNumber(const Node& n, const TypeOps& ops, void* p, Ctx& ctx) {
  const std::string_view lit = n.raw;
  auto bad = [&] { TypeError(ctx, "number " + std::string(lit), ops); };
  switch (ops.kind) {
    case TypeKind::kInt: {
      std::int64_t v;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
      // from_chars stops at the first character that does not belong to an integer, so the end has
      // to be checked too: 1.5 stops at the point and 1e2 at the 'e', and both are refused.
      // maxUint is the upper limit for signed types as well; v > 0 guards the cast, which would
      // turn a negative number into a huge one.
      if (r.ec != std::errc() || r.ptr != lit.data() + lit.size() || v < ops.minInt ||
          (v > 0 && static_cast<std::uint64_t>(v) > ops.maxUint)) {
        return bad();
      }
      ops.setInt(p, v);
      return;
    }
    case TypeKind::kUint: {
      std::uint64_t v;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
      // A minus sign makes from_chars fail for an unsigned type, so -1 is refused here instead of
      // wrapping around.
      if (r.ec != std::errc() || r.ptr != lit.data() + lit.size() || v > ops.maxUint) return bad();
      ops.setUint(p, v);
      return;
    }
    case TypeKind::kFloat32: {
      float v;
      if (!ParseFloat(lit, v)) return bad();
      *static_cast<float*>(p) = v;
      return;
    }
    case TypeKind::kFloat64: {
      double v;
      if (!ParseFloat(lit, v)) return bad();
      *static_cast<double*>(p) = v;
      return;
    }
    // A number for a field that takes no number, such as a string or a list. The message says just
    // "number", since the literal itself is not the problem.
    default: TypeError(ctx, "number", ops); return;
  }
}

void Decode(const Node& n, const TypeOps& ops, void* p, Ctx& ctx) {
  // Custom, raw and value-tree targets come before the null check because they deal with null
  // themselves: a custom type is handed the text null, and a raw field stores it.
  if (ops.kind == TypeKind::kCustom) {
    if (Status s = ops.unmarshal(p, n.raw); !s) SaveError(ctx, s.error());
    return;
  }
  if (ops.kind == TypeKind::kRaw) {
    static_cast<JsonRaw*>(p)->text = std::string(n.raw);
    return;
  }
  if (ops.kind == TypeKind::kValue) {
    *static_cast<nlohmann::json*>(p) = ToValueTree(n, JsonNumbers::kDouble, ctx);
    return;
  }
  if (n.kind == NodeKind::kNull) return DecodeNull(ops, p);
  if (ops.kind == TypeKind::kOptional) {
    const bool had = ops.get(p) != nullptr;
    // The count is compared, not ctx.first, since an error from an earlier field may already have
    // set first.
    const int before = ctx.errors;
    Decode(n, *ops.elem, ops.emplace(p), ctx);
    // A value that could not be read leaves an empty optional empty.
    if (!had && ctx.errors != before) ops.reset(p);
    return;
  }
  switch (n.kind) {
    case NodeKind::kBool:
      if (ops.kind != TypeKind::kBool) return TypeError(ctx, "bool", ops);
      *static_cast<bool*>(p) = n.boolean;
      return;
    case NodeKind::kNumber: return DecodeNumber(n, ops, p, ctx);
    case NodeKind::kString:
      if (ops.kind == TypeKind::kString) {
        *static_cast<std::string*>(p) = n.str;
      } else if (ops.kind == TypeKind::kBytes) {
        Result<std::string> bytes = Base64::Std().Decode(n.str);
        if (!bytes) return SaveError(ctx, bytes.error());
        auto& out = *static_cast<std::vector<std::uint8_t>*>(p);
        out.assign(bytes->begin(), bytes->end());
      } else {
        TypeError(ctx, "string", ops);
      }
      return;
    case NodeKind::kArray:
      if (ops.kind == TypeKind::kVector) {
        // A list is replaced, not extended. Each element is appended first and then decoded in
        // place, so an element that fails to decode still takes up its position.
        ops.clear(p);
        for (const Node& e : n.items) Decode(e, *ops.elem, ops.append(p), ctx);
      } else if (ops.kind == TypeKind::kBytes) {
        auto& out = *static_cast<std::vector<std::uint8_t>*>(p);
        out.clear();
        // Bytes may also arrive as an array of numbers. Each is decoded as an 8-bit unsigned
        // integer, so 256 is refused, and a null leaves the freshly added 0.
        for (const Node& e : n.items) Decode(e, kOps<std::uint8_t>, &out.emplace_back(), ctx);
      } else {
        TypeError(ctx, "array", ops);
      }
      return;
    case NodeKind::kObject:
      if (ops.kind == TypeKind::kRecord) {
        DecodeRecord(n, ops, p, ctx);
      } else if (ops.kind == TypeKind::kMap) {
        // In contrast to lists, the map is not cleared first. A repeated key is decoded into its
        // slot once for each occurrence, in input order.
        for (const Member& m : n.members) Decode(m.value, *ops.elem, ops.slot(p, m.key), ctx);
      } else {
        TypeError(ctx, "object", ops);
      }
      return;
    case NodeKind::kNull: return;
  }
}

}  // namespace

Result<std::string> Marshal(const TypeOps& ops, const void* value) {
  std::string out;
  // Text written before the failure goes away with the local string, so callers get either the
  // whole document or an error.
  if (Status s = Write(out, ops, value); !s) return std::unexpected(s.error());
  return out;
}

// The tree is complete before decoding starts, so a syntax error leaves value untouched. A type
// error is returned only after the walk, when the fields that did match have already been filled
// in.
Status Unmarshal(std::string_view text, const TypeOps& ops, void* value) {
  Result<Node> n = ParseNode(text);
  if (!n) return std::unexpected(n.error());
  Ctx ctx;
  Decode(*n, ops, value, ctx);
  if (ctx.first) return Fail(*ctx.first);
  return {};
}

}  // namespace json_detail

Result<std::string> JsonMarshal(const nlohmann::json& value) {
  std::string out;
  if (Status s = json_detail::WriteValueTree(out, value); !s) return std::unexpected(s.error());
  return out;
}

Status JsonUnmarshal(std::string_view text, nlohmann::json& out) {
  return json_detail::Unmarshal(text, json_detail::kOps<nlohmann::json>, &out);
}

// Checks syntax and nesting only. Number ranges are not looked at, so 1e999 passes here although
// JsonParse refuses it. Unlike JsonParse it also refuses text after the value: "1 2" fails.
Status JsonValidate(std::string_view text) {
  json_detail::Parser p(text);
  json_detail::Node n;
  if (!p.ParseFirst(n) || !p.OnlySpaceLeft()) return Fail(p.error());
  return {};
}

// Events are sent while the text is being read, so a listener may have received part of a
// document, or a null in place of a number that is out of range, before this returns an error. It
// should not act on what it got until the call succeeds.
Status JsonParseEvents(std::string_view text, JsonNumbers numbers, JsonEvents& events) {
  json_detail::Ctx ctx;
  json_detail::Parser p(text, events, numbers, ctx);
  json_detail::Node n;
  if (!p.ParseFirst(n)) return Fail(p.error());
  if (ctx.first) return Fail(*ctx.first);
  return {};
}

Result<nlohmann::json> JsonParse(std::string_view text, JsonNumbers numbers) {
  Result<json_detail::Node> n = json_detail::ParseNode(text);
  if (!n) return std::unexpected(n.error());
  json_detail::Ctx ctx;
  nlohmann::json v = json_detail::ToValueTree(*n, numbers, ctx);
  // The tree is dropped if any number was out of range, so the null put in its place does not
  // reach the caller.
  if (ctx.first) return Fail(*ctx.first);
  return v;
}

// The library's own format and not the canonical one: '<', '>' and '&' are not escaped, a negative
// indent gives a single line, and a string that is not valid UTF-8 makes dump throw.
std::string NlohmannDump(const nlohmann::json& value, int indent) { return value.dump(indent); }

// Scans without recursion, so the check itself uses constant stack however deep the text is. It
// does not validate: the two kinds of bracket count alike and need not match. Brackets inside
// strings are skipped.
bool JsonNestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[1]]" passes and "[[[" returns true at the third bracket without reading
      // the rest.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Not going below zero keeps stray closing brackets from building up credit that would hide
      // real nesting after them.
      --depth;
    }
  }
  return false;
}

nlohmann::json NlohmannParse(std::string_view text) {
  // The depth is checked before the library sees the text. The refusal is thrown as the library's
  // own parse_error, so a caller needs only one handler for deep and malformed input.
  if (JsonNestedDeeperThan(text)) {
    throw nlohmann::json::parse_error::create(101, std::size_t{0}, "exceeded max depth", static_cast<const nlohmann::json*>(nullptr));
  }
  return nlohmann::json::parse(text);
}

nlohmann::json NlohmannParseOrDiscarded(std::string_view text) {
  // Both failures look the same to the caller: excessive depth and bad syntax each give a
  // discarded value, to be tested with is_discarded(). The false passed to parse is what turns its
  // exceptions off.
  if (JsonNestedDeeperThan(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace base
