// ReadFile over open and read, WriteAll over write, the errno texts, and moving damaged files
// aside.
#include "lib/base/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/time.h"

namespace base {

// Wraps the POSIX calls for whole-file reads, full writes and renames, and gives path failures one
// shape of text. Both readers loop over read until it returns 0 and hand errno to PathError, which
// takes its wording from ErrnoText. WriteAll reports a bool and leaves errno to the caller.
// MoveAside looks for a name that is free for the whole set, moves the main file first and its
// companions after it, and relies on RenameNoReplace to refuse a name that is already taken.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  if (err == ENOENT) return Error::WithCauses(std::move(text), {ErrNotExist()});
  return Error(std::move(text));
}

const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}

// write may take only part of the data: of 10 bytes with 4 taken, the loop goes on with the last
// 6. When the result is false, some of the data may already be written.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

const Error& ErrFileTooLarge() {
  static const Error e = Error::New("file too large");
  return e;
}

Result<std::string> ReadFile(std::string_view path, std::size_t maxBytes) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", p, errno));
  auto tooLarge = [&] {
    ::close(fd);
    return Fail(Error::WithCauses(Sprintf("read %s: larger than %d bytes", p, maxBytes), {ErrFileTooLarge()}));
  };
  // The size the file claims is refused before anything is read; the read itself stays bounded.
  struct stat st {};
  // Only a regular file's st_size is used. Pipes and the like, and a failed fstat, go on to the
  // loop, which counts the bytes itself.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    return tooLarge();
  }
  std::string data;
  char buf[65536];
  for (;;) {
    // The extra byte tells a full file from an oversized one: with maxBytes 10 and 10 bytes held,
    // want is 1, and the next read either meets the end or brings the eleventh byte.
    const std::size_t want = std::min(sizeof buf, maxBytes + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > maxBytes) return tooLarge();
    } else if (n == 0) {
      ::close(fd);
      return data;
    } else if (errno != EINTR) {
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return Fail(PathError("read", p, err));
    }
  }
}

Result<std::string> ReadFile(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", p, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      ::close(fd);
      return data;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return Fail(PathError("read", p, err));
    }
  }
}

namespace {

// rename() that never replaces an existing file. Where the file system cannot refuse a
// replacement itself, a hard link (which never replaces) stands in for it.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the file system or the kernel does not support the flag; any other
  // failure, EEXIST included, is the real answer and goes back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// lstat does not follow links, so a dangling symlink still counts as a name in use.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<MovedAside> MoveAside(std::string_view path, std::initializer_list<std::string_view> companions) {
  const std::string from(path);
  const std::string stamp = from + ".corrupt-" + Time::NowUTC().Format("20060102T150405Z");
  MovedAside moved;
  for (int n = 1;; ++n) {
    moved.target = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    // A companion's name taken counts as taken too: the set moves under one name.
    bool taken = false;
    for (std::string_view c : companions) taken = taken || Exists(moved.target + std::string(c));
    if (taken) continue;
    int err = RenameNoReplace(from, moved.target);
    if (err == 0) break;
    // EEXIST sends the loop to the next suffix. The main target is not looked up beforehand,
    // because the rename itself detects a taken name without a gap between check and move.
    if (err != EEXIST) return Fail(Error(Sprintf("moving %s aside: %s", from, ErrnoText(err))));
  }
  for (std::string_view c : companions) {
    const std::string companion = from + std::string(c);
    if (!Exists(companion)) continue;
    // The main file has already moved here, so a companion's failure is recorded in stuck and the
    // rest are still tried.
    if (int err = RenameNoReplace(companion, moved.target + std::string(c)); err != 0) {
      moved.stuck.push_back(companion + ": " + ErrnoText(err));
    }
  }
  return moved;
}

}  // namespace base
