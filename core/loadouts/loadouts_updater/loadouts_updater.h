// The profiles updater: tells the hub what the core has. At start the core's presets and its
// devices, once each; afterwards each newly connected device's current configuration as that
// device's default profile entry, the removal of a disconnected device's entry, and at shutdown
// the removal of every default entry of the core, so none outlives it. Stateless; the
// device-connect callback runs on the connector's connection path, so a slow hub delays the
// callbacks after it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/domains/device.h"
#include "core/loadouts/devices.h"
#include "lib/base/error.h"
#include "shared/loadouts/loadouts.h"

namespace core::models::user {
class ServiceInterface;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}

namespace core::loadout_detection::loadouts_updater {

struct Dependencies {
  std::shared_ptr<utils::core_module_ipc::tovaLoadoutsService> tovaLoadoutsApiService;
  std::shared_ptr<models::user::ServiceInterface> userService;
  std::shared_ptr<DeviceService> deviceService;
  // The core's presets (the loadout presets service's GetAllPresetsV1).
  std::function<base::Result<std::vector<::loadouts::PresetInfoV1>>()> GetAllPresetsV1;
};

class service {
 public:
  explicit service(Dependencies deps) : deps_(std::move(deps)) {}

  // The device's configuration joins the active profile. `linkPending`: the device was found
  // connected before the connector linked it to the user (the start-up pass); without its record
  // yet, the connector's connect callback, which runs once it is linked, handles it then.
  void HandleDeviceConnected(const domains::Device& device, bool linkPending = false);
  void HandleDeviceDisconnected(const domains::Device& device);
  void Shutdown();
  void UpdateConfigPresets();
  void UpdateAllDevices();

 private:
  const Dependencies deps_;
};

// Presets sorted by lower-cased name (bytes; equal names in any order).
void SortPresetsByName(std::vector<::loadouts::PresetInfoV1>& presets);

}  // namespace core::loadout_detection::loadouts_updater
