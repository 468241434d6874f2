// One running copy per user: an advisory lock on a file in the user's runtime folder, held
// until the process ends.
//
// The lock file lives in the user's runtime folder (base::RuntimeFolder), never in a shared
// folder like /tmp where another user could plant it. It is
// made 0600, opened without following a symbolic link, and locked with flock: a lock held by
// another process means a duplicate. When the file cannot be opened at all, that is logged and
// the program runs as the only instance.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace singleinstance {

class ISingleInstance {
 public:
  virtual ~ISingleInstance() = default;
  // True when this process is (now) the only holder of the lock `lockName`. The first call
  // decides; later calls return the same answer without touching the file.
  virtual bool IsSingleInstance(std::string_view lockName) = 0;
  // The lock file the first call tried; empty before it, or when there was no folder for one.
  virtual std::string LockFile() const { return {}; }
};

class SingleInstance final : public ISingleInstance {
 public:
  // Lock files go in `folder`; base::RuntimeFolder() when empty.
  explicit SingleInstance(std::string folder = {});
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool IsSingleInstance(std::string_view lockName) override;
  std::string LockFile() const override;

 private:
  std::string folder_;
  mutable std::mutex mu_;  // guards the fields below
  std::string path_;
  std::optional<bool> answer_;
  int fd_ = -1;  // kept open, and locked, for the life of the object
};

// The process-wide instance (kept until exit, so the lock lasts as long as the process).
ISingleInstance& Default();

// The one line a program that found another copy running writes on standard error, so that a
// second start never ends without a word: "another <program> is running (lock <file>)".
std::string DuplicateNotice(std::string_view program, const ISingleInstance& instance = Default());

}  // namespace singleinstance
