// Files and folders that are the user's alone: the databases with their journals, the logs, the
// handler files and the folders of the data folder. Every other local user and program shares
// this machine, and some of these files hold tokens and text macros.
//
// Files are made 0600 and folders 0700 when they are created, never made wider and narrowed
// afterwards (a reader that opens a file while it is wide keeps it open). Files found wider than
// the user's alone (made by an older version, or by a tool under a loose umask) lose their
// group's and others' permissions.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "lib/base/error.h"

namespace base {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Takes the group's and others' permissions off the regular file at `path` when it has any; a
// missing file is left missing (no error). With `create`, a missing file is made, empty and 0600.
// A symbolic link at `path` is not followed: the call fails. Errors read "<op> <path>: <reason>".
Status KeepPrivate(std::string_view path, bool create = false);
// The same for a file already open.
Status KeepPrivate(int fd, std::string_view pathForErrors);

// Makes the folder `path` and its missing parents 0700; folders already there keep their mode.
// Errors read "mkdir <path>: <reason>".
Status MakePrivateFolders(std::string_view path);

}  // namespace base
