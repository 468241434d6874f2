// Macro and command-binding deployment: a configuration's macro bindings and command bindings
// turned into chunks for the KVE command library (library type 2) and written to every active
// handle of the device, the clearing of a device's bindings, and the records and their byte form.
//
// These functions run under the device's lock (the handler facade), on the caller's task or on a
// deployment's binding task. They report failures by throwing base::Error, which the caller's
// panic protection turns into the operation's error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/domains/binding.h"
#include "lib/base/json.h"
#include "shared/types/keyloom/device_event.h"
#include "shared/types/trigger.h"

namespace core::device {

// The binding records and their trigger and playback options are the stored ones.
using domains::KveCommandBinding;
using domains::MacroBindingWithEvents;
using domains::PlaybackOptions;
using types::Trigger;

// A macro's events are the input library's recorded events.
using DeviceEvent = ::keyloom::DeviceEvent;

// Command ids of the chunks.
inline constexpr std::uint32_t kAddMacroCommand = 4;
inline constexpr std::uint32_t kPlayMacroCommand = 16;
inline constexpr std::uint32_t kAddKveCommand = 12;

struct SerializableMacroBinding {
  Trigger MacroTrigger;
  PlaybackOptions playbackOptions;
  std::vector<DeviceEvent> events;
  std::uint32_t macroType = 0;
  bool isPassthrough = false;
  // One chunk of 20 + 8n bytes.
  std::vector<std::uint8_t> Serialize() const;
};

struct SerializableKveCommandBinding {
  Trigger MacroTrigger;
  PlaybackOptions playbackOptions;
  std::int64_t kveCommandId = 0;
  bool isPassthrough = false;
  // One chunk of 20 bytes.
  std::vector<std::uint8_t> Serialize() const;
};

// The 16-bit code field: buttons 1-32 of trigger types 0 and 1 (event functions 0 and 7) as a
// bit, cut to 16 bits; other kinds unchanged.
std::uint16_t ConvertCode(std::uint8_t kind, std::uint16_t code);

// The records, in list order (with the GUI-key twins); decoding failures throw.
std::vector<SerializableMacroBinding> createSerializableMacros(const std::vector<MacroBindingWithEvents>& bindings,
                                                               std::uint32_t commandId, bool deployStoredMacros,
                                                               bool bothGuiKeys);
std::vector<SerializableKveCommandBinding> createSerializableKveCommands(const std::vector<KveCommandBinding>& bindings,
                                                                         bool bothGuiKeys);

// Writes the bindings to every active handle of `pid`'s declaration; throws on failure (the last
// handle's error when writes fail, after every handle was tried).
void deployMacros(std::uint32_t pid, const std::vector<MacroBindingWithEvents>& bindings, std::uint32_t commandId);
void deployKveCommands(std::uint32_t pid, const std::vector<KveCommandBinding>& bindings);
// Runs the declaration's "clear-macros"; its result is ignored.
void clearMacrosAndKveCommandBindings(std::uint32_t pid);

}  // namespace core::device
