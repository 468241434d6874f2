// The Torvik keyboards: their event converter, link rules and registration.
#include "core/generic_device_settings/devices/keyboards/keyboards.h"

#include "core/generic_device_settings/devices/event_decoder.h"
#include "core/generic_device_settings/devices/vendor_ids.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::generic_device_settings::devices::keyboards {

namespace gds = ::generic_device_settings;

// Works on its own copies of both records and returns them with change flags, so a decoding
// failure returns before any record is touched. The battery step must run first because the
// connection step may wipe its result: an event with level 64 and connection type 3, with no other
// link up, ends as 0 percent and unknown.
base::Result<ConvertedStatus<Battery, Connection>> TorvikSeriesDeviceEventConverter::
    ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event, Battery battery, Connection connection) const {
  auto decoded = DecodeEventRecord<TorvikSeriesDeviceEvent>(event);
  if (!decoded) return base::Fail(base::Errorf("Error decoding device event data: %w", decoded.error()));
  // Both flags start false, and a part missing from the event leaves its record and flag alone.
  ConvertedStatus<Battery, Connection> status{std::move(battery), false, std::move(connection), false};
  if (decoded->BatteryStatus) convertBatteryStatusDeviceEvent(*decoded->BatteryStatus, status);
  if (decoded->ConnectionStatus) convertConnectionStatusDeviceEvent(*decoded->ConnectionStatus, status);
  return status;
}

void TorvikSeriesDeviceEventConverter::convertBatteryStatusDeviceEvent(const torvikSeriesBatteryStatusDeviceEvent& event,
                                                                       ConvertedStatus<Battery, Connection>& status) {
  // A missing level or one outside 0 to 100 keeps the previous percentage; 101 is dropped, not
  // clamped. The charging value below is judged separately, so one bad field does not discard the
  // other.
  if (event.Percentage && *event.Percentage >= 0 && *event.Percentage <= 100) {
    status.Battery.Percent = *event.Percentage;
    status.Battery.StatusKnown = true;
    status.BatteryChanged = true;
  }
  // Values 1 and 2 both count as charging and 0 as not charging. Any other number, such as 3,
  // leaves the record unchanged.
  if (event.Charging && (*event.Charging == 0 || *event.Charging == 1 || *event.Charging == 2)) {
    status.Battery.Charging = *event.Charging != 0;
    status.Battery.StatusKnown = true;
    status.BatteryChanged = true;
  }
}

void TorvikSeriesDeviceEventConverter::convertConnectionStatusDeviceEvent(
    const torvikSeriesConnectionStatusDeviceEvent& event, ConvertedStatus<Battery, Connection>& status) {
  // Without a type nothing is known about the links, so the battery check at the end is skipped
  // too.
  if (!event.Type) return;
  Connection& c = status.Connection;
  switch (*event.Type) {
    case 0: c.StatusWired = gds::ConnectionStatusConnected; break;
    // Type 1 is the only one that looks at the status. Status 1 brings the 2.4 GHz link up and
    // takes Bluetooth down; any other status takes only 2.4 GHz down and leaves Bluetooth as it
    // was.
    case 1:
      if (event.Status == 1) {
        c.Status24G = gds::ConnectionStatusConnected;
        c.StatusBluetooth = gds::ConnectionStatusNotConnected;
      } else {
        c.Status24G = gds::ConnectionStatusNotConnected;
      }
      break;
    // Bluetooth and 2.4 GHz replace each other, while the cable's state is kept because it can be
    // up beside either.
    case 2:
      c.Status24G = gds::ConnectionStatusNotConnected;
      c.StatusBluetooth = gds::ConnectionStatusConnected;
      break;
    case 3: c.StatusBluetooth = gds::ConnectionStatusNotConnected; break;
    // The links stay as they were, but the flag and the battery check below still apply.
    default: base::LogDebug("unknown connection status type received: %#v", *event.Type); break;
  }
  // Set for every given type, even when the links end up with the values they had before.
  status.ConnectionChanged = true;
  // A keyboard that reaches the system over no link cannot report its battery.
  if (c.StatusBluetooth != gds::ConnectionStatusConnected && c.StatusWired != gds::ConnectionStatusConnected &&
      c.Status24G != gds::ConnectionStatusConnected) {
    // A link that is still "unknown" does not count as connected. With 64 percent cached, no cable
    // and no 2.4 GHz link, type 3 leads here and the record becomes 0, not charging, unknown.
    status.Battery.Percent = 0;
    status.Battery.Charging = false;
    status.Battery.StatusKnown = false;
    status.BatteryChanged = true;
  }
}

// The ids go in as Bluetooth, receiver, cable. The first and last use the same product id, so only
// the vendor part added by the helpers tells them apart.
TorvikKeyboard::TorvikKeyboard(std::string name, std::uint32_t bluetoothAndCablePid, std::uint32_t receiverPid,
                               std::shared_ptr<const TorvikSeriesDeviceEventConverter> converter)
    : ids_{BluetoothId(bluetoothAndCablePid), USBId(receiverPid), USBId(bluetoothAndCablePid)},
      status_(UnknownSingleBattery(), NotConnectedTwoFourBTWired(), std::move(converter), std::move(name)) {}

std::vector<GenericDeviceProperty> TorvikKeyboard::SupportedStatusGenericDeviceProperties() {
  return {gds::PropertyWirelessConnection, gds::PropertyBatteryLevels};
}

PropertyMap TorvikKeyboard::GetCachedStatusProperties() { return status_.GenericGetCachedStatusProperties(); }

base::Result<PropertyMap> TorvikKeyboard::ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) {
  return status_.GenericConvertDeviceEventToStatusGenericDeviceProperties(event);
}

// `productId` must be the combined id including the vendor, since a bare 0x1646 would fit both
// Bluetooth and cable.
base::Result<PropertyMap> TorvikKeyboard::ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) {
  return status_.EditConnection([&](Connection& c) { return ConnectTwoFourBTWired(c, LinkOf(ids_, productId)); });
}

base::Result<PropertyMap> TorvikKeyboard::ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                                   bool fullyDisconnected) {
  // A full disconnection ignores `productId` and resets battery and links together; otherwise only
  // the link matching the id is edited.
  if (fullyDisconnected) return status_.StatusUpdateFromFullDisconnect();
  return status_.EditConnection([&](Connection& c) { return DisconnectTwoFourBTWired(c, LinkOf(ids_, productId)); });
}

// One converter can serve all three models because it has no fields and is held as const.
void Register(Registry& registry) {
  auto converter = std::make_shared<const TorvikSeriesDeviceEventConverter>();
  // Both ids have the same integer type, so swapping them would still compile: the shared
  // Bluetooth and cable id comes first, the receiver's second.
  registry.RegisterDevice(kTorvikK1, std::make_shared<TorvikKeyboard>(kTorvikK1, 0x1646, 0x1644, converter));
  registry.RegisterDevice(kTorvikK2, std::make_shared<TorvikKeyboard>(kTorvikK2, 0x1632, 0x1630, converter));
  registry.RegisterDevice(kTorvikK3, std::make_shared<TorvikKeyboard>(kTorvikK3, 0x1626, 0x1624, converter));
}

}  // namespace core::generic_device_settings::devices::keyboards
