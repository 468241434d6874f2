// The device tables: the shipped device models (`devices`, `physical_devices`,
// `devices_to_physical_devices`, `child_devices`, `wireless_device_information`,
// `lighting_templates`, `lighting_templates_per_device`), which are only read apart from the
// connection and firmware state written back, and the per-user links (`users_devices`,
// `layout_ids`).
//
// `Connected` is never stored: every device query derives it from connected_product_id.
// Nothing is cached; each call reads anew and returns fresh records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/device.h"
#include "lib/base/error.h"

namespace SQLite {
class Statement;
}

namespace core::db {

// The reader of the template columns id, englishLabel, localeSubkey and settings of
// `lighting_templates`, shared by every template read.
base::Result<domains::LightingTemplate> transformToLightingTemplate(SQLite::Statement& row);

// "physical device not found", "Child device not found".
const base::Error& ErrPhysicalDeviceNotFound();
const base::Error& ErrChildDeviceNotFound();

// The clauses the device model passes to userDevicesHelper: the user's visible devices, and
// every device linked to the user.
inline constexpr std::string_view kVisibleUserDevicesClause =
    "from devices d, users_devices ud where user_id = ? AND ud.hidden = 0 AND d.hidden = 0 AND d.id = ud.device_id";
inline constexpr std::string_view kAllUserDevicesClause =
    "from devices d, users_devices ud where user_id = ? AND d.id = ud.device_id";

// Single-device look-ups: the first row with its physical devices (left empty when they cannot
// be read); no row gives an empty Device and ErrDeviceNotFound.
base::Result<domains::Device> FindDeviceById(int64_t id);
base::Result<domains::Device> FindDeviceByProductId(int64_t productId);
base::Result<domains::Device> FindDeviceByConnectedProductId(int64_t productId);
base::Result<domains::Device> FindDeviceByName(std::string_view name);
base::Result<std::vector<domains::Device>> FindDevicesByPhysicalDeviceProductId(int64_t physicalProductId);
// Only the device columns.
base::Result<std::vector<domains::Device>> GetConnectedDevices();
// Each with its type name, supported sub-application features, physical devices and wireless
// information.
base::Result<std::vector<domains::Device>> GetAllExistingDevices();

// The user-device columns followed by `clause` (one of the two above: a fixed text starting
// with "from", bound with the user id). Each device gets the user view and the list completion.
base::Result<std::vector<domains::Device>> userDevicesHelper(int64_t userId, std::string_view clause);
// A visible device of the user with the user view (no type name, no supported features);
// "device not found: %d" without one.
base::Result<domains::Device> UserDevice(int64_t userId, int64_t deviceId);
// The user's visible devices in short form; a device whose physical devices cannot be read is
// left out.
base::Result<std::vector<domains::DeviceMetadata>> UserDevicesMetadata(int64_t userId);

// Physical devices of a device's product id, with HexProductId.
base::Result<std::vector<domains::PhysicalDevice>> PhysicalDevicesOfADevice(int64_t deviceProductId);
// The first row (no HexProductId); ErrPhysicalDeviceNotFound without one.
base::Result<domains::PhysicalDevice> FindPhysicalDeviceByProductId(int64_t productId);
base::Result<domains::PhysicalDevice> FindPhysicalDeviceByBootloaderPId(int64_t bootloaderProductId);
// Writes the firmware state, the bootloader mode, the cached ids and the counterfeit mark.
base::Status UpdatePhysicalDevice(const domains::PhysicalDevice& device);
// ErrNoRows when the transmitter is unknown.
base::Result<domains::WirelessDeviceInfo> GetWirelessDeviceInfoByConnectedProductId(int64_t transmitterProductId);
// Writes the connected product ids and the deployment switch.
base::Status UpdateDevice(const domains::Device& device);
// Writes only the device's deployment flag: a caller that read the record before a wait (a
// device function, the device's lock) must not write back connected ids that a connection or an
// unplug changed meanwhile.
base::Status SetDeviceDeploymentDisabled(int64_t deviceId, bool disabled);
// Nothing reads as connected or in an update afterwards.
base::Status ResetAllDevices();

base::Result<std::string> FactorySettingsForDevice(int64_t deviceId);
base::Result<std::string> FactoryUndeployedSettingsForDevice(int64_t deviceId);
base::Result<std::string> FactoryGlobalDeviceSettingsForDevice(int64_t deviceId);

base::Result<bool> DoesUserHaveDevice(int64_t userId, int64_t deviceId);
// True when the link was there already (also when another task made it meanwhile).
base::Result<bool> AddDeviceToUserReturnHadIt(int64_t userId, int64_t deviceId, bool hidden);
// These change the links of every user of the device.
base::Status OptimizeForChildDevice(int64_t deviceId, int64_t childDeviceId);
base::Status OptimizeForChildDeviceFromName(int64_t deviceId, std::string_view childName, bool force);
// True when optimized_for changed.
base::Result<bool> OptimizeForChildDeviceFromNameWithStatusReturn(int64_t deviceId, std::string_view childName);
base::Status ClearFirstPluginForDevice(int64_t deviceId);
// ErrChildDeviceNotFound without a row.
base::Result<domains::ChildDevice> ChildDevice(int64_t childDeviceId);
base::Result<domains::ChildDevice> ChildDeviceFromName(std::string_view childName);

// Keyboard layout fallbacks. LayoutIdForDevice fails (the layout id -1) with
// "No layout_id entry for device %d" when the device has no row.
base::Result<int64_t> LayoutIdForDevice(int64_t deviceId);
base::Status AddOrSetLayoutIdForDevice(int64_t deviceId, int64_t layoutId);
// Inserts layout 0 for a device without a row and answers 0.
base::Result<int64_t> MustGetLayoutIdForDevice(int64_t deviceId);
// True when a row was inserted; a device with a row keeps it.
base::Result<bool> InitLayoutIdForProduct(int64_t productId, int64_t layoutId);
base::Status AddOrSetLayoutIdForProduct(int64_t productId, int64_t layoutId);
base::Result<int64_t> LayoutIdForProduct(int64_t productId);

}  // namespace core::db
