// Boot-protocol reports and keyboard input values: how the evdev system turns kernel key and
// button events into the reports of a HID boot keyboard and mouse, and how a keyboard's reports
// turn into input values (both systems).
//
// Boot keyboard report, 8 bytes: the modifier bits (bit i is the key of usage 0xE0 + i), a
// reserved 0, then up to six key usages in the order they were pressed, 0 in the slots left;
// with more than six keys down every slot holds 0x01 (ErrorRollOver).
// Boot mouse report, 6 bytes: button bits (bit i is BTN_LEFT + i, up to BTN_TASK), X and Y as
// 16-bit signed little-endian, the wheel as 8-bit signed; motion is what arrived since the last
// report, clamped. A pointer (touchpad, tablet) sends the same report with motion 0: its absolute
// axes are no relative motion, and its contact bits (BTN_TOUCH, BTN_TOOL_*) are no buttons.
// A keypad sends keyboard reports.
#pragma once

#include <linux/input-event-codes.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::hid_manager {

inline constexpr uint32_t kKeyboardPage = 7;

// The HID keyboard usage (page 7) of a kernel key code; 0 for codes without one.
uint16_t HidUsageFromKeyCode(uint16_t code);

struct KeyChange {
  uint16_t usage;
  int value;  // 1 pressed, 0 released
  bool operator==(const KeyChange&) const = default;
};

// Follows one keyboard's boot reports and gives the key changes each one brings: modifier bits
// first, in bit order, then the released keys, then the pressed ones, each in slot order. A
// report holding an error usage (1-3, such as the rollover report) says nothing about the keys:
// only its modifier bits count, and the keys stay as they were. Starts with nothing held.
class KeyboardChangeTracker {
 public:
  std::vector<KeyChange> Next(std::span<const uint8_t, 8> report);

 private:
  std::array<uint8_t, 8> last_{};
};

// Decodes one evdev device's events into boot reports. One per device; not thread-safe.
class EvdevDecoder {
 public:
  enum class Kind { Keyboard, Mouse, Pointer, Keypad };
  explicit EvdevDecoder(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  bool keyboardLike() const { return kind_ == Kind::Keyboard || kind_ == Kind::Keypad; }

  struct Output {
    std::vector<KeyChange> changes;  // keyboards: the key changes the report carries
    std::vector<uint8_t> report;
  };
  // Feeds one kernel event (type, code, value). At the SYN_REPORT that closes a frame in which
  // something changed, returns that frame's report.
  std::optional<Output> Feed(uint16_t type, uint16_t code, int32_t value);
  // After the kernel dropped events: brings the keys and buttons in line with those held now
  // (EVIOCGKEY, indexed by key code) and closes the frame, as a SYN_REPORT would.
  std::optional<Output> Resync(const std::bitset<KEY_CNT>& held);

  std::array<uint8_t, 8> KeyboardReport() const;

 private:
  Kind kind_;
  bool changed_ = false;
  std::bitset<KEY_CNT> down_;  // the key codes counted as down, to compare with a resync
  // Keyboard: modifier bits and the keys down, in press order.
  uint8_t modifiers_ = 0;
  std::vector<uint16_t> keys_;
  std::vector<KeyChange> changes_;
  // Mouse.
  uint8_t buttons_ = 0;
  int64_t dx_ = 0, dy_ = 0, wheel_ = 0;
};

}  // namespace platform::hid_manager
