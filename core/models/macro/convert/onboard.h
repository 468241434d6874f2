// The onboard macro memory of devices that keep buttons and macros in their own memory, and its
// translation to and from a configuration's bindings and stored macros.
//
// A device exposes a button mapping list (one mapping record per physical button, in the order
// of its binding triggers) and a macro data area of a size it gives. A button that plays a macro
// has the device's onboard-macro function code and refers to a packed record in the area:
//
//   record: 0x77, playback type + 1, entry count (16-bit), trigger direction, repeat count,
//           repeat delay (16-bit), then the 4-byte entries; all little-endian, each record at a
//           multiple of 4, directly after the previous one;
//   entry:  kind, then three bytes (mouse button 0x00, wheel 0x01, key 0x02, delay 0x04,
//           horizontal pan 0x0C).
//
// The device file moves the bytes to and from the hardware; records are written and read only
// here. Everything in this file is pure; the conversions that read and store configurations
// and macros are at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models/macro/convert/binding.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "shared/types/keyloom/device_event.h"

namespace core::device::support {
struct BindingTrigger;
}

namespace core::models::macro::convert {

using DeviceEvent = ::keyloom::DeviceEvent;
using BindingTrigger = ::core::device::support::BindingTrigger;

// The function the device files give a button that plays a macro once it is read back.
inline constexpr std::uint8_t kPlayMacroFunction = 81;

// One button's mapping record, JSON {"hid_code", "function", "key_codes"}.
struct parsedSettingsMapping {
  std::uint16_t HIDCode = 0;
  std::uint8_t Function = 0;
  // For a macro: [0, 0, low, high] of the record's byte position divided by 4.
  std::array<std::uint8_t, 4> KeyCodes{};
  friend bool operator==(const parsedSettingsMapping&, const parsedSettingsMapping&) = default;
};
nlohmann::json MappingJson(const parsedSettingsMapping& m);
nlohmann::json MappingsJson(const std::vector<parsedSettingsMapping>& list);
// Numbers are taken whether they arrive as integers or as floating-point values; a missing key
// leaves its field zero.
base::Result<parsedSettingsMapping> ParseMapping(const nlohmann::json& value);

// A record's 8-byte header.
struct deradorMacroMetadata {
  std::uint8_t magic = 0;
  std::uint8_t playbackType = 0;
  std::uint16_t length = 0;
  std::uint8_t direction = 0;
  std::uint8_t numRepeats = 0;
  std::uint16_t repeatDelay = 0;
};
// %+v: {magic:119 playbackType:1 length:2 direction:1 numRepeats:1 repeatDelay:15}.
void FormatValue(base::FormatState& st, const deradorMacroMetadata& m);

// One macro binding of a configuration with its events decoded (Id empty for transparent and
// OS-macro bindings).
struct parsedMacroBinding {
  std::string Id;
  std::string Type;
  types::Trigger Trigger;
  domains::PlaybackOptions PlaybackOptions;
  std::vector<DeviceEvent> Events;
  bool IsPassthrough = false;
};

// Where a record was written: the write position after it and the button's new mapping.
struct translatedMacro {
  std::size_t position = 0;
  parsedSettingsMapping mapping;
};

// Writes `macro` as a record at `position` of `area`. No entries: nothing is written and the
// mapping comes back all zero. A record that would reach the area's end is refused with a log
// line and the mapping and position unchanged, so that later smaller macros may still fit.
base::Result<translatedMacro> deradorTranslateMacroToOnboard(const parsedMacroBinding& macro,
                                                            std::vector<std::uint8_t>& area, std::size_t position,
                                                            const parsedSettingsMapping& mapping,
                                                            std::uint8_t macroFunction);

// One record read back: the binding for the trigger (Type "transparent_macro" with its data
// when the events are one of the single actions a binding describes inline, else empty) and the
// events. A failure comes with what was decoded before it.
struct onboardRecord {
  ParsedBinding binding;
  std::vector<DeviceEvent> events;
};
std::pair<onboardRecord, base::Status> deradorTranslateOnboardToMacro(const std::vector<std::uint8_t>& area,
                                                                     std::size_t offset, const BindingTrigger& trigger);

// Same length and, position by position, the same type and the fields that type uses;
// timestamps are not compared and other types never match.
bool eventsMatch(const std::vector<DeviceEvent>& a, const std::vector<DeviceEvent>& b);

// A macro data element as a byte: numbers truncated toward zero, then their low 8 bits; a float
// that is not finite or lies outside the 64-bit integer range, and anything not a number, fail
// with "could not convert macroData element to a number".
base::Result<std::uint8_t> macroByte(const nlohmann::json& element);

// The stored bindings of a configuration that takes onboard bindings: `existing` first, then
// `onboard`, one binding per trigger HID code (a later one replaces an earlier one).
base::Result<std::vector<domains::Binding>> MergeBindingsByHIDCode(const std::vector<domains::Binding>& existing,
                                                                   const std::vector<ParsedBinding>& onboard);

// ---- Conversions over the store --------------------------------------------------------------
//
// The configuration id is a configuration's id, "NONE" (no configuration exists yet: no macro
// bindings) or empty (the current user's active configuration of the device with `productId`).
// Both run on the caller's task and reach only the database and the current user, never the
// device handler, so that they may run under a device's lock.

struct OnboardMacroMemory {
  std::vector<parsedSettingsMapping> Mappings;
  std::vector<std::uint8_t> Data;  // the whole area
};
// The configuration's macro bindings as mapping records and a filled area of `size` bytes. A
// failure comes with the mappings done so far and the area.
std::pair<OnboardMacroMemory, base::Status> DeradorConvertToOnboardMacros(
    std::int64_t productId, const std::string& configId, const nlohmann::json& mappings,
    const std::vector<BindingTrigger>& triggers, std::int64_t size, std::uint8_t macroFunction);

// The device-file built-in's converter: the mappings as JSON records; a failure drops what was done.
base::Result<std::pair<nlohmann::json, std::vector<std::uint8_t>>> DeradorOnboardConversion(
    std::uint32_t productId, const std::string& configId, const nlohmann::json& mappings,
    const std::vector<BindingTrigger>& triggers, std::int64_t size, std::uint8_t macroFunction);

struct OnboardBindings {
  std::vector<parsedSettingsMapping> Mappings;
  std::vector<ParsedBinding> Bindings;  // one per button that played a macro
  // The macros this conversion removed from the store with their bindings, and those it made.
  std::vector<std::string> RemovedMacroIds;
  std::vector<std::string> CreatedMacroIds;
};
// The device's mappings and area read back: the configuration's macros that no other active
// configuration shares are removed (their names go to the macros read for the same trigger),
// and every record that is not a transparent action becomes a stored macro, or reuses a shared
// one with the same events. The removals and creations run in one transaction: a failure stores
// and removes nothing, and comes with what was gathered before it.
std::pair<OnboardBindings, base::Status> DeradorConvertToBindings(std::int64_t productId, const std::string& configId,
                                                                  const nlohmann::json& mappings,
                                                                  const std::vector<BindingTrigger>& triggers,
                                                                  const std::vector<std::uint8_t>& data,
                                                                  std::uint8_t macroFunction);

}  // namespace core::models::macro::convert
