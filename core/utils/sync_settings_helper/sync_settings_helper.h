// Settings documents: folding a partial update into a stored document, and asking whether one
// document's values are all present and equal in another.
//
// Settings and global device settings live as JSON text. A change arrives as a partial document
// holding only the changed keys at their full paths; the merge writes those leaves into the main
// document and never adds or removes keys. Every merged document is written by the canonical
// writer (compact, keys in byte order), so a merge also normalises the stored text, even one of
// an empty update.
//
// Numbers are doubles once parsed: 1 and 1.0 are one number. Inputs outside what the merge or the
// compare define (booleans and nulls in an update, a main document of the wrong shape, a left
// value that is neither number, text, object nor array of numbers and objects) are answered with
// an error, never an exception.
//
// Pure functions without state; any task may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace core::utils::sync_settings_helper {

using Bytes = std::vector<std::uint8_t>;

// Merges `update` into `main` and returns the merged tree. A number or a string as `update`
// replaces `main` whole. On failure the partly merged tree is gone; only the error comes back.
base::Result<nlohmann::json> MergeJSONMap(const nlohmann::json& update, nlohmann::json main);

// The same over JSON texts (each one whole document). The first member is the merged document
// in canonical form; on failure it is `main` unchanged, beside the error.
std::pair<Bytes, base::Status> MergeJSONBytes(const Bytes& update, const Bytes& main);
std::pair<std::string, base::Status> MergeJSONStrings(std::string_view update, std::string_view main);

// Whether every value of `left` is present and equal in `right` (left within right). Arrays of
// `left` match a prefix of the right array. With `strict`, objects at every depth must also
// have as many keys on both sides. An error means "not equal".
base::Result<bool> DeepCompareJSONMap(const nlohmann::json& left, const nlohmann::json& right, bool strict);
base::Result<bool> DeepCompareJSONBytes(const Bytes& left, const Bytes& right, bool strict);
base::Result<bool> DeepCompareJSONString(std::string_view left, std::string_view right, bool strict);

}  // namespace core::utils::sync_settings_helper
