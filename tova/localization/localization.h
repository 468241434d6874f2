// The hub's localization service: which locale is in effect (the "locale" setting, or the
// system's preferred language mapped to a supported locale), the locale file of that locale
// under the installation's localization folder with its fall-back to English, the cache of the
// last file read, and the look-up of texts by dotted key.
//
// The cache follows the locale in effect lazily: a changed setting or system language takes
// effect at the next read. Reads share the cache lock; a read that finds another locale cached
// gives the shared side up, takes the exclusive side, compares again (another task may have
// loaded it meanwhile) and only then loads, so a locale is read once however many tasks ask.
// Nothing else is locked while the cache lock is held, apart from the settings read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/ioutils/ioutils.h"
#include "tova/localization/locale_mapping.h"
#include "tova/localization/locale_texts.h"
#include "tova/logger/logger.h"

namespace tova::setting {
class Service;
}

namespace tova::localization {

inline constexpr std::string_view kLocaleSetting = "locale";

// What the service reads of the settings.
class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  virtual base::Result<std::string> String(std::string_view key) const = 0;
};
// The hub's settings service as a reader; `settings` must outlive the reader.
std::shared_ptr<SettingsReader> FromSettings(const setting::Service& settings);

// The whole text of the locale file in effect; after a failed load, the text cached before (or
// nothing) together with the load's error.
struct LocaleFileText {
  std::string text;
  std::optional<base::Error> error;
  bool ok() const { return !error.has_value(); }
};

// What the hub's other services use.
class ILocaleUtils {
 public:
  virtual ~ILocaleUtils() = default;
  virtual std::string GetLocale() const = 0;
  virtual LocaleFileText ReadAsString() = 0;
  virtual base::Result<std::string> GetLocalizedText(std::string_view key) = 0;
  virtual std::string GetSystemDefaultValue() const = 0;
  virtual std::string GetSystemLanguageCode() const = 0;
};

struct Options {
  std::shared_ptr<logger::Logger> logger;                    // the hub logger when null
  std::function<std::optional<std::string>()> systemLanguage;  // platform::language when empty
  std::shared_ptr<const SettingsReader> settings;            // required
  ioutils::IUtils* fs = nullptr;                             // the real file system when null
  std::string localizationPath;                              // ConfigI::LocalizationPath
};

class localeUtilsModel final : public ILocaleUtils {
 public:
  explicit localeUtilsModel(Options options);

  // The stored "locale" exactly as stored, unless it is "system_default": then the system
  // language mapped to a supported locale. A failed settings read gives the empty text.
  std::string GetLocale() const override;
  LocaleFileText ReadAsString() override;
  base::Result<std::string> GetLocalizedText(std::string_view key) override;
  std::string GetSystemDefaultValue() const override { return std::string(kSystemDefault); }
  std::string GetSystemLanguageCode() const override;

 private:
  struct Cached {
    std::string text;
    std::shared_ptr<const LocaleTexts> tree;
    std::optional<base::Error> error;
  };
  // The cache for the locale in effect, loading it first when another one is cached.
  Cached Read();
  // Under the exclusive lock.
  base::Status Load(const std::string& locale);
  std::string FileFor(const std::string& locale) const;

  Options options_;
  mutable base::RWMutex mu_;  // guards the four fields below
  bool loaded_ = false;       // the cache holds a locale
  std::string cachedLocale_;  // the locale asked for, also when English was read instead
  std::string cachedText_;
  std::shared_ptr<const LocaleTexts> cachedTree_;
};

}  // namespace tova::localization
