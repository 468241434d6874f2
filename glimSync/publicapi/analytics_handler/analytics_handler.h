// The operation behind `/analytics/track`: an event the desktop client reports, passed to the
// hub through the service's tracker.
#pragma once

#include <memory>

#include "glimSync/publicapi/publicapi.h"
#include "glimSync/utils/analytics/analytics.h"

namespace glimSync::publicapi::analytics_handler {

class analyticsHandler final : public publicapi::AnalyticsHandler {
 public:
  explicit analyticsHandler(std::shared_ptr<utils::analytics::Tracker> tracker) : Tracker_(std::move(tracker)) {}
  // The hub's status (500 when the request could not be made); the JSON text "track" on
  // success, else the call's message.
  HandlerResult HandleAnalyticsTrack(AnalyticsTrackRequest& body) override;

 private:
  std::shared_ptr<utils::analytics::Tracker> Tracker_;
};

}  // namespace glimSync::publicapi::analytics_handler
