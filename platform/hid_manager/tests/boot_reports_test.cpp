// evdev events to boot reports, key changes between reports.
#include "platform/hid_manager/boot_reports.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace platform::hid_manager {
namespace boot_reports_test {

using Bytes = std::vector<uint8_t>;

struct Ev {
  uint16_t type, code;
  int32_t value;
};

// Feeds events and collects every report with its key changes.
std::vector<EvdevDecoder::Output> Decode(EvdevDecoder& d, std::initializer_list<Ev> events) {
  std::vector<EvdevDecoder::Output> out;
  for (const auto& e : events) {
    if (auto o = d.Feed(e.type, e.code, e.value)) out.push_back(*o);
  }
  return out;
}

constexpr Ev Syn{EV_SYN, SYN_REPORT, 0};
Ev Key(uint16_t code, int32_t v) { return {EV_KEY, code, v}; }

TEST(BootReports, KeyboardFramesBecomeBootReports) {
  EvdevDecoder d(EvdevDecoder::Kind::Keyboard);
  struct Step {
    std::initializer_list<Ev> events;
    Bytes report;  // empty: no report
    std::vector<KeyChange> changes;
  };
  const Step steps[] = {
      {{Key(KEY_LEFTSHIFT, 1), Syn}, {0x02, 0, 0, 0, 0, 0, 0, 0}, {{0xE1, 1}}},
      {{Key(KEY_A, 1), Key(KEY_B, 1), Syn}, {0x02, 0, 0x04, 0x05, 0, 0, 0, 0}, {{0x04, 1}, {0x05, 1}}},
      {{Key(KEY_A, 2), Syn}, {}, {}},   // auto-repeat is not a HID event
      {{Syn}, {}, {}},                  // an empty frame sends nothing
      {{Key(KEY_A, 0), Key(KEY_LEFTSHIFT, 0), Syn}, {0, 0, 0x05, 0, 0, 0, 0, 0}, {{0x04, 0}, {0xE1, 0}}},
      {{Key(KEY_C, 1), Key(KEY_D, 1), Key(KEY_E, 1), Key(KEY_F, 1), Key(KEY_G, 1), Key(KEY_H, 1), Syn},
       {0, 0, 1, 1, 1, 1, 1, 1},
       {{0x06, 1}, {0x07, 1}, {0x08, 1}, {0x09, 1}, {0x0A, 1}, {0x0B, 1}}},  // seven keys: rollover
      {{Key(KEY_B, 0), Syn}, {0, 0, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}, {{0x05, 0}}},
      {{Key(KEY_PLAYPAUSE, 1), Key(KEY_Q, 0), Syn}, {}, {}},  // no usage; a key not held
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    auto out = Decode(d, steps[i].events);
    if (steps[i].report.empty()) {
      EXPECT_TRUE(out.empty()) << "step " << i;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << "step " << i;
    EXPECT_EQ(out[0].report, steps[i].report) << "step " << i;
    EXPECT_EQ(out[0].changes, steps[i].changes) << "step " << i;
  }
}

TEST(BootReports, MouseFramesCarryButtonsAndMotion) {
  EvdevDecoder d(EvdevDecoder::Kind::Mouse);
  auto out = Decode(d, {Key(BTN_LEFT, 1), Syn, {EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}, {EV_REL, REL_X, 2},
                        {EV_REL, REL_WHEEL, -1}, Syn, Key(BTN_TASK, 1), Key(BTN_LEFT, 0), Syn,
                        {EV_REL, REL_X, 100000}, {EV_REL, REL_Y, -100000}, Syn, Key(KEY_A, 1), Syn});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].report, (Bytes{0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(out[1].report, (Bytes{0x01, 7, 0, 0xFD, 0xFF, 0xFF}));
  EXPECT_EQ(out[2].report, (Bytes{0x80, 0, 0, 0, 0, 0}));
  EXPECT_EQ(out[3].report, (Bytes{0x80, 0xFF, 0x7F, 0x00, 0x80, 0}));  // clamped to 16 bits
  EXPECT_TRUE(out[0].changes.empty());
}

TEST(BootReports, KeyChangesBetweenKeyboardReports) {
  KeyboardChangeTracker t;
  struct Step {
    Bytes report;
    std::vector<KeyChange> changes;
  };
  const Step steps[] = {
      {{0x01, 0, 0x04, 0, 0, 0, 0, 0}, {{0xE0, 1}, {0x04, 1}}},
      {{0x01, 0, 0x05, 0x04, 0, 0, 0, 0}, {{0x05, 1}}},  // A moved to another slot: nothing for it
      {{0x00, 0, 0x04, 0, 0, 0, 0, 0}, {{0xE0, 0}, {0x05, 0}}},
      {{0x20, 0, 1, 1, 1, 1, 1, 1}, {{0xE5, 1}}},        // rollover: the keys stay as they were
      {{0x20, 0, 0x04, 0x06, 0, 0, 0, 0}, {{0x06, 1}}},
      {{0x00, 0, 0, 0, 0, 0, 0, 0}, {{0xE5, 0}, {0x04, 0}, {0x06, 0}}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(t.Next(std::span<const uint8_t, 8>(steps[i].report.data(), 8)), steps[i].changes) << "step " << i;
  }
}

}  // namespace boot_reports_test
}  // namespace platform::hid_manager
