// The main API's handler records for the hub's settings, its translations and supported
// locales, the analytics tracker, the A/B test choices and the installation's identity record. Each record holds an
// interface of the service it calls (the From* functions see the hub's services through them),
// keeps no state and turns one or two calls into a handler result.
//
// Date-time settings are set only through their own route: POST /settings refuses a
// "DateTime" key and POST /settings/dateTime every other key, before anything is stored. After
// a change both answer the whole map, which may already hold another request's later change.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/time.h"
#include "lib/web/http.h"
#include "tova/publicapi/responses.h"
#include "tova/setting/setting.h"

namespace tova::ab_tests {
class ABTestsService;
}
namespace tova::analytics {
class Tracker;
}
namespace tova::application_metadata {
class Service;
struct ApplicationMetadata;
}  // namespace tova::application_metadata
namespace tova::locale {
class LocaleInteractor;
struct Locale;
}  // namespace tova::locale
namespace tova::localization {
class ILocaleUtils;
}

namespace tova::publicapi {

// ---- Settings ------------------------------------------------------------------------------

class SettingsService {
 public:
  virtual ~SettingsService() = default;
  // Every known key with its current value.
  virtual std::map<std::string, setting::Value> GetAll() = 0;
  // "String", "Bool" or "DateTime"; empty for a key that names no setting.
  virtual std::string GetType(std::string_view key) = 0;
  virtual base::Status Set(std::string_view key, const setting::Value& value) = 0;
};
std::shared_ptr<SettingsService> FromSettings(std::shared_ptr<setting::Service> settings);

// The body of POST /settings: any JSON value, passed on as decoded.
struct SettingRequest {
  std::string Key;
  nlohmann::json Value;
  static base::JsonFields JsonDecl();
};

// A point in time written as RFC 3339 text; anything else leaves the zero time (and is
// reported to the reader, which goes on with the other fields).
struct RFC3339Time {
  base::Time Time;
  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view text);
};

// The body of POST /settings/dateTime.
struct SettingRequestDateTime {
  std::string Key;
  RFC3339Time Value;
  static base::JsonFields JsonDecl();
};

struct SettingsHandler {
  std::shared_ptr<SettingsService> Service;

  HandlerResult GetAll() const;
  HandlerResult Set(SettingRequest& request) const;
  HandlerResult SetDateTime(SettingRequestDateTime& request) const;
};

// ---- Translations and locales --------------------------------------------------------------

struct LocalizationHandler {
  std::shared_ptr<localization::ILocaleUtils> Service;
  // GET /locale: the current locale's translation file itself, or 500 with errorPage's body.
  void GetTranslationsHandler(web::ResponseWriter& w, web::Request& r) const;
};

class localeService {
 public:
  virtual ~localeService() = default;
  virtual base::Result<std::vector<locale::Locale>> GetLocales() = 0;
};
std::shared_ptr<localeService> FromLocales(std::shared_ptr<locale::LocaleInteractor> locales);

struct LocaleHandler {
  std::shared_ptr<localeService> Service;
  HandlerResult GetLocales() const;
};

// ---- Analytics -----------------------------------------------------------------------------

// What the service processes post: an event name and its properties.
struct TrackRequest {
  std::string Event;
  std::optional<std::map<std::string, nlohmann::json>> Properties;  // absent or null: none
  static base::JsonFields JsonDecl();
};
void FormatValue(base::FormatState& st, const TrackRequest& r);

struct AnalyticsHandler {
  // The hub's tracker: queues without waiting, fails when the queue is full or closed.
  std::shared_ptr<analytics::Tracker> Tracker;
  // The event with an empty user id; "app" is "tova" unless the properties name one.
  HandlerResult Track(TrackRequest& request) const;
};

// ---- A/B tests and the installation's identity ---------------------------------------------

class abTestsService {
 public:
  virtual ~abTestsService() = default;
  virtual std::map<std::string, std::string> GetAllTests() = 0;
};
std::shared_ptr<abTestsService> FromABTests(std::shared_ptr<ab_tests::ABTestsService> tests);

struct ABTestsHandler {
  std::shared_ptr<abTestsService> ABTestsService;
  HandlerResult getAllTests() const;
};

class appMetadataService {
 public:
  virtual ~appMetadataService() = default;
  virtual application_metadata::ApplicationMetadata GetMetadata() = 0;
};
std::shared_ptr<appMetadataService> FromApplicationMetadata(std::shared_ptr<application_metadata::Service> metadata);

struct ApplicationMetadataHandler {
  std::shared_ptr<appMetadataService> ApplicationMetadataService;
  HandlerResult GetMetadata() const;
};

}  // namespace tova::publicapi
