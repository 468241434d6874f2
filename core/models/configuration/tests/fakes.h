// Stand-ins for the configuration model's peers: the device-support view and the device records.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/support/service.h"
#include "core/models/configuration/configuration.h"

namespace core::models::configuration::testing {

// Product ids with onboard profiles or a sync interface, and the slots of configurations.
class FakeDeviceSupport : public deviceSupportService {
 public:
  std::set<std::uint32_t> onboard;
  std::set<std::uint32_t> sync;
  std::map<std::pair<std::uint32_t, std::string>, std::int64_t> slots;

  base::Status ActionIfPostDeployDisabled(std::uint32_t) override { return {}; }
  core::device::support::JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t, std::string_view,
                                                                       const std::vector<nlohmann::json>&) override {
    return {};
  }
  std::pair<std::vector<core::device::support::BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(
      std::uint32_t) override {
    return {};
  }
  base::Result<std::shared_ptr<core::device::support::DeviceDeclaration>> GetDeviceWithPID(std::uint32_t) override {
    return base::Fail("no declaration");
  }
  base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) override {
    auto it = slots.find({id, configId});
    if (it == slots.end()) return base::Fail("configuration is in no slot");
    return it->second;
  }
  bool OnboardProfileEnabled(std::uint32_t id) override { return onboard.contains(id); }
  bool SyncDeviceDataEnabled(std::uint32_t id) override { return sync.contains(id); }
  base::Status UpdateDeviceCachedSettings(std::uint32_t, std::string_view) override { return {}; }
};

// Device records by id; an unknown id fails.
class FakeDeviceModel : public deviceModel {
 public:
  std::map<std::int64_t, domains::Device> devices;
  base::Result<domains::Device> Find(std::int64_t deviceId) override {
    auto it = devices.find(deviceId);
    if (it == devices.end()) return base::Fail("device not found");
    return it->second;
  }
};

}  // namespace core::models::configuration::testing
