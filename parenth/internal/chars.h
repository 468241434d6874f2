// Character classes of the reader, by Unicode category.
#pragma once

namespace parenth::internal {

// Unicode white space.
bool IsSpace(char32_t c);
// A character of the Unicode number categories (decimal digits, letter numbers such as Roman
// numerals, other numbers such as superscripts and vulgar fractions).
bool IsNumberChar(char32_t c);
// A graphic character that is not white space and not one of ( ) ; " ' ` | [ ] { } # ,
bool IsSymbolChar(char32_t c);

}  // namespace parenth::internal
