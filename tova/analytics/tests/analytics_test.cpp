// The tracker service: its queue's limits, order and shutdown.
#include "tova/analytics/analytics.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tova/analytics/tests/fakes.h"

namespace analytics_test {

using tova::analytics::Event;

// Records the events it gets; while held, its Track waits (after saying it was entered).
class Destination final : public tova::analytics::Destination {
 public:
  // Tests the tracker service from outside with a destination that can block inside Track or fail
  // on demand. Blocking it pins the service's task on one event, which makes the queue's fill
  // level predictable; releasing it lets Shutdown drain the rest. The destination's mutex guards
  // what the service's task and the test thread share, and the recorded names and close count are
  // what the tests compare.
  explicit Destination(bool held = false, bool failing = false) : held_(held), failing_(failing) {}
  base::Status Track(const Event& e) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    // Waiting gives up the mutex, so WaitEntered and Release can get in while the event is held.
    // The name is recorded only after release, and later events then pass straight through.
    cv_.wait(lock, [&] { return !held_; });
    names_.push_back(e.Event);
    if (failing_) return base::Fail("destination down");
    return {};
  }
  base::Status Close() override {
    std::lock_guard lock(mu_);
    // Counted before the failure is returned, so a failed close still shows up.
    ++closes_;
    if (failing_) return base::Fail("close failed");
    return {};
  }
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    // The time limit turns a service that never delivers into a failed assertion instead of a hung
    // test.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  int Closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_, failing_;
  bool entered_ = false;
  std::vector<std::string> names_;
  int closes_ = 0;
};

Event Named(std::string name) {
  Event e;
  e.Event = std::move(name);
  return e;
}

TEST(AnalyticsService, AHeldDestinationFillsTheQueueAtAHundredAndShutdownDrainsItInOrder) {
  analytics_fakes::RecordingLogger log;
  // A size of 0 selects the default, which the loop below shows to be 100.
  auto service = tova::analytics::service::NewServiceWithConfig(0, &log.logger);
  auto held = std::make_shared<Destination>(true);
  ASSERT_TRUE(service->AddDestination(held));
  ASSERT_TRUE(service->Track(Named("e0")));
  ASSERT_TRUE(held->WaitEntered());  // the service task now holds e0; the queue is empty
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(service->Track(Named("e" + std::to_string(i)))) << i;
  // e1 to e100 occupy the 100 places while e0 is out with the destination, so this event is the
  // first to be refused.
  auto full = service->Track(Named("e101"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text(), "event queue full");
  EXPECT_TRUE(log.Has("analytics event queue full"));

  held->Release();
  service->Shutdown();
  auto names = held->Names();
  // The held e0 plus the 100 queued events; the refused e101 must not appear.
  ASSERT_EQ(names.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(names[i], "e" + std::to_string(i));
  EXPECT_EQ(held->Closes(), 1);

  auto closed = service->Track(Named("late"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "event queue closed");
  EXPECT_TRUE(log.Has("analytics event queue closed"));
  // A repeated shutdown is only logged; the close count below stays at 1.
  service->Shutdown();
  EXPECT_TRUE(log.Has("shutdown already called"));
  EXPECT_EQ(held->Closes(), 1);
  EXPECT_TRUE(service->AddDestination(std::make_shared<Destination>()));  // adds nothing, never fails
}

TEST(AnalyticsService, ALateDestinationMissesEarlierEventsAndAFailingOneDoesNotStopTheNext) {
  analytics_fakes::RecordingLogger log;
  auto service = tova::analytics::service::NewServiceWithConfig(5, &log.logger);
  auto failing = std::make_shared<Destination>(false, true);
  auto first = std::make_shared<Destination>();
  auto late = std::make_shared<Destination>();
  // Added ahead of the healthy destination, so its error comes first and would expose a service
  // that gives up on an event after one failure.
  ASSERT_TRUE(service->AddDestination(failing));
  ASSERT_TRUE(service->AddDestination(first));
  ASSERT_TRUE(service->Track(Named("before")));
  // Joins between the two events. It must miss "before" even if that event is still waiting in the
  // queue at this moment.
  ASSERT_TRUE(service->AddDestination(late));
  ASSERT_TRUE(service->Track(Named("after")));
  // Shutdown delivers what is queued and closes the destinations before returning, so the checks
  // below need no waiting.
  service->Shutdown();

  EXPECT_EQ(failing->Names(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(first->Names(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(late->Names(), (std::vector<std::string>{"after"}));
  EXPECT_EQ(late->Closes(), 1);
  EXPECT_TRUE(log.Has("error sending event to destination: destination down"));
  EXPECT_TRUE(log.Has("error closing destination: close failed"));
}

TEST(AnalyticsService, ASmallQueueRefusesAtItsOwnSize) {
  auto service = tova::analytics::service::NewServiceWithConfig(2);
  auto held = std::make_shared<Destination>(true);
  ASSERT_TRUE(service->AddDestination(held));
  ASSERT_TRUE(service->Track(Named("taken")));
  // Without this wait "taken" could still fill one of the two places, and "2" would be refused
  // instead of "3".
  ASSERT_TRUE(held->WaitEntered());
  EXPECT_TRUE(service->Track(Named("1")));
  EXPECT_TRUE(service->Track(Named("2")));
  EXPECT_FALSE(service->Track(Named("3")));
  held->Release();
  service->Shutdown();
  EXPECT_EQ(held->Names(), (std::vector<std::string>{"taken", "1", "2"}));
}

}  // namespace analytics_test
