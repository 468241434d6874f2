/*
 * Cuts property-list text into tags by moving a view forward through the caller's buffer, and
 * supplies the non-template steps that the header's readers and writers call. Texts and tags are
 * views into that buffer, so it must outlive them. A read goes in order through CheckStart, one
 * value and CheckEnd, all on the same Scanner.
 */
#include "lib/plist/plist.h"

#include <charconv>

namespace plist::detail {

bool Scanner::Next(std::string_view& text, std::string_view& tag) {
  auto open = rest.find('<');
  // The search starts at the '<', so a '>' in the text before it stays text.
  auto close = open == std::string_view::npos ? open : rest.find('>', open);
  if (close == std::string_view::npos) {
    text = rest;
    tag = {};
    rest = {};
    return false;
  }
  text = rest.substr(0, open);
  tag = rest.substr(open, close - open + 1);
  rest = rest.substr(close + 1);
  return true;
}

std::string_view Scanner::PeekTag() const {
  Scanner copy = *this;
  std::string_view text, tag;
  copy.Next(text, tag);
  return tag;
}

// Counts open elements without comparing their names: a dict holding one key takes depth through
// 1, 2, 1, and the dict's closing tag then returns.
base::Status SkipValue(Scanner& sc) {
  int depth = 0;
  std::string_view text, tag;
  for (;;) {
    if (!sc.Next(text, tag)) return base::Fail("unexpected eof");
    if (tag.size() > 1 && tag[1] == '/') {
      if (depth == 0) return base::Fail("unexpected closing tag");
      if (depth == 1) return {};
      --depth;
    } else if (tag.ends_with("/>")) {
      if (depth == 0) return {};
    } else {
      ++depth;
    }
  }
}

base::Result<int64_t> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // An out-of-range number is as unusable as a non-number: both are refused by name.
  bool fits = negative ? magnitude <= uint64_t(INT64_MAX) + 1 : magnitude <= uint64_t(INT64_MAX);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !fits)
    return base::Fail("non-integer in <integer> tag: " + std::string(text));
  // Negating while unsigned turns magnitude 2^63 into INT64_MIN without signed overflow.
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

std::string Indent(int depth) { return std::string(static_cast<size_t>(depth), '\t'); }

base::Status CheckStart(Scanner& sc) {
  std::string_view text, tag;
  if (!sc.Next(text, tag) || tag.size() <= 5 || !tag.starts_with("<plist")) return base::Fail("not a plist");
  return {};
}

base::Status CheckEnd(Scanner& sc) {
  std::string_view text, tag;
  if (!sc.Next(text, tag) || tag != "</plist>") return base::Fail("junk on end of plist");
  return {};
}

}  // namespace plist::detail
