// JSON form of the binding trigger.
#include "shared/types/trigger.h"

namespace types {

base::JsonFields Trigger::JsonDecl() {
  return {"Trigger",
          {base::JsonField<&Trigger::HIDCode>("hidCode"), base::JsonField<&Trigger::Page>("page"),
           base::JsonField<&Trigger::Type>("type"), base::JsonField<&Trigger::Direction>("direction")}};
}

void FormatValue(base::FormatState& st, const Trigger& t) {
  base::FormatRecord(st, "types.Trigger", "HIDCode", t.HIDCode, "Page", t.Page, "Type", t.Type, "Direction",
                     t.Direction);
}

}  // namespace types
