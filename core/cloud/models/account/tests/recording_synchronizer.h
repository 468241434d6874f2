// A stand-in for the account synchroniser that only records what was queued, one line per
// request, in order:
//   "account <user id> force=<0|1>"       EnqueueAccountSync
//   "config <user id> <id>,<id>..."       EnqueueConfigSync
//   "device <user id> <device id>"        EnqueueConfigSyncForDevice
//   "macro <user id> <macro id>"          EnqueueMacroSync
//   "sync <user id> <id>,<id>... <macro>" EnqueueSync
// A request type named in `failing` ("account", "config" ...) is recorded and then fails with
// "<type> queue failed".
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/cloud/models/account/account.h"

namespace core::cloud::models::account::testing {

class RecordingSynchronizer final : public AccountSynchronizerInterface {
 public:
  base::Status EnqueueAccountSync(const User& user, bool force) override {
    return note("account", std::to_string(user.Id) + " force=" + (force ? "1" : "0"));
  }
  base::Status EnqueueConfigSync(const User& user, const std::vector<std::string>& configIds) override {
    return note("config", std::to_string(user.Id) + " " + joined(configIds));
  }
  base::Status EnqueueConfigSyncForDevice(const User& user, std::int64_t deviceId) override {
    return note("device", std::to_string(user.Id) + " " + std::to_string(deviceId));
  }
  base::Status EnqueueMacroSync(const User& user, const std::string& macroId) override {
    return note("macro", std::to_string(user.Id) + " " + macroId);
  }
  base::Status EnqueueSync(const User& user, const std::vector<std::string>& configIds,
                           const std::string& macroId) override {
    return note("sync", std::to_string(user.Id) + " " + joined(configIds) + " " + macroId);
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines once there are at least `n` of them, or what there is after `limit`.
  std::vector<std::string> WaitForLines(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    added_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
    return lines_;
  }
  void Fail(const std::string& type) {
    std::lock_guard lock(mu_);
    failing_.insert(type);
  }

 private:
  static std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
  }
  base::Status note(const std::string& type, const std::string& rest) {
    std::lock_guard lock(mu_);
    lines_.push_back(type + " " + rest);
    added_.notify_all();
    if (failing_.contains(type)) return base::Fail(type + " queue failed");
    return {};
  }

  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
  std::set<std::string> failing_;
};

}  // namespace core::cloud::models::account::testing
