// The constant tables of the device language: result codes of the device library, library
// types, chunk command types of each back end, firmware states, device-event flags, audio-device
// selectors and feature names. Each is a protected binding in the global environment, bound once
// at package start (after InitLisp and the device built-ins), one function per table in the
// order InitDeviceConstants calls them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace core::device::support {

struct IntegerConstant {
  std::string_view Name;
  std::uint32_t Value;
};
struct TextConstant {
  std::string_view Name;
  std::string_view Value;
};

void InitErrorConstants();
void InitProtocolConstants();
void InitKVECommandChunkTypeConstants();
void InitHIDCommandChunkTypeConstants();
void InitDeviceFileAccessConstants();
void InitFirmwareConstants();
void InitHPXCommandChunkTypeConstants();
void InitHPXV2Constants();
void InitCNXTCommandChunkTypeConstants();
void InitPlatformConstants();
void InitDeviceEventTypeConstants();
void InitMMDeviceCommandConstants();
void InitAvneraCommandChunkTypeConstants();
void InitAvneraLightXIOTypeConstants();
void InitDorvikCommandChunkTypeConstants();
void InitDorvikChipIdConstants();
void InitDevicePackageConstants();
void InitDeviceSupportConstants();
void InitMMDeviceInfoServiceConstants();

// All of the above, in their order.
void InitDeviceConstants();

// Every integer constant in binding order (names bound twice appear twice), for checks.
std::span<const IntegerConstant> AllIntegerConstants();
std::span<const TextConstant> AllTextConstants();

}  // namespace core::device::support
