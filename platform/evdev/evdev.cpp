// Classification of nodes and reading their records: the parts both back ends share.
#include "platform/evdev/evdev.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::evdev {

unsigned Classify(const Capabilities& caps) {
  bool letters = true;
  for (unsigned code : {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_A, KEY_S, KEY_D,
                        KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M}) {
    letters = letters && caps.Key(code);
  }
  bool digits = true;
  for (unsigned code : {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9}) {
    digits = digits && caps.Key(code);
  }
  const bool relative = caps.Rel(REL_X) && caps.Rel(REL_Y);
  const bool left = caps.Key(BTN_LEFT);
  unsigned classes = 0;
  if (letters) classes |= kKeyboard;
  else if (digits) classes |= kKeypad;
  if (relative && left) classes |= kMouse;
  // A touch screen has BTN_TOUCH but no left button; a game pad's sticks have no left button.
  else if (!relative && left && caps.Abs(ABS_X) && caps.Abs(ABS_Y)) classes |= kPointer;
  return classes;
}

ReadResult ReadEvents(int fd, std::vector<input_event>& out) {
  input_event buffer[64];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return ReadResult::kDrained;
      return ReadResult::kGone;  // ENODEV once the device is unplugged
    }
    if (n == 0) return ReadResult::kGone;
    // The kernel hands out whole records only; a stray tail (a broken writer) is dropped.
    const size_t records = static_cast<size_t>(n) / sizeof(input_event);
    out.insert(out.end(), buffer, buffer + records);
    if (static_cast<size_t>(n) < sizeof buffer) return ReadResult::kDrained;
  }
}

}  // namespace platform::evdev
