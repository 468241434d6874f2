#include "core/frontend/bound_service_routes/bound_service_routes.h"

#include <memory>
#include <utility>

#include "core/frontend/communication/wrappers.h"

namespace core::frontend::bound_service_routes {

namespace {

struct oemInfo {
  bool IsMsi = false;
  static base::JsonFields JsonDecl() { return {"oemInfo", {base::JsonField<&oemInfo::IsMsi>("isMsi")}}; }
};

}  // namespace

void RegisterRoutes(web::Server& server, Services services) {
  namespace comm = communication;
  auto s = std::make_shared<const Services>(std::move(services));
  server.addRoute("/v1/mmDevicesMetadata", "GET", comm::noParamsHandler([s] {
                    return comm::Outcome{"devices", s->getDeviceFeaturesForAllDevices(), {}};
                  }));
  server.addRoute("/oemInfo", "GET", comm::noParamsHandler([s] {
                    return comm::Outcome{"oemInfo", oemInfo{s->isMSISupportedCHID()}, {}};
                  }));
}

}  // namespace core::frontend::bound_service_routes
