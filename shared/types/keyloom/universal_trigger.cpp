// JSON forms of the records shared with the input library.
#include "shared/types/keyloom/device_event.h"
#include "shared/types/keyloom/keyboard_shortcut.h"
#include "shared/types/keyloom/universal_trigger.h"

namespace keyloom {

base::JsonFields UniversalTrigger::JsonDecl() {
  using T = UniversalTrigger;
  return {"UniversalTrigger",
          {base::JsonField<&T::Id>("Id"), base::JsonField<&T::Kind>("type"),
           base::JsonField<&T::TargetRef>("target_reference"), base::JsonField<&T::ResolvedTargetRef>("resolved_target_ref"),
           base::JsonField<&T::TiedTo>("tied_to"), base::JsonField<&T::TieRef>("tie_reference"),
           base::JsonField<&T::TriggerData>("trigger_data"), base::JsonField<&T::Params>("params")}};
}

base::JsonFields KeyboardShortcut::JsonDecl() {
  using T = KeyboardShortcut;
  return {"KeyboardShortcut",
          {base::JsonField<&T::Id>("id"), base::JsonField<&T::TriggerData>("trigger_data"),
           base::JsonField<&T::DefaultTrigger>("default_trigger")}};
}

base::JsonFields DeviceEvent::JsonDecl() {
  using T = DeviceEvent;
  return {"DeviceEvent",
          {base::JsonField<&T::Function>("type"), base::JsonField<&T::Page>("page"), base::JsonField<&T::Code>("code"),
           base::JsonField<&T::Data>("extraData"), base::JsonField<&T::Timestamp>("timestamp")}};
}

}  // namespace keyloom
