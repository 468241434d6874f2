// UI API routes that hand a request to one service call: the features of every audio endpoint,
// the OEM check, the sub-application actions a device can bind (and their saving), the game and
// custom EQ presets with their unsaved edits, and the wireless connection statuses.
//
// The handler objects are small records over their services; the services serialise their own
// work, so the routes run concurrently on the server's tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/eq_presets.h"
#include "core/domains/sub_app_actions.h"
#include "core/frontend/web/web.h"
#include "core/mm_device_info/mm_device_info.h"
#include "core/wireless_device_connection/wireless_device_connection.h"
#include "lib/base/error.h"
#include "shared/sub_app_actions_v2/actions.h"

namespace core::models::sub_app_actions_v2 {
class subAppActionsV2Service;
}
namespace core::models::device_game_eq_preset {
class DeviceGameEqpresetService;
}

namespace core::frontend::bound_service_routes {

using ::sub_app_actions_v2::SAActionV2;

// The two refusals of a save, answered 422 wherever they come from (matched through any
// wrapping); every other failure of a save is answered 500.
const base::Error& ErrSubAppNameEmpty();     // "Sub App Name cannot be empty"
const base::Error& ErrSubAppActionsEmpty();  // "Sub App Actions cannot be empty"

struct SubAppActionsHandler {
  std::function<base::Status(const std::string& subAppName, std::vector<SAActionV2> actions)> SaveSubAppActionsV2;
  // Never fails: an unknown device has no controls.
  std::function<std::vector<domains::DeviceSupportedSubAppActionsV2>(std::int64_t deviceId)> GetBindableActions;
};

struct DeviceGameEqPresetHandler {
  std::function<std::vector<domains::GameEQPreset>()> GetAllGameEQPresets;
  std::function<std::vector<domains::CustomEQPreset>(std::int64_t deviceId)> GetAllCustomEQPresets;
  std::function<base::Status(const domains::FrontendPEqData&)> UpsertCustomPEQToUnsaved;
  std::function<base::Status(std::int64_t deviceId)> SaveUnsavedEQData;
  std::function<base::Status(std::int64_t deviceId)> RevertUnsavedData;
  std::function<base::Status(std::string_view id)> RemoveCustomEQPreset;
  std::function<base::Status(std::string_view id, std::string_view displayName, std::string_view aliasName)>
      RenameCustomEQPreset;
};

struct WirelessDevConnectionHandler {
  std::function<std::vector<wireless_device_connection::WirelessDevConnStatus>()> GetWirelessConnectionStatuses;
  // Re-reads the statuses and broadcasts them.
  std::function<void()> WirelessDeviceRefreshAndBroadcast;
};

// Neither call can fail.
struct Services {
  std::function<std::vector<mm_device_info::MMDeviceApiInfo>()> getDeviceFeaturesForAllDevices;
  std::function<bool()> isMSISupportedCHID;
  SubAppActionsHandler subAppActions;
  DeviceGameEqPresetHandler eqPresets;
  WirelessDevConnectionHandler wireless;
};

// The handler objects over the core's services.
SubAppActionsHandler SubAppActionsOver(std::shared_ptr<models::sub_app_actions_v2::subAppActionsV2Service> service);
DeviceGameEqPresetHandler EqPresetsOver(std::shared_ptr<models::device_game_eq_preset::DeviceGameEqpresetService> service);
WirelessDevConnectionHandler WirelessOver(std::shared_ptr<wireless_device_connection::wirelessDevConnStatusService> service);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::bound_service_routes
