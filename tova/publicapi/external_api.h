// The external server's router: the single route GET /externalSock, a socket of "ServiceGroup"
// on relay "external" with the hub's token policy; no middleware. Any other path answers 404,
// any other method on /externalSock 405.
#pragma once

#include <memory>

#include "lib/web/router.h"
#include "shared/event_distribution/event_distributor.h"

namespace tova::publicapi {

std::unique_ptr<web::Router> ExternalRoutes(const event_distribution::EventRegistrationHandler& sockets);

}  // namespace tova::publicapi
