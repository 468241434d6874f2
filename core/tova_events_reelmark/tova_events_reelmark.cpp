#include "core/tova_events_reelmark/tova_events_reelmark.h"

#include "shared/eventing/local_event_manager.h"

namespace core::tova_events_reelmark {

void tovaUserSessionEvents::RegisterUserSessionEvents() {
  ::eventing::Register("EVENT_USER_LOGGED_IN", [](const nlohmann::json&) {});
  ::eventing::Register("EVENT_USER_LOGGED_OUT", [](const nlohmann::json&) {});
}

void tovaScreenResEvents::RegisterScreenResEvents() {
  ::eventing::Register("EVENT_SCREEN_RES_CHANGED", [onChange = onChange_](const nlohmann::json&) {
    if (onChange) onChange();
  });
}

}  // namespace core::tova_events_reelmark
