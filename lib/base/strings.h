// Text helpers over UTF-8 byte strings: Unicode case mapping and classes, case-insensitive
// comparison, trimming, splitting, joining and searching.
//
// Texts are byte strings holding UTF-8. Functions that work on runes decode with the rules of
// utf8.h (an invalid byte is U+FFFD); functions that return pieces of their input (Split,
// Fields, the trims) keep the original bytes. Case mapping uses the Unicode simple (one-to-one)
// mappings, so 'ß' stays 'ß' in upper case and a mapped text never changes its rune count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base::unicode {

// Simple case mappings of one rune; a rune without a mapping is returned unchanged.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);
char32_t ToTitle(char32_t r);
// The simple case folding of `r`: two runes are equal ignoring case when their folds agree.
char32_t SimpleFold(char32_t r);

bool IsLetter(char32_t r);  // general category L
bool IsDigit(char32_t r);   // Nd
bool IsNumber(char32_t r);  // N
bool IsSpace(char32_t r);   // the White_Space property (includes U+0085, U+00A0, U+3000)
bool IsUpper(char32_t r);   // Lu
bool IsLower(char32_t r);   // Ll
bool IsPunct(char32_t r);   // P
bool IsPrint(char32_t r);   // L, M, N, P, S and the ASCII space

}  // namespace base::unicode

namespace base::strings {

// Every rune mapped by the simple case mappings; invalid bytes come out as U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToTitle(std::string_view s);

// Equal under simple Unicode case folding, rune by rune (invalid bytes compare as U+FFFD).
bool EqualFold(std::string_view a, std::string_view b);

// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
// Leading and/or trailing runes contained in `cutset` removed (a set of runes, not a prefix).
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);
std::string_view TrimFunc(std::string_view s, const std::function<bool(char32_t)>& f);
std::string_view TrimLeftFunc(std::string_view s, const std::function<bool(char32_t)>& f);
std::string_view TrimRightFunc(std::string_view s, const std::function<bool(char32_t)>& f);
// `s` without the given prefix or suffix, or `s` unchanged when it is absent.
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);

// The pieces of `s` between runs of Unicode white space; none for an all-space text.
std::vector<std::string> Fields(std::string_view s);
std::vector<std::string> FieldsFunc(std::string_view s, const std::function<bool(char32_t)>& isSep);

// Pieces between non-overlapping occurrences of `sep`. An empty `sep` splits after each UTF-8
// sequence (each invalid byte on its own); Split("", "x") is {""}, Split("", "") is {}.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// At most `n` pieces (the last holds the unsplit rest); n < 0 means all, n == 0 gives none.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// Like Split, each piece keeping its trailing separator.
std::vector<std::string> SplitAfter(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view sub);
bool ContainsRune(std::string_view s, char32_t r);
bool ContainsAny(std::string_view s, std::string_view chars);

inline constexpr std::ptrdiff_t kNotFound = -1;
// Byte index of the first/last occurrence, or kNotFound.
std::ptrdiff_t Index(std::string_view s, std::string_view sub);
std::ptrdiff_t LastIndex(std::string_view s, std::string_view sub);
std::ptrdiff_t IndexRune(std::string_view s, char32_t r);
std::ptrdiff_t IndexAny(std::string_view s, std::string_view chars);
std::ptrdiff_t IndexFunc(std::string_view s, const std::function<bool(char32_t)>& f);
// Non-overlapping occurrences; an empty `sub` counts rune count + 1.
std::size_t Count(std::string_view s, std::string_view sub);

// The text before and after the first `sep`; found is false (and before is all of s) without it.
struct CutResult {
  std::string_view before;
  std::string_view after;
  bool found;
};
CutResult Cut(std::string_view s, std::string_view sep);

// The first `n` non-overlapping occurrences of `old` replaced (n < 0: all). An empty `old`
// matches at the start and after each UTF-8 sequence.
std::string Replace(std::string_view s, std::string_view old, std::string_view replacement, int n);
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view replacement);
// `s` repeated `count` times; a negative count gives the empty text.
std::string Repeat(std::string_view s, std::ptrdiff_t count);
// Every rune of `s` replaced by `mapping` of it; a negative result drops the rune.
std::string Map(const std::function<std::int32_t(char32_t)>& mapping, std::string_view s);

// How many characters of an outside text (a name, a path, a body) one log line quotes.
inline constexpr std::size_t kExcerptRunes = 256;
// `s` itself when it has at most `limit` runes, else its first `limit` runes followed by
// "... (N bytes)" with N its full length: a line that quotes what a caller sent stays short
// whatever was sent, and still says how long it was. Invalid bytes count as one rune each.
std::string Excerpt(std::string_view s, std::size_t limit = kExcerptRunes);

// $NAME and ${NAME} references replaced by lookup(NAME), in one pass: replacement texts are not
// expanded again, so a variable that names itself cannot loop. A '$' not followed by a name
// stays, and so does a "${" without its closing brace.
std::string Expand(std::string_view s, const std::function<std::string(std::string_view)>& lookup);
// Expand with the process environment (an unset variable gives the empty text).
std::string ExpandEnv(std::string_view s);

}  // namespace base::strings
