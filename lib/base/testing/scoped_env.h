// An environment variable set (or unset) for a test's scope, the old value put back at its end:
//
//   base::ScopedEnv display("DISPLAY", ":7");
//   base::ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);  // unset meanwhile
//
// The process's environment is shared by its threads: only for tests that set it before they
// start any.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace base {

class ScopedEnv {
 public:
  // nullptr unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // nullopt unsets the variable.
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : ScopedEnv(name, value ? value->c_str() : nullptr) {}
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace base
