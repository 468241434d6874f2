// The uinput sink on fake uinput: each delivery to its exact input_event records, the device's
// ids and declared codes, the lights read back, and a failed write.
#include "platform/hid_event/uinput_system_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "platform/evdev/testing/fake_uinput.h"

namespace platform::hid_event {
namespace uinput_system_input_test {

using evdev::testing::FakeUinput;
using evdev::testing::Record;
using evdev::testing::Strip;

// Ends a frame: evdev readers act on the records before it as one update, so every non-empty
// expectation in the table closes with it.
constexpr Record Syn{EV_SYN, SYN_REPORT, 0};
using Report = std::vector<uint8_t>;
using Delivery = std::variant<Event, Report>;

struct Case {
  std::string name;
  std::vector<Delivery> deliveries;  // all but the last set the state the last one meets
  std::vector<Record> want;          // the last delivery's records; empty: no frame at all
};

TEST(UinputSystemInput, DeliveriesBecomeExactRecords) {
  // Button masks count from bit 0: going from 0x1 to 0x12 clears bit 0 (BTN_LEFT up) and sets bits
  // 1 and 4 (BTN_RIGHT and BTN_EXTRA down), the release first. Virtual keyboard reports start with
  // their id: 1 is followed by modifiers, a reserved byte and six key slots, 2 by consumer usages,
  // low byte first. Modifier bit 1 is usage 0xE1, left shift. Keys are compared as a set, not by
  // slot: 4, 5 becoming 5, 0 releases only usage 4. The four-byte report sends nothing although it
  // holds usage 4.
  const Case cases[] = {
      {"usage 4 is KEY_A", {Event::Keyboard(0, 7, 4, true)}, {{EV_KEY, KEY_A, 1}, Syn}},
      {"a key's release", {Event::Keyboard(0, 7, 0xE1, false)}, {{EV_KEY, KEY_LEFTSHIFT, 0}, Syn}},
      {"consumer 0xE9 is volume up", {Event::Keyboard(0, 12, 0xE9, true)}, {{EV_KEY, KEY_VOLUMEUP, 1}, Syn}},
      {"the OS macros' brightness", {Event::Keyboard(0, 12, 0x70, true)}, {{EV_KEY, KEY_BRIGHTNESSDOWN, 1}, Syn}},
      {"a keyboard usage without a code", {Event::Keyboard(0, 7, 0xA5, true)}, {}},
      {"a consumer usage without a code", {Event::Keyboard(0, 12, 0x01, true)}, {}},
      {"another page", {Event::Keyboard(0, 9, 1, true)}, {}},
      {"motion and a press", {Event::RelativePointer(0, 5, -3, 0x1)},
       {{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}, {EV_KEY, BTN_LEFT, 1}, Syn}},
      {"held buttons are not sent again",
       {Event::RelativePointer(0, 0, 0, 0x3), Event::RelativePointer(0, 2, 0, 0x3)},
       {{EV_REL, REL_X, 2}, Syn}},
      {"a release and a press in one event",
       {Event::RelativePointer(0, 0, 0, 0x1), Event::RelativePointer(0, 0, 0, 0x12)},
       {{EV_KEY, BTN_LEFT, 0}, {EV_KEY, BTN_RIGHT, 1}, {EV_KEY, BTN_EXTRA, 1}, Syn}},
      {"no motion and no change", {Event::RelativePointer(0, 0, 0, 0x4), Event::RelativePointer(0, 0, 0, 0x4)}, {}},
      {"scroll axis 1 is the wheel", {Event::Scroll(0, -1, 0, 0)}, {{EV_REL, REL_WHEEL, -1}, Syn}},
      {"scroll axis 2 is the horizontal wheel", {Event::Scroll(0, 0, 2, 0)}, {{EV_REL, REL_HWHEEL, 2}, Syn}},
      {"both axes", {Event::Scroll(0, 1, -1, 0)}, {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_HWHEEL, -1}, Syn}},
      {"virtual keyboard: usage 4 pressed", {Report{1, 0, 0, 4, 0, 0, 0, 0, 0}}, {{EV_KEY, KEY_A, 1}, Syn}},
      {"virtual keyboard: usage 4 released",
       {Report{1, 0, 0, 4, 0, 0, 0, 0, 0}, Report{1, 0, 0, 0, 0, 0, 0, 0, 0}}, {{EV_KEY, KEY_A, 0}, Syn}},
      {"virtual keyboard: a modifier and a second key",
       {Report{1, 0, 0, 4, 0, 0, 0, 0, 0}, Report{1, 0x02, 0, 4, 5, 0, 0, 0, 0}},
       {{EV_KEY, KEY_LEFTSHIFT, 1}, {EV_KEY, KEY_B, 1}, Syn}},
      {"virtual keyboard: a slot moved forward is no change",
       {Report{1, 0, 0, 4, 5, 0, 0, 0, 0}, Report{1, 0, 0, 5, 0, 0, 0, 0, 0}}, {{EV_KEY, KEY_A, 0}, Syn}},
      {"virtual keyboard: consumer 0xE9", {Report{2, 0xE9, 0, 0, 0}}, {{EV_KEY, KEY_VOLUMEUP, 1}, Syn}},
      {"virtual keyboard: consumer release", {Report{2, 0xE9, 0, 0, 0}, Report{2, 0, 0, 0, 0}},
       {{EV_KEY, KEY_VOLUMEUP, 0}, Syn}},
      {"virtual keyboard: a usage without a code", {Report{1, 0, 0, 0xA5, 0, 0, 0, 0, 0}}, {}},
      {"a short report", {Report{1, 0, 0, 4}}, {}},
  };
  // A new fake and sink for each row keep one row's held keys and buttons out of the next.
  for (const auto& c : cases) {
    FakeUinput fake;
    auto sink = UinputSystemInput::Create({BUS_USB, 0x4B56, 0xB002, 1}, "Maker Mouse", fake.System());
    ASSERT_TRUE(sink) << sink.error().Text();
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
      // The discarded read empties the fake's records while the sink keeps its state: once the
      // presses of mask 0x3 are drained, a second 0x3 with dx 2 must give only REL_X 2 and Syn.
      if (i + 1 == c.deliveries.size()) (void)fake.Records(0);  // only the last delivery's records count
      if (auto* e = std::get_if<Event>(&c.deliveries[i])) (*sink)->DeliverEvent("mouse", *e, 0);
      else (*sink)->DeliverReport("KVE Virtual Keyboard", std::get<Report>(c.deliveries[i]));
    }
    // Strip leaves type, code and value, so the timestamps of the input_event records play no
    // part.
    EXPECT_EQ(Strip(fake.Records(0)), c.want) << c.name;
  }
}

TEST(UinputSystemInput, TheDeviceKeepsThePhysicalIdsAndDeclaresBothTables) {
  FakeUinput fake;
  auto sink = UinputSystemInput::Create({BUS_USB, 0x4B56, 0xB002, 0x0110}, "Maker Mouse", fake.System());
  ASSERT_TRUE(sink);
  const auto d = fake.Get(0);
  EXPECT_TRUE(d.created);
  EXPECT_EQ(d.setup.id.vendor, 0x4B56);
  EXPECT_EQ(d.setup.id.product, 0xB002);
  EXPECT_EQ(d.setup.id.version, 0x0110);
  // Exactly one matching ioctl is required, so a code declared twice fails as well as one left
  // out.
  auto declared = [&](unsigned long request, unsigned long value) {
    return std::count(d.ioctls.begin(), d.ioctls.end(), evdev::testing::FakeIoctl{request, value}) == 1;
  };
  // Samples from the keyboard usages, the consumer usages and the mouse buttons. The kernel drops
  // events whose codes were not declared before the device was created, so a missing one would
  // lose input silently.
  for (unsigned long key : {KEY_A, KEY_LEFTMETA, KEY_VOLUMEUP, KEY_BRIGHTNESSUP, BTN_LEFT, BTN_TASK}) {
    EXPECT_TRUE(declared(UI_SET_KEYBIT, key)) << key;
  }
  for (unsigned long rel : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL}) EXPECT_TRUE(declared(UI_SET_RELBIT, rel)) << rel;
  // Without this bit the kernel would not pass caps-lock changes back to the device's owner.
  EXPECT_TRUE(declared(UI_SET_LEDBIT, LED_CAPSL));
}

TEST(UinputSystemInput, AFailedWriteEndsTheSinkOnce) {
  FakeUinput fake;
  auto sink = UinputSystemInput::Create({BUS_USB, 0x4B56, 0xB002, 1}, "Maker Mouse", fake.System());
  ASSERT_TRUE(sink);
  int failures = 0;
  (*sink)->SetFailureHandler([&] { ++failures; });
  (*sink)->DeliverEvent("mouse", Event::Keyboard(0, 7, 4, true), 0);
  EXPECT_FALSE((*sink)->Failed());
  // From here writes fail. The key release meets the failure and calls the handler; the press
  // after it finds the sink already failed and must not call it again, hence one failure for two
  // lost deliveries.
  fake.Hangup(0);
  (*sink)->DeliverEvent("mouse", Event::Keyboard(0, 7, 4, false), 0);
  (*sink)->DeliverEvent("mouse", Event::Keyboard(0, 7, 5, true), 0);
  EXPECT_TRUE((*sink)->Failed());
  EXPECT_EQ(failures, 1);
}

TEST(UinputSystemInput, TheDesktopsLightsComeBack) {
  FakeUinput fake;
  auto sink = UinputSystemInput::Create({BUS_USB, 0x4B56, 0xB001, 1}, "Maker Keyboard", fake.System());
  ASSERT_TRUE(sink);
  fake.Send(0, {{{}, EV_LED, LED_CAPSL, 1}, {{}, EV_SYN, SYN_REPORT, 0}});
  // The SYN_REPORT sent along with the light is not returned, only the EV_LED record.
  EXPECT_EQ(Strip((*sink)->ReadLeds()), (std::vector<Record>{{EV_LED, LED_CAPSL, 1}}));
}

}  // namespace uinput_system_input_test
}  // namespace platform::hid_event
