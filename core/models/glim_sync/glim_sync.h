// The lighting syncer's stored settings and their deployment: the `glim_sync` row of the core
// database pushed to the device library's syncer, the connected devices of the enabled device
// types added to it with their lighting-sync configuration and a placement by type and hand, and
// a device's own lighting given back when its type is switched off or the sync shuts down.
//
// Whether the syncer plays, and the hand-over of devices with the frame executor, belong to the
// run loop (glim_sync_start_stop); every operation here that touches them sends the loop an event
// and waits for its reply, so none of them may run on the loop's task. Operations run on their
// callers' tasks; the analytics task owns its play state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/domains/device.h"
#include "core/domains/glim_sync.h"
#include "core/models/glim_sync/glim_sync_start_stop/glim_sync_start_stop.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "shared/module_ipc/types.h"

namespace core::device::driver {
class GlimSyncerI;
}
namespace core::utils::glimsync_executor {
class ConfigDeployer;
}

namespace core::models::glim_sync {

// What the command-binding executor's app toggle switches.
class GlimSyncToggleI {
 public:
  virtual ~GlimSyncToggleI() = default;
  virtual base::Status EnableGlimSync() = 0;
  virtual base::Status DisableGlimSync() = 0;
};

// What the UI's lighting-sync handlers change.
class GlimSyncSettingsI : public GlimSyncToggleI {
 public:
  virtual base::Status UpdateLeftHanded(bool leftHanded) = 0;
  virtual base::Status UpdateBaseEffect(const domains::GlimSyncEffect& effect) = 0;
  virtual base::Status UpdateTriggeredEffect(const domains::GlimSyncEffect& effect) = 0;
  virtual base::Status UpdateIdleTimeAndEffect(std::uint32_t time, const domains::GlimSyncEffect& effect) = 0;
  virtual base::Status UpdateInactiveMode(bool enabled) = 0;
  virtual base::Status UpdateTriggerModes(bool mouseInput, bool keyboardInput) = 0;
  virtual base::Status UpdateDevices(const domains::GlimSyncEnabledDeviceTypes& devices) = 0;
};

// A device's lighting-sync configuration as the syncer takes it.
struct DeviceSyncConfig {
  std::vector<std::uint32_t> Handles;  // the declaration's active handles, in order
  std::uint16_t Step = 0;
  std::uint8_t CalculationOffset = 0;
  module_ipc::MultiWriteBufferWithProtocol CustomInitBuffers;
  module_ipc::MultiWriteBufferWithProtocol ZoneWriteBuffers;
  std::vector<module_ipc::GlimSyncZone> Zones;
  bool CanCoexistWithSequencer = false;
};

// The device side: gathering a device's configuration under its lock, and its declaration.
class DeviceSideI {
 public:
  virtual ~DeviceSideI() = default;
  // Runs `action` with the gathered configuration; a device without one succeeds untouched.
  virtual base::Status ExecuteWithConfiguration(const domains::Device& device,
                                                const std::function<base::Status(const DeviceSyncConfig&)>& action) = 0;
  // The active handles of the declaration of `pid` when it exists, supports lighting sync, is
  // connected and has active handles; otherwise nothing.
  virtual std::optional<std::vector<std::uint32_t>> SyncedHandles(std::uint32_t pid) = 0;
  // Evaluates the device function "glim-sync-post-redeploy".
  virtual base::Status PostRedeploy(std::uint32_t pid) = 0;
};

// The current user's device records.
class UserDevicesI {
 public:
  virtual ~UserDevicesI() = default;
  virtual base::Result<std::int64_t> CurrentUserId() = 0;
  virtual base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId) = 0;
};

struct Services {
  std::function<std::shared_ptr<::core::device::driver::GlimSyncerI>()> syncer;  // required
  std::shared_ptr<DeviceSideI> devices;                                 // required
  std::shared_ptr<UserDevicesI> users;                                  // required
  std::shared_ptr<::core::utils::glimsync_executor::ConfigDeployer> configs;    // required
  // The run loop; the process-wide loop when empty.
  std::function<base::Status(glim_sync_start_stop::event)> loop;
  // "glimSyncEnabledChanged" to the client; none when empty.
  std::function<base::Status(bool enabled)> enabledChanged;
  // Analytics events with their properties; none when empty.
  std::function<void(const std::string& event, const nlohmann::json& properties)> track;
};

// Placement offset of a device type on the syncer's plane.
struct Offset {
  std::uint16_t X = 0;
  std::uint16_t Y = 0;
  bool operator==(const Offset&) const = default;
};
Offset PlacementOffset(std::int64_t deviceType, bool leftHanded);
// 20 bytes per zone, little-endian: x, y (16 bits), red, green, blue byte offsets and buffer
// index (32 bits), in zone order.
std::vector<std::uint8_t> PackZones(const std::vector<module_ipc::GlimSyncZone>& zones);
// Whether the flag of the device type is set; types without a flag never take part.
bool TypeEnabled(const domains::GlimSyncEnabledDeviceTypes& flags, std::int64_t deviceType);

class GlimSyncService final : public GlimSyncSettingsI {
 public:
  explicit GlimSyncService(Services services);
  ~GlimSyncService() override;
  GlimSyncService(const GlimSyncService&) = delete;
  GlimSyncService& operator=(const GlimSyncService&) = delete;

  // Starts the analytics task with the stored enabled flag. Once.
  void Initialize();
  base::Status DeployCurrentSettings();
  base::Status EnableGlimSync() override;
  base::Status DisableGlimSync() override;
  base::Status ShutdownGlimSync();
  base::Status UpdateLeftHanded(bool leftHanded) override;
  base::Status UpdateBaseEffect(const domains::GlimSyncEffect& effect) override;
  base::Status UpdateTriggeredEffect(const domains::GlimSyncEffect& effect) override;
  base::Status UpdateIdleTimeAndEffect(std::uint32_t time, const domains::GlimSyncEffect& effect) override;
  base::Status UpdateInactiveMode(bool enabled) override;
  base::Status UpdateTriggerModes(bool mouseInput, bool keyboardInput) override;
  base::Status UpdateDevices(const domains::GlimSyncEnabledDeviceTypes& devices) override;
  base::Status AddDeviceIfTypeEnabled(const domains::Device& device);

 private:
  base::Status send(int type, std::uint32_t handle = 0, std::any data = {});
  base::Status deployCurrentDevices(const domains::GlimSyncEnabledDeviceTypes& flags,
                                    const std::optional<domains::GlimSyncEnabledDeviceTypes>& previous, bool removal);
  base::Status removeAndRedeploy(const domains::Device& device, std::int64_t userId,
                                 const std::optional<domains::GlimSyncEnabledDeviceTypes>& previous,
                                 const domains::GlimSyncEnabledDeviceTypes& flags, bool removal, bool retry);
  base::Status addDevice(const domains::Device& device);
  base::Status removeDevice(const domains::Device& device);
  void setPlayingState(int state);
  void periodicTrack(int state, std::stop_token stop);

  Services services_;
  base::Channel<int> playingStates_{0};  // closed by the analytics task when it ends
  base::Task analytics_;
};

}  // namespace core::models::glim_sync
