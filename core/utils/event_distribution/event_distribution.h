// The core's event relay to its sub-applications: the shared relay engine with the core's
// options, one per process, and its "/eventing" handler for "ServiceGroup".
//
// The core's relay asks no token and sends no welcome: the socket sits behind the core API's
// guard (the core API key as bearer, or as the "token" query parameter), and a hand-shake whose
// Origin names anything but the request's own host:port is refused. Messages a sub-application
// sends go to the other sub-applications and to the core's in-process event manager.
#pragma once

#include <memory>

#include "lib/web/http.h"
#include "shared/event_distribution/event_distributor.h"

namespace core::utils::event_distribution {

using ::event_distribution::EventDistributor;
using ::event_distribution::IEventDistributor;

// The relay options of the core: 512 KiB per message, a ping every 54 s, 60 s for a pong, 10 s
// per frame, 256 queued messages per client.
::event_distribution::RelayOptions CoreRelayOptions();

// Makes and runs the process-wide relay once; later calls return it.
std::shared_ptr<EventDistributor> GetOrCreate();

// The raw handler of "/eventing": makes each upgraded socket a client of `relay` in
// "ServiceGroup". A request that is no upgrade is answered 400.
web::Handler EventingHandler(const std::shared_ptr<EventDistributor>& relay);

}  // namespace core::utils::event_distribution
