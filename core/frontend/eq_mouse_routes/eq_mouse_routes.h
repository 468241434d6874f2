// The UI API routes of headset EQ flattening, the mouse-sensitivity measurement and the system's
// mouse settings.
//
// The handler objects are small records over their services, which serialise their own work;
// the routes run concurrently on the server's tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/frontend/web/web.h"
#include "core/models/system_device_settings/system_device_settings.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::utils::auto_flatten_eq {
class autoFlattenEQService;
}
namespace core::models::mouse_tracking {
class mouseTrackingService;
}
namespace core::device::driver {
class Driver;
}

namespace core::frontend::eq_mouse_routes {

using models::system_device_settings::MouseSettingsReading;
using models::system_device_settings::SystemMouseSettings;

// The measurement the client starts: which mouse, its configured dpi and the step it counts in.
struct MouseData {
  std::string DeviceName;
  std::uint32_t Pid = 0;
  std::uint32_t Dpi = 0;
  std::int64_t Increment = 0;
  static base::JsonFields JsonDecl();
};

struct AutoFlattenEQHandler {
  std::function<bool(const std::string& deviceName)> IsAutoFlattenDevice;
  std::function<base::Status(const std::string& deviceName)> ManualFlattenForDevice;
  std::function<base::Result<bool>(const std::string& deviceName)> ShouldAutoFlattenForDevice;
};

// Both empty when the process has no tracking service: the routes then answer 500 in their key.
struct MouseTrackingHandler {
  std::function<base::Status(const MouseData&)> StartTracking;
  std::function<base::Status(std::uint32_t productId)> StopTracking;
};

struct SystemMouseHandler {
  std::function<base::Status(const SystemMouseSettings&)> SetMousSettings;
  std::function<MouseSettingsReading()> GetMouseSettings;
};

struct Handlers {
  AutoFlattenEQHandler autoFlatten;
  MouseTrackingHandler mouseTracking;
  SystemMouseHandler systemMouse;
};

AutoFlattenEQHandler AutoFlattenOver(std::shared_ptr<utils::auto_flatten_eq::autoFlattenEQService> service);
// A null service gives the empty handler.
MouseTrackingHandler MouseTrackingOver(std::shared_ptr<models::mouse_tracking::mouseTrackingService> service);
// The settings through the driver's user-client layer.
SystemMouseHandler SystemMouseOver(std::shared_ptr<device::driver::Driver> driver);

// POST "/v1/device/(name)/flattenEQ", GET "/v1/device/(name)/shouldFlattenEQ", the two
// "/mouseTracking" routes and the three "/systemSettings" mouse routes.
void RegisterRoutes(web::Server& server, Handlers handlers);

}  // namespace core::frontend::eq_mouse_routes
