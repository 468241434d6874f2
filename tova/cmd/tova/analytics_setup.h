// The hub's analytics as its start-up makes them: the tracker service with its two destinations
// (initAnalytics), and the adapters through which services with a tracker seam of their own
// reach it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tova/analytics/analytics.h"
#include "tova/analytics/identified/identified.h"
#include "tova/analytics/seams.h"
#include "tova/analytics/segment/segment.h"
#include "tova/appid/appid.h"
#include "tova/setting/setting_functions/setting_functions.h"
#include "tova/sub_apps/sub_apps_service/seams.h"
#include "tova/user/user.h"

namespace tova::cmd {

// Where the destinations send, for the environment of this run.
struct AnalyticsTargets {
  std::string anonymousEndpoint, anonymousWriteKey;
  std::string identifiedEndpoint, identifiedWriteKey;
  std::string version;
  analytics::segment::OSInfo os;
  // The only certificate trusted when not empty (test runs).
  std::string trustedCertificate;
};

// The service with the anonymous destination first and the identified one second; a
// destination whose client or destination cannot be made is left out without a log line.
std::shared_ptr<analytics::service> initAnalytics(std::shared_ptr<const appid::AppIDService> ids,
                                                  std::shared_ptr<user::Provider> users,
                                                  std::shared_ptr<const analytics::SettingsReader> appSettings,
                                                  analytics::identified::Filter filter, const AnalyticsTargets& targets);

// The settings' save callbacks, the user service and the welcome page track through this.
class SettingsTracker final : public setting::setting_functions::Tracker {
 public:
  explicit SettingsTracker(std::shared_ptr<analytics::Tracker> t) : t_(std::move(t)) {}
  base::Status Track(const setting::setting_functions::Event& e) override { return t_->Track(e); }

 private:
  std::shared_ptr<analytics::Tracker> t_;
};

// The sub-application host tracks through this; it has no use for the result.
class SubAppsTracker final : public sub_apps::Tracker {
 public:
  explicit SubAppsTracker(std::shared_ptr<analytics::Tracker> t) : t_(std::move(t)) {}
  void Track(const sub_apps::Event& e) override { (void)t_->Track(e); }

 private:
  std::shared_ptr<analytics::Tracker> t_;
};

}  // namespace tova::cmd
