// A replaceable interface over the file system for the places that read version, property-list,
// environment and identifier files; tests hand in their own implementation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace ioutils {

// What Lstat tells about a path (the link itself when the path is a symbolic link).
struct FileInfo {
  std::string name;  // the last element of the path
  int64_t size = 0;
  mode_t mode = 0;  // st_mode: type and permission bits
  int64_t modTimeUnixNano = 0;
  bool IsDir() const;
  bool IsSymlink() const;
  bool IsRegular() const;
};

class IUtils {
 public:
  virtual ~IUtils() = default;
  // The whole file; the bytes are held in a std::string.
  virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
  // The whole file when it holds at most `maxBytes` bytes, else the error of identity
  // base::ErrFileTooLarge(). The operating system's reads no more than one byte past the bound;
  // this default (for file systems of tests) checks the size of the whole read.
  virtual base::Result<std::string> ReadFileAtMost(std::string_view path, std::size_t maxBytes);
  // Creates or truncates the file with these permissions (for a new file) and writes `data`.
  virtual base::Status SaveFile(std::string_view path, std::string_view data, mode_t perm) = 0;
  virtual base::Result<std::string> ReadFileAsString(std::string_view path) = 0;
  virtual base::Result<FileInfo> Lstat(std::string_view path) = 0;
  virtual base::Result<std::string> Readlink(std::string_view path) = 0;
  // The path with every symbolic link resolved; a relative path stays relative when no link
  // leads out of it.
  virtual base::Result<std::string> EvalSymlinks(std::string_view path) = 0;
};

// The operating system's file system, unchanged. Stateless.
class utilsModel : public IUtils {
 public:
  base::Result<std::string> ReadFile(std::string_view path) override;
  base::Result<std::string> ReadFileAtMost(std::string_view path, std::size_t maxBytes) override;
  base::Status SaveFile(std::string_view path, std::string_view data, mode_t perm) override;
  base::Result<std::string> ReadFileAsString(std::string_view path) override;
  base::Result<FileInfo> Lstat(std::string_view path) override;
  base::Result<std::string> Readlink(std::string_view path) override;
  base::Result<std::string> EvalSymlinks(std::string_view path) override;
};

// The process-wide instance.
IUtils& Default();

}  // namespace ioutils
