// The analytics pass-through of the lighting API.
#include "glimSync/publicapi/analytics_handler/analytics_handler.h"

namespace glimSync::publicapi::analytics_handler {

HandlerResult analyticsHandler::HandleAnalyticsTrack(AnalyticsTrackRequest& body) {
  // A request without properties gets an empty set, so that the tracker has one to put the
  // app name into.
  utils::analytics::Event event{body.Event, "", body.Properties};
  auto [status, st] = Tracker_->Track(std::move(event));
  if (!st) return HandlerResult{.result = {}, .status = static_cast<int>(status), .err = st.error()};
  return HandlerResult{.result = base::JsonAny("track"), .status = static_cast<int>(status), .err = std::nullopt};
}

}  // namespace glimSync::publicapi::analytics_handler
