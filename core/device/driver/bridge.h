// The rest of the driver bridge that the device runtime's start-up reaches: the receiver of the
// device library's callbacks (`EventListener`, implemented by the device listener), the lighting
// syncer, and the operation that starts the device library (`InitializeDeviceDriver`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/driver/write_buffers.h"
#include "core/domains/glim_sync.h"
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

// One stop of a lighting-sync effect, the record the lighting-sync settings store.
using GlimSyncEffectSection = core::domains::GlimSyncEffectSection;

// The device library's real-time lighting syncer. Results are the syncer's codes as errors:
// "Too many devices", "Write failed", "Sync not running", "Sync already running", "Bad data",
// "Unknown error".
class GlimSyncerI {
 public:
  virtual ~GlimSyncerI() = default;
  // `zoneRecords`: 20 bytes per zone {s16 x, s16 y, u32 red, green and blue offsets, u32 buffer
  // index}, little-endian.
  virtual base::Status AddDevice(std::uint32_t handle, std::uint16_t x, std::uint16_t y, std::uint16_t minMsBetweenWrites,
                                 std::uint8_t tickOffset, const MultiWriteBufferWithProtocol& initBuffers,
                                 const MultiWriteBufferWithProtocol& zoneWriteBuffers,
                                 const std::vector<std::uint8_t>& zoneRecords, std::uint32_t zoneCount,
                                 bool noLockout) = 0;
  virtual base::Status Initialize() = 0;
  virtual base::Status MakeDeviceRewrite(std::uint32_t handle) = 0;
  virtual base::Status PauseDevice(std::uint32_t handle) = 0;
  virtual base::Status Play() = 0;
  virtual base::Status RemoveDevice(std::uint32_t handle) = 0;
  virtual base::Status RemoveSync() = 0;
  virtual void ResetIdleTimer() = 0;
  virtual base::Status ResumeDevice(std::uint32_t handle) = 0;
  virtual base::Status SetBaseEffect(const std::vector<GlimSyncEffectSection>& sections, std::uint32_t duration,
                                     std::int32_t propagationSpeed, std::uint16_t focalX, std::uint16_t focalY,
                                     std::uint16_t scalingX, std::uint16_t scalingY) = 0;
  virtual base::Status SetIdleTimeAndEffect(std::uint32_t idleMs, const std::vector<GlimSyncEffectSection>& sections,
                                            std::uint32_t duration, std::int32_t propagationSpeed, std::uint16_t focalX,
                                            std::uint16_t focalY, std::uint16_t scalingX, std::uint16_t scalingY) = 0;
  virtual base::Status SetInactiveMode(std::uint8_t enabled) = 0;
  virtual base::Status SetTriggerModes(std::uint8_t mouseInput, std::uint8_t keyboardInput) = 0;
  virtual base::Status SetTriggeredEffect(const std::vector<GlimSyncEffectSection>& sections, std::uint32_t duration,
                                          std::int32_t propagationSpeed, std::uint16_t focalX, std::uint16_t focalY,
                                          std::uint16_t scalingX, std::uint16_t scalingY) = 0;
  virtual base::Status Stop() = 0;
  virtual void Trigger(std::uint8_t source, std::uint16_t value1, std::uint16_t value2) = 0;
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
