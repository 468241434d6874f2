// HID usages and the kernel's key codes, both ways: the keyboard/keypad page (7) and the consumer
// page (12). The evdev reader turns kernel key events into keyboard usages; the uinput sink turns
// the drivers' keyboard and consumer usages into key events.
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <cstdint>

namespace platform::hid {

inline constexpr uint32_t kKeyboardUsagePage = 7;
inline constexpr uint32_t kConsumerUsagePage = 12;

// The keyboard usage (page 7) of a kernel key code; 0 for codes without one (media keys are
// consumer controls, buttons are none).
uint16_t HidUsageFromKeyCode(uint16_t code);
// The kernel key code of a keyboard usage; 0 (KEY_RESERVED) for usages without one.
uint16_t KeyCodeFromHidUsage(uint16_t usage);
// The kernel key code of a consumer usage (page 12): volume, media, brightness and the
// application-launch and browser controls; 0 for the others.
uint16_t KeyCodeFromConsumerUsage(uint16_t usage);

}  // namespace platform::hid
