// The record behind Port cells (kind 15): an open file and the name it was opened under.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "parenth/data.h"

namespace parenth {

class Port : public RefCountedBase {
 public:
  // Takes ownership of `file`; it is closed by `Close` or when the last cell goes.
  Port(std::string name, std::FILE* file) : name_(std::move(name)), file_(file) {}
  ~Port() override { Close(); }

  const std::string& Name() const { return name_; }
  // The open file, or null once closed.
  std::FILE* File() const {
    std::lock_guard g(mu_);
    return file_;
  }
  // Runs `fn(std::FILE*)` with the file kept open for the whole call (null once closed), so a
  // write never races a close. `fn` must not use this port again.
  template <class F>
  decltype(auto) WithFile(F&& fn) const {
    std::lock_guard g(mu_);
    return fn(file_);
  }
  // Closes the file; closing twice does nothing.
  void Close() {
    std::FILE* f;
    {
      std::lock_guard g(mu_);
      f = file_;
      file_ = nullptr;
    }
    if (f != nullptr) std::fclose(f);
  }

 private:
  const std::string name_;
  mutable std::mutex mu_;
  std::FILE* file_;
};

}  // namespace parenth
