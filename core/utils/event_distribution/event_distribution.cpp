// The core's relay: options, the process-wide instance and the "/eventing" handler.
#include "core/utils/event_distribution/event_distribution.h"

#include <mutex>

namespace core::utils::event_distribution {

::event_distribution::RelayOptions CoreRelayOptions() {
  ::event_distribution::RelayOptions o;
  o.welcome = false;
  o.sameHostOrigin = true;
  o.upgradeFailureFormat = "Tova failed to upgrade websocket connection for group - %s: %s";
  o.upgradeFailureNamesGroup = true;
  return o;
}

std::shared_ptr<EventDistributor> GetOrCreate() {
  static std::once_flag once;
  static std::shared_ptr<EventDistributor> relay;
  std::call_once(once, [] {
    relay = std::make_shared<EventDistributor>(CoreRelayOptions());
    relay->Run();
  });
  return relay;
}

web::Handler EventingHandler(const std::shared_ptr<EventDistributor>& relay) {
  web::Handler inner = relay->HandlerFunc(std::string(::event_distribution::ServiceGroup), nullptr);
  // The handler keeps the relay alive for as long as the route table does.
  return [relay, inner](web::ResponseWriter& w, web::Request& r) { inner(w, r); };
}

}  // namespace core::utils::event_distribution
