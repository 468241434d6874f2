// The report records in which the driver classes keep button, pointer and key states, and the
// plain functions that test, add, remove and combine keys and merge pointer states.
//
// Records (packed, little-endian):
//  - ext_mouse_report_t (10 bytes): buttons (bit n = button n + 1), x, y, wheel, pan.
//  - mouse_report_t (6 bytes): a button byte, x, y, wheel.
//  - _HID_EXT_KEYBOARD_REPORT (32 bytes): a set of keyboard-page usages, usage n being bit n % 32
//    of word n / 32; usage 0 is never stored; the modifiers 0xE0-0xE7 are bits 224-231.
//  - consumer_report_t (4 bytes): up to four consumer usages, filled from the front, 0 = empty.
//  - boot_keyboard_report_t (8 bytes): modifier bits (usage 0xE0 + n is bit n), a reserved
//    byte, six key usages (0 = empty).
// x and y add with 16-bit wrap-around, wheels with 8-bit wrap-around.
#pragma once

#include <cstdint>

namespace driver::kext {

struct __attribute__((packed)) ext_mouse_report_t {
  uint32_t buttons = 0;
  int16_t x = 0;
  int16_t y = 0;
  int8_t wheel = 0;
  int8_t pan = 0;
  bool operator==(const ext_mouse_report_t&) const = default;
};
static_assert(sizeof(ext_mouse_report_t) == 10);

struct __attribute__((packed)) mouse_report_t {
  uint8_t buttons = 0;
  int16_t x = 0;
  int16_t y = 0;
  int8_t wheel = 0;
  bool operator==(const mouse_report_t&) const = default;
};
static_assert(sizeof(mouse_report_t) == 6);

struct _HID_EXT_KEYBOARD_REPORT {
  uint32_t words[8] = {};
  bool operator==(const _HID_EXT_KEYBOARD_REPORT&) const = default;
};
static_assert(sizeof(_HID_EXT_KEYBOARD_REPORT) == 32);

struct consumer_report_t {
  uint8_t usages[4] = {};
  bool operator==(const consumer_report_t&) const = default;
};
static_assert(sizeof(consumer_report_t) == 4);

struct boot_keyboard_report_t {
  uint8_t modifiers = 0;
  uint8_t reserved = 0;
  uint8_t keys[6] = {};
  bool operator==(const boot_keyboard_report_t&) const = default;
};
static_assert(sizeof(boot_keyboard_report_t) == 8);

// Boot keyboard reports. Modifier usages (0xE0-0xE7) work on the modifier byte.
bool IsKeyInKeyboardReport(const boot_keyboard_report_t& report, uint8_t usage);
// True when the key is (now) in the report; false when all six slots hold other keys.
bool AddKeyCodeToKeyboardReport(boot_keyboard_report_t& report, uint8_t usage);
// Removes the key, moving later keys forward and zeroing the last slot.
void RemoveKeyCodeFromKeyboardReport(boot_keyboard_report_t& report, uint8_t usage);
void ORKeyboardReportWith(boot_keyboard_report_t& dst, const boot_keyboard_report_t& src);
void ANDKeyboardReportWith(boot_keyboard_report_t& dst, const boot_keyboard_report_t& src);
void NOTKeyboardReportWith(boot_keyboard_report_t& dst, const boot_keyboard_report_t& src);

// Key sets. Usage 0 is never in a set and is ignored by Add and Remove.
bool IsKeyInExtKeyboardReport(const _HID_EXT_KEYBOARD_REPORT& set, uint8_t usage);
bool IsExtKeyboardReportEmpty(const _HID_EXT_KEYBOARD_REPORT& set);
void AddKeyCodeToExtKeyboardReport(_HID_EXT_KEYBOARD_REPORT& set, uint8_t usage);
void RemoveKeyCodeFromExtKeyboardReport(_HID_EXT_KEYBOARD_REPORT& set, uint8_t usage);
void ORExtKeyboardReportWith(_HID_EXT_KEYBOARD_REPORT& dst, const _HID_EXT_KEYBOARD_REPORT& src);
void ANDExtKeyboardReportWith(_HID_EXT_KEYBOARD_REPORT& dst, const _HID_EXT_KEYBOARD_REPORT& src);
// dst and-ed with the complement of src.
void NOTExtKeyboardReportWith(_HID_EXT_KEYBOARD_REPORT& dst, const _HID_EXT_KEYBOARD_REPORT& src);
// Clears the set, then the modifier byte into bits 224-231 and each key slot's usage.
void ConvertKeyboardReportToExtKeyboardReport(_HID_EXT_KEYBOARD_REPORT& set, const boot_keyboard_report_t& report);

// Pointer states: buttons or-ed, motion and wheel added. out may be a or b.
void MergeMouseReports(const mouse_report_t& a, const mouse_report_t& b, mouse_report_t& out);
// As MergeMouseReports; out keeps its own pan.
void ExtMergeMouseReports(const ext_mouse_report_t& a, const ext_mouse_report_t& b, ext_mouse_report_t& out);

// Consumer reports. Usage 0 counts as present and is never added or removed.
bool IsKeyInConsumerReport(const consumer_report_t& report, uint8_t usage);
// Stores the usage in the first empty slot (no duplicate check); false when all four are taken.
bool AddKeyCodeToConsumerReport(consumer_report_t& report, uint8_t usage);
void RemoveKeyCodeFromConsumerReport(consumer_report_t& report, uint8_t usage);
void ORConsumerReportWith(consumer_report_t& dst, const consumer_report_t& src);
void ANDConsumerReportWith(consumer_report_t& dst, const consumer_report_t& src);
void NOTConsumerReportWith(consumer_report_t& dst, const consumer_report_t& src);

}  // namespace driver::kext
