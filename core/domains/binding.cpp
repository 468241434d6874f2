// JSON forms of the binding records.
#include "core/domains/binding.h"

namespace core::domains {

base::JsonFields Binding::JsonDecl() {
  using B = Binding;
  return {"Binding",
          {base::JsonField<&B::Id>("Id"), base::JsonField<&B::ConfigId>("-"), base::JsonField<&B::TriggerData>("trigger"),
           base::JsonField<&B::Type>("type"), base::JsonField<&B::MacroId>("macro_id"),
           base::JsonField<&B::KveCommandId>("kve_command_id"),
           base::JsonField<&B::TransparentMacroData>("transparent_macro_data"),
           base::JsonField<&B::PlaybackOptionsData>("playback_options_data"),
           base::JsonField<&B::OSMacroType>("os_macro_type"), base::JsonField<&B::IsPassthrough>("is_passthrough")}};
}

base::JsonFields PlaybackOptions::JsonDecl() {
  return {"PlaybackOptions",
          {base::JsonField<&PlaybackOptions::Type>("type"), base::JsonField<&PlaybackOptions::NumRepeats>("num_repeat"),
           base::JsonField<&PlaybackOptions::RepeatDelay>("repeat_delay")}};
}

base::JsonFields TransparentMacroData::JsonDecl() {
  using T = TransparentMacroData;
  return {"TransparentMacroData",
          {base::JsonField<&T::HIDCode>("hidCode"), base::JsonField<&T::Page>("page"), base::JsonField<&T::Type>("type")}};
}

base::JsonFields MacroBindingWithEvents::JsonDecl() {
  using M = MacroBindingWithEvents;
  return {"MacroBindingWithEvents",
          {base::JsonField<&M::Id>("Id"), base::JsonField<&M::TriggerData>("TriggerData"),
           base::JsonField<&M::PlaybackOptionsData>("PlaybackOptionsData"), base::JsonField<&M::Events>("Events"),
           base::JsonField<&M::IsPassthrough>("is_passthrough"), base::JsonField<&M::Type>("type")}};
}

base::JsonFields TransparentMacroBinding::JsonDecl() {
  using T = TransparentMacroBinding;
  return {"TransparentMacroBinding",
          {base::JsonField<&T::TriggerData>("TriggerData"), base::JsonField<&T::PlaybackOptionsData>("PlaybackOptionsData"),
           base::JsonField<&T::TransparentMacroData>("TransparentMacroData"),
           base::JsonField<&T::IsPassthrough>("is_passthrough")}};
}

base::JsonFields OSMacroBinding::JsonDecl() {
  using O = OSMacroBinding;
  return {"OSMacroBinding",
          {base::JsonField<&O::TriggerData>("TriggerData"), base::JsonField<&O::PlaybackOptionsData>("PlaybackOptionsData"),
           base::JsonField<&O::OSMacroType>("OSMacroType"), base::JsonField<&O::IsPassthrough>("is_passthrough")}};
}

base::JsonFields KveCommandBinding::JsonDecl() {
  using K = KveCommandBinding;
  return {"KveCommandBinding",
          {base::JsonField<&K::TriggerData>("TriggerData"), base::JsonField<&K::PlaybackOptionsData>("PlaybackOptionsData"),
           base::JsonField<&K::KveCommandId>("KveCommandId"), base::JsonField<&K::IsPassthrough>("is_passthrough")}};
}

}  // namespace core::domains
