// The HID listener: report decoding fed raw bytes, the device matching that follows the counts,
// and starting and stopping its manager and thread.
#include "driver/keyloom/hid/ut_listener.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "driver/keyloom/tests/fakes.h"

namespace driver::keyloom {
namespace ut_listener_test {

using namespace testing;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// Records what the decoder hands to the tables.
class WatchedListener : public UTListener {
 public:
  using UTListener::UTListener;
  Calls launched;
  void LaunchMouseTrigger(uint16_t button, uint8_t direction) override {
    launched.push_back("mouse " + std::to_string(button) + "/" + std::to_string(direction));
  }
  void LaunchKeyboardTrigger(uint8_t modifiers, uint16_t code, uint8_t direction) override {
    char text[32];
    std::snprintf(text, sizeof text, "key %02X/%02X/%u", modifiers, code, direction);
    launched.push_back(text);
  }
};

TEST(UTListenerDecoding, ReportsBecomeButtonAndKeyChanges) {
  const FakeDevice mouse(1, 2), keyboard(1, 6), keyboard2(1, 6), keypad(1, 7), vendor(0xFF00, 6);
  struct Step {
    const hm::Device* device;
    uint32_t reportId;
    Bytes report;
    Calls launched;
  };
  const Step steps[] = {
      // Mouse buttons, by bit.
      {&mouse, 0, {0x00, 0, 0, 0, 0, 0}, {}},
      {&mouse, 0, {0x05, 0, 0, 0, 0, 0}, {"mouse 1/1", "mouse 3/1"}},
      {&mouse, 0, {0x04, 0, 0, 0, 0, 0}, {"mouse 1/0"}},
      {&mouse, 0, {0x04, 0, 0, 0, 0}, {}},  // 5 bytes: ignored, and not kept
      {&mouse, 2, {0x02, 0x05, 0, 0, 0, 0, 0}, {"mouse 1/1"}},  // the report id byte leads
      {&mouse, 0, {0x00, 0, 0, 0, 0, 0}, {"mouse 1/0", "mouse 3/0"}},
      // Left Control, then A, then their releases.
      {&keyboard, 0, {0x01, 0, 0, 0, 0, 0, 0, 0}, {"key 01/E0/1"}},
      {&keyboard, 0, {0x01, 0, 0x04, 0, 0, 0, 0, 0}, {"key 01/04/1"}},
      {&keyboard, 0, {0x01, 0, 0, 0, 0, 0, 0, 0}, {"key 01/04/0"}},
      {&keyboard, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}, {"key 01/E0/0"}},
      // A release carries the modifiers before the report, a press those after it.
      {&keyboard, 0, {0x02, 0, 0x04, 0, 0, 0, 0, 0}, {"key 02/E1/1", "key 02/04/1"}},
      {&keyboard, 0, {0x00, 0, 0x05, 0, 0, 0, 0, 0}, {"key 02/E1/0", "key 02/04/0", "key 00/05/1"}},
      // Keys that only change slots produce nothing.
      {&keyboard, 0, {0x00, 0, 0x04, 0x05, 0, 0, 0, 0}, {"key 00/04/1"}},
      {&keyboard, 0, {0x00, 0, 0x05, 0, 0, 0, 0, 0}, {"key 00/04/0"}},
      {&keyboard, 0, {0x00, 0, 0, 0, 0, 0x04, 0, 0x05}, {"key 00/04/1"}},
      {&keyboard, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}, {"key 00/04/0", "key 00/05/0"}},
      // Rollover: six presses of 0x01, then six releases.
      {&keyboard, 0, {0x00, 0, 1, 1, 1, 1, 1, 1}, Calls(6, "key 00/01/1")},
      {&keyboard, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}, Calls(6, "key 00/01/0")},
      // Other classes, other pages, short reports.
      {&keypad, 0, {0x00, 0, 0x04, 0, 0, 0, 0, 0}, {}},
      {&vendor, 0, {0x00, 0, 0x04, 0, 0, 0, 0, 0}, {}},
      {&keyboard, 0, {0x00, 0, 0x04, 0, 0, 0, 0}, {}},
      {nullptr, 0, {0x00, 0, 0x04, 0, 0, 0, 0, 0}, {}},
      // The previous report is one per class: a second keyboard's empty report releases A.
      {&keyboard, 0, {0x00, 0, 0x04, 0, 0, 0, 0, 0}, {"key 00/04/1"}},
      {&keyboard2, 0, {0x00, 0, 0, 0, 0, 0, 0, 0}, {"key 00/04/0"}},
  };
  WatchedListener l(nullptr);
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    l.launched.clear();
    UTListener::hidDeviceInputCallback(&l, 0, s.device, hm::ReportType::Input, s.reportId, s.report.data(),
                                       s.report.size());
    EXPECT_EQ(l.launched, s.launched) << "step " << i;
  }
}

std::vector<std::vector<std::pair<uint32_t, uint32_t>>> Matchings(const FakeSystemState& s) {
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out;
  for (const auto& m : s.matchings) {
    auto& row = out.emplace_back();
    for (const auto& r : m) row.emplace_back(r.usagePage, r.usage.value_or(0));
  }
  return out;
}

TEST(UTListenerWatching, TheMatchingFollowsTheCounts) {
  auto system = std::make_shared<FakeSystem>();
  UTListener l(system);
  const auto mouse = Button(1, 1, 1), key = Key(0x04, 1, 2), key2 = Key(0x06, 1, 4),
             shortcut = Key(0x05, 1, 3, 0x01);
  l.AddConfigTrigger(&mouse);     // starts with mice only
  l.AddConfigTrigger(&key);       // keyboards join
  l.SetShortcut(&shortcut);       // the shortcut count was 0: registered again
  l.AddConfigTrigger(&key2);      // all counts non-zero before and after: nothing to register
  l.RemoveConfigTrigger(&mouse);  // keyboards only
  using M = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Matchings(*system->state), (std::vector<M>{{{1, 2}}, {{1, 2}, {1, 6}}, {{1, 2}, {1, 6}}, {{1, 6}}}));
  l.RemoveConfigTrigger(&key);
  l.RemoveConfigTrigger(&key2);
  EXPECT_TRUE(l.listening());  // the shortcut keeps keyboards watched
  EXPECT_EQ(system->state->created, 1);
}

TEST(UTListenerWatching, AFailedOpenIsTriedAgainByTheNextStart) {
  auto system = std::make_shared<FakeSystem>();
  system->state->openFailures = 1;
  system->state->createFailures = 1;
  UTListener l(system);
  const auto a = Key(0x04, 1, 1), b = Key(0x05, 1, 2), c = Key(0x06, 1, 3);
  l.AddConfigTrigger(&a);  // no manager
  EXPECT_FALSE(l.listening());
  l.AddConfigTrigger(&b);  // a manager that does not open
  EXPECT_FALSE(l.listening());
  l.AddConfigTrigger(&c);
  EXPECT_TRUE(l.listening());
  EXPECT_EQ(system->state->created, 2);
  EXPECT_EQ(system->state->opened, 1);
  l.RemoveConfigTrigger(&a);
  l.RemoveConfigTrigger(&b);
  l.RemoveConfigTrigger(&c);
  EXPECT_FALSE(l.listening());
  EXPECT_EQ(system->state->closed, 2);  // the failed one, and the one that ran
}

TEST(UTListenerWatching, AStopEndsAThreadThatHasNotEnteredItsLoop) {
  auto system = std::make_shared<FakeSystem>();
  LoopGate gate(*system->state);
  UTListener l(system);
  const auto a = Key(0x04, 1, 1);
  l.AddConfigTrigger(&a);
  gate.WaitUntilHeld();  // the thread is held before its loop
  gate.ReleaseSoon();
  auto stopped = std::async(std::launch::async, [&] { l.RemoveConfigTrigger(&a); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(l.listening());
  EXPECT_EQ(system->state->closed, 1);
}

}  // namespace ut_listener_test
}  // namespace driver::keyloom
