// The hub's tracker service: one queue through which the usage events of the hub and of the
// service programs reach the analytics destinations.
//
// `Track` never waits: an event goes into the queue when there is room and is otherwise dropped
// ("event queue full"); after `Shutdown` every event is refused ("event queue closed"). The
// service's own task takes items out of the queue in order: an event is handed to every
// destination added so far, in the order they were added; a destination is appended to that
// list, so it never sees the events queued before it. The destination list and the
// destinations' `Track` and `Close` run only on that task, one event at a time.
//
// `Shutdown` closes the queue, lets the task hand on what is still queued, closes the
// destinations in order (which makes their clients send what they hold) and returns when the
// task has ended; a second call only logs.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <variant>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "shared/types/analytics_event.h"

namespace tova::analytics {

using Event = types::AnalyticsEvent;

class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual base::Status Track(const Event& event) = 0;
};

class Service : public Tracker {
 public:
  virtual void Shutdown() = 0;
};

class Destination {
 public:
  virtual ~Destination() = default;
  virtual base::Status Close() = 0;
  virtual base::Status Track(const Event& event) = 0;
};

// Drops every event without an error: the tracker of services that were given none.
class DiscardTracker final : public Tracker {
 public:
  base::Status Track(const Event&) override { return {}; }
};

inline constexpr size_t kDefaultQueueSize = 100;

class service final : public Service {
 public:
  // A size of 0 means 100; no logger means the process-wide one. Starts the service task.
  static std::shared_ptr<service> NewServiceWithConfig(size_t queueSize = 0, base::Logger* logger = nullptr);
  ~service() override;  // Shutdown()

  base::Status Track(const Event& event) override;
  // Waits for room in the queue; after Shutdown it adds nothing. Never fails.
  base::Status AddDestination(std::shared_ptr<Destination> destination);
  void Shutdown() override;

 private:
  using Item = std::variant<Event, std::shared_ptr<Destination>>;
  service(size_t queueSize, base::Logger* logger);
  void Run();
  void handleEvent(Item& item);

  base::Channel<Item> eventCh_;
  std::atomic<bool> shutdown_{false};
  base::Logger* logger_;
  std::vector<std::shared_ptr<Destination>> destinations_;  // the service task's own
  base::Task task_;
};

}  // namespace tova::analytics
