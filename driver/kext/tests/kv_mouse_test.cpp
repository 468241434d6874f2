// The mouse driver on a fake clock over the recording sink: its defaults, the pointer curve and
// smoothing (motion handed to the pointer dispatch, the clock moved between events), and its
// report table (reports handed to the report handler, as the device sends them).
#include "driver/kext/kv_mouse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/hid/sim_backend.h"
#include "platform/hid_event/testing/recording_system_input.h"

namespace driver::kext {
namespace kv_mouse_test {

namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;

MacroEvent Trigger(uint8_t kind, uint16_t code, uint8_t repeatMode, uint8_t pressState) {
  return {kind, 0, code, static_cast<uint32_t>(repeatMode) << 16 | static_cast<uint32_t>(pressState) << 24};
}
KVEMacro WaitMacro(MacroEvent trigger) {
  KVEMacro m;
  m.trigger = trigger;
  m.count = 1;
  m.steps[0] = {kOpWait, 0, 0, 0};
  return m;
}

class Rig {
 public:
  Rig() : iface_(Props(), sink_), mouse_(new KVMouse(clock_)) {
    EXPECT_TRUE(mouse_->init());
    EXPECT_TRUE(mouse_->start(iface_));
    EXPECT_TRUE(clock_.WaitForWaiters(1));  // the playback task parked
  }
  ~Rig() { mouse_->stop(iface_); }

  KVMouse& mouse() { return *mouse_; }
  base::FakeClock& clock() { return clock_; }

  // One motion `ms` after the previous one; the motion the system got.
  std::pair<int64_t, int64_t> Move(int ms, int32_t dx, int32_t dy) {
    clock_.Advance(std::chrono::milliseconds(ms));
    sink_->TakeEvents();
    mouse_->dispatchRelativePointerEvent(mouse_->now(), dx, dy, 0, 0);
    auto events = sink_->TakeEvents();
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return {0, 0};
    return {events[0].event.IntegerValue(hid_event::kFieldPointerX), events[0].event.IntegerValue(hid_event::kFieldPointerY)};
  }
  void Report(const std::string& hex) {
    auto bytes = hid::ParseHex(hex);
    ASSERT_TRUE(bytes);
    mouse_->handleInterruptReport(mouse_->now(), *bytes, hid::ReportType::Input, 0);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    for (const auto& e : sink_->TakeEvents()) out.push_back(e.event.Describe());
    return out;
  }

 private:
  static hid::DeviceProperties Props() {
    hid::DeviceProperties p;
    p.path = "sim:mouse";
    p.reportDescriptor = hid::DefaultSimReportDescriptor({1, 2});  // buttons, X, Y (16-bit), wheel
    return p;
  }

  base::FakeClock clock_;
  std::shared_ptr<hid_event::testing::RecordingSystemInput> sink_ =
      std::make_shared<hid_event::testing::RecordingSystemInput>();
  hid_event::HIDInterface iface_;
  hid_event::DriverRef<KVMouse> mouse_;
};

constexpr uint32_t kAccelThresholds[10] = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
constexpr uint32_t kHighDecelThresholds[10] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

TEST(KextMouse, DefaultsAfterInit) {
  Rig rig;
  const KVMouse::Settings s = rig.mouse().settings();
  EXPECT_EQ(s.cpiLevel1, 1500u);
  EXPECT_EQ(s.cpiLevel2, 3000u);
  EXPECT_EQ(s.activeCPI, 1u);
  EXPECT_EQ(s.xCPI, 1500u);
  EXPECT_EQ(s.yCPI, 1500u);
  EXPECT_FALSE(s.useXYCPI);
  EXPECT_EQ(s.smoothingWindow, 0);
  EXPECT_EQ(s.smoothingThreshold, 3);
  EXPECT_FALSE(s.accelEnabled);
  EXPECT_FALSE(s.decelEnabled);
  EXPECT_EQ(s.tickDelta, 10u);
  EXPECT_EQ(s.cpiButtonMask, 0);
  rig.mouse().setMouseCPILevels(0x05DC0BB8);
  EXPECT_EQ(rig.mouse().settings().cpiLevel1, 1500u);
  EXPECT_EQ(rig.mouse().settings().cpiLevel2, 3000u);
  // Restoring the defaults undoes the settings.
  rig.mouse().setMouseXYCPILevels({800, 900});
  rig.mouse().setSmoothingFactor(2);
  rig.mouse().restoreDriverDefaults();
  EXPECT_FALSE(rig.mouse().settings().useXYCPI);
  EXPECT_EQ(rig.mouse().settings().smoothingWindow, 0);
}

TEST(KextMouse, IntSqrt) {
  EXPECT_EQ(intSqrt(0), 0u);
  EXPECT_EQ(intSqrt(1), 1u);
  EXPECT_EQ(intSqrt(10000), 100u);
  // Where the iteration swings between two values it ends on the upper one.
  EXPECT_EQ(intSqrt(3), 2u);
  EXPECT_EQ(intSqrt(99), 10u);
  const unsigned __int128 big = static_cast<unsigned __int128>(3000000000000ull) * 3000000000000ull;
  EXPECT_EQ(intSqrt(big), 3000000000000ull);
}

// The curve and smoothing: each row sets the mouse up, then moves it through (pause in ms, dx,
// dy) steps and expects the motion that reached the system, and optionally the state after.
struct Move {
  int ms;
  int32_t dx, dy;
  int64_t outX, outY;
};
struct CurveCase {
  std::string name;
  std::function<void(KVMouse&)> setup;
  std::vector<Move> moves;
  std::function<void(const KVMouse::Settings&)> after;
};

TEST(KextMouse, CurveAndSmoothing) {
  auto accel = [](KVMouse& m) {
    m.setMouseCPILevels(1000u << 16 | 3000u);  // level 1 at 1000 CPI: 10 counts in 40 ms = 250
    m.setMouseAccel(true, 50, kAccelThresholds);
  };
  auto factor20 = [](KVMouse& m) { m.setMouseDecel(true, 80, kHighDecelThresholds); };  // level 10: 100 - 80
  const std::vector<CurveCase> cases = {
      {"no curve passes the motion", nullptr, {{5, 7, -3, 7, -3}, {5, 0, 9, 0, 9}}, nullptr},
      {"hand speed 250 is accel level 3, factor 115: 10 becomes 11 carrying 50",
       accel,
       {{5, 0, 0, 0, 0}, {40, 10, 0, 11, 0}},
       [](const KVMouse::Settings& s) {
         EXPECT_EQ(s.handSpeed, 250u);
         EXPECT_EQ(s.tickDelta, 400u);
         EXPECT_EQ(s.remainderX, 50);
       }},
      {"the carried hundredths count in the next event",
       accel,
       {{5, 0, 0, 0, 0}, {40, 10, 0, 11, 0}, {40, 10, 0, 12, 0}},
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.remainderX, 0); }},
      {"a 150 ms pause clears the remainders before scaling",
       accel,
       // 10 counts in 150 ms: speed 66, level 1, factor 105: 1050 -> 10 (1100 -> 11 had 50 stayed)
       {{5, 0, 0, 0, 0}, {40, 10, 0, 11, 0}, {150, 10, 0, 10, 0}},
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.remainderX, 50); }},
      {"factor 20: 3 counts give 0 on a moving axis and clear its flag",
       factor20,
       {{5, 10, 0, 2, 0}, {5, 3, 0, 0, 0}},
       [](const KVMouse::Settings& s) {
         EXPECT_FALSE(s.movingX);
         EXPECT_EQ(s.remainderX, 0);
       }},
      {"factor 20: 3 counts on a resting axis give one count and set its flag",
       factor20,
       {{5, 3, -3, 1, -1}},
       [](const KVMouse::Settings& s) {
         EXPECT_TRUE(s.movingX);
         EXPECT_TRUE(s.movingY);
       }},
      {"a reversed axis restarts the first-count rule",
       factor20,
       {{5, 10, 0, 2, 0}, {5, -3, 0, -1, 0}},
       nullptr},
      {"smoothing factor 2 averages the last 6 motions, rounded",
       [](KVMouse& m) { m.setSmoothingFactor(2); },
       {{5, 1, 0, 1, 0}, {5, 2, 0, 1, 0}, {5, 3, 0, 2, 0}, {5, 4, 0, 2, 0}, {5, 5, 0, 3, 0}, {5, 6, 0, 3, 0},
        {5, 7, 0, 4, 0}, {5, 8, 0, 5, 0}},
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.smoothingWindow, 6); }},
      {"a remainder above half the count rounds away from zero",
       [](KVMouse& m) { m.setSmoothingFactor(2); },
       {{5, -1, 0, -1, 0}, {5, -2, 0, -1, 0}, {5, -2, 0, -2, 0}, {5, -2, 0, -2, 0}},  // -7/4: -1.75
       nullptr},
      {"both axes reversing at once start the average afresh",
       [](KVMouse& m) { m.setSmoothingFactor(2); },
       {{5, 1, 1, 1, 1}, {5, 3, 3, 2, 2}, {5, -5, -5, -5, -5}},
       nullptr},
      {"one axis reversing keeps the average",
       [](KVMouse& m) { m.setSmoothingFactor(2); },
       {{5, 1, 1, 1, 1}, {5, 3, 3, 2, 2}, {5, -5, 5, 0, 3}},
       nullptr},
      {"a factor above 42 is held to the history's 128 pairs",
       [](KVMouse& m) { m.setSmoothingFactor(1000); },
       {{5, 4, 0, 4, 0}},
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.smoothingWindow, 128); }},
      {"fast motion: the single-CPI speed is computed wide",
       nullptr,
       {{5, 100000, 0, -31072, 0}},  // the first event's tick delta is 1; X goes out in 16 bits
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.handSpeed, 666u * 1000000u); }},
      {"fast motion: the per-axis speed saturates instead of wrapping",
       [](KVMouse& m) { m.setMouseXYCPILevels({1, 1}); },
       {{5, 30000, 30000, 30000, 30000}},
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.handSpeed, 0xFFFFFFFFu); }},
      {"a zero CPI keeps the previous hand speed",
       [](KVMouse& m) { m.setMouseCPILevels(0); },
       {{5, 10, 0, 10, 0}},
       [](const KVMouse::Settings& s) { EXPECT_EQ(s.handSpeed, 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.setup) c.setup(rig.mouse());
    for (size_t i = 0; i < c.moves.size(); ++i) {
      const Move& m = c.moves[i];
      EXPECT_EQ(rig.Move(m.ms, m.dx, m.dy), std::make_pair(m.outX, m.outY)) << "move " << i;
    }
    if (c.after) c.after(rig.mouse().settings());
  }
}

std::string Ptr(int x, int y, uint32_t buttons) {
  return "17 110000=" + std::to_string(x) + " 110001=" + std::to_string(y) + " 110003=" + std::to_string(buttons);
}
std::string Wheel(int v) { return "6 60000=0 60001=" + std::to_string(v) + " 60002=0"; }

TEST(KextMouse, TheCPIToggleButtonFlipsTheActiveLevelOnEveryReport) {
  Rig rig;
  rig.Report("01 00 00 00 00 00 03 00");  // b0 0x01, d 0x03: button 2 is the toggle, no mask yet
  EXPECT_EQ(rig.mouse().settings().activeCPI, 1u);
  rig.mouse().setCPIButtonMask(0x102);  // only the low byte counts
  EXPECT_EQ(rig.mouse().settings().cpiButtonMask, 0x02);
  rig.Report("01 00 00 00 00 00 03 00");
  EXPECT_EQ(rig.mouse().settings().activeCPI, 2u);
  rig.Report("01 00 00 00 00 00 03 00");
  EXPECT_EQ(rig.mouse().settings().activeCPI, 1u);
  EXPECT_EQ(rig.mouse().suppressed(), 0u);
  // Button 1 reached the system once, when it went down; button 2 never.
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Ptr(0, 0, 1)}));
  // A button of b0 missing from d is suppressed: b0 then stands as the buttons.
  rig.Report("05 00 00 00 00 00 01 00");
  EXPECT_EQ(rig.mouse().suppressed(), 4u);
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Ptr(0, 0, 5)}));
}

TEST(KextMouse, AReportOfAnUnknownLengthReleasesEveryButton) {
  Rig rig;
  const MacroEvent onRelease = Trigger(kTriggerButton, 0x01, 0, 0);
  rig.Report("01 00 00 00 00 00");
  rig.Report("01 00 00 00 00 00");
  EXPECT_FALSE(rig.mouse().getTriggerPressedOrHeld(onRelease).pressed);
  EXPECT_TRUE(rig.mouse().getTriggerPressedOrHeld(Trigger(kTriggerButton, 0x01, 0, 1)).held);
  rig.Report("01 00 00 00 00");  // 5 bytes: no buttons
  EXPECT_TRUE(rig.mouse().getTriggerPressedOrHeld(onRelease).pressed);
  EXPECT_FALSE(rig.mouse().getTriggerPressedOrHeld(Trigger(kTriggerButton, 0x01, 0, 1)).held);
}

TEST(KextMouse, ASevenByteReportIsReadFromItsSecondByteWithinTheReport) {
  Rig rig;
  // Read from byte 1: b0 is 0x02 and the wheel byte the last one; the eighth byte is past the end.
  rig.mouse().addMacro(WaitMacro(Trigger(kTriggerButton, 0x02, 0, 1)));
  rig.Report("00 02 00 00 00 00 00");
  EXPECT_EQ(rig.mouse().playQueueCount(), 1u);
}

TEST(KextMouse, TheWheelOverrideReplacesTheScrollAndChecksNoTrigger) {
  Rig rig;
  rig.mouse().addMacro(WaitMacro(Trigger(kTriggerWheel, 0, 0, 3)));  // a wheel of 3
  rig.Report("00 00 00 00 00 03 00 00");  // wheel 3, check byte 0: override 3
  EXPECT_EQ(rig.mouse().wheelOverrideValue(), 3);
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Wheel(3)}));
  EXPECT_EQ(rig.mouse().playQueueCount(), 0u);
  rig.mouse().dispatchScrollWheelEvent(rig.mouse().now(), 1, 0, 0, 0);  // any scroll carries it
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Wheel(3)}));
  // Wheel and check byte equal: no override; the trigger fires once and the wheel goes out as 0.
  rig.Report("00 00 00 00 00 03 00 03");
  EXPECT_EQ(rig.mouse().wheelOverrideValue(), 0);
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Wheel(0)}));
  EXPECT_EQ(rig.mouse().playQueueCount(), 1u);
}

// A scroll passes the scroll dispatch and then the event dispatch; the triggers are checked in
// one of them only, so the toggle button pressed in a report with a wheel notch is flipped once
// there (as the report's own check queued it), not back again.
TEST(KextMouse, AScrollChecksTheTriggersOnce) {
  Rig rig;
  KVEMacro m = WaitMacro(Trigger(kTriggerButton, 0x01, kRepeatToggle, 1));
  m.steps[0] = {kOpButton, 0, 0x10, 1};
  m.steps[1] = {kOpButton, 0, 0x10, 0};
  m.steps[2] = {kOpRepeat, 0, 0, 0};
  m.steps[3] = {kOpWait, 0, 0, 0};
  m.count = 4;
  rig.mouse().addMacro(m);
  rig.Report("01 00 00 00 00 01");  // button 1 down with a notch
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Ptr(0, 0, 0), Wheel(1)}));
  for (int i = 0; i < 6; ++i) {
    rig.clock().Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(rig.clock().WaitForWaiters(1));
  }
  // Toggled off: one pass, then the wait step.
  EXPECT_EQ(rig.Take(), (std::vector<std::string>{Ptr(0, 0, 0x10), Ptr(0, 0, 0)}));
}

}  // namespace kv_mouse_test
}  // namespace driver::kext
