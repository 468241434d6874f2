// A device handler whose device functions answer from a script and which logs what reaches the
// device: "call <name>", "call <name> <arguments as JSON>", "write <settings>".
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/tests/fake_device_handler.h"

namespace core::models::global_device_settings::testing {

class ScriptedDeviceHandler : public core::device::testing::FakeDeviceHandler {
 public:
  // A function without an answer gives no value.
  void Answer(const std::string& name, core::device::JsonValueResult answer) {
    std::lock_guard g(mu_);
    answers_[name] = std::move(answer);
  }
  std::vector<std::string> Log() const {
    std::lock_guard g(mu_);
    return log_;
  }
  // Runs inside every write, on the writing task, after the write is logged.
  std::function<void()> DuringWrite;

  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t, const std::string& name) override {
    return call("call " + name, name);
  }
  core::device::JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t, const std::string& name,
                                                             const std::vector<nlohmann::json>& params) override {
    return call("call " + name + " " + nlohmann::json(params).dump(), name);
  }
  std::string ExecuteWriteCommand(std::uint32_t, const std::string& settings) override {
    {
      std::lock_guard g(mu_);
      log_.push_back("write " + settings);
    }
    if (DuringWrite) DuringWrite();
    return {};
  }

 private:
  core::device::JsonValueResult call(std::string entry, const std::string& name) {
    std::lock_guard g(mu_);
    log_.push_back(std::move(entry));
    auto it = answers_.find(name);
    return it == answers_.end() ? core::device::JsonValueResult{} : it->second;
  }

  mutable std::mutex mu_;
  std::map<std::string, core::device::JsonValueResult> answers_;  // guarded by mu_
  std::vector<std::string> log_;                                  // guarded by mu_
};

}  // namespace core::models::global_device_settings::testing
