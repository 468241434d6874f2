// The menu's device provider and configuration service over the core's own records: the current
// user's device records and their configurations, and deploys from the menu.
//
// The user id is refreshed at every GetDevices (that is, at every rebuild) and reused by the
// other two operations while it is valid, so a change of user shows in the next menu. `mu_`
// guards the id; it is never held across a call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "core/utils/taskbar_config_menu/taskbar_config_menu.h"

namespace core::models::device {
class DeviceModel;
}

namespace core::utils::taskbar_config_menu {

class userProvider {
 public:
  virtual ~userProvider() = default;
  virtual base::Result<std::int64_t> GetCurrentUserID() = 0;
};

// What the menu reads and does among the core's records.
class coreRecords {
 public:
  virtual ~coreRecords() = default;
  virtual base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId) = 0;
  virtual base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                                    std::int64_t deviceId) = 0;
  // Marked last deployed, with the source "taskbar".
  virtual base::Status DeployConfiguration(const std::string& configId, std::int64_t userId) = 0;
};

class coreDevicesAndConfigs final : public deviceProvider, public configService {
 public:
  coreDevicesAndConfigs(std::shared_ptr<userProvider> up, std::shared_ptr<coreRecords> records)
      : up_(std::move(up)), records_(std::move(records)) {}

  base::Result<std::vector<DeviceData>> GetDevices() override;
  base::Result<std::vector<ConfigData>> GetConfigsForDevice(std::int64_t deviceId) override;
  base::Status DeployConfig(const std::string& configId) override;

 private:
  base::Result<std::int64_t> refreshUser();
  base::Result<std::int64_t> userUnlessValid();

  std::shared_ptr<userProvider> up_;
  std::shared_ptr<coreRecords> records_;
  std::mutex mu_;
  std::int64_t latestUserID_ = 0;  // guarded by mu_
  bool userIDValid_ = false;       // guarded by mu_
};

// The current user of the process-wide user service (asked from the hub on every call).
std::shared_ptr<userProvider> ProcessUser();
// The device records of `devices` and the process-wide configuration model.
std::shared_ptr<coreRecords> ProcessRecords(std::shared_ptr<models::device::DeviceModel> devices);

}  // namespace core::utils::taskbar_config_menu
