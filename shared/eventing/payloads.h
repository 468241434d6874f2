// Payload records of the events the lighting service receives on its event sockets. Keys are
// the wire's own, capitals and underscores included ("device_id", "Devices", "IsConnected").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace eventing {

// EVENT_APP_SETTING_CHANGED: one setting of the hub changed.
struct EventAppSettingChangedData {
  std::string Key;
  nlohmann::json Value;
  static base::JsonFields JsonDecl() {
    return {"EventAppSettingChangedData",
            {base::JsonField<&EventAppSettingChangedData::Key>("key"), base::JsonField<&EventAppSettingChangedData::Value>("value")}};
  }
};

// EVENT_GLIMSYNC_TRIGGER: one lighting-sync input signal.
struct EventGlimSyncTriggerData {
  uint8_t Type = 0;
  uint16_t Code = 0;
  static base::JsonFields JsonDecl() {
    return {"EventGlimSyncTriggerData",
            {base::JsonField<&EventGlimSyncTriggerData::Type>("type"), base::JsonField<&EventGlimSyncTriggerData::Code>("code")}};
  }
};

// EVENT_WIRELESS_DEVICE_CONNECTION_STATUS.
struct WirelessDevConnStatusData {
  int64_t DeviceId = 0;
  int64_t ProductId = 0;
  std::string DeviceName;
  std::vector<std::string> MMDevices;
  bool IsConnected = false;
  static base::JsonFields JsonDecl() {
    using T = WirelessDevConnStatusData;
    return {"WirelessDevConnStatusData",
            {base::JsonField<&T::DeviceId>("device_id"), base::JsonField<&T::ProductId>("product_id"),
             base::JsonField<&T::DeviceName>("deviceName"), base::JsonField<&T::MMDevices>("Devices"),
             base::JsonField<&T::IsConnected>("IsConnected")}};
  }
};

}  // namespace eventing
