// The tracker service's queue and task.
#include "tova/analytics/analytics.h"

namespace tova::analytics {

std::shared_ptr<service> service::NewServiceWithConfig(size_t queueSize, base::Logger* logger) {
  std::shared_ptr<service> s(new service(queueSize == 0 ? kDefaultQueueSize : queueSize,
                                         logger ? logger : &base::DefaultLogger()));
  s->task_ = base::StartTask("analytics", [raw = s.get()] { raw->Run(); });
  return s;
}

service::service(size_t queueSize, base::Logger* logger) : eventCh_(queueSize), logger_(logger) {}

service::~service() {
  if (!shutdown_.exchange(true)) {
    (void)eventCh_.Close();
    task_.Join();
  }
}

base::Status service::Track(const Event& event) {
  auto sent = eventCh_.TrySend(Item(event));
  if (sent) return {};
  if (sent.error().Is(base::ErrChannelFull)) {
    logger_->Error("analytics event queue full");
    return base::Fail("event queue full");
  }
  logger_->Error("analytics event queue closed");
  return base::Fail("event queue closed");
}

base::Status service::AddDestination(std::shared_ptr<Destination> destination) {
  // A refusal means the service was shut down: the destination is simply not added.
  (void)eventCh_.Send(Item(std::move(destination)));
  return {};
}

void service::Shutdown() {
  if (shutdown_.exchange(true)) {
    logger_->Error("shutdown already called");
    return;
  }
  (void)eventCh_.Close();
  task_.Join();
}

void service::Run() {
  // Receive drains what is queued after the close and then reports the end.
  while (auto item = eventCh_.Receive()) handleEvent(*item);
  for (const auto& d : destinations_) {
    if (auto st = d->Close(); !st) logger_->Error("error closing destination: %s", st.error());
  }
}

void service::handleEvent(Item& item) {
  if (auto* event = std::get_if<Event>(&item)) {
    for (const auto& d : destinations_) {
      if (auto st = d->Track(*event); !st) logger_->Error("error sending event to destination: %s", st.error());
    }
    return;
  }
  if (auto* destination = std::get_if<std::shared_ptr<Destination>>(&item); destination && *destination) {
    destinations_.push_back(std::move(*destination));
  }
}

}  // namespace tova::analytics
