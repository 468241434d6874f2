// The event-driver base and the playback task, through a test driver fed with reports, over the
// recording system-input sink and a fake clock. Each playback round is one tick of the fake
// clock: the task sleeps 1 ms on it, so a test advances the clock and waits for the task to park
// again, and nothing runs beside the test in between.
#include "driver/kext/kve_hid_event_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/kext/testing/recording_command_client.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid_event/testing/recording_system_input.h"
#include "platform/hid_event/testing/sim_interface.h"

namespace driver::kext {
namespace kve_hid_event_driver_test {

namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;
using hid_event::testing::RecordingSystemInput;

// A mouse of 16 buttons: two button bytes, X and Y (16-bit), the wheel.
const std::vector<uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x10, 0x81, 0x02, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16, 0x01, 0x80, 0x26,
    0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x06, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08,
    0x95, 0x01, 0x81, 0x06, 0xC0,
};

// Keeps the base's sets as the mouse and keyboard drivers do in their simplest form: a 6- or
// 7-byte mouse report's buttons and wheel, an 8-byte boot keyboard report's keys; the wheel is checked
// for triggers in the scroll dispatch. It also notes whether a scroll event came from a macro.
class TestDriver : public KVEHIDEventDriver {
 public:
  using KVEHIDEventDriver::KVEHIDEventDriver;
  std::vector<bool> scrollFromMacro;

  void handleInterruptReport(AbsoluteTime ts, std::span<const uint8_t> report, hid::ReportType type,
                             uint32_t reportID) override {
    if (report.size() == 6 || report.size() == 7) {  // a boot mouse's report, or ours of 16 buttons
      ext_mouse_report_t e{};
      e.buttons = report.size() == 6 ? report[0] : report[0] | report[1] << 8;
      e.wheel = static_cast<int8_t>(report.back());
      if (updateButtonSets(e.buttons)) checkForTriggeredMacros(&e, nullptr, nullptr);
      withState([&](InputState& s) { s.physicalMouse = e; });
    } else if (report.size() == 8 && isReady()) {
      boot_keyboard_report_t boot;
      std::memcpy(&boot, report.data(), 8);
      _HID_EXT_KEYBOARD_REPORT keys;
      ConvertKeyboardReportToExtKeyboardReport(keys, boot);
      if (updateKeySets(keys)) {
        checkForTriggeredMacros(nullptr, &keys, nullptr);
        withState([&](InputState& s) { s.physicalKeys = keys; });
      }
    }
    KVEHIDEventDriver::handleInterruptReport(ts, report, type, reportID);
  }

  void dispatchScrollWheelEvent(AbsoluteTime ts, int32_t axis1, int32_t axis2, int32_t axis3,
                                uint32_t options) override {
    auto m = withState([&](InputState& s) {
      s.physicalMouse.wheel = static_cast<int8_t>(axis1);
      return s.physicalMouse;
    });
    checkForTriggeredMacros(&m, nullptr, nullptr);
    withState([&](InputState& s) { s.physicalMouse.wheel = m.wheel; });
    KVEHIDEventDriver::dispatchScrollWheelEvent(ts, m.wheel, axis2, axis3, options);
  }

  void dispatchEvent(hid_event::Event& event, uint32_t options) override {
    if (event.Type() == hid_event::kEventTypeScroll) scrollFromMacro.push_back(inMacroScrollEvent());
    KVEHIDEventDriver::dispatchEvent(event, options);
  }
};

MacroEvent Trigger(uint8_t kind, uint16_t code, uint8_t repeatMode, uint8_t pressState, uint8_t arg = 0) {
  return {kind, arg, code, static_cast<uint32_t>(repeatMode) << 16 | static_cast<uint32_t>(pressState) << 24};
}

KVEMacro Macro(MacroEvent trigger, std::vector<MacroEvent> steps) {
  KVEMacro m;
  m.trigger = trigger;
  m.count = static_cast<uint32_t>(steps.size());
  std::copy(steps.begin(), steps.end(), m.steps.begin());
  return m;
}

std::string Ptr(uint32_t buttons) { return "17 110000=0 110001=0 110003=" + std::to_string(buttons); }
std::string Key(uint32_t page, uint32_t usage, int down) {
  return "3 30000=" + std::to_string(page) + " 30001=" + std::to_string(usage) + " 30002=" + std::to_string(down);
}
std::string Wheel(int v) { return "6 60000=0 60001=" + std::to_string(v) + " 60002=0"; }
using Events = std::vector<std::string>;

class Rig {
 public:
  explicit Rig(bool keyboard, bool init = true)
      : iface_(Props(keyboard), sink_), driver_(new TestDriver(clock_)) {
    if (init) {
      EXPECT_TRUE(driver_->init());
    }
    EXPECT_TRUE(driver_->start(iface_));
    if (init) {
      EXPECT_TRUE(clock_.WaitForWaiters(1));
    }
  }
  ~Rig() { driver_->stop(iface_); }

  TestDriver& driver() { return *driver_; }
  base::FakeClock& clock() { return clock_; }

  void Report(const std::string& hex) {
    auto bytes = hid::ParseHex(hex);
    ASSERT_TRUE(bytes);
    driver_->handleInterruptReport(driver_->now(), *bytes, hid::ReportType::Input, 0);
  }
  // Mouse report with these buttons and wheel.
  void Buttons(uint16_t buttons, int8_t wheel = 0) {
    const uint8_t r[7] = {static_cast<uint8_t>(buttons), static_cast<uint8_t>(buttons >> 8), 0, 0, 0, 0,
                          static_cast<uint8_t>(wheel)};
    driver_->handleInterruptReport(driver_->now(), r, hid::ReportType::Input, 0);
  }
  // Boot keyboard report holding these keys.
  void Keys(std::initializer_list<uint8_t> keys) {
    uint8_t r[8] = {};
    size_t i = 2;
    for (uint8_t k : keys) r[i++] = k;
    driver_->handleInterruptReport(driver_->now(), r, hid::ReportType::Input, 0);
  }
  // n playback rounds, the clock moving `ms` before each.
  void Rounds(int n, int ms = 1) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(std::chrono::milliseconds(ms));
      ASSERT_TRUE(clock_.WaitForWaiters(1));
    }
  }
  Events Take() {
    Events out;
    for (const auto& e : sink_->TakeEvents()) out.push_back(e.event.Describe());
    return out;
  }
  std::vector<hid_event::testing::DeliveredEvent> TakeRaw() { return sink_->TakeEvents(); }

 private:
  static hid::DeviceProperties Props(bool keyboard) {
    hid::DeviceProperties p;
    p.path = keyboard ? "sim:kbd" : "sim:mouse";
    p.reportDescriptor = keyboard ? hid::DefaultSimReportDescriptor({1, 6}) : kMouseDescriptor;
    return p;
  }

  base::FakeClock clock_;
  std::shared_ptr<RecordingSystemInput> sink_ = std::make_shared<RecordingSystemInput>();
  hid_event::HIDInterface iface_;
  hid_event::DriverRef<TestDriver> driver_;
};

constexpr MacroEvent kWait{kOpWait, 0, 0, 0};
MacroEvent KeyStep(uint8_t page, uint16_t usage, uint32_t down) { return {kOpKey, page, usage, down}; }

TEST(KextEventDriver, ButtonTriggersAreWithheldHighButtonTriggersAreNot) {
  Rig rig(false);
  rig.driver().addMacro(Macro(Trigger(kTriggerButton, 0x02, 0, 1), {kWait}));   // button 2, on press
  rig.driver().addMacro(Macro(Trigger(kTriggerButton, 0x04, 0, 0), {kWait}));   // button 3, on release
  rig.driver().addMacro(Macro(Trigger(kTriggerHighButton, 0x01, 0, 1), {kWait}));  // button 9
  rig.Buttons(0x0003);  // buttons 1 and 2
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
  rig.Buttons(0x0005);  // button 2 up, button 3 down: withheld, fires only on its release
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
  rig.Buttons(0x0101);  // button 3 up fires; button 9 fires and reaches the system
  EXPECT_EQ(rig.driver().playQueueCount(), 3u);
  rig.Buttons(0x0000);
  // A pointer event for every change of the device's buttons, none with a trigger button in it.
  EXPECT_EQ(rig.Take(), (Events{Ptr(0x01), Ptr(0x01), Ptr(0x101), Ptr(0)}));
}

TEST(KextEventDriver, AMatchingWheelGoesOutAsZero) {
  Rig rig(false);
  rig.driver().addMacro(Macro(Trigger(kTriggerWheel, 0, 0, 0xFF), {kWait}));  // wheel -1
  rig.Buttons(0, -1);
  rig.Buttons(0, 1);
  EXPECT_EQ(rig.Take(), (Events{Wheel(0), Wheel(1)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
  EXPECT_EQ(rig.driver().scrollFromMacro, (std::vector<bool>{false, false}));
}

TEST(KextEventDriver, KeyTriggersWithholdThePressUnlessPassThrough) {
  Rig rig(true);
  rig.driver().addMacro(Macro(Trigger(kTriggerKey, 4, 0, 1, 7), {kWait}));                   // A
  rig.driver().addMacro(Macro(Trigger(kTriggerKey, 5, kRepeatPassThrough, 1, 7), {kWait}));  // B
  rig.driver().addMacro(Macro(Trigger(kTriggerKey, 6, 0, 1, kUsagePageConsumer), {kWait}));  // never fires
  rig.Keys({4});
  rig.Keys({});
  EXPECT_EQ(rig.Take(), (Events{Key(7, 4, 0)}));  // the press withheld, the release passes
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
  rig.Keys({5});
  rig.Keys({});
  rig.Keys({5});
  EXPECT_EQ(rig.Take(), (Events{Key(7, 5, 1), Key(7, 5, 0), Key(7, 5, 1)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 3u);  // every press queues a further instance
  rig.Keys({6});
  EXPECT_EQ(rig.driver().playQueueCount(), 3u);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 5, 0), Key(7, 6, 1)}));
  // The filter: a consumer key always passes, a key not in the report never does.
  rig.driver().dispatchKeyboardEvent(1, kUsagePageConsumer, 0xE9, 1, 0);
  rig.driver().dispatchKeyboardEvent(1, kUsagePageKeyboard, 0x20, 1, 0);
  EXPECT_EQ(rig.Take(), (Events{Key(12, 0xE9, 1)}));
}

TEST(KextEventDriver, NothingHappensBeforeReady) {
  Rig rig(true, /*init=*/false);
  auto client = std::make_shared<testing::RecordingCommandClient>();
  EXPECT_EQ(rig.driver().addMacro(Macro(Trigger(kTriggerKey, 4, 0, 1), {kWait})), 0u);
  EXPECT_EQ(rig.driver().playMacro(Macro(Trigger(kTriggerKey, 4, 0, 1), {kWait})), 0u);
  EXPECT_EQ(rig.driver().cacheCommandCallback({}, client), 0u);
  EXPECT_EQ(rig.driver().macroCount(), 0u);
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
  rig.Keys({4});
  rig.driver().dispatchKeyboardEvent(1, kUsagePageKeyboard, 0x20, 1, 0);  // unfiltered
  EXPECT_EQ(rig.Take(), (Events{Key(7, 4, 1), Key(7, 0x20, 1)}));
  EXPECT_FALSE(rig.driver().isReady());
}

TEST(KextEventDriver, AddMacroReplacesTheSameTriggerPlayMacroAppends) {
  Rig rig(true);
  const MacroEvent t = Trigger(kTriggerKey, 4, 0, 1);
  rig.driver().addMacro(Macro(t, {KeyStep(7, 0x1B, 1)}));
  rig.driver().addMacro(Macro(t, {KeyStep(7, 0x1C, 1)}));  // replaces
  MacroEvent other = t;
  other.value |= 0x0100;  // byte 5 differs: another trigger
  rig.driver().addMacro(Macro(other, {KeyStep(7, 0x1D, 1)}));
  EXPECT_EQ(rig.driver().macroCount(), 2u);
  rig.Keys({4});
  rig.Rounds(1);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 0x1C, 1), Key(7, 0x1D, 1)}));  // both are bound to A
  rig.driver().playMacro(Macro(t, {kWait}));
  rig.driver().playMacro(Macro(t, {kWait}));
  EXPECT_EQ(rig.driver().playQueueCount(), 4u);  // the two that ended go in the next round
  rig.Rounds(1);
  EXPECT_EQ(rig.driver().playQueueCount(), 2u);
}

TEST(KextEventDriver, ToggleMacroLoopsUntilItsTriggerFiresAgain) {
  Rig rig(true);
  rig.driver().addMacro(Macro(Trigger(kTriggerKey, 4, kRepeatToggle, 1),
                              {KeyStep(1, 0x1B, 1), KeyStep(1, 0x1B, 0), {kOpRepeat, 0, 0, 0}}));
  rig.driver().addMacro(Macro(Trigger(kTriggerKey, 5, 0, 1), {kWait}));
  rig.Keys({4});
  rig.Keys({});
  rig.Take();
  rig.Rounds(7);  // X down, X up, repeat, X down, X up, repeat, X down
  EXPECT_EQ(rig.Take(), (Events{Key(7, 0x1B, 1), Key(7, 0x1B, 0), Key(7, 0x1B, 1), Key(7, 0x1B, 0), Key(7, 0x1B, 1)}));
  rig.Keys({4});  // fires again: toggled off, the pass finishes
  rig.Keys({});
  rig.Take();
  rig.Rounds(4);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 0x1B, 0)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
  // Another playing macro's trigger does nothing.
  rig.Keys({5});
  rig.Keys({});
  rig.Keys({5});
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
}

TEST(KextEventDriver, HoldButtonFollowsTheTriggerOrClicksOnRelease) {
  Rig rig(false);
  // Button 2 held: button 3 down while it is.
  rig.driver().addMacro(Macro(Trigger(kTriggerButton, 0x02, 0, 1), {{kOpHoldButton, 0, 0x04, 0}}));
  rig.Buttons(0x02);
  rig.Rounds(5);
  EXPECT_EQ(rig.Take(), (Events{Ptr(0x00), Ptr(0x04)}));  // the trigger itself is withheld
  rig.Buttons(0x00);
  rig.Rounds(2);
  EXPECT_EQ(rig.Take(), (Events{Ptr(0x04), Ptr(0x00)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
  // Button 4 on release: one click of button 3.
  rig.driver().addMacro(Macro(Trigger(kTriggerButton, 0x08, 0, 0), {{kOpHoldButton, 0, 0x04, 0}}));
  rig.Buttons(0x08);
  rig.Buttons(0x00);
  rig.Rounds(3);
  EXPECT_EQ(rig.Take(), (Events{Ptr(0x00), Ptr(0x00), Ptr(0x04), Ptr(0x00)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
}

TEST(KextEventDriver, WheelTriggerHoldKeys) {
  Rig rig(false);
  // Keyboard key on a toggle: down until the wheel fires again.
  rig.driver().addMacro(Macro(Trigger(kTriggerWheel, 0, kRepeatToggle, 1), {{kOpHoldKey, 1, 0x04, 0}}));
  // Consumer key: pressed and released at once.
  rig.driver().addMacro(Macro(Trigger(kTriggerWheel, 0, 0, 2), {{kOpHoldKey, 12, 0xE9, 0}}));
  // A page of neither kind: the hold is wanted but there is nothing to hold.
  rig.driver().addMacro(Macro(Trigger(kTriggerWheel, 0, kRepeatToggle, 3), {{kOpHoldKey, 3, 0x04, 0}}));
  rig.Buttons(0, 1);
  rig.Buttons(0, 2);
  rig.Buttons(0, 3);
  rig.Take();
  rig.Rounds(4);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 4, 1), Key(12, 0xE9, 1), Key(12, 0xE9, 0)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 2u);
  rig.Buttons(0, 1);
  rig.Take();
  rig.Rounds(2);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 4, 0)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
}

TEST(KextEventDriver, ClearMacrosLeavesHeldKeysDown) {
  Rig rig(false);
  rig.driver().addMacro(Macro(Trigger(kTriggerWheel, 0, kRepeatToggle, 1), {{kOpHoldKey, 1, 0x04, 0}}));
  rig.Buttons(0, 1);
  rig.Take();
  rig.Rounds(2);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 4, 1)}));
  rig.driver().clearMacros();
  rig.Rounds(2);
  EXPECT_EQ(rig.Take(), Events{});
  EXPECT_EQ(rig.driver().macroCount(), 0u);
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
}

TEST(KextPlayback, StepTable) {
  struct Case {
    const char* what;
    std::vector<MacroEvent> steps;
    Events want;
  } cases[] = {
      {"count 0 sends nothing", {}, {}},
      {"button press and release; bits 8 up lost", {{kOpButton, 0, 0x0101, 1}, {kOpButton, 0, 0x0101, 0}}, {Ptr(1), Ptr(0)}},
      {"wheel as the first axis", {{kOpWheel, 0, 0, 0xFFFFFFFF}}, {Wheel(-1)}},
      {"key page 1 is the keyboard", {KeyStep(1, 4, 1), KeyStep(7, 4, 0)}, {Key(7, 4, 1), Key(7, 4, 0)}},
      {"op 3 ends", {{3, 0, 0, 0}, KeyStep(7, 4, 1)}, {}},
      {"op 9 ends", {{9, 0, 0, 0}, KeyStep(7, 4, 1)}, {}},
      {"op 12 ends", {{12, 0, 0, 0}, KeyStep(7, 4, 1)}, {}},
      {"op 14 ends", {{14, 0, 0, 0}, KeyStep(7, 4, 1)}, {}},
      {"command without a client is skipped", {{kOpCommand, 0, 0, 7}, KeyStep(7, 4, 1)}, {Key(7, 4, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(false);
    rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), c.steps));  // a trigger never active
    rig.Rounds(4);
    EXPECT_EQ(rig.Take(), c.want);
    EXPECT_EQ(rig.driver().playQueueCount(), 0u);
  }
}

TEST(KextPlayback, MacroScrollIsMarkedAndOneStepPerMacroPerRound) {
  Rig rig(false);
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {{kOpWheel, 0, 0, 3}, {kOpWheel, 0, 0, 4}}));
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x31, 0, 1), {KeyStep(7, 9, 1)}));
  rig.Rounds(1);
  EXPECT_EQ(rig.Take(), (Events{Wheel(3), Key(7, 9, 1)}));
  rig.Rounds(1);
  EXPECT_EQ(rig.Take(), (Events{Wheel(4)}));
  EXPECT_EQ(rig.driver().scrollFromMacro, (std::vector<bool>{true, true}));
}

TEST(KextPlayback, CountAbove256PlaysTheRecordsSteps) {
  Rig rig(false);
  KVEMacro m = Macro(Trigger(kTriggerKey, 0x30, 0, 1), {});
  m.count = 100000;
  m.steps.fill(KeyStep(7, 4, 1));
  rig.driver().playMacro(m);
  rig.Rounds(258);
  EXPECT_EQ(rig.Take().size(), 256u);
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
}

TEST(KextPlayback, ThreeClicksFiftyMillisecondsApart) {
  Rig rig(false);
  rig.driver().playMacro(Macro(Trigger(kTriggerButton, 0x80, kRepeatCount, 1),
                               {{kOpButton, 0, 0x01, 1}, {kOpDelay, 0, 0, 50}, {kOpButton, 0, 0x01, 0},
                                {kOpRepeat, 0, 0, 3}}));
  rig.Rounds(200);
  auto events = rig.TakeRaw();
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(events[i].event.IntegerValue(hid_event::kFieldPointerButtonMask), 1);
    EXPECT_EQ(events[i + 1].event.IntegerValue(hid_event::kFieldPointerButtonMask), 0);
    // The delay's 50 ms, measured from the round after the press.
    EXPECT_EQ(events[i + 1].event.Timestamp() - events[i].event.Timestamp(), 51'000'000u);
  }
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
}

TEST(KextPlayback, DelaysCountRealTimeNotRounds) {
  Rig rig(false);
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {{kOpDelay, 0, 0, 50}, KeyStep(7, 4, 1)}));
  rig.Rounds(1);      // the first round measures nothing
  rig.Rounds(1, 30);  // 30 ms
  EXPECT_EQ(rig.Take(), Events{});
  rig.Rounds(1, 25);  // 55 ms: the delay is over, the surplus dropped
  rig.Rounds(1);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 4, 1)}));
}

TEST(KextPlayback, WhileHeldRepeatsUntilRelease) {
  Rig rig(false);
  rig.driver().addMacro(Macro(Trigger(kTriggerButton, 0x02, kRepeatWhileHeld, 1),
                              {KeyStep(7, 4, 1), KeyStep(7, 4, 0), {kOpRepeat, 0, 0, 0}}));
  rig.Buttons(0x02);
  rig.Buttons(0x02);  // held
  rig.Rounds(6);  // two passes, each ending at the repeat step
  EXPECT_EQ(rig.Take(), (Events{Ptr(0), Key(7, 4, 1), Key(7, 4, 0), Key(7, 4, 1), Key(7, 4, 0)}));
  rig.Buttons(0x00);
  rig.Rounds(6);  // the pass begun while held is finished, then the macro ends
  EXPECT_EQ(rig.Take(), (Events{Ptr(0), Key(7, 4, 1), Key(7, 4, 0)}));
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
}

TEST(KextPlayback, WaitStaysUntilTheQueueIsCleared) {
  Rig rig(false);
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {kWait, KeyStep(7, 4, 1)}));
  rig.Rounds(20);
  EXPECT_EQ(rig.driver().playQueueCount(), 1u);
  rig.driver().clearMacros();
  rig.Rounds(2);
  EXPECT_EQ(rig.driver().playQueueCount(), 0u);
  EXPECT_EQ(rig.Take(), Events{});
}

TEST(KextPlayback, CommandStepGivesExactlyOneResult) {
  Rig rig(false);
  auto client = std::make_shared<testing::RecordingCommandClient>();
  const AsyncReference ref = {1, 2, 3, 4, 5, 6, 7, 8};
  rig.driver().cacheCommandCallback(ref, client);
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {{kOpCommand, 0, 0, 0x1234}}));
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {{kOpCommand, 0, 0, 0xFFFFFFFF}}));
  rig.Rounds(5);
  auto notices = client->Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].reference, ref);
  EXPECT_EQ(notices[0].arguments, (std::vector<uint64_t>{0x1234}));
  EXPECT_EQ(notices[1].arguments, (std::vector<uint64_t>{0xFFFFFFFFu}));  // widened without sign
  // Dropped by clearCommandCallback, and by restoreDriverDefaults after a new registration.
  rig.driver().clearCommandCallback();
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {{kOpCommand, 0, 0, 1}}));
  rig.Rounds(3);
  rig.driver().cacheCommandCallback(ref, client);
  rig.driver().restoreDriverDefaults();
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {{kOpCommand, 0, 0, 2}}));
  rig.Rounds(3);
  EXPECT_EQ(client->Notices().size(), 2u);
}

// After a second of empty rounds the task parks: a macro queued then plays at once, without the
// clock moving, and the task still ends when the driver goes.
TEST(KextPlayback, AnIdleTaskParksAndWakesForAQueuedMacro) {
  Rig rig(true);
  rig.Rounds(kEmptyRoundsBeforeParking);
  rig.driver().playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {KeyStep(1, 0x1B, 1), KeyStep(1, 0x1B, 0)}));
  Events seen;
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    seen = rig.Take();
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, (Events{Key(7, 0x1B, 1)}));
  // Playing again, it keeps the round grid of the clock.
  ASSERT_TRUE(rig.clock().WaitForWaiters(1));
  rig.Rounds(1);
  EXPECT_EQ(rig.Take(), (Events{Key(7, 0x1B, 0)}));
}

TEST(KextPlayback, ReleaseWhilePlayingEndsTheTask) {
  auto sink = std::make_shared<RecordingSystemInput>();
  base::FakeClock clock;
  hid::DeviceProperties p;
  p.reportDescriptor = kMouseDescriptor;
  hid_event::HIDInterface iface(p, sink);
  hid_event::DriverRef<TestDriver> driver(new TestDriver(clock));
  ASSERT_TRUE(driver->init());
  EXPECT_FALSE(driver->init());  // once only
  ASSERT_TRUE(driver->start(iface));
  driver->playMacro(Macro(Trigger(kTriggerKey, 0x30, 0, 1), {kWait}));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  driver.reset();  // free joins the parked task before the lists go
  EXPECT_EQ(clock.Waiters(), 0u);
}

// A simulated pointer interface driven through its device file: its reports pass through the
// driver, the trigger button is withheld, and the events stand in the trace.
TEST(KextEventDriverSim, SimulatedMouseInputReachesTheTraceThroughTheDriver) {
  hid_event::testing::SimInterface sim(R"({"id": "mouse-input", "productId": "0xB002", "interfaceNumber": 1,
                                          "usages": [[1, 2]], "inputReportSize": 6, "input": []})");
  ASSERT_TRUE(sim.backend);
  base::FakeClock clock;
  hid_event::HIDInterface iface(sim.props, std::make_shared<hid_event::SimSystemInput>(sim.backend), sim.backend,
                                sim.id);
  hid_event::DriverRef<TestDriver> driver(new TestDriver(clock));
  ASSERT_TRUE(driver->init());
  ASSERT_TRUE(driver->start(iface));
  driver->addMacro(Macro(Trigger(kTriggerButton, 0x02, 0, 1), {kWait}));
  ASSERT_TRUE(sim.SendInput({"03 05 00 00 00 00", "00 00 00 00 00 ff"}));

  const std::vector<std::string> want = {"mouse-input 0 17 110000=5 110001=0 110003=1", "mouse-input 0 " + Ptr(0),
                                         "mouse-input 0 " + Wheel(-1)};
  EXPECT_EQ(sim.WaitForEventLines(want.size()), want);
  EXPECT_EQ(driver->playQueueCount(), 1u);
  driver->stop(iface);
}

}  // namespace kve_hid_event_driver_test
}  // namespace driver::kext
