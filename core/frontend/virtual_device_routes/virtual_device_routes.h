// The UI API routes that connect a simulated device model and feed it device events without
// hardware. Both are registered in every build.
//
// The product id of the path is a combined product id: hexadecimal after "0x" or "0X", else
// decimal, an unsigned 32-bit value either way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frontend/web/web.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::device::support {
class DeviceDeclaration;
class IDeviceConnector;
}  // namespace core::device::support

namespace core::frontend::virtual_device_routes {

using device::support::DeviceDeclaration;

// What the handlers call; ProcessServices fills every member.
struct Services {
  // The loaded declaration for the id, or null; with `lazy`, a matching unloaded one is loaded.
  std::function<base::Result<std::shared_ptr<DeviceDeclaration>>(std::uint32_t productId, bool lazy)> declaration;
  // Runs the declaration's per-connection initialisation.
  std::function<base::Status(DeviceDeclaration&)> init;
  // The device file's "get-main-product-id": its number (a float's whole part), none for any other
  // value or when the file has no such function.
  std::function<base::Result<std::optional<std::uint32_t>>(DeviceDeclaration&)> mainProductId;
  std::shared_ptr<device::support::IDeviceConnector> connector;
};

struct VirtualConnectionData {
  std::map<std::string, nlohmann::json> SimulatedReadData;
  static base::JsonFields JsonDecl() {
    return {"VirtualConnectionData", {base::JsonField<&VirtualConnectionData::SimulatedReadData>("simulatedReadData")}};
  }
};

struct VirtualDeviceEventsData {
  std::vector<nlohmann::json> SimulatedEvents;
  static base::JsonFields JsonDecl() {
    return {"VirtualDeviceEventsData", {base::JsonField<&VirtualDeviceEventsData::SimulatedEvents>("simulatedEvents")}};
  }
};

// The product id text of the path; the errors carry the text and the number parser's message.
base::Result<std::uint32_t> ParseProductId(std::string_view text);

// Marks the product's declaration (loaded on demand) as a simulated connection with the given
// read data (each value's JSON text by API name), initialises it, takes its main product id and
// connects it through the connector. A connector failure is raised (std::runtime_error).
base::Status VirtualConnectProductId(const Services& s, std::string_view productId, const VirtualConnectionData& body);
// Delivers each event, as JSON text, to the connector as a UI and generic-status event of the
// product, in order; only for a declaration that is virtually connected.
base::Status VirtualDeviceEventsProductId(const Services& s, std::string_view productId,
                                          const VirtualDeviceEventsData& body);

// The services over device support's declarations and `connector`.
Services ProcessServices(std::shared_ptr<device::support::IDeviceConnector> connector);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::virtual_device_routes
