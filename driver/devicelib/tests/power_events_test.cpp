// The power listener's callback lists and its source.
#include "driver/devicelib/power_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/power/power.h"

namespace devicelib {
namespace driver_devicelib_power_events_test {

std::vector<std::string> calls;
void A(uint32_t v) { calls.push_back("a" + std::to_string(v)); }
void B(uint32_t v) { calls.push_back("b" + std::to_string(v)); }
void Lid(uint32_t v) { calls.push_back("lid" + std::to_string(v)); }
void Monitor(uint32_t v) { calls.push_back("monitor" + std::to_string(v)); }

platform::power::SimSource* sim = nullptr;
void AcksAtCall(uint32_t) { calls.push_back("acks " + std::to_string(sim->Acknowledged())); }

TEST(PowerEvents, DuplicatesAreCalledEachTimeAndRemovalTakesTheFirstOccurrence) {
  calls.clear();
  PowerEventListenerBase l;
  l.RegisterSystemResumeSuspendCallback(A);
  l.RegisterSystemResumeSuspendCallback(B);
  l.RegisterSystemResumeSuspendCallback(A);
  l.UnregisterSystemResumeSuspendCallback(Lid);  // never registered: nothing changes
  l.LaunchSystemResumeSuspendEvent(0);
  l.UnregisterSystemResumeSuspendCallback(A);
  l.LaunchSystemResumeSuspendEvent(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a0", "b0", "a0", "b1", "a1"}));
}

TEST(PowerEvents, TheSourceRunsTheSystemCallbacksBeforeTheAcknowledgementAndNeverTheLid) {
  calls.clear();
  auto source = std::make_unique<platform::power::SimSource>();
  sim = source.get();
  auto& l = PowerEventListener::Instance();
  l.RegisterSystemResumeSuspendCallback(AcksAtCall);
  l.RegisterSystemResumeSuspendCallback(A);
  l.RegisterLidStateChangeCallback(Lid);
  l.RegisterMonitorPowerCallback(Monitor);
  ASSERT_EQ(l.StartListeningWith(std::move(source)), 0u);
  sim->Sleep();
  sim->Wake();
  EXPECT_EQ(sim->Acknowledged(), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"acks 0", "a0", "acks 1", "a1"}));
  l.stopListening();
}

}  // namespace driver_devicelib_power_events_test
}  // namespace devicelib
