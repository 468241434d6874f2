// The main API's remote-content, promotion, content-view, alert and deep-link handlers.
#include "tova/publicapi/routes/content.h"

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "shared/dbconfig/db.h"
#include "tova/content_view_history/content_view_history.h"
#include "tova/deep_link/deep_link.h"
#include "tova/promos/promos.h"
#include "tova/webservices/client/client.h"
#include "tova/whats_new/whats_new.h"

namespace tova::publicapi {

using base::JsonField;

// ---- Remote pages --------------------------------------------------------------------------

namespace {

template <class Source>
class sourceFetcher final : public fetcher {
 public:
  explicit sourceFetcher(Source source) : source_(std::move(source)) {}
  base::Result<std::vector<utils::json::Object>> Fetch() override { return source_.Fetch(); }

 private:
  const Source source_;
};

HandlerResult listResult(const char* key, const std::shared_ptr<fetcher>& source) {
  auto list = source->Fetch();
  if (!list) return MakeResult(key, {}, 500, list.error());
  return MakeResult(key, *list);
}

}  // namespace

std::shared_ptr<fetcher> FetcherOf(utils::json::ContentSource source) {
  return std::make_shared<sourceFetcher<utils::json::ContentSource>>(std::move(source));
}

std::shared_ptr<fetcher> FetcherOf(utils::json::LayoutSource source) {
  return std::make_shared<sourceFetcher<utils::json::LayoutSource>>(std::move(source));
}

HandlerResult HomepageHandler::GetHomepageLayout() const { return listResult("layout", LayoutSource); }
HandlerResult HomepageHandler::GetHomepageContent() const { return listResult("content", ContentSource); }
HandlerResult GiveawaysHandler::handleGetGiveawaysLayout() const { return listResult("layout", LayoutSource); }
HandlerResult GiveawaysHandler::handleGetGiveawaysContent() const { return listResult("content", ContentSource); }
HandlerResult DrevonHandler::handleGetDrevonLayout() const { return listResult("layout", LayoutSource); }
HandlerResult DrevonHandler::handleGetDrevonContent() const { return listResult("content", ContentSource); }

std::shared_ptr<contentFetcher> FromWhatsNew(whats_new::ContentSource source) {
  class Adapter final : public contentFetcher {
   public:
    explicit Adapter(whats_new::ContentSource s) : s_(std::move(s)) {}
    base::Result<utils::json::Object> GetContentForRelease(const std::string& version) override {
      return s_.GetContentForRelease(version);
    }

   private:
    const whats_new::ContentSource s_;
  };
  return std::make_shared<Adapter>(std::move(source));
}

HandlerResult WhatsNewHandler::GetContent() const {
  auto content = ContentSource->GetContentForRelease(AppVersion);
  if (!content) return MakeResult("content", {}, 500, content.error());
  return MakeResult("content", *content);
}

// ---- Promotions ----------------------------------------------------------------------------

namespace {

int promoStatus(const base::Error& err) { return err.Is(webservices::client::ErrForbidden()) ? 403 : 500; }

}  // namespace

std::shared_ptr<promoService> FromPromos(std::shared_ptr<promos::service> promos) {
  class Adapter final : public promoService {
   public:
    explicit Adapter(std::shared_ptr<promos::service> s) : s_(std::move(s)) {}
    std::pair<std::vector<std::string>, std::optional<base::Error>> GetActivePromos() override {
      return s_->GetActivePromos();
    }
    base::Result<std::string> GetPromoCode(const std::string& promotion) override { return s_->GetPromoCode(promotion); }

   private:
    std::shared_ptr<promos::service> s_;
  };
  return std::make_shared<Adapter>(std::move(promos));
}

base::JsonFields PromoPayload::JsonDecl() { return {"PromoPayload", {JsonField<&PromoPayload::Name>("name")}}; }

HandlerResult PromosHandler::GetActivePromos() const {
  auto [slugs, err] = Service->GetActivePromos();
  if (err) return MakeResult("activepromos", {}, promoStatus(*err), *err);
  return MakeResult("activepromos", slugs);
}

HandlerResult PromosHandler::GetPromoCode(PromoPayload& payload) const {
  auto code = Service->GetPromoCode(payload.Name);
  if (!code) return MakeResult("promocode", {}, promoStatus(code.error()), code.error());
  return MakeResult("promocode", *code);
}

// ---- Content view history ------------------------------------------------------------------

std::shared_ptr<contentViewHistoryService> FromContentViewHistory(
    std::shared_ptr<content_view_history::Service> history) {
  class Adapter final : public contentViewHistoryService {
   public:
    explicit Adapter(std::shared_ptr<content_view_history::Service> s) : s_(std::move(s)) {}
    base::Result<bool> HasContentBeenViewed(const std::string& id) override { return s_->HasContentBeenViewed(id); }
    base::Result<std::pair<std::vector<std::string>, bool>> HasMultipleContentBeenViewed(
        const std::vector<std::string>& ids) override {
      auto viewed = s_->HasMultipleContentBeenViewed(ids);
      if (!viewed) return base::Fail(viewed.error());
      return std::pair{std::move(viewed->viewed), viewed->all};
    }
    base::Status SetContentViewed(const std::string& id) override { return s_->SetContentViewed(id); }
    base::Status SetMultipleContentViewed(const std::vector<std::string>& ids) override {
      return s_->SetMultipleContentViewed(ids);
    }

   private:
    std::shared_ptr<content_view_history::Service> s_;
  };
  return std::make_shared<Adapter>(std::move(history));
}

base::JsonFields contentViewHistoryMultipleContentPayload::JsonDecl() {
  return {"contentViewHistoryMultipleContentPayload", {JsonField<&contentViewHistoryMultipleContentPayload::IDs>("ids")}};
}

base::JsonFields contentViewHistoryMultipleContentResponse::JsonDecl() {
  using T = contentViewHistoryMultipleContentResponse;
  return {"contentViewHistoryMultipleContentResponse",
          {JsonField<&T::IdsViewed>("idsViewed"), JsonField<&T::AllViewed>("allViewed")}};
}

HandlerResult ContentViewHistoryHandler::GetHasContentBeenViewed(const std::string& id) const {
  auto viewed = Service->HasContentBeenViewed(id);
  if (!viewed) return MakeResult("hasContentBeenViewed", {}, 500, viewed.error());
  return MakeResult("hasContentBeenViewed", *viewed);
}

HandlerResult ContentViewHistoryHandler::SetContentViewed(const std::string& id) const {
  if (auto st = Service->SetContentViewed(id); !st) return MakeResult("", {}, 500, st.error());
  return {};
}

HandlerResult ContentViewHistoryHandler::GetHasContentBeenViewedMultipleRecords(const base::url::Values& query) const {
  const std::vector<std::string> ids = base::strings::Split(base::url::Get(query, "ids"), ",");
  auto viewed = Service->HasMultipleContentBeenViewed(ids);
  if (!viewed) return MakeResult("hasContentBeenViewed", {}, 500, viewed.error());
  return MakeResult("hasContentBeenViewed",
                    contentViewHistoryMultipleContentResponse{std::move(viewed->first), viewed->second});
}

HandlerResult ContentViewHistoryHandler::SetContentViewedMultipleRecords(
    contentViewHistoryMultipleContentPayload& payload) const {
  if (auto st = Service->SetMultipleContentViewed(payload.IDs); !st) return MakeResult("", {}, 500, st.error());
  return {};
}

// ---- Snoozable alerts ----------------------------------------------------------------------

namespace {

HandlerResult alertResult(const base::Result<snoozable_alerts::SnoozableAlert>& alert) {
  if (!alert) return MakeResult("alert", {}, alert.error().Is(dbconfig::ErrNoRows()) ? 404 : 500, alert.error());
  return MakeResult("alert", *alert);
}

}  // namespace

std::shared_ptr<snoozableAlertsService> FromSnoozableAlerts(std::shared_ptr<snoozable_alerts::Service> alerts) {
  class Adapter final : public snoozableAlertsService {
   public:
    explicit Adapter(std::shared_ptr<snoozable_alerts::Service> s) : s_(std::move(s)) {}
    base::Result<snoozable_alerts::SnoozableAlert> GetAlert(const std::string& key) override { return s_->GetAlert(key); }
    base::Result<snoozable_alerts::SnoozableAlert> SnoozeAlertCustom(const std::string& key,
                                                                     std::int64_t minutes) override {
      return s_->SnoozeAlertCustom(key, minutes);
    }
    base::Result<snoozable_alerts::SnoozableAlert> SnoozeAlertDefault(const std::string& key) override {
      return s_->SnoozeAlertDefault(key);
    }

   private:
    std::shared_ptr<snoozable_alerts::Service> s_;
  };
  return std::make_shared<Adapter>(std::move(alerts));
}

base::JsonFields SnoozeAlertPayload::JsonDecl() {
  return {"SnoozeAlertPayload", {JsonField<&SnoozeAlertPayload::CustomDuration>("customDuration")}};
}

HandlerResult SnoozableAlertsHandler::HandleGetSnoozableAlertV1(const std::string& id) const {
  return alertResult(SnoozableAlertsService->GetAlert(id));
}

HandlerResult SnoozableAlertsHandler::HandleSnoozeAlertV1(const std::string& id, SnoozeAlertPayload& payload) const {
  if (payload.CustomDuration) return alertResult(SnoozableAlertsService->SnoozeAlertCustom(id, *payload.CustomDuration));
  return alertResult(SnoozableAlertsService->SnoozeAlertDefault(id));
}

// ---- Deep links ----------------------------------------------------------------------------

std::shared_ptr<deepLinkService> FromDeepLinks(std::shared_ptr<const deep_link::service> links) {
  class Adapter final : public deepLinkService {
   public:
    explicit Adapter(std::shared_ptr<const deep_link::service> s) : s_(std::move(s)) {}
    std::string GenerateDeepLink(const std::string& subAppName, const std::string& uriData) override {
      return s_->GenerateDeepLink(subAppName, uriData);
    }

   private:
    std::shared_ptr<const deep_link::service> s_;
  };
  return std::make_shared<Adapter>(std::move(links));
}

base::JsonFields GenerateDeepLinkPayload::JsonDecl() {
  using T = GenerateDeepLinkPayload;
  return {"GenerateDeepLinkPayload",
          {JsonField<&T::UrlEncodedSubAppName>("urlEncodedSubAppName"),
           JsonField<&T::UrlEncodedUriData>("urlEncodedUriData")}};
}

HandlerResult DeepLinkHandler::GenerateDeepLink(GenerateDeepLinkPayload& payload) const {
  return MakeResult("deepLink", DeepLinkService->GenerateDeepLink(payload.UrlEncodedSubAppName, payload.UrlEncodedUriData),
                    201);
}

}  // namespace tova::publicapi
