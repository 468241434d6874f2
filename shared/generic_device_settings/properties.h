// Names of the model-independent generic device properties and where a writable one is stored.
//
// Models, the profile bridge, the sub-application actions and the client all speak of a device
// in these names; the value each one carries is a record of values.h.
#pragma once

#include <string>

namespace generic_device_settings {

// A property name, one of the constants below.
using GenericDeviceProperty = std::string;

inline constexpr char PropertyEQTwoFourGhz[] = "eq_twoFourGhz";             // readable and writable
inline constexpr char PropertyEQBT[] = "eq_bt";                             // readable
inline constexpr char PropertyEQMicrophone[] = "eq_microphone";             // readable
inline constexpr char PropertyCPI[] = "cpi";                                // readable and writable
inline constexpr char PropertyHeadphoneOut[] = "headphone_out";             // readable and writable
inline constexpr char PropertyLineOut[] = "line_out";                       // readable and writable
inline constexpr char PropertyAudioPath[] = "audio_path";                   // readable and writable
inline constexpr char PropertyBatteryLevels[] = "batteryLevels";            // status
inline constexpr char PropertyWirelessConnection[] = "wirelessConnection";  // status

// Where a writable property lives, and so which path a write of it takes.
using PropertyStorageType = std::string;

// Part of the configuration settings documents: a write changes the configuration the profile
// uses for the device.
inline constexpr char ConfigSettingsStorage[] = "configSettings";
// Part of the device's global device settings, which do not depend on the configuration.
inline constexpr char GlobalDeviceSettingsStorage[] = "globalDeviceSettings";

}  // namespace generic_device_settings
