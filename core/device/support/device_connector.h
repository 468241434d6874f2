// The device connector as the device-support runtime sees it: where a declaration's tasks post
// device events, and what the device listener calls around a binding. The connection service
// implements it; tests use a recording fake.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.h"

namespace core::device::support {

// Flag bits of DeviceEvent.
inline constexpr std::uint32_t kDispatchToUI = 1;
inline constexpr std::uint32_t kProcessInCore = 2;
inline constexpr std::uint32_t kProcessInCoreAsync = 4;
inline constexpr std::uint32_t kSyncData = 8;
inline constexpr std::uint32_t kUpdateGenericStatusProperties = 16;

class IDeviceConnector {
 public:
  virtual ~IDeviceConnector() = default;
  // Routes the JSON object `json` of the device with `productId` by the flag bits above; does
  // nothing for an unknown device or flags 0.
  virtual void DeviceEvent(std::uint32_t productId, std::uint32_t flags, const std::string& json) = 0;
  // Takes the device out of game-event output; always succeeds.
  virtual base::Status StopDevice(std::uint32_t combinedProductId) = 0;
  virtual base::Status PreConnect(std::uint32_t productId, std::uint32_t combinedProductId) = 0;
  virtual base::Status Connect(std::uint32_t productId, std::uint32_t combinedProductId) = 0;
  virtual base::Status Disconnect(std::uint32_t productId, std::uint32_t combinedProductId) = 0;
  // Relays a firmware status (0 started, 1 progress, 2 finished, 3 failed) and its value; on the
  // device library's thread, so it returns at once.
  virtual base::Status FirmwareUpdateProgress(std::uint32_t combinedProductId, std::uint32_t status,
                                              std::uint32_t value) = 0;
  // The audio-endpoint list was refreshed.
  virtual void MultimediaDeviceRefresh() = 0;
};

}  // namespace core::device::support
