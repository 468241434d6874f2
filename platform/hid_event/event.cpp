// Event records: construction by kind, field access and the trace form.
#include "platform/hid_event/event.h"

#include <cinttypes>
#include <cstdio>

namespace platform::hid_event {

Event Event::Keyboard(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, bool down) {
  Event e(kEventTypeKeyboard, timestamp);
  e.SetIntegerValue(kFieldKeyboardUsagePage, usagePage);
  e.SetIntegerValue(kFieldKeyboardUsage, usage);
  e.SetIntegerValue(kFieldKeyboardDown, down ? 1 : 0);
  return e;
}

Event Event::RelativePointer(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons) {
  Event e(kEventTypePointer, timestamp);
  e.SetIntegerValue(kFieldPointerX, dx);
  e.SetIntegerValue(kFieldPointerY, dy);
  e.SetIntegerValue(kFieldPointerButtonMask, buttons);
  return e;
}

Event Event::Scroll(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3) {
  Event e(kEventTypeScroll, timestamp);
  e.SetIntegerValue(kFieldScrollX, axis2);
  e.SetIntegerValue(kFieldScrollY, axis1);
  e.SetIntegerValue(kFieldScrollZ, axis3);
  return e;
}

int64_t Event::IntegerValue(uint32_t field) const {
  for (const auto& [f, v] : fields_) {
    if (f == field) return v;
  }
  return 0;
}

void Event::SetIntegerValue(uint32_t field, int64_t value) {
  for (auto& [f, v] : fields_) {
    if (f == field) {
      v = value;
      return;
    }
  }
  fields_.emplace_back(field, value);
}

std::string Event::Describe() const {
  std::string out = std::to_string(type_);
  char buf[48];
  for (const auto& [f, v] : fields_) {
    std::snprintf(buf, sizeof buf, " %" PRIx32 "=%" PRId64, f, v);
    out += buf;
  }
  return out;
}

}  // namespace platform::hid_event
