// The menu's devices and configurations over the core's records.
#include "core/utils/taskbar_config_menu/core_devices_and_configs.h"

#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/user/user.h"

namespace core::utils::taskbar_config_menu {

// The provider is asked before mu_ is taken, so a slow answer does not block a caller that needs
// just the cached id. A failed lookup returns early and leaves both latestUserID_ and userIDValid_
// as they were, so an id learned earlier stays usable.
base::Result<std::int64_t> coreDevicesAndConfigs::refreshUser() {
  auto id = up_->GetCurrentUserID();
  if (!id) return id;
  std::lock_guard lock(mu_);
  latestUserID_ = *id;
  userIDValid_ = true;
  return *id;
}

// The inner block releases mu_ before refreshUser runs. That method locks the same non-recursive
// mutex, so calling it with the lock still held would deadlock.
base::Result<std::int64_t> coreDevicesAndConfigs::userUnlessValid() {
  {
    std::lock_guard lock(mu_);
    if (userIDValid_) return latestUserID_;
  }
  return refreshUser();
}

// Asks for the user even when a cached id is valid, which is how a change of user reaches the
// other two operations. If the lookup fails the whole list fails; the cached id is not used as a
// substitute here.
base::Result<std::vector<DeviceData>> coreDevicesAndConfigs::GetDevices() {
  auto user = refreshUser();
  if (!user) return std::unexpected(user.error());
  auto devices = records_->UserDevices(*user);
  if (!devices) return std::unexpected(devices.error());
  std::vector<DeviceData> out;
  out.reserve(devices->size());
  for (const auto& d : *devices) {
    // Hidden and disconnected devices are passed on with their flags, and leaving them out is up
    // to the menu. The record's Connected is a number, and any nonzero value counts as connected.
    out.push_back({.ID = d.Id,
                   .Name = d.FullName,
                   .Hidden = d.HideInTaskbarContextMenu,
                   .Connected = d.Connected != 0,
                   .ConnectedProductId = d.ConnectedProductId,
                   .SecondaryConnectedProductId = d.SecondaryConnectedProductId});
  }
  return out;
}

// Uses the id cached by the last successful GetDevices, so the configurations belong to the same
// user as the device list they are shown under.
base::Result<std::vector<ConfigData>> coreDevicesAndConfigs::GetConfigsForDevice(std::int64_t deviceId) {
  auto user = userUnlessValid();
  if (!user) return std::unexpected(user.error());
  auto configs = records_->ConfigurationsForDevice(*user, deviceId);
  if (!configs) return std::unexpected(configs.error());
  std::vector<ConfigData> out;
  out.reserve(configs->size());
  for (const auto& c : *configs) out.push_back({.ID = c.Id, .Name = c.Name, .Active = c.Active != 0});
  return out;
}

base::Status coreDevicesAndConfigs::DeployConfig(const std::string& configId) {
  auto user = userUnlessValid();
  if (!user) return std::unexpected(user.error());
  return records_->DeployConfiguration(configId, *user);
}

namespace {

class processUser final : public userProvider {
 public:
  base::Result<std::int64_t> GetCurrentUserID() override {
    auto users = models::user::Service();
    // A null service becomes an ordinary error, which GetDevices passes up to its caller.
    if (!users) return base::Fail("user service not initialized");
    auto user = users->GetCurrent();
    if (!user) return std::unexpected(user.error());
    return user->Id;
  }
};

class processRecords final : public coreRecords {
 public:
  explicit processRecords(std::shared_ptr<models::device::DeviceModel> devices) : devices_(std::move(devices)) {}
  base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId) override { return devices_->UserDevices(userId); }
  base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId, std::int64_t deviceId) override {
    return models::configuration::Instance()->ConfigurationsForDevice(userId, deviceId);
  }
  base::Status DeployConfiguration(const std::string& configId, std::int64_t userId) override {
    return models::configuration::Instance()->DeployConfiguration(configId, userId, 1, "taskbar", std::nullopt);
  }

 private:
  std::shared_ptr<models::device::DeviceModel> devices_;
};

}  // namespace

std::shared_ptr<userProvider> ProcessUser() { return std::make_shared<processUser>(); }

std::shared_ptr<coreRecords> ProcessRecords(std::shared_ptr<models::device::DeviceModel> devices) {
  return std::make_shared<processRecords>(std::move(devices));
}

}  // namespace core::utils::taskbar_config_menu
