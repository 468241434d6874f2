#include "shared/power_events/power_events.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>
#include <time.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/dbus/testing/private_bus.h"
#include "platform/power/testing/fake_logind.h"
#include "platform/power/testing/fake_screensaver.h"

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

namespace dbt = platform::dbus::testing;
namespace pt = platform::power::testing;

struct Codes {
  std::mutex mu;
  std::vector<int> seen;
  void Add(int c) {
    std::lock_guard g(mu);
    seen.push_back(c);
  }
  std::vector<int> Seen() {
    std::lock_guard g(mu);
    return seen;
  }
};

uint64_t NowUsec() {
  struct timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

TEST(LinuxPowerEventsTest, DisplayAndIdleCodesReachEveryCallbackUntilDestroy) {
  auto logind = pt::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  auto session = dbt::PrivateBus::Start();
  ASSERT_TRUE(session) << session.error().Text();
  dbt::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  dbt::ScopedEnv sessionEnv("DBUS_SESSION_BUS_ADDRESS", (*session)->Address());
  dbt::ScopedEnv id("XDG_SESSION_ID", std::nullopt);
  auto saver = pt::FakeScreenSaver::Start(**session, pt::kGnomeScreenSaver);
  ASSERT_TRUE(saver) << saver.error().Text();

  LinuxPowerEvents events;
  Codes a, b;
  ASSERT_TRUE(events.RegisterPowerEventCallback([&](int c) { a.Add(c); }));
  ASSERT_TRUE(events.RegisterPowerEventCallback([&](int c) { b.Add(c); }));
  ASSERT_TRUE(events.EnableUserIdleDetectionPolling(std::chrono::milliseconds(5), std::chrono::minutes(5)));

  ASSERT_TRUE((*saver)->SetActive(true));
  ASSERT_TRUE(dbt::WaitUntil([&] { return b.Seen().size() == 1; }));
  (*logind)->SetIdle(true, NowUsec() - 6 * 60 * 1000000ull);
  ASSERT_TRUE(dbt::WaitUntil([&] { return b.Seen().size() == 2; }));
  ASSERT_TRUE((*saver)->SetActive(false));
  ASSERT_TRUE(dbt::WaitUntil([&] { return b.Seen().size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(a.Seen(), (std::vector<int>{2, 4, 3}));
  EXPECT_EQ(b.Seen(), a.Seen());

  events.DisableUserIdleDetectionPolling();
  (*logind)->SetIdle(false, 0);
  events.Destroy();
  ASSERT_TRUE((*saver)->SetActive(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(a.Seen().size(), 3u);
}

TEST(LinuxPowerEventsTest, RefusesWithTheTextsWithoutItsBuses) {
  dbt::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus");
  dbt::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus");
  dbt::ScopedEnv backend("KVE_POWER_BACKEND", std::nullopt);
  LinuxPowerEvents events;
  auto st = events.RegisterPowerEventCallback([](int) {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Cannot monitor the Power Events");
  auto idle = events.EnableUserIdleDetectionPolling(std::chrono::seconds(1), std::chrono::minutes(5));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().Text(), "Cannot monitor the User Idle Events");
}

}  // namespace shared_power_events_power_events_test
}  // namespace power_events
