// The core's usage events, sent through the hub: each event is posted to the hub route
// "analytics/track" with the property "app" set to the application's name ("drevon"). Two
// forms: the package-level Track over the process-wide hub instance that start-up hands over,
// and the service object made with a hub instance. Neither keeps state of its own; every call
// is one hub request, safe from any task.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/types/analytics_event.h"

namespace core::utils::analytics {

// The body of one event; the core sends no user id.
using Event = types::AnalyticsEvent;

using Properties = std::map<std::string, nlohmann::json>;

// The hub instance of the package-level Track; null until start-up sets it. Safe from any task.
void SetHubApi(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub);

// Posts {event, userId, properties with "app" = "drevon"} to the hub's "analytics/track" and
// returns the hub call's error. Before SetHubApi: "drevon analytics not initialized", nothing
// sent. The properties are taken as a copy, so a caller's map is never written by another task.
base::Status Track(const std::string& event, const std::string& userId, Properties properties);

class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual base::Status Track(const Event& event) = 0;
};

class service final : public Tracker {
 public:
  service(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub, std::string appName = "drevon")
      : hub_(std::move(hub)), appName_(std::move(appName)) {}
  // Posts the event with "app" replaced by the application's name; the hub call's error, or
  // "drevon analytics not initialized" when made without a hub client (uninstall mode).
  base::Status Track(const Event& event) override;

 private:
  std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub_;
  std::string appName_;
};

}  // namespace core::utils::analytics
