// The virtual-device routes over device support's declarations and the device connector.
#include "core/frontend/virtual_device_routes/virtual_device_routes.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/support/declaration.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/functions.h"
#include "core/frontend/communication/wrappers.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/parenth.h"

namespace core::frontend::virtual_device_routes {

namespace {

namespace comm = communication;
namespace support = device::support;

// UI events and generic status properties.
constexpr std::uint32_t kSimulatedEventFlags = support::kDispatchToUI | support::kUpdateGenericStatusProperties;

// An unsigned 32-bit number in `radix`, with the message of the usual number parser.
base::Result<std::uint32_t> parseUint32(std::string_view digits, int radix) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    return base::Fail(base::Sprintf("strconv.ParseUint: parsing %q: value out of range", std::string(digits)));
  }
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return base::Fail(base::Sprintf("strconv.ParseUint: parsing %q: invalid syntax", std::string(digits)));
  }
  return value;
}

comm::Outcome outcomeOf(const base::Status& st) {
  comm::Outcome o;
  if (!st) o.err = st.error();
  return o;
}

}  // namespace

base::Status VirtualConnectProductId(const Services& s, std::string_view text, const VirtualConnectionData& body) {
  auto pid = ParseProductId(text);
  if (!pid) return base::Fail(pid.error());
  auto found = s.declaration(*pid, true);
  if (!found) return base::Fail(found.error());
  std::shared_ptr<DeviceDeclaration> decl = *found;
  if (!decl) return base::Fail(base::Errorf("No device found for id 0x%x", *pid));
  decl->IsConnectionSimulated.store(true);
  decl->SimulatedReadData.clear();
  for (const auto& [api, value] : body.SimulatedReadData) {
    auto json = base::JsonMarshal(value);
    if (!json) return base::Fail(base::Errorf("Error marshaling JSON data provided for API %s: %s", api, json.error().Text()));
    decl->SimulatedReadData[api] = *json;
    base::LogDebug("Added simulated read data for API %s: %s", api, *json);
  }
  if (auto st = s.init(*decl); !st) return base::Fail(st.error());
  decl->Connected.store(true);
  std::uint32_t mainId = *pid;
  auto main = s.mainProductId(*decl);
  if (!main) {
    return base::Fail(base::Errorf("Error executing get-main-product-id (for original productId 0x%x: %s", *pid,
                               main.error().Text()));
  }
  if (*main) mainId = **main;
  decl->MainDeviceProductId.store(mainId);
  // A connection that fails is no answer of this route: the request fails (500 "Server Error").
  if (auto st = s.connector->Connect(mainId, *pid); !st) {
    throw std::runtime_error(base::Sprintf("virtual connection of 0x%x: %s", *pid, st.error().Text()));
  }
  return {};
}

base::Status VirtualDeviceEventsProductId(const Services& s, std::string_view text, const VirtualDeviceEventsData& body) {
  auto pid = ParseProductId(text);
  if (!pid) return base::Fail(pid.error());
  auto found = s.declaration(*pid, false);
  if (!found) return base::Fail(found.error());
  std::shared_ptr<DeviceDeclaration> decl = *found;
  if (!decl) return base::Fail(base::Errorf("No device found for id 0x%x, did you already virtually connect it?", *pid));
  if (!decl->IsConnectionSimulated.load()) {
    return base::Fail(base::Error::New("Simulated device events cannot be sent for a real physical device"));
  }
  if (!decl->Connected.load()) {
    return base::Fail(base::Error::New("Simulated device must be virtually connected before device events can be sent"));
  }
  for (std::size_t i = 0; i < body.SimulatedEvents.size(); ++i) {
    auto json = base::JsonMarshal(body.SimulatedEvents[i]);
    if (!json) return base::Fail(base::Errorf("Error marshaling JSON data provided at index %d: %s", i, json.error().Text()));
    s.connector->DeviceEvent(*pid, kSimulatedEventFlags, *json);
  }
  return {};
}

base::Result<std::uint32_t> ParseProductId(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    auto v = parseUint32(text.substr(2), 16);
    if (!v) return base::Fail(base::Errorf("Error parsing hex product id (%s): %s", std::string(text), v.error().Text()));
    return v;
  }
  auto v = parseUint32(text, 10);
  if (!v) return base::Fail(base::Errorf("Error parsing base 10 product id (%s): %s", std::string(text), v.error().Text()));
  return v;
}

void RegisterRoutes(web::Server& server, Services services) {
  auto s = std::make_shared<const Services>(std::move(services));
  server.addRoute("/admin/productId/([0-9a-fA-FxX]+)/virtualConnect", "POST",
                  comm::updateHandler<VirtualConnectionData>([s](const std::string& pid, VirtualConnectionData& body) {
                    return outcomeOf(VirtualConnectProductId(*s, pid, body));
                  }));
  server.addRoute("/admin/productId/([0-9a-fA-FxX]+)/virtualDeviceEvents", "POST",
                  comm::updateHandler<VirtualDeviceEventsData>([s](const std::string& pid, VirtualDeviceEventsData& body) {
                    return outcomeOf(VirtualDeviceEventsProductId(*s, pid, body));
                  }));
}

Services ProcessServices(std::shared_ptr<device::support::IDeviceConnector> connector) {
  Services s;
  s.declaration = [](std::uint32_t pid, bool lazy) {
    return lazy ? support::GetDeviceWithPIDAllowLazyLoad(pid) : support::GetDeviceWithPID(pid);
  };
  s.init = [](DeviceDeclaration& decl) { return decl.Init(); };
  s.mainProductId = [](DeviceDeclaration& decl) -> base::Result<std::optional<std::uint32_t>> {
    auto main = support::EvalDeviceFunctionBase(&decl, "get-main-product-id", nullptr, false);
    if (!main) return base::Fail(main.error());
    parenth::Data* v = *main;
    if (v == nullptr || (v->Type != parenth::IntegerType && v->Type != parenth::FloatType)) {
      return std::optional<std::uint32_t>();
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(parenth::IntegerValue(v)));
  };
  s.connector = std::move(connector);
  return s;
}

}  // namespace core::frontend::virtual_device_routes
