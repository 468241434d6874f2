// The UI API routes of the client's settings pages and a few small service routes: feature
// notices, colour and breathing sequences, the core's saved application settings, the user's
// cloud settings and sync state, the account page addresses, the HP host check, the client's
// analytics events and the Spotify sign-in flag.
//
// The handlers keep no state of their own (the Spotify flag is the process-wide one of
// core/utils/spotify_auth_status); the services serialise their own work.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/frontend/web/web.h"
#include "core/models/user/user.h"
#include "core/utils/analytics/analytics.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::config {
class ConfigI;
}
namespace core::frontend::outgoing {
class IOutgoingModel;
}
namespace core::models::cloud_sync_info {
class ICloudSyncInfoModel;
}

namespace core::frontend::settings_routes {

// The client's analytics event; its members carry exactly these JSON names.
struct AnalyticsTrackRequest {
  std::string Event;
  std::map<std::string, nlohmann::json> Properties;
  static base::JsonFields JsonDecl();
};

struct Services {
  // The current user; the cloud routes use user id 0 when it cannot be read.
  std::function<base::Result<models::user::User>()> CurrentUser;
  // Whose saved settings the settings routes list and set; the process-wide configuration when
  // null.
  std::shared_ptr<config::ConfigI> Config;
  std::shared_ptr<models::cloud_sync_info::ICloudSyncInfoModel> CloudSyncInfo;
  // Sends one event through the hub; the analytics relay adds "app".
  std::function<base::Status(const utils::analytics::Event&)> Track;
  // The client's push model for the Spotify flag; the process-wide one when null.
  std::shared_ptr<outgoing::IOutgoingModel> Outgoing;
};

// The services over the process's user service, configuration, sync-state model and push
// model, with `track` for the analytics events.
Services ProcessServices(std::function<base::Status(const utils::analytics::Event&)> track);

void RegisterRoutes(web::Server& server, Services services);

}  // namespace core::frontend::settings_routes
