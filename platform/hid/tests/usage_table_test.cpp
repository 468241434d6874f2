// Keyboard usages against key codes both ways, and the consumer page's key codes.
#include "platform/hid/usage_table.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace platform::hid {
namespace usage_table_test {

TEST(UsageTable, KeyCodesAndKeyboardUsagesMapBothWays) {
  const std::pair<uint16_t, uint16_t> cases[] = {
      {KEY_A, 0x04},       {KEY_Z, 0x1D},        {KEY_1, 0x1E},        {KEY_0, 0x27},
      {KEY_ENTER, 0x28},   {KEY_SPACE, 0x2C},    {KEY_BACKSLASH, 0x31}, {KEY_F1, 0x3A},
      {KEY_F12, 0x45},     {KEY_SYSRQ, 0x46},    {KEY_UP, 0x52},       {KEY_KPDOT, 0x63},
      {KEY_102ND, 0x64},   {KEY_F24, 0x73},      {KEY_LEFTCTRL, 0xE0}, {KEY_LEFTSHIFT, 0xE1},
      {KEY_RIGHTALT, 0xE6}, {KEY_RIGHTMETA, 0xE7},
  };
  for (const auto& [code, usage] : cases) {
    EXPECT_EQ(HidUsageFromKeyCode(code), usage) << "code " << code;
    EXPECT_EQ(KeyCodeFromHidUsage(usage), code) << "usage " << usage;
  }
  // Codes and usages without a counterpart.
  for (uint16_t code : {uint16_t{KEY_RESERVED}, uint16_t{KEY_PLAYPAUSE}, uint16_t{BTN_LEFT}, uint16_t{0xFFFF}}) {
    EXPECT_EQ(HidUsageFromKeyCode(code), 0) << "code " << code;
  }
  for (uint16_t usage : {0x00, 0x01, 0x03, 0x32, 0xA5, 0xE8, 0xFF, 0x100, 0xFFFF}) {
    EXPECT_EQ(KeyCodeFromHidUsage(static_cast<uint16_t>(usage)), KEY_RESERVED) << "usage " << usage;
  }
}

TEST(UsageTable, EveryKeyboardUsageWithACodeMapsBack) {
  for (uint16_t usage = 0; usage < 256; ++usage) {
    const uint16_t code = KeyCodeFromHidUsage(usage);
    if (code != 0) {
      EXPECT_EQ(HidUsageFromKeyCode(code), usage) << "usage " << usage;
    }
  }
}

TEST(UsageTable, ConsumerUsagesMapToMediaKeys) {
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0xE9, KEY_VOLUMEUP},   {0xEA, KEY_VOLUMEDOWN},      {0xE2, KEY_MUTE},
      {0xCD, KEY_PLAYPAUSE},  {0xB5, KEY_NEXTSONG},        {0xB6, KEY_PREVIOUSSONG},
      {0x6F, KEY_BRIGHTNESSUP}, {0x70, KEY_BRIGHTNESSDOWN}, {0x223, KEY_HOMEPAGE},
      // Usages without a key: the consumer-control collection itself, AC Pan, an unassigned one.
      {0x01, 0},              {0x238, 0},                  {0x04, 0},
  };
  for (const auto& [usage, code] : cases) EXPECT_EQ(KeyCodeFromConsumerUsage(usage), code) << "usage " << usage;
}

}  // namespace usage_table_test
}  // namespace platform::hid
