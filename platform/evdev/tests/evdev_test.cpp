// One classification over capability bits, and records read from a node's descriptor (a pipe).
#include "platform/evdev/evdev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/evdev/testing/fake_evdev.h"

namespace platform::evdev {
namespace evdev_test {

using namespace testing;

TEST(Classify, OneRuleOverTheCapabilityBits) {
  Capabilities tablet;
  tablet.types[EV_KEY] = tablet.types[EV_ABS] = true;
  tablet.keys[BTN_LEFT] = tablet.keys[BTN_TOOL_PEN] = tablet.keys[BTN_TOUCH] = true;
  tablet.absolute[ABS_X] = tablet.absolute[ABS_Y] = true;
  Capabilities touchscreen;
  touchscreen.types[EV_KEY] = touchscreen.types[EV_ABS] = true;
  touchscreen.keys[BTN_TOUCH] = true;
  touchscreen.absolute[ABS_X] = touchscreen.absolute[ABS_Y] = true;
  Capabilities lettersButOneMissing = KeyboardCaps();
  lettersButOneMissing.keys[KEY_Q] = false;
  Capabilities bitsWithoutTheirType = MouseCaps();
  bitsWithoutTheirType.types[EV_REL] = false;
  struct Case {
    const char* name;
    Capabilities caps;
    unsigned classes;
  } cases[] = {
      {"keyboard (its keypad does not make it a keypad)", KeyboardCaps(), kKeyboard},
      {"mouse", MouseCaps(), kMouse},
      {"receiver with keyboard and mouse on one node", CombinedCaps(), kKeyboard | kMouse},
      {"touchpad", TouchpadCaps(), kPointer},
      {"tablet with a left button", tablet, kPointer},
      {"touch screen", touchscreen, 0},
      {"keypad", KeypadCaps(), kKeypad},
      {"game pad", GamepadCaps(), 0},
      {"consumer control", ConsumerCaps(), 0},
      {"a letter missing: the keypad digits remain", lettersButOneMissing, kKeypad},
      {"relative bits without EV_REL", bitsWithoutTheirType, 0},
      {"nothing", Capabilities{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Classify(c.caps), c.classes) << c.name;
}

TEST(ReadEvents, WholeRecordsUntilDrainedThenTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::vector<input_event> sent(100);
  for (size_t i = 0; i < sent.size(); ++i) {
    sent[i].type = EV_KEY;
    sent[i].code = static_cast<uint16_t>(i);
    sent[i].value = 1;
  }
  ASSERT_EQ(::write(fds[1], sent.data(), sent.size() * sizeof(input_event)),
            static_cast<ssize_t>(sent.size() * sizeof(input_event)));
  std::vector<input_event> got;
  EXPECT_EQ(ReadEvents(fds[0], got), ReadResult::kDrained);
  ASSERT_EQ(got.size(), sent.size());  // more than one read's buffer
  EXPECT_EQ(got[99].code, 99);
  got.clear();
  EXPECT_EQ(ReadEvents(fds[0], got), ReadResult::kDrained);
  EXPECT_TRUE(got.empty());
  ::close(fds[1]);
  EXPECT_EQ(ReadEvents(fds[0], got), ReadResult::kGone);
  ::close(fds[0]);
}

TEST(FakeHost, EveryOpenSeesTheRecordsAndTheUnplug) {
  FakeHost host;
  ASSERT_TRUE(host.Watch());
  auto mouse = host.Plug("/dev/input/event1", {{BUS_USB, 0x4B56, 0x2001, 1}, "m", MouseCaps()});
  host.PlugRefused("/dev/input/event2", EACCES, 0x046D);
  auto changes = host.Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].node.vendor, 0x046D);
  int err = 0;
  auto refused = host.Open("/dev/input/event2", &err);
  ASSERT_FALSE(refused);
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(refused.error().Text(), "Permission denied");
  auto a = host.Open("/dev/input/event1"), b = host.Open("/dev/input/event1");
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->Id()->product, 0x2001);
  mouse->Frame({{EV_KEY, BTN_LEFT, 1}});
  for (auto* node : {&*a, &*b}) {
    std::vector<input_event> got;
    EXPECT_EQ(ReadEvents((*node)->Fd(), got), ReadResult::kDrained);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, BTN_LEFT);
  }
  host.Unplug("/dev/input/event1");
  std::vector<input_event> got;
  EXPECT_EQ(ReadEvents((*a)->Fd(), got), ReadResult::kGone);
  EXPECT_EQ(host.Changes().at(0).action, NodeChange::Action::kRemoved);
  EXPECT_FALSE((*a)->HeldKeys());
  a->reset();
  EXPECT_EQ(host.OpenNodes(), 1);
}

}  // namespace evdev_test
}  // namespace platform::evdev
