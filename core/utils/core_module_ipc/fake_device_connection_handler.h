// A DeviceConnectionHandler for tests: records every notice in order and answers with a result
// the test sets. Safe to call from several tasks.
#pragma once

#include <mutex>
#include <vector>

#include "core/utils/core_module_ipc/device_connection_handler.h"

namespace core::utils::core_module_ipc {

class FakeDeviceConnectionHandler final : public DeviceConnectionHandler {
 public:
  base::Status DeviceConnected(const module_ipc::DeviceConnectionData& data) override {
    std::lock_guard lock(mu_);
    connected_.push_back(data);
    return result_;
  }
  base::Status DeviceDisconnected(const module_ipc::DeviceDisconnectionData& data) override {
    std::lock_guard lock(mu_);
    disconnected_.push_back(data);
    return result_;
  }

  // What every later notice answers (success by default).
  void SetResult(base::Status result) {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
  }
  std::vector<module_ipc::DeviceConnectionData> Connected() const {
    std::lock_guard lock(mu_);
    return connected_;
  }
  std::vector<module_ipc::DeviceDisconnectionData> Disconnected() const {
    std::lock_guard lock(mu_);
    return disconnected_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    connected_.clear();
    disconnected_.clear();
  }

 private:
  mutable std::mutex mu_;
  base::Status result_;
  std::vector<module_ipc::DeviceConnectionData> connected_;
  std::vector<module_ipc::DeviceDisconnectionData> disconnected_;
};

}  // namespace core::utils::core_module_ipc
