// The keyboard driver (its probe and its key sets) and the virtual keyboard (its descriptor and
// the exact reports it sends), over the recording sink.
#include "driver/kext/kv_keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/kext/kv_hid_keyboard.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid_event/testing/recording_system_input.h"

namespace driver::kext {
namespace kv_keyboard_test {

namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;
using hid_event::testing::RecordingSystemInput;

// The keyboard with its state open to the test.
class OpenKeyboard : public KVKeyboard {
 public:
  using KVKeyboard::KVKeyboard;
  using KVEHIDEventDriver::InputState;
  InputState State() {
    return withState([](InputState& s) { return s; });
  }
};

hid::DeviceProperties Props(uint32_t productId, uint32_t interfaceNumber) {
  hid::DeviceProperties p;
  p.path = "sim:kbd";
  p.vendorId = 0x4B56;
  p.productId = productId;
  p.interfaceNumber = interfaceNumber;
  p.reportDescriptor = hid::DefaultSimReportDescriptor({1, 6});
  return p;
}

TEST(KextKeyboard, TheListedModelsTakeTheDriverOnInterfaceZeroOnly) {
  struct Case {
    uint32_t productId, interfaceNumber;
    bool accepted;
  };
  const uint32_t listed = kInterface0KeyboardProductIds[0], other = kInterface0KeyboardProductIds[1];
  const std::vector<Case> cases = {
      {listed, 0, true}, {listed, 1, false}, {other, 2, false}, {other, 0, true},
      {0xB001, 1, true}, {0xB001, 0, true},  {listed | 0x10000, 1, false},  // 16 bits of the id count
  };
  auto sink = std::make_shared<RecordingSystemInput>();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.productId) + "/" + std::to_string(c.interfaceNumber));
    hid_event::HIDInterface iface(Props(c.productId, c.interfaceNumber), sink);
    KVKeyboard keyboard;
    int32_t score = 0;
    EXPECT_EQ(keyboard.probe(iface, &score), c.accepted);
  }
}

class KeyboardRig {
 public:
  KeyboardRig() : iface_(Props(0xB001, 1), sink_), keyboard_(new OpenKeyboard(clock_)) {
    EXPECT_TRUE(keyboard_->init());
    EXPECT_TRUE(keyboard_->start(iface_));
  }
  ~KeyboardRig() { keyboard_->stop(iface_); }
  OpenKeyboard& keyboard() { return *keyboard_; }
  void Report(std::vector<uint8_t> bytes) {
    keyboard_->handleInterruptReport(keyboard_->now(), bytes, hid::ReportType::Input, 0);
  }
  size_t Events() const { return sink_->Events().size(); }

 private:
  base::FakeClock clock_;
  std::shared_ptr<RecordingSystemInput> sink_ = std::make_shared<RecordingSystemInput>();
  hid_event::HIDInterface iface_;
  hid_event::DriverRef<OpenKeyboard> keyboard_;
};

std::vector<uint8_t> KeySet(std::initializer_list<uint8_t> usages) {
  std::vector<uint8_t> r(32, 0);
  for (uint8_t u : usages) r[u / 8] |= static_cast<uint8_t>(1u << (u % 8));
  return r;
}

TEST(KextKeyboard, ThirtyTwoByteReportsAreKeySets) {
  KeyboardRig rig;
  KVEMacro m;
  m.trigger = {kTriggerKey, 7, 5, 0};  // usage 5, fires on release
  m.count = 1;
  m.steps[0] = {kOpWait, 0, 0, 0};
  rig.keyboard().addMacro(m);
  rig.Report(KeySet({}));
  rig.Report(KeySet({4, 5, 0xE1}));
  auto s = rig.keyboard().State();
  EXPECT_TRUE(IsKeyInExtKeyboardReport(s.keysPressed, 4));
  EXPECT_TRUE(IsKeyInExtKeyboardReport(s.keysPressed, 0xE1));
  EXPECT_TRUE(IsKeyInExtKeyboardReport(s.physicalKeys, 4));
  EXPECT_FALSE(IsKeyInExtKeyboardReport(s.physicalKeys, 5));  // a trigger key: taken out
  rig.Report(KeySet({4, 5, 0xE1}));  // the same again: held, nothing pressed, no trigger check
  s = rig.keyboard().State();
  EXPECT_TRUE(IsExtKeyboardReportEmpty(s.keysPressed));
  EXPECT_TRUE(IsKeyInExtKeyboardReport(s.keysHeld, 4));
  EXPECT_TRUE(IsKeyInExtKeyboardReport(s.physicalKeys, 5));  // unchecked, the set stands
  EXPECT_EQ(rig.keyboard().playQueueCount(), 0u);
  rig.Report(KeySet({4}));  // 5 released: its trigger fires
  EXPECT_EQ(rig.keyboard().playQueueCount(), 1u);
  EXPECT_TRUE(IsKeyInExtKeyboardReport(rig.keyboard().State().keysReleased, 5));
}

TEST(KextKeyboard, ReportsOfOtherLengthsLeaveTheKeySetsAlone) {
  KeyboardRig rig;
  rig.Report({0x02, 0, 0x04, 0, 0, 0, 0, 0});  // boot report: shift and A
  auto before = rig.keyboard().State();
  EXPECT_TRUE(IsKeyInExtKeyboardReport(before.physicalKeys, 0xE1));
  EXPECT_TRUE(IsKeyInExtKeyboardReport(before.physicalKeys, 4));
  EXPECT_EQ(rig.Events(), 2u);  // both keys reached the system
  for (size_t n : {7u, 33u}) {
    std::vector<uint8_t> r(n, 0);
    rig.Report(r);
    auto after = rig.keyboard().State();
    EXPECT_EQ(after.physicalKeys, before.physicalKeys) << n;
    EXPECT_EQ(after.keysHeld, before.keysHeld) << n;
    EXPECT_EQ(after.keysPressed, before.keysPressed) << n;
  }
}

class VirtualKeyboardRig {
 public:
  VirtualKeyboardRig() : keyboard_(KVHIDKeyboard::Keyboard()) {
    EXPECT_TRUE(keyboard_->init());
    keyboard_->setName("KVE Virtual Keyboard");
    keyboard_->setVendorID(0x4B56);
    keyboard_->setReportDescriptor({VHID_REPORT_DESCRIPTOR.begin(), VHID_REPORT_DESCRIPTOR.end()});
    EXPECT_TRUE(keyboard_->start(sink_));
  }
  ~VirtualKeyboardRig() {
    keyboard_->stop();
    hid_event::ReleaseDevice(keyboard_);
  }
  KVHIDKeyboard& keyboard() { return *keyboard_; }
  std::vector<std::vector<uint8_t>> Reports() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : sink_->Reports()) {
      EXPECT_EQ(r.device, "KVE Virtual Keyboard");
      out.push_back(r.report);
    }
    return out;
  }

 private:
  std::shared_ptr<RecordingSystemInput> sink_ = std::make_shared<RecordingSystemInput>();
  KVHIDKeyboard* keyboard_;
};

TEST(KextVirtualKeyboard, DescriptorIdentityAndProperties) {
  EXPECT_EQ(VHID_REPORT_DESCRIPTOR.size(), 92u);
  auto layout = hid::ParseReportLayout({VHID_REPORT_DESCRIPTOR.begin(), VHID_REPORT_DESCRIPTOR.end()});
  ASSERT_TRUE(layout);
  VirtualKeyboardRig rig;
  EXPECT_EQ(rig.keyboard().productString(), "KVE Virtual Keyboard");
  EXPECT_EQ(rig.keyboard().vendorID(), 0x4B56u);
  EXPECT_EQ(rig.keyboard().productID(), 0u);
  EXPECT_EQ(rig.keyboard().property("HIDDefaultBehavior"), "Keyboard");
  EXPECT_EQ(rig.keyboard().property("HIDVirtualDevice"), "true");
  KVHIDKeyboard* bare = KVHIDKeyboard::Keyboard();
  std::vector<uint8_t> out;
  EXPECT_EQ(bare->newReportDescriptor(out), hid_event::kIOReturnNoMemory);  // no descriptor given
  hid_event::ReleaseDevice(bare);
}

TEST(KextVirtualKeyboard, SendsTheExactReports) {
  using R = std::vector<std::vector<uint8_t>>;
  VirtualKeyboardRig rig;
  rig.keyboard().dispatchKeyboardEvent(7, 4, 1);
  rig.keyboard().dispatchKeyboardEvent(7, 4, 1);  // already down: nothing
  rig.keyboard().dispatchKeyboardEvent(7, 4, 0);
  rig.keyboard().dispatchKeyboardEvent(12, 0xE9, 1);
  rig.keyboard().dispatchKeyboardEvent(12, 0xE9, 0);
  rig.keyboard().dispatchKeyboardEvent(9, 1, 1);  // another page: nothing
  EXPECT_EQ(rig.Reports(), (R{{1, 0, 0, 4, 0, 0, 0, 0, 0},
                              {1, 0, 0, 0, 0, 0, 0, 0, 0},
                              {2, 0xE9, 0, 0, 0},
                              {2, 0, 0, 0, 0}}));
}

TEST(KextVirtualKeyboard, ModifiersAndSlots) {
  using R = std::vector<std::vector<uint8_t>>;
  VirtualKeyboardRig rig;
  rig.keyboard().dispatchKeyboardEvent(7, 0xE1, 1);  // left shift
  for (uint8_t u = 4; u <= 10; ++u) rig.keyboard().dispatchKeyboardEvent(7, u, 1);  // the 7th has no slot
  rig.keyboard().dispatchKeyboardEvent(7, 5, 0);   // later keys move forward
  rig.keyboard().dispatchKeyboardEvent(7, 0x30, 0);  // not down: sent unchanged
  rig.keyboard().dispatchKeyboardEvent(7, 0xE1, 0);
  const R got = rig.Reports();
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0], (std::vector<uint8_t>{1, 0x02, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got[6], (std::vector<uint8_t>{1, 0x02, 0, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(got[7], got[6]);  // a press with no free slot
  EXPECT_EQ(got[8], (std::vector<uint8_t>{1, 0x02, 0, 4, 6, 7, 8, 9, 0}));
  EXPECT_EQ(got[9], got[8]);
  EXPECT_EQ(got[10], (std::vector<uint8_t>{1, 0, 0, 4, 6, 7, 8, 9, 0}));
}

}  // namespace kv_keyboard_test
}  // namespace driver::kext
