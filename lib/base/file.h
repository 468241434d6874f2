// Whole-file reads, whole writes to a descriptor, and the one text every file error of ours
// reads as.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

// "op path: reason" for a failed system call, the reason in lower case ("open /x: no such file
// or directory").
Error PathError(std::string_view op, std::string_view path, int err);
// The lower-case text of an errno value.
std::string ErrnoText(int err);

// The whole file (any bytes), read with retries while interrupted. Errors read
// "open <path>: ..." or "read <path>: ...".
Result<std::string> ReadFile(std::string_view path);

// Writes all of `data` to `fd`, retrying while interrupted; false on any other error (errno
// tells which) or when the descriptor takes nothing.
bool WriteAll(int fd, std::string_view data);

}  // namespace base
