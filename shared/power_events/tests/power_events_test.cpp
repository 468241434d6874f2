#include "shared/power_events/power_events.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace power_events {
namespace shared_power_events_power_events_test {

TEST(NullPowerEventsTest, RefusesEveryEventSource) {
  std::unique_ptr<IPowerEvents> src = std::make_unique<NullPowerEvents>();
  auto called = std::make_shared<std::atomic<int>>(0);
  auto st = src->RegisterPowerEventCallback([called](int) { ++*called; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Cannot monitor the Power Events");
  auto idle = src->EnableUserIdleDetectionPolling(std::chrono::seconds(1), std::chrono::minutes(5));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().Text(), "Cannot monitor the User Idle Events");
  src->DisableUserIdleDetectionPolling();
  src->Destroy();
  // The callback was not kept: ours is the only reference left.
  EXPECT_EQ(called.use_count(), 1);
  EXPECT_EQ(*called, 0);
}

}  // namespace shared_power_events_power_events_test
}  // namespace power_events
