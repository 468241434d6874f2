// initAnalytics: the tracker service and its destinations.
#include "tova/cmd/tova/analytics_setup.h"

#include "lib/base/log.h"
#include "lib/base/time.h"
#include "tova/analytics/anonymous/anonymous.h"
#include "tova/analytics/sessionid/sessionid.h"

namespace tova::cmd {

// Builds both destinations independently: a failure in one block leaves the other untouched, and
// the caller gets a service even if neither was added.
std::shared_ptr<analytics::service> initAnalytics(std::shared_ptr<const appid::AppIDService> ids,
                                                  std::shared_ptr<user::Provider> users,
                                                  std::shared_ptr<const analytics::SettingsReader> appSettings,
                                                  analytics::identified::Filter filter, const AnalyticsTargets& targets) {
  // One context, stamped with a single creation time, is shared by both clients.
  auto context = analytics::segment::NewContext("tova", targets.version, targets.os, "", base::Time::Now());
  std::shared_ptr<analytics::service> service = analytics::service::NewServiceWithConfig();
  std::optional<std::string> trust;
  // Stays unset for an empty certificate, so the clients can tell "no pinned certificate" from an
  // empty one.
  if (!targets.trustedCertificate.empty()) trust = targets.trustedCertificate;

  // Goes first because destinations are added in order.
  if (auto client = analytics::segment::NewWithConfig(targets.anonymousEndpoint, targets.anonymousWriteKey, 1, context,
                                                      &base::DefaultLogger(), trust)) {
    if (auto destination = analytics::anonymous::NewWithConfig(ids, users, appSettings,
                                                               analytics::sessionid::New("sess"), *client)) {
      (void)service->AddDestination(*destination);
    }
  }
  // Each destination gets a session id object of its own rather than sharing the anonymous one.
  // The filter is moved here, its single use, so it must not be read afterwards.
  if (auto client = analytics::segment::NewWithConfig(targets.identifiedEndpoint, targets.identifiedWriteKey, 1,
                                                      context, &base::DefaultLogger(), trust)) {
    if (auto destination = analytics::identified::NewWithConfig(ids, users, analytics::sessionid::New("sess"),
                                                                *client, std::move(filter))) {
      (void)service->AddDestination(*destination);
    }
  }
  return service;
}

}  // namespace tova::cmd
