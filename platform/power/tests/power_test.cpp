// The logind back end against a private bus with a fake logind; back-end choice; the simulated
// source.
#include "platform/power/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>

#include "lib/base/channel.h"
#include "lib/base/testing/scoped_env.h"
#include "platform/power/testing/fake_logind.h"

namespace platform::power {
namespace power_test {

using base::ScopedEnv;

TEST(LogindSource, TheInhibitorClosesOnlyAfterTheSleepHandlerReturnedAndComesBackOnWake) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());

  base::Channel<int> entered(1), release(1), woke(1);
  auto source = NewLogindSource();
  ASSERT_TRUE(source->Start({.willSleep =
                                 [&] {
                                   (void)entered.Send(1);
                                   (void)release.Receive();
                                 },
                             .didWake = [&] { (void)woke.Send(1); }}));
  EXPECT_EQ((*logind)->InhibitCalls(), 1);
  EXPECT_EQ((*logind)->OpenInhibitors(), 1);

  ASSERT_TRUE((*logind)->PrepareForSleep(true));
  ASSERT_TRUE(entered.Receive().has_value());
  EXPECT_EQ((*logind)->OpenInhibitors(), 1) << "sleep was allowed while the handler still ran";
  ASSERT_TRUE(release.Send(1));
  ASSERT_TRUE((*logind)->WaitForOpenInhibitors(0));

  ASSERT_TRUE((*logind)->PrepareForSleep(false));
  ASSERT_TRUE(woke.Receive().has_value());
  ASSERT_TRUE((*logind)->WaitForOpenInhibitors(1));
  EXPECT_EQ((*logind)->InhibitCalls(), 2);

  source->Stop();
  EXPECT_EQ((*logind)->OpenInhibitors(), 0) << "a stopped source holds no inhibitor";
}

TEST(LogindSource, StartFromEnvironmentFallsBackToTheNullSourceWithANote) {
  auto noLogind = testing::FakeLogind::Start({.serveLogind = false});
  ASSERT_TRUE(noLogind) << noLogind.error().Text();
  struct Case {
    const char* name;
    std::optional<std::string> backend;
    std::string bus;
    std::string notePrefix;  // empty: no note
  };
  const Case cases[] = {
      {"no bus", std::nullopt, "unix:path=/nonexistent/bus", "no logind (system bus: "},
      {"a bus without logind", "logind", (*noLogind)->Address(), "no logind (Inhibit: "},
      {"switched off", "none", "unix:path=/nonexistent/bus", ""},
      {"unknown name", "upower", "unix:path=/nonexistent/bus", "unknown power back end \"upower\""},
  };
  for (const auto& c : cases) {
    ScopedEnv backend(kEnvBackend, c.backend);
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", c.bus);
    auto started = StartFromEnvironment({});
    ASSERT_TRUE(started.source) << c.name;
    if (c.notePrefix.empty()) {
      EXPECT_EQ(started.note, "") << c.name;
    } else {
      EXPECT_EQ(started.note.rfind(c.notePrefix, 0), 0u) << c.name << ": " << started.note;
    }
    started.source->Stop();
  }
}

TEST(SimSource, SleepAcknowledgesAfterTheHandlerAndNothingRunsAfterStop) {
  SimSource sim;
  int sleeps = 0, wakes = 0, ackSeenBySleep = -1;
  ASSERT_TRUE(sim.Start({.willSleep = [&] { ++sleeps, ackSeenBySleep = sim.Acknowledged(); }, .didWake = [&] { ++wakes; }}));
  sim.Sleep();
  sim.Wake();
  EXPECT_EQ(ackSeenBySleep, 0);
  EXPECT_EQ(sim.Acknowledged(), 1);
  sim.Stop();
  sim.Sleep();
  sim.Wake();
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(wakes, 1);
}

}  // namespace power_test
}  // namespace platform::power
