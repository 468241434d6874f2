// The UI event distributor over the relay engine.
#include "glimSync/publicapi/event_distribution/event_distribution.h"

#include <mutex>

namespace glimSync::publicapi::event_distribution {

::event_distribution::RelayOptions Options() {
  ::event_distribution::RelayOptions o;
  o.pingPeriod = std::chrono::seconds(54);
  o.pongWait = std::chrono::seconds(60);
  o.writeWait = std::chrono::seconds(10);
  o.readLimit = 65536;
  o.queueCapacity = 256;
  o.welcome = false;
  return o;
}

EventDistributor::EventDistributor(::event_distribution::RelayOptions options) : relay_(std::move(options)) {}

void EventDistributor::BroadcastToFrontend(std::string_view event, const base::JsonAny& payload) {
  relay_.BroadcastToGroup(::event_distribution::FrontendGroup, event, payload);
}

web::Handler EventDistributor::HandlerFunc(std::string group) { return relay_.HandlerFunc(std::move(group), nullptr); }

std::shared_ptr<EventDistributor> GetOrCreate() {
  static std::mutex mu;
  static std::shared_ptr<EventDistributor> one;
  std::lock_guard lock(mu);
  if (!one) {
    one = std::make_shared<EventDistributor>();
    one->Run();
  }
  return one;
}

}  // namespace glimSync::publicapi::event_distribution
