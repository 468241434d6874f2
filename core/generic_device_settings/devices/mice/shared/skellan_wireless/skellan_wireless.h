// The device-event converter of the Skellan mice, shared by both mouse models.
//
// Events: {"connection_status": {"status", "type"}, "battery_status": {"level", "charging"}},
// every part optional, read by the strict event reader (event_decoder.h). The battery step takes
// a level of 0 to 100 and any charging value (only 1 means charging); the connection step then
// sets the links by type and marks the battery unknown where the mouse lost its wireless link.
// Stateless; one instance serves every model.
#pragma once

#include <cstdint>
#include <optional>

#include "core/generic_device_settings/devices/wireless_status.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices::mice::shared::skellan_wireless {

using Battery = ::generic_device_settings::SingleBatteryStatus;
using Connection = ::generic_device_settings::TwoFourBTWiredStatus;

struct skellanSeriesConnectionStatusDeviceEvent {
  std::optional<std::int64_t> Status;
  std::optional<std::int64_t> Type;  // 0 cable, 1 receiver, 2 Bluetooth up, 3 Bluetooth down
  static base::JsonFields JsonDecl();
};
struct skellanSeriesBatteryStatusDeviceEvent {
  std::optional<std::int64_t> Percentage;
  std::optional<std::int64_t> Charging;
  static base::JsonFields JsonDecl();
};
struct SkellanSeriesDeviceEvent {
  std::optional<skellanSeriesConnectionStatusDeviceEvent> ConnectionStatus;
  std::optional<skellanSeriesBatteryStatusDeviceEvent> BatteryStatus;
  static base::JsonFields JsonDecl();
};

class SkellanSeriesDeviceEventConverter final : public GenericWirelessDeviceEventConverter<Battery, Connection> {
 public:
  // "Error decoding device event data: <reader's text>" for an event that cannot be read.
  base::Result<ConvertedStatus<Battery, Connection>> ConvertDeviceEventToStatusGenericDeviceProperties(
      const JSONMap& event, Battery battery, Connection connection) const override;

 private:
  static void convertConnectionStatusDeviceEvent(const skellanSeriesConnectionStatusDeviceEvent& event,
                                                 ConvertedStatus<Battery, Connection>& status);
};

}  // namespace core::generic_device_settings::devices::mice::shared::skellan_wireless
