// An in-memory IUtils for tests of code that reads and writes small files: files and symbolic
// links live in maps keyed by path; nothing touches the disk.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "lib/base/file.h"
#include "shared/ioutils/ioutils.h"

namespace ioutils {

class FakeUtils : public IUtils {
 public:
  void SetFile(const std::string& path, std::string data, mode_t perm = 0644) {
    std::lock_guard lock(mu_);
    files_[path] = File{std::move(data), perm};
  }
  void SetLink(const std::string& path, std::string target) {
    std::lock_guard lock(mu_);
    links_[path] = std::move(target);
  }
  // The content and permissions saved at `path`, if any.
  bool Saved(const std::string& path, std::string* data = nullptr, mode_t* perm = nullptr) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    if (it == files_.end()) return false;
    if (data) *data = it->second.data;
    if (perm) *perm = it->second.perm;
    return true;
  }

  base::Result<std::string> ReadFile(std::string_view path) override {
    std::lock_guard lock(mu_);
    auto it = files_.find(Resolve(std::string(path)));
    if (it == files_.end()) return base::Fail(base::PathError("open", path, ENOENT));
    return it->second.data;
  }
  base::Status SaveFile(std::string_view path, std::string_view data, mode_t perm) override {
    std::lock_guard lock(mu_);
    auto& f = files_[std::string(path)];
    f.data = std::string(data);
    if (f.perm == 0) f.perm = perm;  // like open(2): the mode applies to a new file only
    return {};
  }
  base::Result<std::string> ReadFileAsString(std::string_view path) override { return ReadFile(path); }
  base::Result<FileInfo> Lstat(std::string_view path) override {
    std::lock_guard lock(mu_);
    const std::string p(path);
    FileInfo fi;
    fi.name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    if (auto l = links_.find(p); l != links_.end()) {
      fi.mode = S_IFLNK | 0777;
      fi.size = static_cast<int64_t>(l->second.size());
      return fi;
    }
    if (auto f = files_.find(p); f != files_.end()) {
      fi.mode = S_IFREG | f->second.perm;
      fi.size = static_cast<int64_t>(f->second.data.size());
      return fi;
    }
    return base::Fail(base::PathError("lstat", p, ENOENT));
  }
  base::Result<std::string> Readlink(std::string_view path) override {
    std::lock_guard lock(mu_);
    auto it = links_.find(std::string(path));
    if (it == links_.end()) return base::Fail(base::PathError("readlink", path, EINVAL));
    return it->second;
  }
  // Follows links of the whole path (not of its folders).
  base::Result<std::string> EvalSymlinks(std::string_view path) override {
    std::lock_guard lock(mu_);
    std::string p = Resolve(std::string(path));
    if (!files_.contains(p)) return base::Fail(base::PathError("lstat", p, ENOENT));
    return p;
  }

 private:
  struct File {
    std::string data;
    mode_t perm = 0;
  };
  std::string Resolve(std::string p) const {
    for (int i = 0; i < 255; ++i) {
      auto it = links_.find(p);
      if (it == links_.end()) return p;
      p = it->second;
    }
    return p;
  }

  mutable std::mutex mu_;
  std::map<std::string, File> files_;
  std::map<std::string, std::string> links_;
};

}  // namespace ioutils
