/*
 * Translates a binding between its stored and its decoded form, handling the JSON texts first and
 * copying the plain fields once those have succeeded. Either direction stops at the first error
 * and returns no partial binding. Both look at the transparent-macro data for that one type alone,
 * so a binding of another type that goes through both comes back with that text empty.
 */
#include "core/models/macro/convert/binding.h"

namespace core::models::macro::convert {

base::Result<ParsedBinding> ParseBinding(const domains::Binding& binding) {
  ParsedBinding out;
  if (auto st = base::JsonUnmarshal(binding.TriggerData, out.Trigger); !st) return base::Fail(st.error());
  // The type has to be checked before decoding: MarshallParsedBinding leaves this text empty for
  // other types, and an empty text does not decode.
  if (binding.Type == domains::kBindingTransparentMacro) {
    if (auto st = base::JsonUnmarshal(binding.TransparentMacroData, out.TransparentMacro); !st) {
      return base::Fail(st.error());
    }
  }
  if (auto st = base::JsonUnmarshal(binding.PlaybackOptionsData, out.PlaybackOptions); !st) {
    return base::Fail(st.error());
  }
  out.Id = binding.Id;
  out.ConfigId = binding.ConfigId;
  out.Type = binding.Type;
  out.MacroId = binding.MacroId;
  out.KveCommandId = binding.KveCommandId;
  out.OSMacroType = binding.OSMacroType;
  out.IsPassthrough = binding.IsPassthrough;
  return out;
}

base::Result<domains::Binding> MarshallParsedBinding(const ParsedBinding& parsed) {
  domains::Binding out;
  auto trigger = base::JsonMarshal(parsed.Trigger);
  if (!trigger) return base::Fail(trigger.error());
  if (parsed.Type == domains::kBindingTransparentMacro) {
    auto transparent = base::JsonMarshal(parsed.TransparentMacro);
    if (!transparent) return base::Fail(transparent.error());
    out.TransparentMacroData = std::move(*transparent);
  }
  auto options = base::JsonMarshal(parsed.PlaybackOptions);
  if (!options) return base::Fail(options.error());
  out.Id = parsed.Id;
  out.ConfigId = parsed.ConfigId;
  out.TriggerData = std::move(*trigger);
  out.Type = parsed.Type;
  out.MacroId = parsed.MacroId;
  out.KveCommandId = parsed.KveCommandId;
  out.PlaybackOptionsData = std::move(*options);
  out.OSMacroType = parsed.OSMacroType;
  out.IsPassthrough = parsed.IsPassthrough;
  return out;
}

}  // namespace core::models::macro::convert
