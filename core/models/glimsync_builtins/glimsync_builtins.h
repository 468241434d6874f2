// The lighting-sync side of device description files: the Lisp built-ins with which device
// files make lighting zones and actuation levels, pause lighting sync around their own writes and
// ask for full rewrites, and the gathering of a connected device's lighting-sync configuration
// from its device-file functions, handed to an action or put into the device's connection record.
//
// The gathering and the action run on the caller's task under the device's per-device lock (the
// device handler's CallFunctionWithLock). The pause, resume and rewrite built-ins wait for the
// lighting sync's run loop to answer, so they must not run on the run loop's own task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/module_ipc/types.h"

namespace core::device {
class IDeviceHandler;
}
namespace core::device::support {
class DeviceDeclaration;
}
namespace core::domains {
struct Device;
}
namespace core::utils::glimsync_unified_actions {
class UnifiedActionHandler;
}

namespace core::models::glimsync_builtins {

inline constexpr std::string_view kGlimSyncZoneTag = "GlimSyncZone";
inline constexpr std::string_view kActuationLevelTag = "ActuationLevel";

// The largest accepted coordinate plane is one below this bound.
inline constexpr std::int64_t GLIMSYNC_V2_COORDINATE_PLANE_MAX = 9;

// A device's lighting-sync configuration as gathered, in the order the action receives it.
struct GlimSyncDeviceConfig {
  std::uint16_t Step = 0;  // milliseconds between writes
  bool CanCoexistWithSequencer = false;
  bool HasHidCodes = false;
  bool HasBitmapCoordinates = false;
  bool HasLinearIndexing = false;
  std::vector<module_ipc::ActuationLevel> ActuationLevels;  // empty without actuation support
  std::uint8_t CalculationOffset = 0;                       // milliseconds
  module_ipc::MultiWriteBufferWithProtocol CustomInitBuffers;
  module_ipc::MultiWriteBufferWithProtocol ZoneWriteBuffers;
  std::vector<module_ipc::GlimSyncZone> Zones;  // never empty
  std::string Region;
  std::uint8_t DefaultCoordinatePlane = 0;  // below GLIMSYNC_V2_COORDINATE_PLANE_MAX
};

// What a caller does with a gathered configuration, under the device's lock.
using GlimSyncConfigExecutionFunc =
    std::function<base::Status(core::device::support::DeviceDeclaration& decl, const GlimSyncDeviceConfig& config)>;

// The per-device lock the gathering runs under; the process-wide device handler when unset.
void SetDeviceHandler(std::shared_ptr<core::device::IDeviceHandler> handler);

// Gathers the device's configuration and runs `action` with it. A counterfeit device, or one
// whose declaration is missing, does not support lighting sync, is not connected or has neither
// an active handle nor a simulated connection, succeeds without running the action. The first
// gathering error is the result and the action does not run.
base::Status ExecuteActionWithDeviceConfiguration(const GlimSyncConfigExecutionFunc& action,
                                                  const domains::Device& device);

// Fills `data.GlimSyncData` from the device's configuration (HasGlimSyncData true, the
// declaration's whitelist flag); left as it is when none is gathered.
base::Status AddGlimSyncConfigToDeviceConnectionData(module_ipc::DeviceConnectionData& data,
                                                     const domains::Device& device);

// Registers the eight built-ins in the global environment, unrestricted, and binds the three
// coordinate-plane constants as protected bindings. `rewrites` serves glim-sync-make-device-rewrite.
// Called once by the core's start-up after the frame executor exists.
void Initialize(std::shared_ptr<utils::glimsync_unified_actions::UnifiedActionHandler> rewrites);

}  // namespace core::models::glimsync_builtins
