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
};

class SingleInstance final : public ISingleInstance {
 public:
  // Lock files go in `folder`; base::RuntimeFolder() when empty.
  explicit SingleInstance(std::string folder = {});
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool IsSingleInstance(std::string_view lockName) override;

 private:
  std::string folder_;
  std::mutex mu_;  // guards the fields below
  std::optional<bool> answer_;
  int fd_ = -1;  // kept open, and locked, for the life of the object
};

// The process-wide instance (kept until exit, so the lock lasts as long as the process).
ISingleInstance& Default();

}  // namespace singleinstance
