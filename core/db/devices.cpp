// Device statements.
#include "core/db/devices.h"
#include "core/db/physical_device_state.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/db/db.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/dbconfig/db.h"

namespace core::db {

namespace {

constexpr std::string_view kConnected = "(case when connected_product_id == 0 then 0 else 1 end) as connected";

const std::string kDeviceColumns = std::string(
    "select id, product_id, name, full_name, type, ") + std::string(kConnected) +
    ", connected_product_id, secondary_connected_product_id, model_type_id, hidden, about_page_disabled, "
    "deployment_disabled, hide_device_card, has_onboard_macros";

const std::string kUserDeviceColumns = std::string(
    "select id, product_id, name, full_name, type, ") + std::string(kConnected) +
    ", connected_product_id, secondary_connected_product_id, model_type_id, ud.hidden, ud.optimized_for, "
    "ud.first_plugin, ud.first_connection_time, about_page_disabled, persist_changes, deployment_disabled, "
    "hide_device_card, has_onboard_macros ";

constexpr std::string_view kPhysicalColumns =
    "select product_id, name, full_name, firmware_version, fw_incompatible, fw_update_required, "
    "fw_update_in_progress, fw_update_repair_required, fw_update_excluded, bootloader_product_id, bootloader_mode, "
    "cached_main_device_pid, is_exclusive, cached_type_id, displayed_counterfeit_msg, priority from physical_devices";

constexpr std::string_view kChildColumns = "select id, name, full_name, is_default, offsets, is_cmf from child_devices";

// users_devices.first_connection_time: "2006-01-02 15:04:05", read as UTC.
constexpr std::string_view kFirstConnectionLayout = "2006-01-02 15:04:05";

bool Flag(SQLite::Statement& row, int i) { return row.getColumn(i).getInt64() != 0; }

// The first nine columns, which the device and the user-device lists share.
domains::Device ScanDeviceHead(SQLite::Statement& row) {
  domains::Device d;
  d.Id = row.getColumn(0).getInt64();
  d.ProductId = row.getColumn(1).getInt64();
  d.Name = row.getColumn(2).getString();
  d.FullName = row.getColumn(3).getString();
  d.DeviceType = row.getColumn(4).getInt64();
  d.Connected = row.getColumn(5).getInt64();
  d.ConnectedProductId = row.getColumn(6).getInt64();
  d.SecondaryConnectedProductId = row.getColumn(7).getInt64();
  d.ModelTypeId = row.getColumn(8).getInt64();
  return d;
}

base::Result<domains::Device> transformToDevice(SQLite::Statement& row) {
  domains::Device d = ScanDeviceHead(row);
  d.Hidden = Flag(row, 9);
  d.AboutPageDisabled = Flag(row, 10);
  d.IsApplicationDeployDisabled = Flag(row, 11);
  d.HideDeviceCard = Flag(row, 12);
  d.HasOnboardMacros = Flag(row, 13);
  return d;
}

base::Result<domains::Device> transformToUserDevice(SQLite::Statement& row) {
  domains::Device d = ScanDeviceHead(row);
  d.Hidden = Flag(row, 9);
  d.OptimizedFor = row.getColumn(10).getInt64();
  d.FirstPlugin = Flag(row, 11);
  auto first = base::ParseTime(kFirstConnectionLayout, row.getColumn(12).getString());
  if (!first) return base::Fail(first.error());
  d.FirstConnectionTime.value = *first;
  d.AboutPageDisabled = Flag(row, 13);
  d.PersistChanges = Flag(row, 14);
  d.IsApplicationDeployDisabled = Flag(row, 15);
  d.HideDeviceCard = Flag(row, 16);
  d.HasOnboardMacros = Flag(row, 17);
  return d;
}

// The firmware and bootloader columns count as set only when they hold exactly 1.
bool One(SQLite::Statement& row, int i) { return row.getColumn(i).getInt64() == 1; }

base::Result<domains::PhysicalDevice> transformToPhysicalDevice(SQLite::Statement& row) {
  domains::PhysicalDevice p;
  p.ProductId = row.getColumn(0).getInt64();
  p.Name = row.getColumn(1).getString();
  p.FullName = row.getColumn(2).getString();
  p.Firmware.Version = row.getColumn(3).getString();
  p.Firmware.Incompatible = One(row, 4);
  p.Firmware.UpdateRequired = One(row, 5);
  p.Firmware.UpdateInProgress = One(row, 6);
  p.Firmware.RePairRequired = One(row, 7);
  p.Firmware.ExcludedFromUpdate = One(row, 8);
  p.BootloaderProductId = row.getColumn(9).getInt64();
  p.BootloaderMode = One(row, 10);
  p.CachedMainDevicePId = row.getColumn(11).getInt64();
  p.IsExclusive = Flag(row, 12);
  p.CachedTypeId = static_cast<uint8_t>(row.getColumn(13).getInt64() & 0xff);
  p.DisplayedCounterfeitMsg = Flag(row, 14);
  p.Priority = static_cast<uint8_t>(row.getColumn(15).getInt64() & 0xff);
  return p;
}

base::Result<domains::ChildDevice> transformToChildDevice(SQLite::Statement& row) {
  domains::ChildDevice c;
  c.Id = row.getColumn(0).getInt64();
  c.Name = row.getColumn(1).getString();
  c.FullName = row.getColumn(2).getString();
  c.IsDefault = row.getColumn(3).getInt64();
  c.Offsets = row.getColumn(4).getString();
  c.IsCmf = row.getColumn(5).getInt64();
  return c;
}

base::Result<domains::WirelessDeviceInfo> transformToWirelessDeviceInfo(SQLite::Statement& row) {
  domains::WirelessDeviceInfo w;
  w.TransmitterPid = row.getColumn(0).getInt64();
  w.TransmitterName = row.getColumn(1).getString();
  w.ReceiverPid = row.getColumn(2).getInt64();
  w.ReceiverId = row.getColumn(3).getInt64();
  w.ReceiverName = row.getColumn(4).getString();
  return w;
}

}  // namespace

base::Result<domains::LightingTemplate> transformToLightingTemplate(SQLite::Statement& row) {
  domains::LightingTemplate t;
  t.Id = row.getColumn(0).getString();
  t.EnglishLabel = row.getColumn(1).getString();
  t.LocaleSubkey = row.getColumn(2).getString();
  t.Settings = row.getColumn(3).getString();
  return t;
}

namespace {

bool IsConstraint(const base::Error& e) { return dbconfig::SqliteCode(e) == SQLITE_CONSTRAINT; }

base::Result<domains::Device> deviceFrom(std::string_view where, const Args& args) {
  auto rows = QueryRows<domains::Device>(kDeviceColumns + " from devices " + std::string(where), args, transformToDevice);
  if (!rows) return base::Fail(rows.error());
  if (rows->empty()) return base::Fail(ErrDeviceNotFound());
  domains::Device d = std::move(rows->front());
  if (auto physical = PhysicalDevicesOfADevice(d.ProductId)) d.PhysicalDevices = std::move(*physical);
  return d;
}

base::Result<std::vector<domains::ChildDevice>> childDevicesFor(int64_t deviceId) {
  return QueryRows<domains::ChildDevice>(std::string(kChildColumns) + " where parent_device_id = ?", Params(deviceId),
                                         transformToChildDevice);
}

base::Result<std::vector<domains::LightingTemplate>> lightingTemplatesFor(int64_t deviceId) {
  return QueryRows<domains::LightingTemplate>(
      "select id, englishLabel, localeSubkey, settings from lighting_templates lt, lighting_templates_per_device "
      "ltpd where ltpd.template_id = lt.id and ltpd.device_id = ?",
      Params(deviceId), transformToLightingTemplate);
}

// The full name, or that of the child the link is optimised for unless it is the default one.
std::string DisplayNameFor(const domains::Device& d, const std::vector<domains::ChildDevice>& children) {
  std::string name = d.FullName;
  if (d.OptimizedFor > 0) {
    for (const domains::ChildDevice& c : children) {
      if (c.Id == d.OptimizedFor && c.IsDefault == 0) name = c.FullName;
    }
  }
  return name;
}

base::Status calculateUserDeviceMetadata(int64_t userId, domains::Device& d) {
  base::Status result;
  if (auto meta = ConfigurationsMetaDataForDevice(d.Id, userId)) {
    d.ConfigurationMetadata = std::move(*meta);
  } else {
    result = base::Fail(meta.error());
  }
  if (auto children = childDevicesFor(d.Id)) d.ChildDevices = std::move(*children);
  d.DisplayName = DisplayNameFor(d, d.ChildDevices);
  if (auto templates = lightingTemplatesFor(d.Id)) d.LightingTemplates = std::move(*templates);
  d.CurrentDeviceHandles.clear();
  return result;
}

base::Result<std::vector<domains::SupportedSubAppFeatures>> addDeviceSupportedSubAppFeaturesToDevice(int64_t deviceId) {
  auto text = FactoryUndeployedSettingsForDevice(deviceId);
  if (!text) return base::Fail(text.error());
  auto value = base::JsonParse(*text);
  if (!value) return base::Fail(value.error());
  if (!value->is_object()) return base::Fail("json: cannot unmarshal non-object into Go value of type map[string]interface {}");
  std::vector<domains::SupportedSubAppFeatures> out;
  auto it = value->find("supportedSubAppFeatures");
  if (it == value->end() || !it->is_array()) return out;
  for (const nlohmann::json& element : *it) {
    domains::SupportedSubAppFeatures f;
    if (!base::JsonFromValue(element, f)) break;
    out.push_back(std::move(f));
  }
  return out;
}

void updateDeviceField(domains::Device& d) {
  d.DeviceTypeName = std::string(domains::DeviceTypeName(d.DeviceType));
  if (auto features = addDeviceSupportedSubAppFeaturesToDevice(d.Id)) d.SupportedSubAppFeatures = std::move(*features);
  if (auto physical = PhysicalDevicesOfADevice(d.ProductId)) d.PhysicalDevices = std::move(*physical);
  if (auto wireless = GetWirelessDeviceInfoByConnectedProductId(d.ConnectedProductId)) {
    d.WirelessDeviceInfo = std::move(*wireless);
  }
}

base::Result<std::string> TextOfDevice(std::string_view column, int64_t deviceId) {
  std::string text;
  auto st = QueryRow("select " + std::string(column) + " from devices where id = ?", Params(deviceId), {&text});
  if (!st) return base::Fail(st.error());
  return text;
}

base::Result<int64_t> CurrentOptimizedFor(int64_t deviceId) {
  int64_t current = 0;
  auto st = QueryRow("select optimized_for from users_devices where device_id = ?", Params(deviceId), {&current});
  if (!st) return base::Fail(st.error());
  return current;
}

base::Status setLayoutIdForDevice(int64_t deviceId, int64_t layoutId) {
  return UpdateQuery("update layout_ids set layout_id = ? where device_id = ?", Params(layoutId, deviceId));
}

base::Status insertLayoutId(int64_t deviceId, int64_t layoutId) {
  auto id = Insert("insert into layout_ids(device_id, layout_id) values(?, ?)", Params(deviceId, layoutId));
  if (!id) return base::Fail(id.error());
  return {};
}

}  // namespace

const base::Error& ErrPhysicalDeviceNotFound() {
  static const base::Error e = base::Error::New("physical device not found");
  return e;
}
const base::Error& ErrChildDeviceNotFound() {
  static const base::Error e = base::Error::New("Child device not found");
  return e;
}

base::Result<domains::Device> FindDeviceById(int64_t id) { return deviceFrom("where id = ?", Params(id)); }
base::Result<domains::Device> FindDeviceByProductId(int64_t productId) {
  return deviceFrom("where product_id = ?", Params(productId));
}
base::Result<domains::Device> FindDeviceByConnectedProductId(int64_t productId) {
  return deviceFrom("where connected_product_id = ?", Params(productId));
}
base::Result<domains::Device> FindDeviceByName(std::string_view name) { return deviceFrom("where name = ?", Params(name)); }

base::Result<std::vector<domains::Device>> FindDevicesByPhysicalDeviceProductId(int64_t physicalProductId) {
  auto rows = QueryRows<domains::Device>(
      kDeviceColumns + " from devices d, devices_to_physical_devices dpd where dpd.main_device_product_id = "
                       "d.product_id and dpd.physical_device_product_id = ?",
      Params(physicalProductId), transformToDevice);
  if (!rows) return rows;
  for (domains::Device& d : *rows) {
    if (auto physical = PhysicalDevicesOfADevice(d.ProductId)) d.PhysicalDevices = std::move(*physical);
  }
  return rows;
}

base::Result<std::vector<domains::Device>> GetConnectedDevices() {
  return QueryRows<domains::Device>(kDeviceColumns + " from devices where connected_product_id != 0", {},
                                    transformToDevice);
}

base::Result<std::vector<domains::Device>> GetAllExistingDevices() {
  auto rows = QueryRows<domains::Device>(kDeviceColumns + " from devices", {}, transformToDevice);
  if (!rows) return rows;
  for (domains::Device& d : *rows) updateDeviceField(d);
  return rows;
}

base::Result<std::vector<domains::Device>> userDevicesHelper(int64_t userId, std::string_view clause) {
  auto rows = QueryRows<domains::Device>(kUserDeviceColumns + std::string(clause), Params(userId), transformToUserDevice);
  if (!rows) return rows;
  for (domains::Device& d : *rows) {
    (void)calculateUserDeviceMetadata(userId, d);
    updateDeviceField(d);
  }
  return rows;
}

base::Result<domains::Device> UserDevice(int64_t userId, int64_t deviceId) {
  auto rows = QueryRows<domains::Device>(
      kUserDeviceColumns +
          "from devices d, users_devices ud where user_id = ? and device_id = ? and ud.hidden = 0 and d.hidden = 0 "
          "and d.id = ud.device_id",
      Params(userId, deviceId), transformToUserDevice);
  if (!rows) return base::Fail(rows.error());
  if (rows->empty()) return base::Fail(base::Sprintf("device not found: %d", deviceId));
  domains::Device d = std::move(rows->front());
  if (auto physical = PhysicalDevicesOfADevice(d.ProductId)) d.PhysicalDevices = std::move(*physical);
  if (auto wireless = GetWirelessDeviceInfoByConnectedProductId(d.ConnectedProductId)) {
    d.WirelessDeviceInfo = std::move(*wireless);
  }
  (void)calculateUserDeviceMetadata(userId, d);
  return d;
}

base::Result<std::vector<domains::DeviceMetadata>> UserDevicesMetadata(int64_t userId) {
  auto rows = QueryRows<domains::Device>(
      kUserDeviceColumns +
          "from devices d, users_devices ud where user_id = ? and ud.hidden = 0 and d.hidden = 0 and d.id = "
          "ud.device_id",
      Params(userId), transformToUserDevice);
  if (!rows) return base::Fail(rows.error());
  std::vector<domains::DeviceMetadata> out;
  for (domains::Device& d : *rows) {
    auto physical = PhysicalDevicesOfADevice(d.ProductId);
    if (!physical) continue;
    std::vector<domains::ChildDevice> children;
    if (auto c = childDevicesFor(d.Id)) children = std::move(*c);
    std::string fw = physical->empty() ? std::string("N/A") : physical->front().Firmware.Version;
    out.push_back({d.Id, d.Name, DisplayNameFor(d, children), fw});
  }
  return out;
}

base::Result<std::vector<domains::PhysicalDevice>> PhysicalDevicesOfADevice(int64_t deviceProductId) {
  auto rows = QueryRows<domains::PhysicalDevice>(
      std::string(kPhysicalColumns) +
          ", devices_to_physical_devices where physical_device_product_id = product_id and main_device_product_id = ?",
      Params(deviceProductId), transformToPhysicalDevice);
  if (!rows) return rows;
  for (domains::PhysicalDevice& p : *rows) p.HexProductId = base::Sprintf("0x%x", p.ProductId);
  return rows;
}

base::Result<domains::PhysicalDevice> FindPhysicalDeviceByProductId(int64_t productId) {
  auto p = QueryRowTransform<domains::PhysicalDevice>(std::string(kPhysicalColumns) + " where product_id = ?",
                                                      Params(productId), transformToPhysicalDevice);
  if (!p && p.error().Is(ErrNoRows())) return base::Fail(ErrPhysicalDeviceNotFound());
  return p;
}

base::Result<domains::PhysicalDevice> FindPhysicalDeviceByBootloaderPId(int64_t bootloaderProductId) {
  auto p = QueryRowTransform<domains::PhysicalDevice>(std::string(kPhysicalColumns) + " where bootloader_product_id = ?",
                                                      Params(bootloaderProductId), transformToPhysicalDevice);
  if (!p && p.error().Is(ErrNoRows())) return base::Fail(ErrPhysicalDeviceNotFound());
  return p;
}

base::Status UpdatePhysicalDevice(const domains::PhysicalDevice& p) {
  return UpdateQuery(
      "update physical_devices set firmware_version = ?, fw_incompatible = ?, fw_update_in_progress = ?, "
      "fw_update_required = ?, bootloader_mode = ?, cached_main_device_pid = ?, cached_type_id = ?, "
      "displayed_counterfeit_msg = ? where product_id = ?",
      Params(p.Firmware.Version, p.Firmware.Incompatible, p.Firmware.UpdateInProgress, p.Firmware.UpdateRequired,
             p.BootloaderMode, p.CachedMainDevicePId, p.CachedTypeId, p.DisplayedCounterfeitMsg, p.ProductId));
}

base::Status UpdatePhysicalDeviceConnectionState(const domains::PhysicalDevice& p) {
  return UpdateQuery(
      "update physical_devices set firmware_version = ?, fw_incompatible = ?, fw_update_required = ?, "
      "bootloader_mode = ?, cached_main_device_pid = ?, cached_type_id = ? where product_id = ?",
      Params(p.Firmware.Version, p.Firmware.Incompatible, p.Firmware.UpdateRequired, p.BootloaderMode,
             p.CachedMainDevicePId, p.CachedTypeId, p.ProductId));
}

base::Status UpdatePhysicalDeviceFirmwareState(const domains::PhysicalDevice& p) {
  return UpdateQuery(
      "update physical_devices set fw_update_in_progress = ?, fw_update_required = ?, cached_type_id = ? "
      "where product_id = ?",
      Params(p.Firmware.UpdateInProgress, p.Firmware.UpdateRequired, p.CachedTypeId, p.ProductId));
}

base::Status SetPhysicalDeviceDisplayedCounterfeitMsg(int64_t productId) {
  return UpdateQuery("update physical_devices set displayed_counterfeit_msg = 1 where product_id = ?", Params(productId));
}

base::Result<domains::WirelessDeviceInfo> GetWirelessDeviceInfoByConnectedProductId(int64_t transmitterProductId) {
  return QueryRowTransform<domains::WirelessDeviceInfo>(
      "select transmitter_product_id, transmitter_name, receiver_product_id, receiver_id, receiver_name from "
      "wireless_device_information where transmitter_product_id = ?",
      Params(transmitterProductId), transformToWirelessDeviceInfo);
}

base::Status UpdateDevice(const domains::Device& d) {
  return UpdateQuery(
      "update devices set connected_product_id = ?, secondary_connected_product_id = ?, deployment_disabled = ? "
      "where id = ?",
      Params(d.ConnectedProductId, d.SecondaryConnectedProductId, d.IsApplicationDeployDisabled, d.Id));
}

base::Status SetDeviceDeploymentDisabled(int64_t deviceId, bool disabled) {
  return UpdateQuery("update devices set deployment_disabled = ? where id = ?", Params(disabled, deviceId));
}

base::Status ResetAllDevices() {
  (void)UpdateQuery("update devices set connected_product_id = 0, secondary_connected_product_id = 0", {});
  return UpdateQuery("update physical_devices set bootloader_mode = 0, fw_update_in_progress = 0, fw_incompatible = 0",
                     {});
}

base::Result<std::string> FactorySettingsForDevice(int64_t deviceId) { return TextOfDevice("settings", deviceId); }
base::Result<std::string> FactoryUndeployedSettingsForDevice(int64_t deviceId) {
  return TextOfDevice("undeployedsettings", deviceId);
}
base::Result<std::string> FactoryGlobalDeviceSettingsForDevice(int64_t deviceId) {
  return TextOfDevice("global_device_settings", deviceId);
}

base::Result<bool> DoesUserHaveDevice(int64_t userId, int64_t deviceId) {
  int64_t n = 0;
  auto st = QueryRow("select count(*) from users_devices where user_id = ? and device_id = ?",
                     Params(userId, deviceId), {&n});
  if (!st) return base::Fail(st.error());
  return n > 0;
}

base::Result<bool> AddDeviceToUserReturnHadIt(int64_t userId, int64_t deviceId, bool hidden) {
  auto had = DoesUserHaveDevice(userId, deviceId);
  if (!had || *had) return had;
  auto id = Insert("insert into users_devices(user_id, device_id, hidden) values (?, ?, ?)",
                   Params(userId, deviceId, hidden));
  if (!id) {
    // The link is unique: a task that linked the device since the check won the race.
    if (IsConstraint(id.error())) return true;
    return base::Fail(id.error());
  }
  return false;
}

base::Status OptimizeForChildDevice(int64_t deviceId, int64_t childDeviceId) {
  return UpdateQuery("update users_devices set optimized_for = ? where device_id = ?", Params(childDeviceId, deviceId));
}

base::Status OptimizeForChildDeviceFromName(int64_t deviceId, std::string_view childName, bool force) {
  if (!force) {
    auto current = CurrentOptimizedFor(deviceId);
    if (!current) return base::Fail(current.error());
    if (*current != 0) return {};
  }
  auto child = ChildDeviceFromName(childName);
  if (!child) return base::Fail(child.error());
  return OptimizeForChildDevice(deviceId, child->Id);
}

base::Result<bool> OptimizeForChildDeviceFromNameWithStatusReturn(int64_t deviceId, std::string_view childName) {
  auto current = CurrentOptimizedFor(deviceId);
  if (!current) return base::Fail(current.error());
  std::string currentName;
  if (*current != 0) {
    auto child = ChildDevice(*current);
    if (!child) return base::Fail(child.error());
    currentName = child->Name;
  }
  if (currentName == childName) return false;
  auto next = ChildDeviceFromName(childName);
  if (!next) return base::Fail(next.error());
  if (auto st = OptimizeForChildDevice(deviceId, next->Id); !st) return base::Fail(st.error());
  return true;
}

base::Status ClearFirstPluginForDevice(int64_t deviceId) {
  return UpdateQuery("update users_devices set first_plugin = 0 where device_id = ?", Params(deviceId));
}

base::Result<domains::ChildDevice> ChildDevice(int64_t childDeviceId) {
  auto c = QueryRowTransform<domains::ChildDevice>(std::string(kChildColumns) + " where id = ?", Params(childDeviceId),
                                                   transformToChildDevice);
  if (!c && c.error().Is(ErrNoRows())) return base::Fail(ErrChildDeviceNotFound());
  return c;
}

base::Result<domains::ChildDevice> ChildDeviceFromName(std::string_view childName) {
  auto c = QueryRowTransform<domains::ChildDevice>(std::string(kChildColumns) + " where name = ?", Params(childName),
                                                   transformToChildDevice);
  if (!c && c.error().Is(ErrNoRows())) return base::Fail(ErrChildDeviceNotFound());
  return c;
}

base::Result<int64_t> LayoutIdForDevice(int64_t deviceId) {
  auto rows = QueryRows<int64_t>("select layout_id from layout_ids where device_id = ?", Params(deviceId),
                                 TransformToInt);
  if (rows && !rows->empty()) return rows->front();
  return base::Fail(base::Sprintf("No layout_id entry for device %d", deviceId));
}

base::Status AddOrSetLayoutIdForDevice(int64_t deviceId, int64_t layoutId) {
  if (LayoutIdForDevice(deviceId)) return setLayoutIdForDevice(deviceId, layoutId);
  base::LogDebug("Adding layout (id=%d) for device %d", layoutId, deviceId);
  auto st = insertLayoutId(deviceId, layoutId);
  // One row per device: when another task added it since the look-up, set that row instead.
  if (!st && IsConstraint(st.error())) return setLayoutIdForDevice(deviceId, layoutId);
  return st;
}

base::Result<int64_t> MustGetLayoutIdForDevice(int64_t deviceId) {
  auto layout = LayoutIdForDevice(deviceId);
  if (layout) return layout;
  auto st = insertLayoutId(deviceId, 0);
  if (!st) {
    if (IsConstraint(st.error())) return LayoutIdForDevice(deviceId);
    return base::Fail(st.error());
  }
  return 0;
}

base::Result<bool> InitLayoutIdForProduct(int64_t productId, int64_t layoutId) {
  auto device = FindDeviceByProductId(productId);
  if (!device) return base::Fail(device.error());
  if (LayoutIdForDevice(device->Id)) return false;
  auto st = insertLayoutId(device->Id, layoutId);
  if (!st) {
    if (IsConstraint(st.error())) return false;
    return base::Fail(st.error());
  }
  return true;
}

base::Status AddOrSetLayoutIdForProduct(int64_t productId, int64_t layoutId) {
  auto device = FindDeviceByProductId(productId);
  if (!device) return base::Fail(device.error());
  return AddOrSetLayoutIdForDevice(device->Id, layoutId);
}

base::Result<int64_t> LayoutIdForProduct(int64_t productId) {
  auto device = FindDeviceByProductId(productId);
  if (!device) return base::Fail(device.error());
  return LayoutIdForDevice(device->Id);
}

}  // namespace core::db
