// A panic reporter that keeps every report, for tests of code that runs under guards.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/panicprotection/panicprotection.h"

namespace panicprotection {

class RecordingReporter : public IPanicReporter {
 public:
  struct Report {
    std::string message;
    base::Error err;
    std::optional<Flags> flags;  // nullopt: the guard passed none
  };

  void CapturePanic(const std::string& message, const base::Error& err, const Flags* flags) override {
    std::lock_guard lock(mu_);
    reports_.push_back(Report{message, err, flags ? std::optional<Flags>(*flags) : std::nullopt});
  }
  std::vector<Report> Reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Report> reports_;
};

}  // namespace panicprotection
