// The frame executor's collaborators over the core's own services: the device records come from
// the device model (stored record, handles from device support), the current user from the hub
// through the user service, redeployments from the configuration model; the power manager's
// wake-up rewrite goes to the executor. Each adapter holds only what it is given and is safe
// from any task.
#pragma once

#include <memory>

#include "core/device/power_manager.h"
#include "core/models/configuration/configuration.h"
#include "core/utils/glimsync_executor/executor.h"

namespace core::models::device {
class DeviceModel;
}

namespace orvane {

// Also the configuration model's device look-up.
class DeviceRecordsOverModel final : public core::utils::glimsync_executor::DeviceRecords,
                                     public core::models::configuration::deviceModel {
 public:
  explicit DeviceRecordsOverModel(std::shared_ptr<core::models::device::DeviceModel> devices)
      : devices_(std::move(devices)) {}
  base::Result<core::domains::Device> Find(std::int64_t deviceId) override;

 private:
  std::shared_ptr<core::models::device::DeviceModel> devices_;
};

// The process-wide user service's current user, asked anew at every call.
class HubCurrentUser final : public core::utils::glimsync_executor::CurrentUser {
 public:
  base::Result<std::int64_t> GetCurrentUserId() override;
};

// The process-wide configuration model, read at every call (start-up may wrap it).
class ConfigurationModelDeployer final : public core::utils::glimsync_executor::ConfigDeployer {
 public:
  bool AllowDeployingConfig(std::uint32_t pid, std::int64_t deviceId, std::int64_t userId) override;
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId, bool postDeploy,
                                                    std::string_view source) override;
};

class WakeUpRewrite final : public core::device::GlimSyncV2RewriterI {
 public:
  explicit WakeUpRewrite(std::shared_ptr<core::utils::glimsync_executor::AllDevicesRewriter> executor)
      : executor_(std::move(executor)) {}
  void RewriteAllDevices() override { executor_->RewriteAllDevices(); }

 private:
  std::shared_ptr<core::utils::glimsync_executor::AllDevicesRewriter> executor_;
};

}  // namespace orvane
