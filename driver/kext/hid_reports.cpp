// Report helpers: key tests, additions, removals and combinations, and pointer merges.
#include "driver/kext/hid_reports.h"

#include <cstddef>

namespace driver::kext {

namespace {

// Edits and combines key reports and adds pointer states, in place on records the caller owns.
// Boot and consumer reports are short slot lists filled from the front with 0 as the free mark, so
// RemoveSlot closes the gap a removal leaves and an add can take the first 0 it meets. The
// extended key set is a bitmap with one bit per usage, into which a boot report can be converted.
// Nothing is kept between calls and nothing locks.
bool IsModifier(uint8_t usage) { return usage >= 0xE0 && usage <= 0xE7; }
uint8_t ModifierBit(uint8_t usage) { return static_cast<uint8_t>(1u << (usage - 0xE0)); }

// The sum is cut to 16 bits and read back as signed, so it wraps rather than saturates: 32767 + 1
// gives -32768.
int16_t Add16(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}
// Wraps likewise in 8 bits: 100 + 100 is 200, read back as -56.
int8_t Add8(int8_t a, int8_t b) {
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint8_t>(a) + static_cast<uint8_t>(b)));
}

// Removes slots[at] from a slot list filled from the front.
template <size_t N>
void RemoveSlot(uint8_t (&slots)[N], size_t at) {
  // Stopping at k + 1 < N keeps the read inside the array; {4, 5, 6, 0, 0, 0} with at = 0 becomes
  // {5, 6, 0, 0, 0, 0}.
  for (size_t k = at; k + 1 < N; ++k) slots[k] = slots[k + 1];
  slots[N - 1] = 0;
}

}  // namespace

bool IsKeyInKeyboardReport(const boot_keyboard_report_t& report, uint8_t usage) {
  if (IsModifier(usage)) return (report.modifiers & ModifierBit(usage)) != 0;
  for (uint8_t k : report.keys) {
    if (k == usage) return true;
  }
  return false;
}

bool AddKeyCodeToKeyboardReport(boot_keyboard_report_t& report, uint8_t usage) {
  if (IsModifier(usage)) {
    report.modifiers |= ModifierBit(usage);
    return true;
  }
  for (uint8_t& k : report.keys) {
    // The match is tested before the free slot, so a key already held is not stored twice.
    if (k == usage) return true;
    if (k == 0) {
      k = usage;
      return true;
    }
  }
  return false;
}

void RemoveKeyCodeFromKeyboardReport(boot_keyboard_report_t& report, uint8_t usage) {
  if (IsModifier(usage)) {
    report.modifiers &= static_cast<uint8_t>(~ModifierBit(usage));
    return;
  }
  for (size_t i = 0; i < 6; ++i) {
    if (report.keys[i] == usage) {
      RemoveSlot(report.keys, i);
      return;
    }
  }
}

void ORKeyboardReportWith(boot_keyboard_report_t& dst, const boot_keyboard_report_t& src) {
  dst.modifiers |= src.modifiers;
  for (uint8_t k : src.keys) {
    // Once all six slots are taken, further keys of src are dropped and those of dst stay.
    if (k != 0 && !IsKeyInKeyboardReport(dst, k)) AddKeyCodeToKeyboardReport(dst, k);
  }
}

void ANDKeyboardReportWith(boot_keyboard_report_t& dst, const boot_keyboard_report_t& src) {
  dst.modifiers &= src.modifiers;
  // The loop walks a copy because each removal moves later keys forward in dst; walking dst itself
  // would skip the key that slid into the freed slot.
  const boot_keyboard_report_t before = dst;
  for (uint8_t k : before.keys) {
    if (k != 0 && !IsKeyInKeyboardReport(src, k)) RemoveKeyCodeFromKeyboardReport(dst, k);
  }
}

void NOTKeyboardReportWith(boot_keyboard_report_t& dst, const boot_keyboard_report_t& src) {
  dst.modifiers &= static_cast<uint8_t>(~src.modifiers);
  const boot_keyboard_report_t before = dst;
  for (uint8_t k : before.keys) {
    if (k != 0 && IsKeyInKeyboardReport(src, k)) RemoveKeyCodeFromKeyboardReport(dst, k);
  }
}

bool IsKeyInExtKeyboardReport(const _HID_EXT_KEYBOARD_REPORT& set, uint8_t usage) {
  // usage / 32 is at most 7, so a uint8_t stays inside the eight words; 0xE1 = 225 is bit 1 of
  // word 7.
  return usage != 0 && (set.words[usage / 32] >> (usage % 32) & 1) != 0;
}

bool IsExtKeyboardReportEmpty(const _HID_EXT_KEYBOARD_REPORT& set) {
  for (uint32_t w : set.words) {
    if (w != 0) return false;
  }
  return true;
}

void AddKeyCodeToExtKeyboardReport(_HID_EXT_KEYBOARD_REPORT& set, uint8_t usage) {
  if (usage != 0) set.words[usage / 32] |= 1u << (usage % 32);
}

void RemoveKeyCodeFromExtKeyboardReport(_HID_EXT_KEYBOARD_REPORT& set, uint8_t usage) {
  if (usage != 0) set.words[usage / 32] &= ~(1u << (usage % 32));
}

void ORExtKeyboardReportWith(_HID_EXT_KEYBOARD_REPORT& dst, const _HID_EXT_KEYBOARD_REPORT& src) {
  for (size_t i = 0; i < 8; ++i) dst.words[i] |= src.words[i];
}

void ANDExtKeyboardReportWith(_HID_EXT_KEYBOARD_REPORT& dst, const _HID_EXT_KEYBOARD_REPORT& src) {
  for (size_t i = 0; i < 8; ++i) dst.words[i] &= src.words[i];
}

void NOTExtKeyboardReportWith(_HID_EXT_KEYBOARD_REPORT& dst, const _HID_EXT_KEYBOARD_REPORT& src) {
  for (size_t i = 0; i < 8; ++i) dst.words[i] &= ~src.words[i];
}

void ConvertKeyboardReportToExtKeyboardReport(_HID_EXT_KEYBOARD_REPORT& set, const boot_keyboard_report_t& report) {
  set = {};
  // Must come before the key slots: this assigns the whole word and would wipe a slot usage of
  // 0xE8 or more already set there.
  set.words[7] = report.modifiers;  // usages 0xE0-0xE7 are bits 224-231
  for (uint8_t k : report.keys) AddKeyCodeToExtKeyboardReport(set, k);
}

void MergeMouseReports(const mouse_report_t& a, const mouse_report_t& b, mouse_report_t& out) {
  mouse_report_t m;
  m.buttons = a.buttons | b.buttons;
  m.x = Add16(a.x, b.x);
  m.y = Add16(a.y, b.y);
  m.wheel = Add8(a.wheel, b.wheel);
  out = m;
}

void ExtMergeMouseReports(const ext_mouse_report_t& a, const ext_mouse_report_t& b, ext_mouse_report_t& out) {
  ext_mouse_report_t m;
  m.buttons = a.buttons | b.buttons;
  m.x = Add16(a.x, b.x);
  m.y = Add16(a.y, b.y);
  m.wheel = Add8(a.wheel, b.wheel);
  // Read before out is overwritten below; the pans of a and b count only if one of them is out.
  m.pan = out.pan;
  out = m;
}

bool IsKeyInConsumerReport(const consumer_report_t& report, uint8_t usage) {
  if (usage == 0) return true;
  for (uint8_t u : report.usages) {
    if (u == usage) return true;
  }
  return false;
}

bool AddKeyCodeToConsumerReport(consumer_report_t& report, uint8_t usage) {
  if (usage == 0) return true;
  // A usage already present takes a second slot, which is why ORConsumerReportWith tests for it
  // first.
  for (uint8_t& u : report.usages) {
    if (u == 0) {
      u = usage;
      return true;
    }
  }
  return false;
}

void RemoveKeyCodeFromConsumerReport(consumer_report_t& report, uint8_t usage) {
  if (usage == 0) return;
  for (size_t i = 0; i < 4; ++i) {
    if (report.usages[i] == usage) {
      RemoveSlot(report.usages, i);
      return;
    }
  }
}

void ORConsumerReportWith(consumer_report_t& dst, const consumer_report_t& src) {
  for (uint8_t u : src.usages) {
    // Add is tried only for a new usage; its first failure means dst is full, so the rest of src
    // cannot fit either.
    if (u != 0 && !IsKeyInConsumerReport(dst, u) && !AddKeyCodeToConsumerReport(dst, u)) return;
  }
}

void ANDConsumerReportWith(consumer_report_t& dst, const consumer_report_t& src) {
  const consumer_report_t before = dst;
  for (uint8_t u : before.usages) {
    if (u != 0 && !IsKeyInConsumerReport(src, u)) RemoveKeyCodeFromConsumerReport(dst, u);
  }
}

void NOTConsumerReportWith(consumer_report_t& dst, const consumer_report_t& src) {
  const consumer_report_t before = dst;
  for (uint8_t u : before.usages) {
    if (u != 0 && IsKeyInConsumerReport(src, u)) RemoveKeyCodeFromConsumerReport(dst, u);
  }
}

}  // namespace driver::kext
