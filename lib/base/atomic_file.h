// Replacing a file whole: readers see either the old content or the new, never half a file,
// and a crash part-way leaves the old file in place.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "lib/base/error.h"

namespace base {

// Writes `data` to a new temporary file beside `path` (same folder, so the rename stays on one
// file system), gives it exactly the permissions `mode` (not reduced by the umask), flushes it
// to disk and renames it over `path`. A symbolic link at `path` is replaced, never followed.
// On failure the temporary file is removed and `path` is untouched; the error reads
// "<op> <path>: <reason>". The folder must exist.
Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

}  // namespace base
