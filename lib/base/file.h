// Whole-file reads, whole writes to a descriptor, the one text every file error of ours
// reads as, and keeping a damaged file beside the fresh one that replaces it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base {

// "op path: reason" for a failed system call, the reason in lower case ("open /x: no such file
// or directory").
// An error for ENOENT wraps ErrNotExist(), so callers can tell a missing file from a failed read.
Error PathError(std::string_view op, std::string_view path, int err);
const Error& ErrNotExist();
// The lower-case text of an errno value.
std::string ErrnoText(int err);

// The whole file (any bytes), read with retries while interrupted. Errors read
// "open <path>: ..." or "read <path>: ...".
Result<std::string> ReadFile(std::string_view path);
// The same with a bound: a file of more than `maxBytes` bytes is refused after reading at most
// one byte past the bound (so a file that grows while read is caught too), with the error
// "read <path>: larger than <maxBytes> bytes", of identity ErrFileTooLarge().
Result<std::string> ReadFile(std::string_view path, std::size_t maxBytes);
const Error& ErrFileTooLarge();

// Writes all of `data` to `fd`, retrying while interrupted; false on any other error (errno
// tells which) or when the descriptor takes nothing.
bool WriteAll(int fd, std::string_view data);

// Moves a damaged file out of the way under "<path>.corrupt-<UTC time>" (20061224T150405Z)
// instead of replacing or deleting it. Each of `companions` ("-wal", "-shm" for a database)
// that exists goes along as "<target><companion>". A name already taken (a second move within
// the second) is never replaced: "-2", "-3" ... follow the time. Fails, moving nothing, when the
// file itself cannot be moved.
struct MovedAside {
  std::string target;
  // The companions that could not be moved and stay beside the path, as "path: reason" texts.
  std::vector<std::string> stuck;
};
Result<MovedAside> MoveAside(std::string_view path, std::initializer_list<std::string_view> companions = {});

}  // namespace base
