// Looking up a localized text by dotted key ("main.library.scanners.steam") in a declared record
// tree of texts, the way each program's localization answers its callers.
//
// The tree is the record encoded as a JSON value (base::JsonToValue): records are objects keyed
// by their JSON names, texts are strings. Each part of the key is turned into its lookup form
// (LookupForm) and must equal, exactly, the lookup name of one child of the current record. A
// child's lookup name is its JSON name with the first letter in upper case, unless `renames`
// gives it another (a record whose field is not named after its key).
//
// Errors:
//   "Cannot call fieldByName on non-struct values"  the key goes on below a text;
//   "Locale struct does not contain the specified key (part %s of full key %s)"  no child has
//   the part's lookup name (the part as given, then the whole key).
// A key that ends on a record answers the empty text without an error.
//
// Stateless; every function may be called from any task.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"

namespace locale_lookup {

// JSON name -> lookup name, for the children not named after their key.
using Renames = std::map<std::string, std::string, std::less<>>;

// The first letter of each word in title case; words are separated by any character other than
// letters, digits and '_' ("deviceConfig" -> "DeviceConfig", "en_US" -> "En_US", "a-b" -> "A-B").
std::string LookupForm(std::string_view part);

// The text at `key` in `tree` (see the file comment).
base::Result<std::string> Lookup(const nlohmann::json& tree, std::string_view key, const Renames& renames = {});

}  // namespace locale_lookup
