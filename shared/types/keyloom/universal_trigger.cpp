// JSON form of the universal trigger.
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

}  // namespace keyloom
