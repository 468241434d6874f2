// The hub's own texts in one locale file: the fixed tree of keys the hub looks up, the reading of
// a locale file into that tree, and the look-up by dotted key.
//
// A locale file is a JSON object whose member "locale" holds groups of texts. Reading matches
// keys exactly, else without regard to case; keys outside the tree are ignored, JSON null
// leaves a text as it was, and any other value of the wrong type (a number where a text
// belongs, a text where a group belongs) makes the whole file unreadable. Look-up names are the
// file's keys with their first letter in upper case, so a part of a dotted key matches with its
// first letter in either case and the rest exactly.
//
// A LocaleTexts is immutable once read: one is shared between the cache and every reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tova::localization {

class LocaleTexts {
 public:
  // Reads the whole text of a locale file.
  static base::Result<std::shared_ptr<const LocaleTexts>> Parse(std::string_view text);

  // The text of a dotted key ("main.taskbar.openClient"); fails with
  // "locale struct does not contain the specified key (part %s of full key %s)", or
  // "cannot call fieldByName on non-struct values" for a part below a text.
  base::Result<std::string> Lookup(std::string_view key) const;

  // Every dotted key of the tree that ends at a text, in tree order (file keys, not look-up
  // names).
  static std::vector<std::string> Keys();

 private:
  LocaleTexts();
  std::vector<std::string> values_;  // one per text of the tree, in tree order
};

}  // namespace tova::localization
