// Shell-style name patterns: matching one name, and expanding a pattern over the file system.
//
// Pattern syntax:
//   '*'          any sequence of non-'/' characters
//   '?'          any single non-'/' character
//   '[' ['^'] { c | lo '-' hi } ']'   a character class (non-empty), '^' negates
//   '\\' c       the character c
// A malformed pattern (unclosed class, empty class, trailing '\\', bad range) fails with
// ErrBadPattern, whose text is "syntax error in pattern".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base::path {

// Sentinel for malformed patterns; compare with Is().
const Error& ErrBadPattern();

// Whether `name` matches the whole `pattern`. The pattern is checked for errors even where the
// match fails early.
Result<bool> Match(std::string_view pattern, std::string_view name);

// The names of existing files that match `pattern`, each folder's entries in byte order; a
// pattern without special characters gives itself when the file exists. Folders that cannot be
// read are skipped; only a malformed pattern is an error.
Result<std::vector<std::string>> Glob(std::string_view pattern);

}  // namespace base::path
