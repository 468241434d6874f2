// The main API's handler records for what the desktop client shows besides devices: the remote
// pages (home, giveaways, the former product's page, what's new), promotions and promotion
// codes, which content the user has seen, snoozable alerts and deep links into the web site.
// Each record holds interfaces of the services it calls (the From*/ *Of functions see the hub's
// services through them), keeps no state and turns one call into a handler result.
//
// Remote documents pass to the client unchanged under one key. Promotion failures answer 403
// only when the error chain holds the web-services client's "403 Forbidden"; alert failures 404
// only when it holds the database's no-row error; everything else that fails answers 500.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/escape.h"
#include "lib/base/json.h"
#include "tova/publicapi/responses.h"
#include "tova/snoozable_alerts/snoozable_alerts.h"
#include "tova/utils/json/json.h"

namespace tova::whats_new {
struct ContentSource;
}
namespace tova::promos {
class service;
}
namespace tova::content_view_history {
class Service;
}
namespace tova::deep_link {
class service;
}

namespace tova::publicapi {

// ---- Remote pages --------------------------------------------------------------------------

// One remote document's list ("content" or "layout").
class fetcher {
 public:
  virtual ~fetcher() = default;
  virtual base::Result<std::vector<utils::json::Object>> Fetch() = 0;
};
using giveawaysFetcher = fetcher;
using drevonFetcher = fetcher;
// The hub's page sources as fetchers (each keeps its own client).
std::shared_ptr<fetcher> FetcherOf(utils::json::ContentSource source);
std::shared_ptr<fetcher> FetcherOf(utils::json::LayoutSource source);

// Each operation: 200 with the list under "layout" or "content", else 500 with the error.
struct HomepageHandler {
  std::shared_ptr<fetcher> ContentSource;
  std::shared_ptr<fetcher> LayoutSource;
  HandlerResult GetHomepageLayout() const;
  HandlerResult GetHomepageContent() const;
};

struct GiveawaysHandler {
  std::shared_ptr<giveawaysFetcher> ContentSource;
  std::shared_ptr<giveawaysFetcher> LayoutSource;
  HandlerResult handleGetGiveawaysLayout() const;
  HandlerResult handleGetGiveawaysContent() const;
};

struct DrevonHandler {
  std::shared_ptr<drevonFetcher> ContentSource;
  std::shared_ptr<drevonFetcher> LayoutSource;
  HandlerResult handleGetDrevonLayout() const;
  HandlerResult handleGetDrevonContent() const;
};

class contentFetcher {
 public:
  virtual ~contentFetcher() = default;
  virtual base::Result<utils::json::Object> GetContentForRelease(const std::string& version) = 0;
};
std::shared_ptr<contentFetcher> FromWhatsNew(whats_new::ContentSource source);

struct WhatsNewHandler {
  std::shared_ptr<contentFetcher> ContentSource;
  // The hub's own version, fixed at start-up.
  std::string AppVersion;
  // The notes for AppVersion under "content", else 500.
  HandlerResult GetContent() const;
};

// ---- Promotions ----------------------------------------------------------------------------

class promoService {
 public:
  virtual ~promoService() = default;
  virtual std::pair<std::vector<std::string>, std::optional<base::Error>> GetActivePromos() = 0;
  virtual base::Result<std::string> GetPromoCode(const std::string& promotion) = 0;
};
std::shared_ptr<promoService> FromPromos(std::shared_ptr<promos::service> promos);

struct PromoPayload {
  std::string Name;
  static base::JsonFields JsonDecl();
};

struct PromosHandler {
  std::shared_ptr<promoService> Service;
  // "activepromos": the slugs.
  HandlerResult GetActivePromos() const;
  // "promocode": the code for the body's "name" (an empty name is asked for as it is).
  HandlerResult GetPromoCode(PromoPayload& payload) const;
};

// ---- Content view history ------------------------------------------------------------------

class contentViewHistoryService {
 public:
  virtual ~contentViewHistoryService() = default;
  virtual base::Result<bool> HasContentBeenViewed(const std::string& id) = 0;
  // The ids viewed (in the order asked), whether all were, or the error.
  virtual base::Result<std::pair<std::vector<std::string>, bool>> HasMultipleContentBeenViewed(
      const std::vector<std::string>& ids) = 0;
  virtual base::Status SetContentViewed(const std::string& id) = 0;
  virtual base::Status SetMultipleContentViewed(const std::vector<std::string>& ids) = 0;
};
std::shared_ptr<contentViewHistoryService> FromContentViewHistory(
    std::shared_ptr<content_view_history::Service> history);

struct contentViewHistoryMultipleContentPayload {
  std::vector<std::string> IDs;
  static base::JsonFields JsonDecl();
};

struct contentViewHistoryMultipleContentResponse {
  std::vector<std::string> IdsViewed;
  bool AllViewed = false;
  static base::JsonFields JsonDecl();
};

struct ContentViewHistoryHandler {
  std::shared_ptr<contentViewHistoryService> Service;
  // "hasContentBeenViewed": the boolean.
  HandlerResult GetHasContentBeenViewed(const std::string& id) const;
  HandlerResult SetContentViewed(const std::string& id) const;
  // The first "ids" value split at every "," (empty pieces kept; no "ids" asks for the empty
  // id); "hasContentBeenViewed": a contentViewHistoryMultipleContentResponse.
  HandlerResult GetHasContentBeenViewedMultipleRecords(const base::url::Values& query) const;
  HandlerResult SetContentViewedMultipleRecords(contentViewHistoryMultipleContentPayload& payload) const;
};

// ---- Snoozable alerts ----------------------------------------------------------------------

class snoozableAlertsService {
 public:
  virtual ~snoozableAlertsService() = default;
  virtual base::Result<snoozable_alerts::SnoozableAlert> GetAlert(const std::string& key) = 0;
  virtual base::Result<snoozable_alerts::SnoozableAlert> SnoozeAlertCustom(const std::string& key,
                                                                           std::int64_t minutes) = 0;
  virtual base::Result<snoozable_alerts::SnoozableAlert> SnoozeAlertDefault(const std::string& key) = 0;
};
std::shared_ptr<snoozableAlertsService> FromSnoozableAlerts(std::shared_ptr<snoozable_alerts::Service> alerts);

struct SnoozeAlertPayload {
  // Minutes; absent or null snoozes for the alert's default.
  std::optional<std::int64_t> CustomDuration;
  static base::JsonFields JsonDecl();
};

struct SnoozableAlertsHandler {
  std::shared_ptr<snoozableAlertsService> SnoozableAlertsService;
  // "alert": the alert.
  HandlerResult HandleGetSnoozableAlertV1(const std::string& id) const;
  // A custom snooze whenever "customDuration" is given, 0 and negatives included, passed
  // unchanged; "alert": the alert after snoozing.
  HandlerResult HandleSnoozeAlertV1(const std::string& id, SnoozeAlertPayload& payload) const;
};

// ---- Deep links ----------------------------------------------------------------------------

class deepLinkService {
 public:
  virtual ~deepLinkService() = default;
  virtual std::string GenerateDeepLink(const std::string& subAppName, const std::string& uriData) = 0;
};
std::shared_ptr<deepLinkService> FromDeepLinks(std::shared_ptr<const deep_link::service> links);

// Both parts come already URL-encoded from the client.
struct GenerateDeepLinkPayload {
  std::string UrlEncodedSubAppName;
  std::string UrlEncodedUriData;
  static base::JsonFields JsonDecl();
};

struct DeepLinkHandler {
  std::shared_ptr<deepLinkService> DeepLinkService;
  // 201 with "deepLink", always.
  HandlerResult GenerateDeepLink(GenerateDeepLinkPayload& payload) const;
};

}  // namespace tova::publicapi
