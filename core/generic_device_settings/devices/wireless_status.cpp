// The start records and the link rules shared by the wireless models.
#include "core/generic_device_settings/devices/wireless_status.h"

namespace core::generic_device_settings::devices {

namespace gds = ::generic_device_settings;

gds::TwoFourBTWiredStatus NotConnectedTwoFourBTWired() {
  return {gds::WirelessConnectionTypeTwoFourBTWired, gds::ConnectionStatusNotConnected,
          gds::ConnectionStatusNotConnected, gds::ConnectionStatusNotConnected};
}

gds::SingleBatteryStatus UnknownSingleBattery() { return {gds::BatteryLevelsTypeSingle, false, 0, false}; }

TwoFourBTWiredLink LinkOf(const TwoFourBTWiredIds& ids, std::int64_t id) {
  if (id == ids.Bluetooth) return TwoFourBTWiredLink::kBluetooth;
  if (id == ids.Receiver) return TwoFourBTWiredLink::kReceiver;
  if (id == ids.Cable) return TwoFourBTWiredLink::kCable;
  return TwoFourBTWiredLink::kNone;
}

bool ConnectTwoFourBTWired(gds::TwoFourBTWiredStatus& status, TwoFourBTWiredLink link) {
  switch (link) {
    case TwoFourBTWiredLink::kBluetooth:
      status.StatusBluetooth = gds::ConnectionStatusConnected;
      status.Status24G = gds::ConnectionStatusNotConnected;
      return true;
    case TwoFourBTWiredLink::kReceiver:
      if (status.Status24G != gds::ConnectionStatusUnknown) return false;
      status.Status24G = gds::ConnectionStatusNotConnected;
      return true;
    case TwoFourBTWiredLink::kCable:
      status.StatusWired = gds::ConnectionStatusConnected;
      return true;
    case TwoFourBTWiredLink::kNone:
      break;
  }
  return false;
}

bool DisconnectTwoFourBTWired(gds::TwoFourBTWiredStatus& status, TwoFourBTWiredLink link) {
  switch (link) {
    case TwoFourBTWiredLink::kBluetooth: status.StatusBluetooth = gds::ConnectionStatusNotConnected; return true;
    case TwoFourBTWiredLink::kReceiver: status.Status24G = gds::ConnectionStatusNotConnected; return true;
    case TwoFourBTWiredLink::kCable: status.StatusWired = gds::ConnectionStatusNotConnected; return true;
    case TwoFourBTWiredLink::kNone: break;
  }
  return false;
}

}  // namespace core::generic_device_settings::devices
