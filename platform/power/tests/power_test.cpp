// The logind back end against a private bus with a fake logind; back-end choice; the simulated
// source.
#include "platform/power/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <optional>

#include <time.h>

#include <mutex>
#include <vector>

#include "lib/base/channel.h"
#include "platform/dbus/testing/private_bus.h"
#include "lib/base/testing/scoped_env.h"
#include "platform/power/testing/fake_logind.h"
#include "platform/power/testing/fake_screensaver.h"

namespace platform::power {
namespace power_test {

using base::ScopedEnv;

// The sleep handler blocks on `release`, off the test's own thread, so the test can count the
// inhibitors at a moment when the handler is certainly still running.
TEST(LogindSource, TheInhibitorClosesOnlyAfterTheSleepHandlerReturnedAndComesBackOnWake) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());

  // Declared before the source, so they outlive it: its handlers hold them by reference.
  base::Channel<int> entered(1), release(1), woke(1);
  auto source = NewLogindSource();
  ASSERT_TRUE(source->Start({.willSleep =
                                 [&] {
                                   (void)entered.Send(1);
                                   (void)release.Receive();
                                 },
                             .didWake = [&] { (void)woke.Send(1); },
                             .lidChanged = nullptr}));
  EXPECT_EQ((*logind)->InhibitCalls(), 1);
  EXPECT_EQ((*logind)->OpenInhibitors(), 1);

  ASSERT_TRUE((*logind)->PrepareForSleep(true));
  ASSERT_TRUE(entered.Receive().has_value());
  // This count means something only between `entered` and `release`; after the release the
  // inhibitor may close at any moment.
  EXPECT_EQ((*logind)->OpenInhibitors(), 1) << "sleep was allowed while the handler still ran";
  ASSERT_TRUE(release.Send(1));
  // Waited for, because the source closes its inhibitor some time after the handler returns, not
  // in step with this thread.
  ASSERT_TRUE((*logind)->WaitForOpenInhibitors(0));

  ASSERT_TRUE((*logind)->PrepareForSleep(false));
  ASSERT_TRUE(woke.Receive().has_value());
  // The wake handler may be heard before the new inhibitor is taken, so its arrival alone does not
  // settle the count.
  ASSERT_TRUE((*logind)->WaitForOpenInhibitors(1));
  // One call from Start and one from the wake.
  EXPECT_EQ((*logind)->InhibitCalls(), 2);

  source->Stop();
  // Read without waiting: the inhibitor has to be closed by the time Stop returns.
  EXPECT_EQ((*logind)->OpenInhibitors(), 0) << "a stopped source holds no inhibitor";
}

TEST(LogindSource, StartFromEnvironmentFallsBackToTheNullSourceWithANote) {
  // The daemon runs but the logind name has no owner, so connecting works and the Inhibit call is
  // what fails. That gives a different note from a bus that cannot be reached.
  auto noLogind = testing::FakeLogind::Start({.serveLogind = false});
  ASSERT_TRUE(noLogind) << noLogind.error().Text();
  struct Case {
    const char* name;
    std::optional<std::string> backend;
    std::string bus;
    std::string notePrefix;  // empty: no note
  };
  // The "switched off" row names an unreachable bus on purpose. Had the bus been tried, the note
  // would read as in the first row; an empty note shows it was left alone.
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
    // Callers get a source they can stop in every row, also where the back end could not be used.
    ASSERT_TRUE(started.source) << c.name;
    if (c.notePrefix.empty()) {
      EXPECT_EQ(started.note, "") << c.name;
    } else {
      // rfind with position 0 matches only at the start, so this is a prefix test. The text after
      // the prefix carries the cause and is not pinned down here.
      EXPECT_EQ(started.note.rfind(c.notePrefix, 0), 0u) << c.name << ": " << started.note;
    }
    started.source->Stop();
  }
}

// What the handlers heard, in order.
class Heard {
 public:
  // Called from the sources' threads while the test reads, hence the lock.
  void Add(std::string what) {
    std::lock_guard g(mu_);
    seen_.push_back(std::move(what));
  }
  // Returns a copy, so that callers compare and print it without holding the lock.
  std::vector<std::string> Seen() const {
    std::lock_guard g(mu_);
    return seen_;
  }
  // Takes no lock itself: Seen locks on each look, and the mutex is not recursive. "At least n"
  // lets a surplus notice end the wait too, and the comparison of the whole list then shows it.
  bool WaitFor(std::size_t n) const {
    return dbus::testing::WaitUntil([&] { return Seen().size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

using Strings = std::vector<std::string>;

// Two sources run in turn against one fake: one polls fast, to test the polling; the other hardly
// ever polls, to test the lid readings made around sleep and wake. The lid stays closed from the
// first part into the second.
TEST(LogindSource, TheLidIsToldOnChangesAndBeforeTheSleepItWasClosedFor) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  Heard heard;
  Handlers h{.willSleep = [&] { heard.Add("will sleep"); },
             .didWake = [&] { heard.Add("did wake"); },
             .lidChanged = [&](bool closed) { heard.Add(closed ? "lid closed" : "lid opened"); }};

  // Polled: a change is told once, an unchanged reading never.
  {
    auto source = NewLogindSource({.lidPoll = std::chrono::milliseconds(10)});
    ASSERT_TRUE(source->Start(h));
    (*logind)->SetLidClosed(true);
    ASSERT_TRUE(heard.WaitFor(1));
    // Counts on from the notice: more than `reads + 3` means at least four further readings of a
    // closed lid, none of which may be told again.
    const int reads = (*logind)->LidReads();
    ASSERT_TRUE(dbus::testing::WaitUntil([&] { return (*logind)->LidReads() > reads + 3; }));
    EXPECT_EQ(heard.Seen(), (Strings{"lid closed"}));
    source->Stop();
  }

  // Closed to suspend (no poll in between): the lid comes first; opened on waking, after the wake.
  Heard sleepHeard;
  // With an hour between polls none falls within the test, so each lid notice below must come from
  // a reading made for a sleep or a wake.
  auto source = NewLogindSource({.lidPoll = std::chrono::hours(1)});
  ASSERT_TRUE(source->Start({.willSleep = [&] { sleepHeard.Add("will sleep"); },
                             .didWake = [&] { sleepHeard.Add("did wake"); },
                             .lidChanged = [&](bool closed) { sleepHeard.Add(closed ? "lid closed" : "lid opened"); }}));
  (*logind)->SetLidClosed(false);  // the start read it closed
  ASSERT_TRUE((*logind)->PrepareForSleep(true));
  // Two notices per step: "lid opened" and "will sleep" here, then "did wake" and "lid closed"
  // (4), then "lid opened" and "will sleep" (6). Waiting for each pair keeps the next lid change
  // from overtaking the reading before it.
  ASSERT_TRUE(sleepHeard.WaitFor(2));
  (*logind)->SetLidClosed(true);
  ASSERT_TRUE((*logind)->PrepareForSleep(false));
  ASSERT_TRUE(sleepHeard.WaitFor(4));
  (*logind)->SetLidClosed(false);
  ASSERT_TRUE((*logind)->PrepareForSleep(true));
  ASSERT_TRUE(sleepHeard.WaitFor(6));
  // The list begins with "lid opened": the closed lid found by Start was taken as the starting
  // point and not told.
  EXPECT_EQ(sleepHeard.Seen(),
            (Strings{"lid opened", "will sleep", "did wake", "lid closed", "lid opened", "will sleep"}));
}

// A GNOME desktop: both names on one connection, each change signalled on both.
TEST(ScreenSaverSource, TellsTheDisplayStateOfBothServicesOnceAndFromTheirOwnerOnly) {
  auto session = dbus::testing::PrivateBus::Start();
  ASSERT_TRUE(session) << session.error().Text();
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*session)->Address());
  // Blanked already when the source starts: told at once.
  auto desktop = testing::FakeScreenSaver::Start(**session, {testing::kFreedesktopScreenSaver, testing::kGnomeScreenSaver},
                                                 true);
  ASSERT_TRUE(desktop) << desktop.error().Text();
  Heard heard;
  auto source = NewScreenSaverSource();
  ASSERT_TRUE(source->Start([&](bool off) { heard.Add(off ? "off" : "on"); }));
  ASSERT_TRUE(heard.WaitFor(1));
  // Both names asked: what the desktop sends from now on comes after its answers.
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return (*desktop)->GetActiveCalls() == 2; }));

  // The steps come from one connection, so they arrive in order. The stranger's signals (another
  // connection) would each be a change if they counted: ignored, they leave the list as it is
  // whenever they arrive.
  ASSERT_TRUE((*desktop)->SetActive(false));  // two signals, one notice
  ASSERT_TRUE((*desktop)->SetActive(false));  // no change
  ASSERT_TRUE((*desktop)->Impostor(true));
  ASSERT_TRUE((*desktop)->SetActive(true));
  ASSERT_TRUE((*desktop)->Impostor(false));
  ASSERT_TRUE(heard.WaitFor(3));
  // A notice that must not come cannot be waited for, so a stray one gets a little time to arrive
  // before the list is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(heard.Seen(), (Strings{"off", "on", "off"}));
  // The desktop going away while blanked brings the display back.
  desktop->reset();
  ASSERT_TRUE(heard.WaitFor(4));
  EXPECT_EQ(heard.Seen(), (Strings{"off", "on", "off", "on"}));
  source->Stop();
}

// Two services in two states (served from one connection, so that their signals stay in order):
// the display is off while either is active.
TEST(ScreenSaverSource, EitherOfTwoServicesActiveKeepsTheDisplayOff) {
  auto session = dbus::testing::PrivateBus::Start();
  ASSERT_TRUE(session) << session.error().Text();
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*session)->Address());
  const std::string fd = testing::kFreedesktopScreenSaver, gnome = testing::kGnomeScreenSaver;
  auto desktop = testing::FakeScreenSaver::Start(**session, {fd, gnome}, true);
  ASSERT_TRUE(desktop) << desktop.error().Text();
  Heard heard;
  auto source = NewScreenSaverSource();
  ASSERT_TRUE(source->Start([&](bool off) { heard.Add(off ? "off" : "on"); }));
  ASSERT_TRUE(heard.WaitFor(1));
  // Both services have been asked before any state changes, so the first answers are given from
  // the starting state.
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return (*desktop)->GetActiveCalls() == 2; }));
  ASSERT_TRUE((*desktop)->SetActive(fd, false));  // the other one still active
  ASSERT_TRUE((*desktop)->SetActive(gnome, false));
  ASSERT_TRUE((*desktop)->SetActive(gnome, true));
  ASSERT_TRUE((*desktop)->SetActive(fd, true));
  ASSERT_TRUE((*desktop)->SetActive(gnome, false));
  ASSERT_TRUE((*desktop)->SetActive(fd, false));
  ASSERT_TRUE(heard.WaitFor(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Both start active: "off". The first service clearing changes nothing; the second clearing
  // gives "on". The second returning gives "off", and the first joining it changes nothing. The
  // second clearing leaves the first active, and only the first clearing gives the last "on".
  EXPECT_EQ(heard.Seen(), (Strings{"off", "on", "off", "on"}));
  source->Stop();
}

// An unreachable bus earns a note. A bus on which no screensaver has a name does not: that counts
// as a good start.
TEST(ScreenSaverSource, StartFailsOnlyWithoutTheSessionBus) {
  {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto started = StartDisplayFromEnvironment([](bool) {});
    EXPECT_EQ(started.note.rfind("no screensaver (session bus: ", 0), 0u) << started.note;
  }
  auto session = dbus::testing::PrivateBus::Start();
  ASSERT_TRUE(session) << session.error().Text();
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*session)->Address());
  auto started = StartDisplayFromEnvironment([](bool) {});
  EXPECT_EQ(started.note, "");
}

// A session id that is set decides alone: "c9" is an error although the user has a display
// session. Only without an id is the display session asked for, and without that one too the
// lookup fails.
TEST(UserSession, FoundFromTheSessionIdElseTheUsersDisplaySession) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  auto bus = dbus::Bus::OpenAddress((*logind)->Address());
  ASSERT_TRUE(bus) << bus.error().Text();
  struct Case {
    std::optional<std::string> sessionId;
    bool hasDisplay;
    std::string want;  // empty: an error
  } cases[] = {
      {"c1", false, "/org/freedesktop/login1/session/c1"},
      {"c9", true, ""},
      {std::nullopt, true, "/org/freedesktop/login1/session/c1"},
      {std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv id("XDG_SESSION_ID", c.sessionId);
    (*logind)->SetHasDisplaySession(c.hasDisplay);
    // A Result needs some content before the lambda assigns it. Starting from an error makes the
    // rows that want a path fail if the lambda never ran.
    base::Result<std::string> got = base::Fail("not run");
    (*bus)->Run([&](sd_bus* b) { got = FindUserSession(b); });
    // Turns every error into "", so the rows with an empty `want` check that the lookup failed,
    // not why.
    EXPECT_EQ(got.value_or(""), c.want) << c.sessionId.value_or("(none)") << " " << c.hasDisplay;
  }
}

// The idle time is judged from the stamp the fake reports, not from time passing in the test.
// Moving the stamp back therefore crosses the one-minute threshold at once, while the monitor
// looks every 5 ms.
TEST(IdleMonitor, TellsEachIdlePeriodOnceWhenItPassedTheThreshold) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  ScopedEnv id("XDG_SESSION_ID", std::nullopt);
  // Raised from the monitor's side while the test reads it. It is declared before the monitor,
  // which must be gone before the counter is.
  std::atomic<int> told{0};
  auto monitor = IdleMonitor::Start(std::chrono::milliseconds(5), std::chrono::seconds(60), [&] { ++told; });
  ASSERT_TRUE(monitor) << monitor.error().Text();

  const uint64_t now = testing::MonotonicNowUsec();
  (*logind)->SetIdle(true, now);  // idle, but not yet for a minute
  // Room for about twelve looks at 5 ms each, all of which find an idleness far below 60 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(told.load(), 0);
  (*logind)->SetIdle(true, now - 61'000'000);  // the same period, seen as older: past it
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return told.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(told.load(), 1) << "one notice per idle period";
  (*logind)->SetIdle(false, 0);
  // The monitor has to see the idleness end. If no look fell between the two SetIdle calls, the
  // new period would pass for the old one and the second notice would never come.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  (*logind)->SetIdle(true, now - 120'000'000);
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return told.load() == 2; }));
  // Resets the pointer inside the Result, which destroys the monitor; later idleness must then
  // reach nobody.
  monitor->reset();
  (*logind)->SetIdle(true, now - 240'000'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(told.load(), 2);
}

TEST(IdleMonitor, RefusedWithoutLogindOrASession) {
  {
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(IdleMonitor::Start(std::chrono::seconds(1), std::chrono::seconds(1), [] {}));
  }
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  // The fake serves only c1 and c2. An unknown id is refused, though the user's display session
  // could have been found.
  ScopedEnv id("XDG_SESSION_ID", "nosuch");
  EXPECT_FALSE(IdleMonitor::Start(std::chrono::seconds(1), std::chrono::seconds(1), [] {}));
}

TEST(SessionActiveWatch, TellsTheFirstReadingAndEachChange) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  ScopedEnv id("XDG_SESSION_ID", std::nullopt);
  std::mutex mu;
  std::vector<bool> told;
  auto got = [&] {
    std::lock_guard g(mu);
    return told;
  };
  // The callback and `got` share `mu`, as signals are told while the test reads. `mu` and `told`
  // are declared before the watch, so they outlive it.
  auto watch = SessionActiveWatch::Start([&](bool active) {
    std::lock_guard g(mu);
    told.push_back(active);
  });
  ASSERT_TRUE(watch) << watch.error().Text();
  // Read without waiting: the first reading is told before Start returns.
  EXPECT_EQ(got(), (std::vector<bool>{true}));  // inside Start
  ASSERT_TRUE((*logind)->SetActive(false));
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return got().size() == 2; }));
  ASSERT_TRUE((*logind)->SetActive(false));  // no change: nothing told
  // This signal names Active without its value, so the watch has to read the property to learn
  // that it is true.
  ASSERT_TRUE((*logind)->SetActive(true, /*invalidateOnly=*/true));
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return got().size() == 3; }));
  // The repeated false was announced before the true, so had it been told, it would stand in this
  // list as a second false.
  EXPECT_EQ(got(), (std::vector<bool>{true, false, true}));
  watch->reset();
  ASSERT_TRUE((*logind)->SetActive(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(got().size(), 3u);
}

TEST(SessionActiveWatch, RefusedWithoutLogindOrASession) {
  {
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(SessionActiveWatch::Start([](bool) {}));
  }
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  ScopedEnv id("XDG_SESSION_ID", "nosuch");
  EXPECT_FALSE(SessionActiveWatch::Start([](bool) {}));
}

// The simulated source calls its handlers inside Sleep and Wake, on the caller's thread, so plain
// ints do and nothing is waited for.
TEST(SimSource, SleepAcknowledgesAfterTheHandlerAndNothingRunsAfterStop) {
  SimSource sim;
  // `ackSeenBySleep` starts at -1, so a handler that never ran cannot be mistaken for one that saw
  // 0 acknowledgements.
  int sleeps = 0, wakes = 0, ackSeenBySleep = -1;
  ASSERT_TRUE(sim.Start({.willSleep = [&] { ++sleeps, ackSeenBySleep = sim.Acknowledged(); }, .didWake = [&] { ++wakes; }, .lidChanged = nullptr}));
  sim.Sleep();
  sim.Wake();
  // 0 inside the handler and 1 afterwards: the sleep is acknowledged only once the handler has
  // returned.
  EXPECT_EQ(ackSeenBySleep, 0);
  EXPECT_EQ(sim.Acknowledged(), 1);
  sim.Stop();
  sim.Sleep();
  sim.Wake();
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(wakes, 1);
}

// A lock can show itself twice, as the Lock signal and as LockedHint turning true. The monitor has
// to count the two as one until the hint turns false again.
TEST(SessionLockMonitor, TellsEachLockOnceWhetherSignalledOrHinted) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  ScopedEnv id("XDG_SESSION_ID", std::nullopt);
  std::atomic<int> told{0};
  auto monitor = SessionLockMonitor::Start([&] { ++told; });
  ASSERT_TRUE(monitor) << monitor.error().Text();
  // For the checks that nothing more is told: gives an unwanted notice time to arrive.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };

  // logind asks the locker (Lock), then the locker reports the session locked: one lock.
  ASSERT_TRUE((*logind)->EmitLock("c1"));
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return told.load() == 1; }));
  ASSERT_TRUE((*logind)->SetLocked("c1", true));
  // A Lock signal for a session already locked is no new lock, so the count stays at 1.
  ASSERT_TRUE((*logind)->EmitLock("c1"));
  settle();
  EXPECT_EQ(told.load(), 1);
  // Unlocked, then locked by the locker alone: another.
  ASSERT_TRUE((*logind)->SetLocked("c1", false));
  ASSERT_TRUE((*logind)->SetLocked("c1", true));
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return told.load() == 2; }));
  // Another session's lock is not the user's.
  ASSERT_TRUE((*logind)->SetLocked("c1", false));
  // c1 was unlocked just before. Had it still been locked, a c2 signal wrongly taken for c1's
  // would be swallowed as a repeat, and the check would pass for the wrong reason.
  ASSERT_TRUE((*logind)->EmitLock("c2"));
  settle();
  EXPECT_EQ(told.load(), 2);
  monitor->reset();
  // c1 is still unlocked here, so a monitor that was alive would tell this one.
  ASSERT_TRUE((*logind)->EmitLock("c1"));
  settle();
  EXPECT_EQ(told.load(), 2);
}

TEST(SessionLockMonitor, TheSessionIdWinsOverTheDisplaySession) {
  auto logind = testing::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  ScopedEnv id("XDG_SESSION_ID", "c2");
  std::atomic<int> told{0};
  auto monitor = SessionLockMonitor::Start([&] { ++told; });
  ASSERT_TRUE(monitor) << monitor.error().Text();
  ASSERT_TRUE((*logind)->EmitLock("c1"));  // the display session's
  ASSERT_TRUE((*logind)->SetLocked("c2", true));
  // At least one rather than exactly one: a second notice would end this wait as well, and then
  // fail the exact count after the pause.
  ASSERT_TRUE(dbus::testing::WaitUntil([&] { return told.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(told.load(), 1);
}

}  // namespace power_test
}  // namespace platform::power
