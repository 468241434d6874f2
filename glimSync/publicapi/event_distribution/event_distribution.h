// The UI websocket event distributor: pushes the service's events to every desktop client on
// `/sock` and relays what a client sends to the other clients. It is the suite's relay engine
// (shared/event_distribution) with this service's settings: 64 KiB messages, pings every 54 s,
// a read deadline of 60 s renewed by pongs, 10 s per write, 256 queued messages per client (a
// client with a full queue is dropped), no token hand-shake, no welcome message, no in-process
// manager.
//
// One per process (GetOrCreate); BroadcastToFrontend hands its envelope to the relay loop and
// returns once the loop took it, or at once after Shutdown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "glimSync/devices/active_device_cache/active_device_cache.h"
#include "lib/base/json_any.h"
#include "lib/web/http.h"
#include "shared/event_distribution/event_distributor.h"

namespace glimSync::publicapi::event_distribution {

// This service's relay settings.
::event_distribution::RelayOptions Options();

class EventDistributor final : public devices::active_device_cache::frontendDistributorService {
 public:
  explicit EventDistributor(::event_distribution::RelayOptions options = Options());

  void Run() { relay_.Run(); }
  void Shutdown() { relay_.Shutdown(); }
  // One envelope {event, data} to every client of "FrontendGroup".
  void BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) override;
  // The upgrade handler of a socket route: makes each socket a client in `group`.
  web::Handler HandlerFunc(std::string group);
  // The `/sock` handler: upgrades and makes a "FrontendGroup" client.
  web::Handler SockHandler() { return HandlerFunc(std::string(::event_distribution::FrontendGroup)); }
  size_t ClientCount() const { return relay_.ClientCount(); }

 private:
  ::event_distribution::EventDistributor relay_;
};

// The process's distributor, made and started on first use.
std::shared_ptr<EventDistributor> GetOrCreate();

}  // namespace glimSync::publicapi::event_distribution
