// The analytics event's JSON form.
#include "shared/types/analytics_event.h"

namespace types {

base::JsonFields AnalyticsEvent::JsonDecl() {
  using T = AnalyticsEvent;
  return {"Event",
          {base::JsonField<&T::Event>("event"), base::JsonField<&T::UserID>("user_id"),
           base::JsonField<&T::Properties>("properties")}};
}

}  // namespace types
