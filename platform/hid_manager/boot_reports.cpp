// Kernel key codes to HID keyboard usages, boot reports from evdev events, and key changes
// between boot keyboard reports.
#include "platform/hid_manager/boot_reports.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <limits>

namespace platform::hid_manager {

namespace {

struct KeyUsage {
  uint16_t code;
  uint16_t usage;
};

// The keyboard/keypad page of the HID usage tables, by the kernel's names for the keys. Keys the
// page has no usage for (media keys, which are consumer-page controls) are left out.
constexpr KeyUsage kKeyUsages[] = {
    {KEY_A, 0x04}, {KEY_B, 0x05}, {KEY_C, 0x06}, {KEY_D, 0x07}, {KEY_E, 0x08}, {KEY_F, 0x09},
    {KEY_G, 0x0A}, {KEY_H, 0x0B}, {KEY_I, 0x0C}, {KEY_J, 0x0D}, {KEY_K, 0x0E}, {KEY_L, 0x0F},
    {KEY_M, 0x10}, {KEY_N, 0x11}, {KEY_O, 0x12}, {KEY_P, 0x13}, {KEY_Q, 0x14}, {KEY_R, 0x15},
    {KEY_S, 0x16}, {KEY_T, 0x17}, {KEY_U, 0x18}, {KEY_V, 0x19}, {KEY_W, 0x1A}, {KEY_X, 0x1B},
    {KEY_Y, 0x1C}, {KEY_Z, 0x1D},
    {KEY_1, 0x1E}, {KEY_2, 0x1F}, {KEY_3, 0x20}, {KEY_4, 0x21}, {KEY_5, 0x22}, {KEY_6, 0x23},
    {KEY_7, 0x24}, {KEY_8, 0x25}, {KEY_9, 0x26}, {KEY_0, 0x27},
    {KEY_ENTER, 0x28}, {KEY_ESC, 0x29}, {KEY_BACKSPACE, 0x2A}, {KEY_TAB, 0x2B}, {KEY_SPACE, 0x2C},
    {KEY_MINUS, 0x2D}, {KEY_EQUAL, 0x2E}, {KEY_LEFTBRACE, 0x2F}, {KEY_RIGHTBRACE, 0x30},
    {KEY_BACKSLASH, 0x31}, {KEY_SEMICOLON, 0x33}, {KEY_APOSTROPHE, 0x34}, {KEY_GRAVE, 0x35},
    {KEY_COMMA, 0x36}, {KEY_DOT, 0x37}, {KEY_SLASH, 0x38}, {KEY_CAPSLOCK, 0x39},
    {KEY_F1, 0x3A}, {KEY_F2, 0x3B}, {KEY_F3, 0x3C}, {KEY_F4, 0x3D}, {KEY_F5, 0x3E}, {KEY_F6, 0x3F},
    {KEY_F7, 0x40}, {KEY_F8, 0x41}, {KEY_F9, 0x42}, {KEY_F10, 0x43}, {KEY_F11, 0x44}, {KEY_F12, 0x45},
    {KEY_SYSRQ, 0x46}, {KEY_SCROLLLOCK, 0x47}, {KEY_PAUSE, 0x48}, {KEY_INSERT, 0x49}, {KEY_HOME, 0x4A},
    {KEY_PAGEUP, 0x4B}, {KEY_DELETE, 0x4C}, {KEY_END, 0x4D}, {KEY_PAGEDOWN, 0x4E},
    {KEY_RIGHT, 0x4F}, {KEY_LEFT, 0x50}, {KEY_DOWN, 0x51}, {KEY_UP, 0x52},
    {KEY_NUMLOCK, 0x53}, {KEY_KPSLASH, 0x54}, {KEY_KPASTERISK, 0x55}, {KEY_KPMINUS, 0x56},
    {KEY_KPPLUS, 0x57}, {KEY_KPENTER, 0x58}, {KEY_KP1, 0x59}, {KEY_KP2, 0x5A}, {KEY_KP3, 0x5B},
    {KEY_KP4, 0x5C}, {KEY_KP5, 0x5D}, {KEY_KP6, 0x5E}, {KEY_KP7, 0x5F}, {KEY_KP8, 0x60},
    {KEY_KP9, 0x61}, {KEY_KP0, 0x62}, {KEY_KPDOT, 0x63},
    {KEY_102ND, 0x64}, {KEY_COMPOSE, 0x65}, {KEY_POWER, 0x66}, {KEY_KPEQUAL, 0x67},
    {KEY_F13, 0x68}, {KEY_F14, 0x69}, {KEY_F15, 0x6A}, {KEY_F16, 0x6B}, {KEY_F17, 0x6C},
    {KEY_F18, 0x6D}, {KEY_F19, 0x6E}, {KEY_F20, 0x6F}, {KEY_F21, 0x70}, {KEY_F22, 0x71},
    {KEY_F23, 0x72}, {KEY_F24, 0x73},
    {KEY_OPEN, 0x74}, {KEY_HELP, 0x75}, {KEY_PROPS, 0x76}, {KEY_FRONT, 0x77}, {KEY_STOP, 0x78},
    {KEY_AGAIN, 0x79}, {KEY_UNDO, 0x7A}, {KEY_CUT, 0x7B}, {KEY_COPY, 0x7C}, {KEY_PASTE, 0x7D},
    {KEY_FIND, 0x7E}, {KEY_MUTE, 0x7F}, {KEY_VOLUMEUP, 0x80}, {KEY_VOLUMEDOWN, 0x81},
    {KEY_KPCOMMA, 0x85}, {KEY_RO, 0x87}, {KEY_KATAKANAHIRAGANA, 0x88}, {KEY_YEN, 0x89},
    {KEY_HENKAN, 0x8A}, {KEY_MUHENKAN, 0x8B}, {KEY_KPJPCOMMA, 0x8C},
    {KEY_HANGEUL, 0x90}, {KEY_HANJA, 0x91}, {KEY_KATAKANA, 0x92}, {KEY_HIRAGANA, 0x93},
    {KEY_ZENKAKUHANKAKU, 0x94}, {KEY_KPLEFTPAREN, 0xB6}, {KEY_KPRIGHTPAREN, 0xB7},
    {KEY_LEFTCTRL, 0xE0}, {KEY_LEFTSHIFT, 0xE1}, {KEY_LEFTALT, 0xE2}, {KEY_LEFTMETA, 0xE3},
    {KEY_RIGHTCTRL, 0xE4}, {KEY_RIGHTSHIFT, 0xE5}, {KEY_RIGHTALT, 0xE6}, {KEY_RIGHTMETA, 0xE7},
};

// Indexed by key code; built once from the table above.
struct UsageByCode {
  std::array<uint16_t, KEY_MAX + 1> usage{};
  UsageByCode() {
    for (const auto& k : kKeyUsages) usage[k.code] = k.usage;
  }
};

bool IsModifier(uint16_t usage) { return usage >= 0xE0 && usage <= 0xE7; }

bool HoldsErrorUsage(std::span<const uint8_t, 8> report) {
  return std::any_of(report.begin() + 2, report.end(), [](uint8_t u) { return u >= 1 && u <= 3; });
}

bool Holds(std::span<const uint8_t> keys, uint8_t usage) {
  return std::find(keys.begin(), keys.end(), usage) != keys.end();
}

template <class T>
T Clamp(int64_t v) {
  return static_cast<T>(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

uint16_t HidUsageFromKeyCode(uint16_t code) {
  static const UsageByCode table;
  return code <= KEY_MAX ? table.usage[code] : 0;
}

std::vector<KeyChange> KeyboardChangeTracker::Next(std::span<const uint8_t, 8> report) {
  std::vector<KeyChange> out;
  for (int i = 0; i < 8; ++i) {
    const bool was = last_[0] >> i & 1, is = report[0] >> i & 1;
    if (was != is) out.push_back({static_cast<uint16_t>(0xE0 + i), is ? 1 : 0});
  }
  last_[0] = report[0];
  if (HoldsErrorUsage(report)) return out;
  const std::span<const uint8_t> oldKeys = std::span<const uint8_t>(last_).subspan(2), newKeys = report.subspan(2);
  for (uint8_t k : oldKeys) {
    if (k != 0 && !Holds(newKeys, k)) out.push_back({k, 0});
  }
  for (uint8_t k : newKeys) {
    if (k != 0 && !Holds(oldKeys, k)) out.push_back({k, 1});
  }
  std::copy(report.begin(), report.end(), last_.begin());
  return out;
}

std::array<uint8_t, 8> EvdevDecoder::KeyboardReport() const {
  std::array<uint8_t, 8> r{};
  r[0] = modifiers_;
  if (keys_.size() > 6) {
    std::fill(r.begin() + 2, r.end(), 0x01);
  } else {
    for (size_t i = 0; i < keys_.size(); ++i) r[2 + i] = static_cast<uint8_t>(keys_[i]);
  }
  return r;
}

std::optional<EvdevDecoder::Output> EvdevDecoder::Feed(uint16_t type, uint16_t code, int32_t value) {
  if (type == EV_SYN && code == SYN_REPORT) {
    if (!changed_) return std::nullopt;
    changed_ = false;
    Output out;
    if (keyboardLike()) {
      const auto r = KeyboardReport();
      out.report.assign(r.begin(), r.end());
      out.changes = std::move(changes_);
      changes_.clear();
    } else {
      const int16_t x = Clamp<int16_t>(dx_), y = Clamp<int16_t>(dy_);
      out.report = {buttons_,
                    static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8),
                    static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8),
                    static_cast<uint8_t>(Clamp<int8_t>(wheel_))};
      dx_ = dy_ = wheel_ = 0;
    }
    return out;
  }
  // Auto-repeat (value 2) is the kernel's; a HID device reports a held key once.
  if (type == EV_KEY && (value == 0 || value == 1)) {
    const bool down = value == 1;
    if (code >= down_.size()) return std::nullopt;
    if (keyboardLike()) {
      const uint16_t usage = HidUsageFromKeyCode(code);
      if (usage == 0) return std::nullopt;
      if (IsModifier(usage)) {
        const uint8_t bit = static_cast<uint8_t>(1u << (usage - 0xE0));
        if (((modifiers_ & bit) != 0) == down) return std::nullopt;
        modifiers_ = down ? modifiers_ | bit : modifiers_ & ~bit;
      } else {
        auto it = std::find(keys_.begin(), keys_.end(), usage);
        if ((it != keys_.end()) == down) return std::nullopt;
        if (down) keys_.push_back(usage);
        else keys_.erase(it);
      }
      changes_.push_back({usage, value});
      down_[code] = down;
      changed_ = true;
    } else if (code >= BTN_LEFT && code <= BTN_TASK) {
      const uint8_t bit = static_cast<uint8_t>(1u << (code - BTN_LEFT));
      if (((buttons_ & bit) != 0) == down) return std::nullopt;
      buttons_ = down ? buttons_ | bit : buttons_ & ~bit;
      down_[code] = down;
      changed_ = true;
    }
    return std::nullopt;
  }
  // A pointer's motion is absolute and stays out of the report.
  if (type == EV_REL && kind_ == Kind::Mouse) {
    if (code == REL_X) dx_ += value;
    else if (code == REL_Y) dy_ += value;
    else if (code == REL_WHEEL) wheel_ += value;
    else return std::nullopt;
    changed_ = true;
  }
  return std::nullopt;
}

std::optional<EvdevDecoder::Output> EvdevDecoder::Resync(const std::bitset<KEY_CNT>& held) {
  // Releases first, so that a key that moved within the lost events frees its slot.
  for (size_t code = 0; code < held.size(); ++code) {
    if (down_[code] && !held[code]) Feed(EV_KEY, static_cast<uint16_t>(code), 0);
  }
  for (size_t code = 0; code < held.size(); ++code) {
    if (!down_[code] && held[code]) Feed(EV_KEY, static_cast<uint16_t>(code), 1);
  }
  return Feed(EV_SYN, SYN_REPORT, 0);
}

}  // namespace platform::hid_manager
