// The Skellan mice's event converter.
#include "core/generic_device_settings/devices/mice/shared/skellan_wireless/skellan_wireless.h"

#include "core/generic_device_settings/devices/event_decoder.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::generic_device_settings::devices::mice::shared::skellan_wireless {

namespace gds = ::generic_device_settings;

// Decodes one device event and lays it over the battery and link records passed in, returning both
// with a flag each for whether the event touched them. The battery part is applied first and the
// link part second, so a lost wireless link overrides a level carried by the same event. Nothing
// is kept between calls: what an event leaves out keeps the caller's value, and an undecodable
// event ends in an error before either record is altered.
base::Result<ConvertedStatus<Battery, Connection>> SkellanSeriesDeviceEventConverter::
    ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event, Battery battery, Connection connection) const {
  auto decoded = DecodeEventRecord<SkellanSeriesDeviceEvent>(event);
  if (!decoded) return base::Fail(base::Errorf("Error decoding device event data: %w", decoded.error()));
  ConvertedStatus<Battery, Connection> status{std::move(battery), false, std::move(connection), false};
  if (const auto& b = decoded->BatteryStatus) {
    // A level outside 0 to 100 is dropped without setting the flag, so 101 alone leaves the
    // battery untouched.
    if (b->Percentage && *b->Percentage >= 0 && *b->Percentage <= 100) {
      status.Battery.StatusKnown = true;
      status.Battery.Percent = *b->Percentage;
      status.BatteryChanged = true;
    }
    if (b->Charging) {
      status.Battery.StatusKnown = true;
      status.Battery.Charging = *b->Charging == 1;
      status.BatteryChanged = true;
    }
  }
  if (decoded->ConnectionStatus) convertConnectionStatusDeviceEvent(*decoded->ConnectionStatus, status);
  return status;
}

void SkellanSeriesDeviceEventConverter::convertConnectionStatusDeviceEvent(
    const skellanSeriesConnectionStatusDeviceEvent& event, ConvertedStatus<Battery, Connection>& status) {
  if (!event.Type) return;
  Connection& c = status.Connection;
  // The mouse reports its battery over the wireless link it has just lost.
  auto batteryUnknown = [&status] {
    status.Battery.StatusKnown = false;
    status.BatteryChanged = true;
  };
  switch (*event.Type) {
    case 0: c.StatusWired = gds::ConnectionStatusConnected; break;
    case 1:
      if (event.Status == 1) {
        c.Status24G = gds::ConnectionStatusConnected;
        c.StatusBluetooth = gds::ConnectionStatusNotConnected;
      } else {
        // A type 1 event without a status also lands here; the Bluetooth link keeps its old value.
        c.Status24G = gds::ConnectionStatusNotConnected;
        batteryUnknown();
      }
      break;
    case 2:
      c.Status24G = gds::ConnectionStatusNotConnected;
      c.StatusBluetooth = gds::ConnectionStatusConnected;
      break;
    case 3:
      c.StatusBluetooth = gds::ConnectionStatusNotConnected;
      batteryUnknown();
      break;
    default: base::LogDebug("unknown connection status type received: %#v", *event.Type); break;
  }
  // Set for unknown types too; only an event without a type leaves the links unreported.
  status.ConnectionChanged = true;
}

}  // namespace core::generic_device_settings::devices::mice::shared::skellan_wireless
