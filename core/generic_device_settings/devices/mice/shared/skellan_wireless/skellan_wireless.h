// The device-event converter of the Skellan mice, shared by both mouse models.
//
// Events: {"connection_status": {"status", "type"}, "battery_status": {"level", "charging"}},
// every part optional, read by the strict event reader (event_decoder.h). The battery step takes
// a level of 0 to 100 and any charging value (only 1 means charging); the connection step then
// sets the links by type and marks the battery unknown where the mouse lost its wireless link.
// Stateless; one instance serves every model.
#pragma once

#include "core/generic_device_settings/devices/link_battery_event.h"
#include "core/generic_device_settings/devices/wireless_status.h"

namespace core::generic_device_settings::devices::mice::shared::skellan_wireless {

using Battery = ::generic_device_settings::SingleBatteryStatus;
using Connection = ::generic_device_settings::TwoFourBTWiredStatus;

// The mice's device event (link_battery_event.h) under the family's record names.
struct SkellanSeriesNames {
  static constexpr char kEvent[] = "SkellanSeriesDeviceEvent";
  static constexpr char kConnection[] = "skellanSeriesConnectionStatusDeviceEvent";
  static constexpr char kBattery[] = "skellanSeriesBatteryStatusDeviceEvent";
};
using skellanSeriesConnectionStatusDeviceEvent = ConnectionStatusDeviceEvent<SkellanSeriesNames>;
using skellanSeriesBatteryStatusDeviceEvent = BatteryStatusDeviceEvent<SkellanSeriesNames>;
using SkellanSeriesDeviceEvent = LinkBatteryDeviceEvent<SkellanSeriesNames>;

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
