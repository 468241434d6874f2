// The device event of the wireless keyboards and mice that report their link and battery as
//   {"connection_status": {"status", "type"}, "battery_status": {"level", "charging"}}
// with every part optional (each member present only when its key is there and not null). Read
// with the strict reader (event_decoder.h). The shape is one; each family declares it under its
// own record names, which the reader's error texts name: `Names` has the texts kEvent,
// kConnection and kBattery.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/base/json.h"

namespace core::generic_device_settings::devices {

template <class Names>
struct ConnectionStatusDeviceEvent {
  std::optional<std::int64_t> Status;
  std::optional<std::int64_t> Type;  // 0 cable, 1 receiver, 2 Bluetooth up, 3 Bluetooth down
  static base::JsonFields JsonDecl() {
    using T = ConnectionStatusDeviceEvent;
    return {Names::kConnection, {base::JsonField<&T::Status>("status"), base::JsonField<&T::Type>("type")}};
  }
};

template <class Names>
struct BatteryStatusDeviceEvent {
  std::optional<std::int64_t> Percentage;
  std::optional<std::int64_t> Charging;
  static base::JsonFields JsonDecl() {
    using T = BatteryStatusDeviceEvent;
    return {Names::kBattery, {base::JsonField<&T::Percentage>("level"), base::JsonField<&T::Charging>("charging")}};
  }
};

template <class Names>
struct LinkBatteryDeviceEvent {
  std::optional<ConnectionStatusDeviceEvent<Names>> ConnectionStatus;
  std::optional<BatteryStatusDeviceEvent<Names>> BatteryStatus;
  static base::JsonFields JsonDecl() {
    using T = LinkBatteryDeviceEvent;
    return {Names::kEvent, {base::JsonField<&T::ConnectionStatus>("connection_status"),
                            base::JsonField<&T::BatteryStatus>("battery_status")}};
  }
};

}  // namespace core::generic_device_settings::devices
