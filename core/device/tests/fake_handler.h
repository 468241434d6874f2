// A device handler facade for tests of its callers: the work of CallFunctionWithLock runs at
// once on the calling task, every other operation does nothing and succeeds. Tests override the
// operations they watch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/device/handler.h"

namespace core::device::testing {

class FakeDeviceHandler : public IDeviceHandler {
 public:
  base::Status CallFunctionWithLock(std::uint32_t, std::function<void()> fn) override {
    fn();
    return {};
  }
  base::Status DeployApplication(std::uint32_t, const std::string&, bool) override { return {}; }
  base::Status DeployMacros(std::uint32_t, const std::vector<MacroBindingWithEvents>&) override { return {}; }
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
  base::Result<std::string> IsValidDeviceFunctionForSubApps(const std::string&) override { return std::string(); }
  base::Status PlayMacro(std::uint32_t, const std::vector<DeviceEvent>&) override { return {}; }
  std::pair<std::string, bool> ReadDeviceFirmwareVersion(std::uint32_t) override { return {}; }
  base::Status SetDeviceType(std::uint32_t, std::uint8_t) override { return {}; }
  base::Status UpdateFirmware(std::uint32_t, const std::string&) override { return {}; }
};

}  // namespace core::device::testing
