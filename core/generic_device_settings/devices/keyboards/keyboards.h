// The wireless keyboards of the Torvik line: models that report battery and link status only.
//
// Each keyboard reaches the system over Bluetooth, over its 2.4 GHz receiver or on its cable, each
// under its own combined product id (vendor_ids.h); the Bluetooth and cable ids share a product id
// and differ in the vendor id. The three models are one family, `TorvikKeyboard`, whose instances
// differ only in name and product ids. They have no readable or writable properties.
//
// Status: a wireless status cache (wireless_status.h) over the single-battery and 2.4 GHz /
// Bluetooth / cable records, fed by `TorvikSeriesDeviceEventConverter`. Every change holds the
// cache's lock exclusively; the models are shared by every task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/generic_device_settings/devices/defaults.h"
#include "core/generic_device_settings/devices/link_battery_event.h"
#include "core/generic_device_settings/devices/registry.h"
#include "core/generic_device_settings/devices/wireless_status.h"

namespace core::generic_device_settings::devices::keyboards {

using Battery = ::generic_device_settings::SingleBatteryStatus;
using Connection = ::generic_device_settings::TwoFourBTWiredStatus;

// The keyboards' device event (link_battery_event.h) under the family's record names.
struct TorvikSeriesNames {
  static constexpr char kEvent[] = "TorvikSeriesDeviceEvent";
  static constexpr char kConnection[] = "torvikSeriesConnectionStatusDeviceEvent";
  static constexpr char kBattery[] = "torvikSeriesBatteryStatusDeviceEvent";
};
using torvikSeriesConnectionStatusDeviceEvent = ConnectionStatusDeviceEvent<TorvikSeriesNames>;
using torvikSeriesBatteryStatusDeviceEvent = BatteryStatusDeviceEvent<TorvikSeriesNames>;  // charging 1 or 2, 0 not
using TorvikSeriesDeviceEvent = LinkBatteryDeviceEvent<TorvikSeriesNames>;

// Battery step first, then the connection step on what the battery step left. When a connection
// type is given and afterwards no link reads "connected", the battery is reset to unknown.
class TorvikSeriesDeviceEventConverter final : public GenericWirelessDeviceEventConverter<Battery, Connection> {
 public:
  base::Result<ConvertedStatus<Battery, Connection>> ConvertDeviceEventToStatusGenericDeviceProperties(
      const JSONMap& event, Battery battery, Connection connection) const override;

 private:
  static void convertBatteryStatusDeviceEvent(const torvikSeriesBatteryStatusDeviceEvent& event,
                                              ConvertedStatus<Battery, Connection>& status);
  static void convertConnectionStatusDeviceEvent(const torvikSeriesConnectionStatusDeviceEvent& event,
                                                 ConvertedStatus<Battery, Connection>& status);
};

// One keyboard model; `bluetoothAndCablePid` and `receiverPid` are product ids without a vendor.
class TorvikKeyboard final : public NoReadableProperties, public NoWritableProperties {
 public:
  TorvikKeyboard(std::string name, std::uint32_t bluetoothAndCablePid, std::uint32_t receiverPid,
                 std::shared_ptr<const TorvikSeriesDeviceEventConverter> converter);

  const std::string& Name() const { return status_.DeviceName; }
  const TwoFourBTWiredIds& Ids() const { return ids_; }

  std::vector<GenericDeviceProperty> SupportedStatusGenericDeviceProperties() override;
  PropertyMap GetCachedStatusProperties() override;
  base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) override;
  // Reports `wirelessConnection` for the Bluetooth and cable ids, and for the receiver's only
  // while its link is "unknown"; never fails.
  base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) override;
  // A full disconnection reports both base records; otherwise the matching link goes
  // "not_connected" and the battery stays as it was. Never fails.
  base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                     bool fullyDisconnected) override;

 private:
  TwoFourBTWiredIds ids_;
  GenericWirelessStatus<Battery, Connection> status_;
};

// Registry names and product ids of the three keyboards.
inline constexpr char kTorvikK1[] = "torvik_k1";  // Bluetooth and cable 0x1646, receiver 0x1644
inline constexpr char kTorvikK2[] = "torvik_k2";  // 0x1632, receiver 0x1630
inline constexpr char kTorvikK3[] = "torvik_k3";  // 0x1626, receiver 0x1624

// Builds the three keyboards (sharing one converter) into `registry` under their names.
void Register(Registry& registry);

}  // namespace core::generic_device_settings::devices::keyboards
