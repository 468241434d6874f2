// Boot reports from evdev events, and key changes between boot keyboard reports.
#include "platform/hid_manager/boot_reports.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <limits>

namespace platform::hid_manager {

namespace {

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
      const uint16_t usage = hid::HidUsageFromKeyCode(code);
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
