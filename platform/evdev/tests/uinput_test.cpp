// uinput devices on the fake: the setup ioctls in order, frames as records, EV_LED read back,
// and the failures of each step.
#include "platform/evdev/uinput.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/evdev/testing/fake_uinput.h"

namespace platform::evdev {
namespace uinput_test {

using testing::FakeIoctl;
using testing::FakeUinput;
using testing::Record;
using testing::Strip;

UinputSetup MouseSetup() {
  return {.id = {BUS_USB, 0x4B56, 0xB002, 3},
          .name = "Maker Mouse",
          .keys = {KEY_A, BTN_LEFT},
          .relative = {REL_X},
          .leds = {LED_CAPSL}};
}

TEST(Uinput, CreateDeclaresTheCodesThenSetsUpAndCreates) {
  FakeUinput fake;
  auto device = UinputDevice::Create(MouseSetup(), fake.System());
  ASSERT_TRUE(device) << device.error().Text();
  const auto d = fake.Get(0);
  const std::vector<FakeIoctl> want = {
      {UI_SET_EVBIT, EV_KEY}, {UI_SET_KEYBIT, KEY_A},   {UI_SET_KEYBIT, BTN_LEFT},
      {UI_SET_EVBIT, EV_REL}, {UI_SET_RELBIT, REL_X},   {UI_SET_EVBIT, EV_LED},
      {UI_SET_LEDBIT, LED_CAPSL}, {UI_DEV_SETUP, 0},    {UI_DEV_CREATE, 0},
  };
  EXPECT_EQ(d.ioctls, want);
  EXPECT_EQ(d.setup.id.bustype, BUS_USB);
  EXPECT_EQ(d.setup.id.vendor, 0x4B56);
  EXPECT_EQ(d.setup.id.product, 0xB002);
  EXPECT_EQ(d.setup.id.version, 3);
  EXPECT_STREQ(d.setup.name, "Maker Mouse");
  EXPECT_FALSE(d.destroyed);
  device->reset();
  EXPECT_TRUE(fake.Get(0).destroyed);
  // The descriptor was closed with the device.
  EXPECT_EQ(::fcntl(d.ours, F_GETFD), -1);
}

TEST(Uinput, ALongNameIsCutToTheKernelsLimit) {
  FakeUinput fake;
  auto setup = MouseSetup();
  setup.name = std::string(200, 'n');
  ASSERT_TRUE(UinputDevice::Create(setup, fake.System()));
  EXPECT_EQ(std::string(fake.Get(0).setup.name), std::string(UINPUT_MAX_NAME_SIZE - 1, 'n'));
}

TEST(Uinput, AFailedStepNamesItAndClosesTheDescriptor) {
  struct Case {
    unsigned long request;  // 0: the open fails
    std::string text;
  };
  const Case cases[] = {
      {0, "/dev/uinput: Permission denied"},
      {UI_SET_KEYBIT, "UI_SET_KEYBIT: Invalid argument"},
      {UI_DEV_SETUP, "UI_DEV_SETUP: Invalid argument"},
      {UI_DEV_CREATE, "UI_DEV_CREATE: Invalid argument"},
  };
  for (const auto& c : cases) {
    FakeUinput fake;
    if (c.request == 0) {
      fake.FailOpen(EACCES);
    } else {
      fake.FailIoctl(c.request, EINVAL);
    }
    auto device = UinputDevice::Create(MouseSetup(), fake.System());
    ASSERT_FALSE(device) << c.text;
    EXPECT_EQ(device.error().Text(), c.text);
    if (c.request != 0) {
      EXPECT_EQ(::fcntl(fake.Get(0).ours, F_GETFD), -1) << c.text;
    }
  }
}

TEST(Uinput, FramesEndInASynReportAndLedsComeBack) {
  FakeUinput fake;
  auto device = UinputDevice::Create(MouseSetup(), fake.System());
  ASSERT_TRUE(device);
  const input_event keys[] = {{{}, EV_KEY, KEY_A, 1}, {{}, EV_KEY, KEY_A, 0}};
  EXPECT_TRUE((*device)->WriteFrame(keys));
  EXPECT_TRUE((*device)->WriteFrame({}));
  EXPECT_EQ(Strip(fake.Records(0)), (std::vector<Record>{{EV_KEY, KEY_A, 1}, {EV_KEY, KEY_A, 0}, {EV_SYN, SYN_REPORT, 0},
                                                       {EV_SYN, SYN_REPORT, 0}}));
  // The desktop sets Caps Lock's light: only the EV_LED records come back.
  fake.Send(0, {{{}, EV_LED, LED_CAPSL, 1}, {{}, EV_SYN, SYN_REPORT, 0}});
  bool gone = true;
  EXPECT_EQ(Strip((*device)->ReadLeds(&gone)), (std::vector<Record>{{EV_LED, LED_CAPSL, 1}}));
  EXPECT_FALSE(gone);
  EXPECT_TRUE((*device)->ReadLeds(&gone).empty());

  fake.Hangup(0);
  EXPECT_FALSE((*device)->WriteFrame(keys));
  (void)(*device)->ReadLeds(&gone);
  EXPECT_TRUE(gone);
}

}  // namespace uinput_test
}  // namespace platform::evdev
