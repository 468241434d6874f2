// The power listener's callback lists and its source.
#include "driver/devicelib/power_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dbus/testing/private_bus.h"
#include "platform/power/power.h"
#include "platform/power/testing/fake_logind.h"
#include "platform/power/testing/fake_screensaver.h"

namespace devicelib {
namespace driver_devicelib_power_events_test {

// Process-wide, so each test that uses it clears it first. It has no lock: these tests compare it
// right after the launching call, with no wait, so the callbacks must have finished by the time
// that call returns.
std::vector<std::string> calls;
void A(uint32_t v) { calls.push_back("a" + std::to_string(v)); }
void B(uint32_t v) { calls.push_back("b" + std::to_string(v)); }
void Lid(uint32_t v) { calls.push_back("lid" + std::to_string(v)); }
void Monitor(uint32_t v) { calls.push_back("monitor" + std::to_string(v)); }

// Borrowed pointer. It is taken before the unique_ptr is moved into the listener, because
// afterwards the test has no other way to drive the source.
platform::power::SimSource* sim = nullptr;
// Logs the acknowledgement count as it stands while the callback runs, which turns the order of
// callback and acknowledgement into something the test can compare.
void AcksAtCall(uint32_t) { calls.push_back("acks " + std::to_string(sim->Acknowledged())); }

TEST(PowerEvents, DuplicatesAreCalledEachTimeAndRemovalTakesTheFirstOccurrence) {
  calls.clear();
  PowerEventListenerBase l;
  l.RegisterSystemResumeSuspendCallback(A);
  l.RegisterSystemResumeSuspendCallback(B);
  l.RegisterSystemResumeSuspendCallback(A);
  l.UnregisterSystemResumeSuspendCallback(Lid);  // never registered: nothing changes
  l.LaunchSystemResumeSuspendEvent(0);
  // The list is A, B, A. Taking out the first A leaves B, A, hence b1 then a1. Removing the last
  // one would give a1, b1, and removing both would give b1 alone.
  l.UnregisterSystemResumeSuspendCallback(A);
  l.LaunchSystemResumeSuspendEvent(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a0", "b0", "a0", "b1", "a1"}));
}

TEST(PowerEvents, TheSourceRunsTheSystemCallbacksBeforeTheAcknowledgementAndTheLidOnItsNotices) {
  calls.clear();
  auto source = std::make_unique<platform::power::SimSource>();
  sim = source.get();
  auto& l = PowerEventListener::Instance();
  l.RegisterSystemResumeSuspendCallback(AcksAtCall);
  l.RegisterSystemResumeSuspendCallback(A);
  l.RegisterLidStateChangeCallback(Lid);
  l.RegisterMonitorPowerCallback(Monitor);
  // Callbacks are registered before this call so that the first notice already finds them. A
  // return of 0 means listening began.
  ASSERT_EQ(l.StartListeningWith(std::move(source)), 0u);
  sim->Lid(true);
  sim->Sleep();
  sim->Wake();
  sim->Lid(false);
  EXPECT_EQ(sim->Acknowledged(), 1);
  // Sleep passes 0 while the count is still 0, and the acknowledgement follows. Wake passes 1 and
  // adds no acknowledgement, so the count stays 1. No monitor entry is expected, although that
  // callback is registered.
  EXPECT_EQ(calls, (std::vector<std::string>{"lid1", "acks 0", "a0", "acks 1", "a1", "lid0"}));
  l.stopListening();
}

// Both buses at once: logind on the system bus, two screensavers and a stranger on the session bus.
std::mutex heardMu;
// Guarded by heardMu, because bus notices arrive on their own time while the test polls the list.
std::vector<std::string> heard;
void Heard(const std::string& what) {
  std::lock_guard g(heardMu);
  heard.push_back(what);
}
void HeardSystem(uint32_t v) { Heard("system" + std::to_string(v)); }
void HeardLid(uint32_t v) { Heard("lid" + std::to_string(v)); }
void HeardMonitor(uint32_t v) { Heard("monitor" + std::to_string(v)); }
// Returns a copy made under the lock, so callers compare it without holding up a callback.
std::vector<std::string> HeardSoFar() {
  std::lock_guard g(heardMu);
  return heard;
}

TEST(PowerEvents, BusNoticesReachTheLibraryCallbacks) {
  namespace pt = platform::power::testing;
  auto logind = pt::FakeLogind::Start();
  ASSERT_TRUE(logind) << logind.error().Text();
  auto session = platform::dbus::testing::PrivateBus::Start();
  ASSERT_TRUE(session) << session.error().Text();
  // Both variables must point at the private buses before the sources are created below, or the
  // sources would look for the machine's own buses.
  platform::dbus::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", (*logind)->Address());
  platform::dbus::testing::ScopedEnv sessionEnv("DBUS_SESSION_BUS_ADDRESS", (*session)->Address());
  auto freedesktop = pt::FakeScreenSaver::Start(**session, pt::kFreedesktopScreenSaver);
  ASSERT_TRUE(freedesktop) << freedesktop.error().Text();
  auto gnome = pt::FakeScreenSaver::Start(**session, pt::kGnomeScreenSaver);
  ASSERT_TRUE(gnome) << gnome.error().Text();

  heard.clear();
  PowerEventListener l;
  l.RegisterSystemResumeSuspendCallback(HeardSystem);
  l.RegisterLidStateChangeCallback(HeardLid);
  l.RegisterMonitorPowerCallback(HeardMonitor);
  // The one-hour poll keeps the periodic lid read out of the test, so lid entries can only come
  // with the sleep and wake notices.
  ASSERT_EQ(l.StartListeningWith(platform::power::NewLogindSource({.lidPoll = std::chrono::hours(1)}),
                                 platform::power::NewScreenSaverSource()),
            0u);
  // The two screensavers count as one state: monitor0 comes when the first turns active, and
  // monitor1 only once both are inactive. So freedesktop going inactive adds nothing while gnome
  // is still active, and the impostor's false must not count as gnome's.
  struct Step {
    const char* what;
    std::function<base::Status()> act;
    std::vector<std::string> told;  // what this step adds
  } steps[] = {
      {"blanked", [&] { return (*freedesktop)->SetActive(true); }, {"monitor0"}},
      {"both services, one notice", [&] { return (*gnome)->SetActive(true); }, {}},
      {"another sender", [&] { return (*gnome)->Impostor(false); }, {}},
      {"", [&] { return (*freedesktop)->SetActive(false); }, {}},
      {"back", [&] { return (*gnome)->SetActive(false); }, {"monitor1"}},
      {"lid closed to sleep",
       [&] {
         (*logind)->SetLidClosed(true);
         // The lid state is changed before the signal, so it is already in place when the sleep
         // notice arrives. The lid is then reported ahead of the sleep.
         return (*logind)->PrepareForSleep(true);
       },
       {"lid1", "system0"}},
      {"woken with the lid open",
       [&] {
         (*logind)->SetLidClosed(false);
         // On waking the order turns round: system1 comes first, then lid0.
         return (*logind)->PrepareForSleep(false);
       },
       {"system1", "lid0"}},
  };
  std::vector<std::string> want;
  for (const auto& step : steps) {
    ASSERT_TRUE(step.act()) << step.what;
    want.insert(want.end(), step.told.begin(), step.told.end());
    // Waiting for at least the wanted size lets an extra notice through to the full comparison
    // below, where it fails the step. The wanted list keeps growing, so a late stray from an
    // earlier step shows up too.
    ASSERT_TRUE(platform::dbus::testing::WaitUntil([&] { return HeardSoFar().size() >= want.size(); })) << step.what;
    // The session steps are ordered among themselves, not with the system bus: wait out a step
    // that adds nothing a little.
    if (step.told.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(HeardSoFar(), want) << step.what;
  }
  l.stopListening();
}

}  // namespace driver_devicelib_power_events_test
}  // namespace devicelib
