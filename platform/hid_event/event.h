// The event record that an HID event driver hands to the system: a type, a timestamp and integer
// fields, each field named by its event type in the high 16 bits and its index in the low 16.
// Drivers build them through the dispatch operations (hid_event_driver.h) and may change a
// field before the record goes on (a mouse rewrites the vertical scroll of a scroll event).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::hid_event {

// Nanoseconds of the driver's clock (its steady time since the clock's epoch).
using AbsoluteTime = uint64_t;

inline constexpr uint32_t kEventTypeKeyboard = 3;
inline constexpr uint32_t kEventTypeScroll = 6;
inline constexpr uint32_t kEventTypePointer = 17;

constexpr uint32_t EventField(uint32_t type, uint32_t index) { return type << 16 | index; }

inline constexpr uint32_t kFieldKeyboardUsagePage = EventField(kEventTypeKeyboard, 0);
inline constexpr uint32_t kFieldKeyboardUsage = EventField(kEventTypeKeyboard, 1);
inline constexpr uint32_t kFieldKeyboardDown = EventField(kEventTypeKeyboard, 2);
inline constexpr uint32_t kFieldScrollX = EventField(kEventTypeScroll, 0);  // horizontal
inline constexpr uint32_t kFieldScrollY = EventField(kEventTypeScroll, 1);  // vertical
inline constexpr uint32_t kFieldScrollZ = EventField(kEventTypeScroll, 2);
inline constexpr uint32_t kFieldPointerX = EventField(kEventTypePointer, 0);
inline constexpr uint32_t kFieldPointerY = EventField(kEventTypePointer, 1);
inline constexpr uint32_t kFieldPointerButtonMask = EventField(kEventTypePointer, 3);

class Event {
 public:
  Event(uint32_t type, AbsoluteTime timestamp) : type_(type), timestamp_(timestamp) {}

  static Event Keyboard(AbsoluteTime timestamp, uint32_t usagePage, uint32_t usage, bool down);
  // Relative motion and the buttons down (bit n: button n + 1).
  static Event RelativePointer(AbsoluteTime timestamp, int32_t dx, int32_t dy, uint32_t buttons);
  // axis1 is the vertical scroll, axis2 the horizontal one.
  static Event Scroll(AbsoluteTime timestamp, int32_t axis1, int32_t axis2, int32_t axis3);

  uint32_t Type() const { return type_; }
  AbsoluteTime Timestamp() const { return timestamp_; }
  // 0 for a field the event does not have.
  int64_t IntegerValue(uint32_t field) const;
  // Sets a field, adding it when the event does not have it yet.
  void SetIntegerValue(uint32_t field, int64_t value);
  const std::vector<std::pair<uint32_t, int64_t>>& Fields() const { return fields_; }

  // "<type> <field>=<value> ...": the type and the values in decimal, the fields in hex, in the
  // order they were first set.
  std::string Describe() const;

  bool operator==(const Event&) const = default;

 private:
  uint32_t type_;
  AbsoluteTime timestamp_;
  std::vector<std::pair<uint32_t, int64_t>> fields_;
};

}  // namespace platform::hid_event
