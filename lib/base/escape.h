// Escaping for URLs (query components, path segments, query strings) and HTML text.
//
// The URL rules are those of RFC 3986 as applied by the usual web stacks: letters, digits and
// "-_.~" are never escaped; a query component escapes everything else (space as '+'); a path
// segment keeps ":@&=+$" and escapes "/;,?" and the rest. Escapes are written with upper-case
// hex digits and read in either case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base::url {

std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);
// '+' becomes a space. A '%' not followed by two hex digits fails with
// "invalid URL escape \"%zz\"" (the bad escape, at most three bytes, quoted).
Result<std::string> QueryUnescape(std::string_view s);
// Like QueryUnescape, but '+' stays '+'.
Result<std::string> PathUnescape(std::string_view s);

// A parsed query string: each key with its values in order of appearance.
using Values = std::map<std::string, std::vector<std::string>>;

// Splits "a=1&b=2&a=3" on '&' (empty pieces skipped), each piece at its first '=' (a piece
// without one is a key with an empty value), and unescapes keys and values. A piece that holds
// ';' or a bad escape is left out and, when it is the first such piece, its error is stored in
// `firstError`; the other pieces still count.
Values ParseQuery(std::string_view query, std::optional<Error>* firstError = nullptr);
// "k=v&k=v2&other=x": keys sorted by bytes, values in order, both query-escaped.
std::string Encode(const Values& values);
// The first value of `key`, or empty text.
std::string Get(const Values& values, std::string_view key);

}  // namespace base::url

namespace base::html {

// & ' < > " become &amp; &#39; &lt; &gt; &#34; (nothing else changes).
std::string EscapeString(std::string_view s);
// Decodes numeric references (&#65; &#x41;) and the common named entities (amp, lt, gt, quot,
// apos, nbsp, copy, reg, trade, hellip, mdash, ndash, laquo, raquo, lsquo, rsquo, ldquo, rdquo,
// euro, times, divide, deg, middot, bull, shy, cent, pound, yen, sect, para, iexcl, iquest, and
// AMP, LT, GT, QUOT, COPY, REG); the Latin-1 ones are also read without their ';', as browsers do;
// anything else is left as it is. Numeric references to 0x80-0x9F are read as Windows-1252, and
// invalid code points become U+FFFD.
std::string UnescapeString(std::string_view s);

}  // namespace base::html
