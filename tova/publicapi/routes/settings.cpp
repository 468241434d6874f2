// The main API's settings, translations, locale, A/B test and identity handlers.
#include "tova/publicapi/routes/settings.h"

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "tova/ab_tests/ab_tests.h"
#include "tova/analytics/analytics.h"
#include "tova/application_metadata/application_metadata.h"
#include "tova/locale/locale.h"
#include "tova/localization/localization.h"

namespace tova::publicapi {

using base::JsonField;

namespace {
// The type name GetType gives for points in time. Set refuses it and SetDateTime demands it, so a
// given type passes exactly one of the two checks. A key that names no setting has an empty type,
// which passes the check in Set and fails the one in SetDateTime.
constexpr std::string_view kDateTime = "DateTime";
}  // namespace

// ---- Settings ------------------------------------------------------------------------------

std::shared_ptr<SettingsService> FromSettings(std::shared_ptr<setting::Service> settings) {
  class Adapter final : public SettingsService {
   public:
    explicit Adapter(std::shared_ptr<setting::Service> s) : s_(std::move(s)) {}
    std::map<std::string, setting::Value> GetAll() override { return s_->GetAll(); }
    std::string GetType(std::string_view key) override { return s_->GetType(key); }
    base::Status Set(std::string_view key, const setting::Value& value) override { return s_->Set(key, value); }

   private:
    // Shared ownership keeps the wrapped service alive as long as a handler holds the adapter.
    std::shared_ptr<setting::Service> s_;
  };
  return std::make_shared<Adapter>(std::move(settings));
}

base::JsonFields SettingRequest::JsonDecl() {
  return {"SettingRequest", {JsonField<&SettingRequest::Key>("key"), JsonField<&SettingRequest::Value>("value")}};
}

base::JsonFields SettingRequestDateTime::JsonDecl() {
  return {"SettingRequestDateTime",
          {JsonField<&SettingRequestDateTime::Key>("key"), JsonField<&SettingRequestDateTime::Value>("value")}};
}

base::Result<std::string> RFC3339Time::MarshalJSON() const { return base::JsonQuote(base::FormatRFC3339Nano(Time)); }

// Time is written only after the whole text has been read, so a failure leaves its earlier value.
// For example, 5 and "soon" both fail: the first is not a string, the second is turned down by
// ParseRFC3339.
base::Status RFC3339Time::UnmarshalJSON(std::string_view text) {
  // A JSON null succeeds without touching Time.
  if (text == "null") return {};
  // Malformed text gives a discarded value instead of an exception. Such a value is no string, so
  // the next check catches it together with numbers, objects and other wrong kinds.
  nlohmann::json j = base::NlohmannParseOrDiscarded(text);
  if (!j.is_string()) return base::Fail("Time.UnmarshalJSON: input is not a JSON string");
  auto t = base::ParseRFC3339(j.get<std::string>());
  if (!t) return base::Fail(t.error());
  Time = *t;
  return {};
}

namespace {

// Every value as it travels: booleans, texts, and points in time as RFC 3339 text.
std::map<std::string, nlohmann::json> Encoded(const std::map<std::string, setting::Value>& all) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& [key, value] : all) out.emplace(key, value.ToJson());
  return out;
}

}  // namespace

HandlerResult SettingsHandler::GetAll() const { return MakeResult("settings", Encoded(Service->GetAll())); }

// Whether an unknown key fails is up to Service->Set, since its empty type gets past the check
// here. An error from there is passed on with status 500.
HandlerResult SettingsHandler::Set(SettingRequest& request) const {
  if (Service->GetType(request.Key) == kDateTime) {
    return MakeResult("settings", {}, 500, base::Error("DateTime settings must be set using the SetDateTime handler"));
  }
  if (auto st = Service->Set(request.Key, setting::Value::FromJson(request.Value)); !st) {
    return MakeResult("settings", {}, 500, st.error());
  }
  return MakeResult("settings", Encoded(Service->GetAll()));
}

HandlerResult SettingsHandler::SetDateTime(SettingRequestDateTime& request) const {
  if (Service->GetType(request.Key) != kDateTime) {
    return MakeResult("settings", {}, 500, base::Error("Only DateTime settings can be set using the SetDateTime handler"));
  }
  if (auto st = Service->Set(request.Key, setting::Value(request.Value.Time)); !st) {
    return MakeResult("settings", {}, 500, st.error());
  }
  return MakeResult("settings", Encoded(Service->GetAll()));
}

// ---- Translations and locales --------------------------------------------------------------

void LocalizationHandler::GetTranslationsHandler(web::ResponseWriter& w, web::Request&) const {
  // The file's text goes out as read, so this handler writes the response itself instead of
  // returning a HandlerResult, which would put the text under a key.
  localization::LocaleFileText translations = Service->ReadAsString();
  if (!translations.ok()) {
    // The cause goes to the log, while the client gets errorPage's body. The return below keeps a
    // second response from being written.
    base::LogWarn("Error reading localization translations: %v", *translations.error);
    jsonResponse(w, 500, errorPage());
    return;
  }
  jsonResponse(w, 200, translations.text);
}

std::shared_ptr<localeService> FromLocales(std::shared_ptr<locale::LocaleInteractor> locales) {
  class Adapter final : public localeService {
   public:
    explicit Adapter(std::shared_ptr<locale::LocaleInteractor> l) : l_(std::move(l)) {}
    // The Result passes through untouched, so LocaleHandler can still tell a failure from an empty
    // list.
    base::Result<std::vector<locale::Locale>> GetLocales() override { return l_->GetLocales(); }

   private:
    std::shared_ptr<locale::LocaleInteractor> l_;
  };
  return std::make_shared<Adapter>(std::move(locales));
}

HandlerResult LocaleHandler::GetLocales() const {
  auto locales = Service->GetLocales();
  if (!locales) return MakeResult("locales", {}, 500, locales.error());
  return MakeResult("locales", *locales);
}

// ---- A/B tests and the installation's identity ---------------------------------------------

std::shared_ptr<abTestsService> FromABTests(std::shared_ptr<ab_tests::ABTestsService> tests) {
  class Adapter final : public abTestsService {
   public:
    explicit Adapter(std::shared_ptr<ab_tests::ABTestsService> t) : t_(std::move(t)) {}
    std::map<std::string, std::string> GetAllTests() override { return t_->GetAllTests(); }

   private:
    std::shared_ptr<ab_tests::ABTestsService> t_;
  };
  return std::make_shared<Adapter>(std::move(tests));
}

base::JsonFields TrackRequest::JsonDecl() {
  return {"TrackRequest",
          {base::JsonField<&TrackRequest::Event>("event"), base::JsonField<&TrackRequest::Properties>("properties")}};
}

// Used by the logging call in Track, which prints the record with %+v. A field added to
// TrackRequest shows up there only once it is listed here too.
void FormatValue(base::FormatState& st, const TrackRequest& r) {
  base::FormatRecord(st, "publicapi.TrackRequest", "Event", r.Event, "Properties", r.Properties);
}

HandlerResult AnalyticsHandler::Track(TrackRequest& request) const {
  base::LogDebug("received TrackRequest %+v", request);
  analytics::Event event;
  event.Event = request.Event;
  // Absent properties become an empty map, so the next line has a map to add to in either case.
  event.Properties = request.Properties.value_or(std::map<std::string, nlohmann::json>{});
  // try_emplace adds only a missing key: {} becomes {"app":"tova"}, while {"app":"x"} stays as it
  // is. It has to follow the assignment above, which replaces the whole map.
  event.Properties.try_emplace("app", "tova");
  if (auto st = Tracker->Track(event); !st) return MakeResult("track", {}, 500, st.error());
  return MakeResult("track");
}

// ABTestsService is the handler's member here, a pointer to the abTestsService interface, and not
// the class of that name in ab_tests.
HandlerResult ABTestsHandler::getAllTests() const { return MakeResult("abTests", ABTestsService->GetAllTests()); }

std::shared_ptr<appMetadataService> FromApplicationMetadata(std::shared_ptr<application_metadata::Service> metadata) {
  class Adapter final : public appMetadataService {
   public:
    explicit Adapter(std::shared_ptr<application_metadata::Service> m) : m_(std::move(m)) {}
    // The record is returned by value, so the full type from application_metadata.h is needed
    // here; settings.h only declares it ahead.
    application_metadata::ApplicationMetadata GetMetadata() override { return m_->GetMetadata(); }

   private:
    std::shared_ptr<application_metadata::Service> m_;
  };
  return std::make_shared<Adapter>(std::move(metadata));
}

HandlerResult ApplicationMetadataHandler::GetMetadata() const {
  return MakeResult("applicationMetadata", ApplicationMetadataService->GetMetadata());
}

}  // namespace tova::publicapi
