// The report helpers, as one table of cases over full, empty and partly filled reports.
#include "driver/kext/hid_reports.h"

#include <gtest/gtest.h>

#include <functional>

namespace driver::kext {
namespace hid_reports_test {

boot_keyboard_report_t Boot(uint8_t modifiers, std::initializer_list<uint8_t> keys) {
  boot_keyboard_report_t r;
  r.modifiers = modifiers;
  size_t i = 0;
  for (uint8_t k : keys) r.keys[i++] = k;
  return r;
}

consumer_report_t Consumer(std::initializer_list<uint8_t> usages) {
  consumer_report_t r;
  size_t i = 0;
  for (uint8_t u : usages) r.usages[i++] = u;
  return r;
}

_HID_EXT_KEYBOARD_REPORT Set(std::initializer_list<uint8_t> usages) {
  _HID_EXT_KEYBOARD_REPORT s;
  for (uint8_t u : usages) s.words[u / 32] |= 1u << (u % 32);
  return s;
}

struct Case {
  const char* what;
  std::function<bool()> holds;
};

TEST(KextHidReports, HelperTable) {
  const boot_keyboard_report_t full = Boot(0, {4, 5, 6, 7, 8, 9});
  const consumer_report_t fullConsumer = Consumer({0xE9, 0xEA, 0xE2, 0xCD});
  const Case cases[] = {
      // Boot keyboard reports.
      {"modifier is its bit", [] { return IsKeyInKeyboardReport(Boot(0x02, {}), 0xE1) && !IsKeyInKeyboardReport(Boot(0x02, {}), 0xE0); }},
      {"key in a slot", [] { return IsKeyInKeyboardReport(Boot(0, {4, 5}), 5) && !IsKeyInKeyboardReport(Boot(0, {4, 5}), 6); }},
      {"add modifier", [] { auto r = Boot(0, {}); return AddKeyCodeToKeyboardReport(r, 0xE7) && r == Boot(0x80, {}); }},
      {"add into first empty slot", [] { auto r = Boot(0, {4}); return AddKeyCodeToKeyboardReport(r, 9) && r == Boot(0, {4, 9}); }},
      {"add present key: unchanged", [] { auto r = Boot(0, {4, 9}); return AddKeyCodeToKeyboardReport(r, 4) && r == Boot(0, {4, 9}); }},
      {"add to full report fails", [&] { auto r = full; return !AddKeyCodeToKeyboardReport(r, 10) && r == full; }},
      {"add present key to full report", [&] { auto r = full; return AddKeyCodeToKeyboardReport(r, 9) && r == full; }},
      {"remove moves later keys forward", [] { auto r = Boot(0, {4, 5, 6}); RemoveKeyCodeFromKeyboardReport(r, 4); return r == Boot(0, {5, 6}); }},
      {"remove last of full zeroes last slot", [&] { auto r = full; RemoveKeyCodeFromKeyboardReport(r, 4); return r == Boot(0, {5, 6, 7, 8, 9}); }},
      {"remove modifier", [] { auto r = Boot(0x03, {4}); RemoveKeyCodeFromKeyboardReport(r, 0xE0); return r == Boot(0x02, {4}); }},
      {"OR adds missing keys while room", [] { auto r = Boot(0x01, {4, 5, 6, 7, 8}); ORKeyboardReportWith(r, Boot(0x02, {5, 10, 11})); return r == Boot(0x03, {4, 5, 6, 7, 8, 10}); }},
      {"AND keeps common keys", [] { auto r = Boot(0x03, {4, 5, 6}); ANDKeyboardReportWith(r, Boot(0x01, {6, 4})); return r == Boot(0x01, {4, 6}); }},
      {"NOT removes src keys", [] { auto r = Boot(0x03, {4, 5, 6}); NOTKeyboardReportWith(r, Boot(0x01, {5})); return r == Boot(0x02, {4, 6}); }},
      {"AND with empty empties", [&] { auto r = full; ANDKeyboardReportWith(r, Boot(0, {})); return r == Boot(0, {}); }},
      // Key sets.
      {"usage 0 never in a set", [] { auto s = Set({}); s.words[0] = 1; return !IsKeyInExtKeyboardReport(s, 0); }},
      {"set bit", [] { return IsKeyInExtKeyboardReport(Set({4, 255}), 255) && !IsKeyInExtKeyboardReport(Set({4}), 5); }},
      {"empty set", [] { return IsExtKeyboardReportEmpty(Set({})) && !IsExtKeyboardReportEmpty(Set({200})); }},
      {"add and remove, 0 ignored", [] { auto s = Set({}); AddKeyCodeToExtKeyboardReport(s, 0); AddKeyCodeToExtKeyboardReport(s, 33); bool in = s == Set({33}); RemoveKeyCodeFromExtKeyboardReport(s, 33); RemoveKeyCodeFromExtKeyboardReport(s, 0); return in && IsExtKeyboardReportEmpty(s); }},
      {"set OR AND NOT", [] { auto a = Set({1, 40, 200}); ORExtKeyboardReportWith(a, Set({2, 40})); bool o = a == Set({1, 2, 40, 200}); ANDExtKeyboardReportWith(a, Set({2, 40, 99})); bool n = a == Set({2, 40}); NOTExtKeyboardReportWith(a, Set({40})); return o && n && a == Set({2}); }},
      {"boot report to set: shift and A", [] { auto s = Set({7}); ConvertKeyboardReportToExtKeyboardReport(s, Boot(0x02, {4})); return s == Set({225, 4}); }},
      {"full boot report to set", [&] { _HID_EXT_KEYBOARD_REPORT s; ConvertKeyboardReportToExtKeyboardReport(s, Boot(0xFF, {4, 5, 6, 7, 8, 9})); return s == Set({4, 5, 6, 7, 8, 9, 224, 225, 226, 227, 228, 229, 230, 231}); }},
      // Pointer merges.
      {"merge wraps x, y in 16 bits and wheel in 8", [] { mouse_report_t out; MergeMouseReports({0x01, 32767, -32768, 127}, {0x04, 1, -1, 1}, out); return out == mouse_report_t{0x05, -32768, 32767, -128}; }},
      {"ext merge keeps out's pan", [] { ext_mouse_report_t out{0, 9, 9, 9, 42}; ExtMergeMouseReports({0x10000, 1, 2, 3, 7}, {0x1, 4, 5, -4, 8}, out); return out == ext_mouse_report_t{0x10001, 5, 7, -1, 42}; }},
      {"ext merge into a", [] { ext_mouse_report_t a{1, 100, 0, 0, 5}; ExtMergeMouseReports(a, {2, 1, 1, 1, 0}, a); return a == ext_mouse_report_t{3, 101, 1, 1, 5}; }},
      // Consumer reports.
      {"usage 0 is in a consumer report", [] { return IsKeyInConsumerReport(Consumer({}), 0); }},
      {"consumer usage in a slot", [&] { return IsKeyInConsumerReport(fullConsumer, 0xCD) && !IsKeyInConsumerReport(Consumer({0xE9}), 0xEA); }},
      {"consumer add to full fails", [&] { auto r = fullConsumer; return !AddKeyCodeToConsumerReport(r, 0xB5) && r == fullConsumer; }},
      {"consumer add 0: true, unchanged", [] { auto r = Consumer({}); return AddKeyCodeToConsumerReport(r, 0) && r == Consumer({}); }},
      {"consumer add has no duplicate check", [] { auto r = Consumer({0xE9}); return AddKeyCodeToConsumerReport(r, 0xE9) && r == Consumer({0xE9, 0xE9}); }},
      {"consumer remove moves forward", [&] { auto r = fullConsumer; RemoveKeyCodeFromConsumerReport(r, 0xE9); return r == Consumer({0xEA, 0xE2, 0xCD}); }},
      {"consumer remove 0 does nothing", [] { auto r = Consumer({0xE9}); RemoveKeyCodeFromConsumerReport(r, 0); return r == Consumer({0xE9}); }},
      {"consumer OR while room", [] { auto r = Consumer({0xE9, 0xEA, 0xE2}); ORConsumerReportWith(r, Consumer({0xEA, 0xCD, 0xB5})); return r == Consumer({0xE9, 0xEA, 0xE2, 0xCD}); }},
      {"consumer AND", [&] { auto r = fullConsumer; ANDConsumerReportWith(r, Consumer({0xCD, 0xE9})); return r == Consumer({0xE9, 0xCD}); }},
      {"consumer NOT", [&] { auto r = fullConsumer; NOTConsumerReportWith(r, Consumer({0xEA, 0xE2})); return r == Consumer({0xE9, 0xCD}); }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.what;
}

}  // namespace hid_reports_test
}  // namespace driver::kext
