// The UI API routes of the settings that live outside a device's configurations: a device's
// global settings (read, store and deploy, try without storing, redeploy the stored ones) and the
// generic device settings of a profile (read for one profile and device, write for the active
// profile). The generic-settings routes answer their failures with a status of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "core/frontend/web/web.h"
#include "core/models/user/user.h"
#include "shared/generic_device_settings/values.h"

namespace core::models::device {
class DeviceModel;
}
namespace core::models::global_device_settings {
class globalDeviceSettingsService;
}
namespace core::loadout_generic_device_settings {
class service;
}

namespace core::frontend::device_settings_routes {

using ::generic_device_settings::PropertyMap;

// What a device has in one profile.
struct LoadoutDeviceSettings {
  std::string ConfigID;
  PropertyMap Settings;
  PropertyMap Status;
};

// What the handlers call; the core's start-up fills every member (ProcessServices).
struct Services {
  std::function<base::Result<models::user::User>()> currentUser;
  std::function<base::Result<domains::Device>(std::int64_t userId, std::int64_t deviceId)> userDevice;
  // The global device settings service.
  std::function<base::Result<std::optional<nlohmann::json>>(const domains::Device&)> getSettings;
  std::function<base::Status(const domains::Device&, const nlohmann::json&)> updateSettings;
  std::function<base::Status(const domains::Device&, const nlohmann::json&)> liveDeploy;
  std::function<base::Status(const domains::Device&)> redeployFromDB;
  // The profile generic-settings service; its errors are those of that package, possibly wrapped.
  std::function<base::Result<LoadoutDeviceSettings>(const std::string& loadoutId, const std::string& device)>
      getGenericSettingsForLoadoutDevice;
  std::function<base::Status(const std::string& device, const PropertyMap& settings)>
      setGenericDeviceSettingsForActiveLoadout;
};

// The status of a generic-settings failure by the error it wraps: 404 for a missing profile,
// device or configuration entry, 422 for settings that cannot be written or converted, else 500.
int statusCodeForError(const base::Error& err);

Services ProcessServices(std::shared_ptr<models::device::DeviceModel> devices,
                         std::shared_ptr<models::global_device_settings::globalDeviceSettingsService> global,
                         std::shared_ptr<loadout_generic_device_settings::service> profiles);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::device_settings_routes
