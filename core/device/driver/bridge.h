// The rest of the driver bridge that the device runtime's start-up reaches: the receiver of the
// device library's callbacks (`EventListener`, implemented by the device listener), the lighting
// syncer, and the operation that starts the device library (`InitializeDeviceDriver`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/device/driver/driver.h"
#include "lib/base/error.h"

namespace core::device::driver {

// The device library's callbacks as the bridge hands them on. Connection and disconnection
// return at once (the work runs on tasks of the listener's own).
class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void OnCommandInterfaceEvents(const std::vector<std::uint8_t>& bytes, const DeviceInfo& info) = 0;
  // `done` (empty when none) is called once the connection has been handed on; start-up waits
  // for it on the devices present when listening began.
  virtual void OnDeviceConnected(std::function<void()> done, const DeviceInfo& info) = 0;
  virtual void OnDeviceDisconnected(const DeviceInfo& info) = 0;
  virtual void OnFirmwareUpdateEvent(std::uint32_t status, std::uint32_t value, const DeviceInfo& info) = 0;
  virtual void OnMultimediaDeviceRefresh() = 0;
  virtual void OnKVECommandBinding(const DeviceInfo& info, std::uint32_t commandId) = 0;
};

// The device library's real-time lighting syncer. Only what the start-up needs is declared here;
// the lighting-sync loop adds the rest.
class GlimSyncerI {
 public:
  virtual ~GlimSyncerI() = default;
  virtual base::Status Initialize() = 0;
};

// Starting the device library.
class DriverStartI {
 public:
  virtual ~DriverStartI() = default;
  // Keeps `allDevicesReady` (empty when none), initialises the library, installs `listener`
  // (from here on connections arrive) and marks the driver initialised. Once per process.
  virtual void InitializeDeviceDriver(std::shared_ptr<EventListener> listener, std::function<void()> allDevicesReady) = 0;
};

}  // namespace core::device::driver
