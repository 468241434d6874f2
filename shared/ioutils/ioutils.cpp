// The file utilities over POSIX calls.
#include "shared/ioutils/ioutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"

namespace ioutils {

namespace {

// Closes a descriptor on every return path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }

base::Result<std::string> utilsModel::ReadFile(std::string_view path) { return base::ReadFile(path); }

base::Result<std::string> utilsModel::ReadFileAtMost(std::string_view path, std::size_t maxBytes) {
  return base::ReadFile(path, maxBytes);
}

base::Result<std::string> IUtils::ReadFileAtMost(std::string_view path, std::size_t maxBytes) {
  auto data = ReadFile(path);
  if (data && data->size() > maxBytes) {
    return base::Fail(base::Error::WithCauses(base::Sprintf("read %s: larger than %d bytes", path, maxBytes),
                                              {base::ErrFileTooLarge()}));
  }
  return data;
}

base::Status utilsModel::SaveFile(std::string_view path, std::string_view data, mode_t perm) {
  std::string p(path);
  Fd f{open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm)};
  if (f.fd < 0) return base::Fail(base::PathError("open", p, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(f.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("write", p, errno));
    }
    done += static_cast<size_t>(n);
  }
  int fd = f.fd;
  f.fd = -1;
  if (close(fd) != 0) return base::Fail(base::PathError("close", p, errno));
  return {};
}

base::Result<std::string> utilsModel::ReadFileAsString(std::string_view path) { return ReadFile(path); }

base::Result<FileInfo> utilsModel::Lstat(std::string_view path) {
  std::string p(path);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", p, errno));
  FileInfo fi;
  fi.name = base::path::Base(p);
  fi.size = st.st_size;
  fi.mode = st.st_mode;
  fi.modTimeUnixNano = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return fi;
}

base::Result<std::string> utilsModel::Readlink(std::string_view path) {
  std::string p(path);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return base::Fail(base::PathError("readlink", p, errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

base::Result<std::string> utilsModel::EvalSymlinks(std::string_view input) {
  // Walks the path one element at a time, splicing in each link's target, so that ".." after a
  // link is taken relative to where the link leads.
  std::string path(input);
  size_t volLen = !path.empty() && path[0] == '/' ? 1 : 0;
  std::string vol = path.substr(0, volLen);
  std::string dest = vol;
  int linksWalked = 0;
  for (size_t start = volLen, end = volLen; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    if (end == start) break;
    std::string_view elem = std::string_view(path).substr(start, end - start);
    if (elem == ".") continue;
    if (elem == "..") {
      size_t r = dest.size();
      while (r > volLen && dest[r - 1] != '/') --r;
      // r is the index after the last separator at or beyond volLen.
      bool noPrev = r <= volLen;
      std::string_view last = std::string_view(dest).substr(noPrev ? volLen : r);
      if (noPrev || last == "..") {
        if (dest.size() > volLen) dest += '/';
        dest += "..";
      } else {
        dest.resize(r - 1 < volLen ? volLen : r - 1);
      }
      continue;
    }
    if (dest.size() > volLen && dest.back() != '/') dest += '/';
    dest += elem;
    struct stat st {};
    if (lstat(dest.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", dest, errno));
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode) && end < path.size()) return base::Fail(base::PathError("lstat", dest, ENOTDIR));
      continue;
    }
    if (++linksWalked > 255) return base::Fail("EvalSymlinks: too many links");
    auto link = Readlink(dest);
    if (!link) return base::Fail(link.error());
    path = *link + path.substr(end);
    if (!link->empty() && (*link)[0] == '/') {
      dest = "/";
      end = 1;
      vol = "/";
      volLen = 1;
    } else {
      size_t r = dest.size();
      while (r > volLen && dest[r - 1] != '/') --r;
      dest = r <= volLen ? vol : dest.substr(0, r - 1);
      end = 0;
    }
  }
  return base::path::Clean(dest);
}

IUtils& Default() {
  static utilsModel* model = new utilsModel();
  return *model;
}

}  // namespace ioutils
