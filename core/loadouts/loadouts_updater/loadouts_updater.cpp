// The profiles updater.
#include "core/loadouts/loadouts_updater/loadouts_updater.h"

#include <algorithm>
#include <string>

#include "core/models/user/user.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::loadout_detection::loadouts_updater {

// Reports one configuration for a newly connected device, chosen in order of preference: last
// deployed, then active, then the first in the record. A device with no configurations is not
// reported.
void service::HandleDeviceConnected(const domains::Device& device, bool linkPending) {
  if (device.Hidden || device.HideDeviceCard) return;
  auto user = deps_.userService->GetCurrent();
  if (!user) {
    base::LogError("error fetching current user");
    return;
  }
  auto record = deps_.deviceService->UserDevice(user->Id, device.Id);
  // Must come before the general error check: while the link is pending, a missing record is
  // expected and only worth a debug line.
  if (!record && linkPending) {
    base::LogDebug("Device %v is not linked to the user yet: its connect callback adds its configuration", device.Id);
    return;
  }
  if (!record) {
    base::LogError("error finding connected device");
    return;
  }
  const auto& configs = record->ConfigurationMetadata;
  if (configs.empty()) return;
  const domains::ConfigurationMetaData* chosen = nullptr;
  for (const auto& c : configs) {
    if (c.LastDeployed != 0) {
      chosen = &c;
      break;
    }
  }
  // A last deployed entry without an id counts as none, so the active fallback below gets its
  // turn.
  if (chosen != nullptr && chosen->Id.empty()) chosen = nullptr;
  if (chosen == nullptr) {
    // There is no break, so the last active entry wins: with the second and fourth active, the
    // fourth is used. The last deployed search above stops at its first match instead.
    for (const auto& c : configs) {
      if (c.Active != 0) chosen = &c;
    }
    if (chosen != nullptr) base::LogWarn("no last deployed config found for device %v, using active config instead", device.Id);
  }
  if (chosen == nullptr) {
    // front() is valid because an empty list returned earlier.
    chosen = &configs.front();
    base::LogWarn("no last deployed or active config found for device %v, using first config instead", device.Id);
  }
  (void)deps_.tovaLoadoutsApiService->AddDrevonConfigToActiveLoadout(device.Id, chosen->Id);
}

void service::HandleDeviceDisconnected(const domains::Device& device) {
  if (auto st = deps_.tovaLoadoutsApiService->RemoveDefaultConfig(device.Id); !st) base::LogError("error removing default config");
}

void service::Shutdown() {
  if (auto st = deps_.tovaLoadoutsApiService->RemoveDefaultDrevonConfigs(); !st) {
    base::LogError("error removing all drevon default configs");
  }
}

// Orders names without regard to case, and the stable sort keeps the incoming order of names that
// differ only in case: "Beta", "alpha", "ALPHA" becomes "alpha", "ALPHA", "Beta".
void SortPresetsByName(std::vector<::loadouts::PresetInfoV1>& presets) {
  std::stable_sort(presets.begin(), presets.end(), [](const auto& a, const auto& b) {
    return base::strings::ToLower(a.Name) < base::strings::ToLower(b.Name);
  });
}

void service::UpdateConfigPresets() {
  std::vector<::loadouts::PresetInfoV1> presets;
  // A failed fetch leaves the list empty, and that empty list is still sent.
  if (auto all = deps_.GetAllPresetsV1(); !all) {
    base::LogError("error fetching all loadout presets");
  } else {
    presets = std::move(*all);
  }
  SortPresetsByName(presets);
  (void)deps_.tovaLoadoutsApiService->UpdateConfigPresets({1, std::move(presets)});
}

void service::UpdateAllDevices() {
  auto devices = deps_.deviceService->AllDevicesAsLoadoutDeviceNoStatus();
  // Unlike the presets update, a failed fetch sends nothing.
  if (!devices) {
    base::LogError("Error fetching loadout devices to send to Tova: %s", devices.error());
    return;
  }
  if (auto st = deps_.tovaLoadoutsApiService->UpdateDrevonDevices(*devices); !st) {
    base::LogError("Error sending loadout devices to Tova: %s", st.error());
  }
}

}  // namespace core::loadout_detection::loadouts_updater
