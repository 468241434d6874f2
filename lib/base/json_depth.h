// The nesting bound of the JSON readers: JsonUnmarshal and JsonParse, and nlohmann's readers
// NlohmannParse and NlohmannParseOrDiscarded (which throw, or give a discarded value, for text
// nested deeper), refuse arrays and objects nested more than kJsonMaxDepth levels deep. Copying,
// comparing, writing and freeing a value tree recurse once per level, so a peer's deeper
// document would end the program on the stack.
#pragma once

#include <string_view>

namespace base {

inline constexpr int kJsonMaxDepth = 1000;

// Whether `text` opens more than `limit` arrays and objects inside one another (brackets inside
// strings do not count). One pass, no recursion; the text need not be valid JSON.
bool JsonNestedDeeperThan(std::string_view text, int limit = kJsonMaxDepth);

}  // namespace base
