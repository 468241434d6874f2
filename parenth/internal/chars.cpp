// Character classes of the reader. ASCII is decided here; other characters by ICU's categories.
#include "parenth/internal/chars.h"

#include <unicode/uchar.h>

namespace parenth::internal {

namespace {

// Sorts characters for the reader into white space, number and symbol characters. The three public
// tests settle ASCII by comparison and turn away values above 0x10FFFF before the cast to ICU's
// signed type; the rest goes by ICU's properties. The exclusion list is consulted for ASCII alone,
// so a non-ASCII bracket or quote can be a symbol character.
bool IsExcluded(char32_t c) {
  switch (c) {
    case '(': case ')': case ';': case '"': case '\'': case '`': case '|':
    case '[': case ']': case '{': case '}': case '#': case ',':
      return true;
    default:
      return false;
  }
}

// Graphic: letters, marks, numbers, punctuation, symbols and the space separators.
bool IsGraphic(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsSpace(char32_t c) {
  // The range covers tab, line feed, vertical tab, form feed and carriage return, 0x09 to 0x0D.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  if (c > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool IsNumberChar(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool IsSymbolChar(char32_t c) {
  if (c < 0x80) return c > ' ' && c < 0x7F && !IsExcluded(c);
  if (c > 0x10FFFF) return false;
  // Space separators count as graphic, so the white space test must take them out again: U+00A0
  // passes the first test and is refused by the second.
  return IsGraphic(c) && !IsSpace(c);
}

}  // namespace parenth::internal
