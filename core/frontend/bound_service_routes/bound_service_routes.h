// UI API routes that hand a request to one service call: the features of every audio endpoint
// and the OEM check.
#pragma once

#include <functional>
#include <vector>

#include "core/frontend/web/web.h"
#include "core/mm_device_info/mm_device_info.h"

namespace core::frontend::bound_service_routes {

// Neither call can fail.
struct Services {
  std::function<std::vector<mm_device_info::MMDeviceApiInfo>()> getDeviceFeaturesForAllDevices;
  std::function<bool()> isMSISupportedCHID;
};

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::bound_service_routes
