#include "tova/publicapi/external_api.h"

namespace tova::publicapi {

std::unique_ptr<web::Router> ExternalRoutes(const event_distribution::EventRegistrationHandler& sockets) {
  auto router = std::make_unique<web::Router>();
  router->Handle("/externalSock", sockets.HandlerFunc(std::string(event_distribution::ServiceGroup))).Methods({"GET"});
  return router;
}

}  // namespace tova::publicapi
