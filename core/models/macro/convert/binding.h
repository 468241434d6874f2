// Stored bindings and their parsed form: a binding keeps its trigger, transparent-macro data and
// playback options as JSON text; the parsed binding holds them decoded. The onboard-macro
// conversions and the onboard-profile import merge bindings in this form.
#pragma once

#include <cstdint>
#include <string>

#include "core/domains/binding.h"
#include "lib/base/error.h"
#include "shared/types/trigger.h"

namespace core::models::macro::convert {

struct ParsedBinding {
  std::int64_t Id = 0;
  std::string ConfigId;
  types::Trigger Trigger;
  std::string Type;
  std::string MacroId;
  std::string KveCommandId;
  domains::TransparentMacroData TransparentMacro;  // zero unless Type is "transparent_macro"
  domains::PlaybackOptions PlaybackOptions;
  std::string OSMacroType;
  bool IsPassthrough = false;
};

// Decodes the trigger, the transparent-macro data (only for "transparent_macro") and the playback
// options (an empty text fails too); the first decoding failure is returned as it is.
base::Result<ParsedBinding> ParseBinding(const domains::Binding& binding);

// The stored form: compact JSON with the keys hidCode, page, type, direction (trigger); hidCode,
// page, type (transparent macro, only for "transparent_macro", else the empty text); type,
// num_repeat, repeat_delay (playback options).
base::Result<domains::Binding> MarshallParsedBinding(const ParsedBinding& parsed);

}  // namespace core::models::macro::convert
