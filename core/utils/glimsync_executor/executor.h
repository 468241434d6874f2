// The lighting frame executor: the core's receiving end of the frame stream that the lighting
// service posts to "/glimSyncV2/buffers". Each posted batch is decoded once and every device's
// buffers go to that device's own executor task, which writes the newest frame at the device's
// step, after locking the device out of the device library's sequencer and writing its
// initialisation buffers. A device the lighting service lets go (removed from the stream, a
// redeploy request, its executor stopping) is unlocked and gets its own last deployed
// configuration back.
//
// One service per process, built by the core's start-up before the device connector and shared
// by pointer; its users hold it through the narrow interfaces below.
//
// Tasks: one "GlimSyncV2 device executor" task per device, owned by its executor; every request
// reaches a task through its queues without waiting, except the executor's shutdown, which
// waits for the task to end.
// Locks (never held together except as stated):
//   map lock (r/w)     the executors by device id; shared while requests are queued, exclusive
//                      while the map changes (and for the whole of Shutdown)
//   pause lock (r/w)   the pause counts; exclusive for the pause operations, shared by each
//                      frame write for its whole duration, then the device declaration's handle
//                      and no-preempt locks inside the write
//   decoder lock       held for a whole DecodeAndProcessBuffers call, taken before the map lock
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "shared/module_ipc/types.h"

namespace base {
class Clock;
}
namespace core::config {
class ConfigI;
}
namespace core::device {
class IDeviceHandler;
}
namespace core::domains {
struct Device;
}
namespace event_distribution {
class IEventDistributor;
}

namespace core::utils::glimsync_executor {

// ---- what the executor's users see ----

// The hub-event handlers of "deviceConnected" and "deviceDisconnected".
class DeviceConnections {
 public:
  virtual ~DeviceConnections() = default;
  // Starts or updates the device's executor; succeeds without doing anything for a device that
  // the lighting service does not drive.
  virtual base::Status ConnectDevice(const module_ipc::DeviceConnectionData& data) = 0;
  // With `FullyDisconnected`, stops the device's executor (unlock, redeploy); otherwise nothing.
  virtual void DisconnectDevice(const module_ipc::DeviceDisconnectionData& data) = 0;
};

// The route handlers of "/glimSyncV2/buffers" and "/glimSyncV2/requestRedeployAllDrevonConfigs".
class BufferProcessor {
 public:
  virtual ~BufferProcessor() = default;
  // Decodes one piece of the frame stream and hands each device its frame. Nothing goes back
  // to the sender: failures are logged and counted.
  virtual void DecodeAndProcessBuffers(std::span<const std::uint8_t> body) = 0;
  virtual void RedeployConfigsAndInvalidateBuffersOnAllDevices() = 0;
};

// The lighting sync's own run loop suspends writes per device or for all devices. Pauses and
// unpauses come in pairs; a pause returns only after any write in progress has ended.
class PauseControl {
 public:
  virtual ~PauseControl() = default;
  virtual void Pause() = 0;
  virtual void Unpause() = 0;
  virtual void PauseDeviceId(std::int64_t deviceId) = 0;
  // True on the call that brings the device's count back to 0. A device that is not paused is a
  // failure raised as base::Error "tried to unlock device %v that is not locked".
  virtual bool UnpauseDeviceId(std::int64_t deviceId) = 0;
};

// The unified device rewrite: devices whose frames go to `pid` are initialised again.
class ProductRewriter {
 public:
  virtual ~ProductRewriter() = default;
  virtual void RewriteProductId(std::uint32_t pid) = 0;
};

// The power manager on system resume: every device is initialised again.
class AllDevicesRewriter {
 public:
  virtual ~AllDevicesRewriter() = default;
  virtual void RewriteAllDevices() = 0;
};

// What became of one device's frames since its executor was made. Each count is raised once
// the frame's fate is settled, so a reader that sees it raised sees everything the frame did.
struct DeviceFrameCounts {
  std::uint64_t QueueFull = 0;    // not queued: the device's frame queue was full
  std::uint64_t Taken = 0;        // taken from the queue by the device's task
  std::uint64_t Replaced = 0;     // replaced by a newer frame before its turn
  std::uint64_t Invalidated = 0;  // dropped by a redeployment
  std::uint64_t Early = 0;        // dropped: it came before the device's step had passed
  std::uint64_t Paused = 0;       // dropped: the device or all devices were paused
  std::uint64_t LockoutFailed = 0;  // dropped: the sequencer lock-out failed
  std::uint64_t Failed = 0;       // a write failed (the device then backs off)
  std::uint64_t Written = 0;      // every buffer written
  std::uint64_t Redeployments = 0;  // redeploy-and-invalidate requests handled
};

// The whole service; Shutdown is the "GlimSync V2 Executor" shutdown callback.
class Executor : public DeviceConnections,
                 public BufferProcessor,
                 public PauseControl,
                 public ProductRewriter,
                 public AllDevicesRewriter {
 public:
  // Stops every device executor (each unlocked and redeployed); later frames find no device.
  virtual void Shutdown() = 0;
  // The device's counts while it has an executor.
  virtual std::optional<DeviceFrameCounts> FrameCounts(std::int64_t deviceId) = 0;
};

// ---- what the executor uses, bound by the core's start-up ----

// The device records.
class DeviceRecords {
 public:
  virtual ~DeviceRecords() = default;
  // The stored record with its current device handles; an error when no record has that id.
  virtual base::Result<domains::Device> Find(std::int64_t deviceId) = 0;
};

// The signed-in user's record id.
class CurrentUser {
 public:
  virtual ~CurrentUser() = default;
  virtual base::Result<std::int64_t> GetCurrentUserId() = 0;
};

// What a redeployment asks of the configuration model.
class ConfigDeployer {
 public:
  virtual ~ConfigDeployer() = default;
  virtual bool AllowDeployingConfig(std::uint32_t pid, std::int64_t deviceId, std::int64_t userId) = 0;
  // Deploys the device's last deployed configuration even when nothing changed, `postDeploy`
  // handed to the deployment; `source` names who asked (no tracking data).
  virtual base::Status ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                            bool postDeploy, std::string_view source) = 0;
};

// Asks the lighting service over the sub-application event socket.
class RequestService {
 public:
  virtual ~RequestService() = default;
  // EVENT_GLIMSYNC_REQUEST_ENCODER_RESET, no data, to "ServiceGroup".
  virtual void RequestEncoderReset() = 0;
  // EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY with {"id": configId} to "ServiceGroup".
  virtual void RequestManualConfigDeployment(const std::string& configId) = 0;
};

// The request service over the core's event distributor (which must outlive it).
std::shared_ptr<RequestService> NewRequestService(event_distribution::IEventDistributor& distributor);

struct Services {
  std::shared_ptr<const config::ConfigI> config;  // GlimSyncV2OnlyAllowsWhitelistedDevices
  std::shared_ptr<RequestService> requests;
  std::shared_ptr<DeviceRecords> records;
  // Device functions ("get-pid-for-device-write", "glim-sync-post-redeploy"); the process-wide
  // facade when null.
  std::shared_ptr<device::IDeviceHandler> handler;
  std::shared_ptr<CurrentUser> user;
  std::shared_ptr<ConfigDeployer> configs;
  base::Clock* clock = nullptr;  // the system clock when null
};

// The service with no devices. Frames are written through the device-support runtime's raw
// writes and the sequencer it holds.
std::shared_ptr<Executor> NewService(Services services);

}  // namespace core::utils::glimsync_executor
