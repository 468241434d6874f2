// The UI API routes that talk to a device: raw commands (read-write, write-only, write-only with
// lighting sync paused around it), reading a named structure, and the named functions of the
// device's description file (on the device, on one of its physical devices, and the restricted
// set that sub-applications may call).
//
// A device that is not connected is no error here: the answer is {} or an empty "command_data".
// Device access is serialised per device by the device layer; these handlers keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/handler.h"
#include "core/domains/device.h"
#include "core/frontend/web/web.h"
#include "core/models/device/device.h"

namespace core::frontend::device_command_routes {

// What the handlers call; the core's start-up fills every member (ProcessServices).
struct Services {
  std::function<base::Result<domains::Device>(std::int64_t deviceId)> find;
  // The device layer's commands by device record id; a record that is not connected answers "".
  std::function<base::Result<std::string>(std::int64_t deviceId, const std::string& command)> executeCommand;
  std::function<base::Result<std::string>(std::int64_t deviceId, const std::string& command)> executeWriteCommand;
  std::function<base::Result<std::string>(std::int64_t deviceId, const std::string& command)> executeReadFromDevice;
  // By product id, else by bootloader product id (then bootloaderMatched is set).
  std::function<models::device::Partial<models::device::ConnectedPhysicalDevice>(std::int64_t productId)>
      findConnectedPhysicalDevice;
  std::function<base::Result<domains::PhysicalDevice>(std::int64_t productId)> findPhysicalDeviceByProductId;
  std::function<device::JsonValueResult(std::uint32_t productId, const std::string& name,
                                        const std::vector<nlohmann::json>& args)>
      evalDeviceFunctionWithParams;
  // The device function a sub-application's public name stands for.
  std::function<base::Result<std::string>(const std::string& name)> isValidDeviceFunctionForSubApps;
  // Queues one event to the lighting-sync run loop and waits for its reply.
  std::function<base::Status(int eventType)> lightingSyncEvent;
};

// The services over the device model, the device handler, the core database and the
// lighting-sync run loop.
Services ProcessServices(std::shared_ptr<models::device::DeviceModel> devices,
                         std::shared_ptr<device::IDeviceHandler> handler);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::device_command_routes
