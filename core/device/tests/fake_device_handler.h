// A device handler that touches no device: macro deployments are recorded by product id, and
// every other operation succeeds without effect (an evaluation answers no value).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/device/handler.h"

namespace core::device::testing {

class FakeDeviceHandler : public IDeviceHandler {
 public:
  struct MacroDeployment {
    std::uint32_t pid;
    std::vector<MacroBindingWithEvents> macros;
  };

  std::vector<MacroDeployment> MacroDeployments() const {
    std::lock_guard lock(mu_);
    return macroDeployments_;
  }

  base::Status CallFunctionWithLock(std::uint32_t, std::function<void()> fn) override {
    fn();
    return {};
  }
  base::Status DeployApplication(std::uint32_t, const std::string&, bool) override { return {}; }
  base::Status DeployMacros(std::uint32_t pid, const std::vector<MacroBindingWithEvents>& macros) override {
    std::lock_guard lock(mu_);
    macroDeployments_.push_back({pid, macros});
    return {};
  }
  base::Status DeployToDevice(std::uint32_t, const std::string&, const std::string&,
                              const std::vector<MacroBindingWithEvents>&, const std::vector<KveCommandBinding>&, bool,
                              bool) override {
    return {};
  }
  JsonValueResult EvalDeviceFunction(std::uint32_t, const std::string&) override { return {}; }
  JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t, const std::string&,
                                               const std::vector<nlohmann::json>&) override {
    return {};
  }
  std::string ExecuteCommand(std::uint32_t, const std::string&) override { return {}; }
  std::string ExecuteWriteCommand(std::uint32_t, const std::string&) override { return {}; }
  base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t) override { return std::uint8_t{0}; }
  base::Result<std::string> IsValidDeviceFunctionForSubApps(const std::string& name) override { return name; }
  base::Status PlayMacro(std::uint32_t, const std::vector<DeviceEvent>&) override { return {}; }
  std::pair<std::string, bool> ReadDeviceFirmwareVersion(std::uint32_t) override { return {"", false}; }
  base::Status SetDeviceType(std::uint32_t, std::uint8_t) override { return {}; }
  base::Status UpdateFirmware(std::uint32_t, const std::string&) override { return {}; }

 private:
  mutable std::mutex mu_;
  std::vector<MacroDeployment> macroDeployments_;  // guarded by mu_
};

}  // namespace core::device::testing
