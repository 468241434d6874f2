// Test support: a command client that keeps every notice it is given.
#pragma once

#include <mutex>
#include <vector>

#include "driver/kext/command_client.h"

namespace driver::kext::testing {

struct CommandNotice {
  AsyncReference reference;
  std::vector<uint64_t> arguments;
};

class RecordingCommandClient final : public CommandClient {
 public:
  void AsyncCallback(const AsyncReference& reference, std::span<const uint64_t> arguments) override {
    std::lock_guard lock(mu_);
    notices_.push_back({reference, std::vector<uint64_t>(arguments.begin(), arguments.end())});
  }
  std::vector<CommandNotice> Notices() const {
    std::lock_guard lock(mu_);
    return notices_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<CommandNotice> notices_;
};

}  // namespace driver::kext::testing
