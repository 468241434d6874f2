/*
 * Lets device support read and write the core's database and learn the current user through four
 * stateless views. Device support names devices and users by text, while the database uses 64-bit
 * integers, so the views convert in both directions and return an error for text that is not a
 * whole number. Errors from the database or the user service are passed on unchanged.
 * InstallDeviceSupportViews puts all four in device support's process-wide slots.
 */
#include "core/cmd/orvane/device_support_views.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/db/configurations.h"
#include "core/db/device_tables.h"
#include "core/db/devices.h"
#include "core/models/user/user.h"

namespace orvane {

namespace support = core::device::support;

namespace {

// The runtime names records by the text of their integer id.
base::Result<std::int64_t> RecordId(const std::string& text) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Two tests are needed. The error code catches text without a leading number, such as "" or "
  // 42", and values beyond 64 bits; the end pointer catches leftovers, since "42x" parses as 42
  // and stops at the x. "42" and "-7" are accepted, "+42" is not.
  if (ec != std::errc() || end != text.data() + text.size()) return base::Fail("not a record id: " + text);
  return id;
}

class Layouts final : public support::LayoutStoreI {
 public:
  base::Result<bool> InitLayoutIdForProduct(std::uint32_t productId, std::int64_t layoutId) override {
    return core::db::InitLayoutIdForProduct(productId, layoutId);
  }
  base::Result<std::int64_t> LayoutIdForProduct(std::uint32_t productId) override {
    return core::db::LayoutIdForProduct(productId);
  }
  base::Status AddOrSetLayoutIdForProduct(std::uint32_t productId, std::int64_t layoutId) override {
    return core::db::AddOrSetLayoutIdForProduct(productId, layoutId);
  }
};

class Records final : public support::DeviceRecordStore {
 public:
  base::Result<std::string> FindDeviceByProductId(std::uint32_t productId) override {
    auto device = core::db::FindDeviceByProductId(productId);
    if (!device) return std::unexpected(device.error());
    // Decimal text is the form RecordId reads back, so id 42 leaves as "42" and returns as 42 in
    // the methods below.
    return std::to_string(device->Id);
  }
  base::Result<std::string> GetGlobalDeviceSettingsForDevice(const std::string& deviceId) override {
    // Bad text is refused before the database is asked, so it gives a "not a record id" error
    // instead of a lookup for some other id.
    auto id = RecordId(deviceId);
    if (!id) return std::unexpected(id.error());
    auto row = core::db::GetGlobalDeviceSettingsForDevice(*id);
    if (!row) return std::unexpected(row.error());
    return row->Settings;
  }
  base::Result<std::string> FactorySettingsForDevice(const std::string& deviceId) override {
    auto id = RecordId(deviceId);
    if (!id) return std::unexpected(id.error());
    return core::db::FactorySettingsForDevice(*id);
  }
  base::Result<bool> OptimizeForChildDeviceFromNameWithStatusReturn(const std::string& deviceId,
                                                                    const std::string& childName) override {
    auto id = RecordId(deviceId);
    if (!id) return std::unexpected(id.error());
    return core::db::OptimizeForChildDeviceFromNameWithStatusReturn(*id, childName);
  }
};

class Configurations final : public support::ConfigurationStore {
 public:
  base::Result<std::string> GetConfigUndeployedSettingsByConfigId(const std::string& configId) override {
    return core::db::GetConfigUndeployedSettingsByConfigId(configId);
  }
  base::Result<std::string> GetActiveConfigSettingsForDevice(const std::string& userId, const std::string& deviceId) override {
    // The user comes first here, but LastDeployedConfigurationFor below takes the device first.
    // Both ids are plain text and then plain integers, so a swap would compile and look up the
    // wrong pair.
    auto user = RecordId(userId);
    if (!user) return std::unexpected(user.error());
    auto device = RecordId(deviceId);
    if (!device) return std::unexpected(device.error());
    return core::db::GetActiveConfigSettingsForDevice(*user, *device);
  }
  base::Result<support::ConfigurationRecord> LastDeployedConfigurationFor(const std::string& deviceId,
                                                                           const std::string& userId) override {
    auto device = RecordId(deviceId);
    if (!device) return std::unexpected(device.error());
    auto user = RecordId(userId);
    if (!user) return std::unexpected(user.error());
    auto config = core::db::LastDeployedConfigurationFor(*device, *user);
    if (!config) return std::unexpected(config.error());
    // Only the two settings texts cross over; the rest of the configuration row stays behind.
    return support::ConfigurationRecord{config->Settings, config->UndeployedSettings};
  }
};

class CurrentUser final : public support::CurrentUserI {
 public:
  base::Result<std::string> GetCurrent() override {
    // The service is looked up on each call and checked for null, so this view can be installed
    // before a user service exists. Until then callers get an error.
    auto users = core::models::user::Service();
    if (!users) return base::Fail("no user service");
    auto user = users->GetCurrent();
    if (!user) return std::unexpected(user.error());
    return std::to_string(user->Id);
  }
};

}  // namespace

std::shared_ptr<support::LayoutStoreI> DatabaseLayoutStore() { return std::make_shared<Layouts>(); }
std::shared_ptr<support::DeviceRecordStore> DatabaseDeviceRecords() { return std::make_shared<Records>(); }
std::shared_ptr<support::ConfigurationStore> DatabaseConfigurations() { return std::make_shared<Configurations>(); }
std::shared_ptr<support::CurrentUserI> HubCurrentUserId() { return std::make_shared<CurrentUser>(); }

// Creating the views reads nothing: the database and the user service are first touched when
// device support calls one of them.
void InstallDeviceSupportViews() {
  support::SetLayoutStore(DatabaseLayoutStore());
  support::SetDeviceRecords(DatabaseDeviceRecords());
  support::SetConfigurationStore(DatabaseConfigurations());
  support::SetCurrentUser(HubCurrentUserId());
}

}  // namespace orvane
