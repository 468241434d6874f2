// The localization service: the locale in effect, its file, the cache and key look-up.
#include "tova/localization/localization.h"

#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "tova/setting/setting.h"

namespace tova::localization {
namespace {

// Passes reads through to the settings service. It holds a reference and no ownership, hence the
// lifetime rule on FromSettings.
class ServiceSettings final : public SettingsReader {
 public:
  explicit ServiceSettings(const setting::Service& s) : s_(s) {}
  base::Result<std::string> String(std::string_view key) const override { return s_.String(key); }

 private:
  const setting::Service& s_;
};

}  // namespace

std::shared_ptr<SettingsReader> FromSettings(const setting::Service& settings) {
  return std::make_shared<ServiceSettings>(settings);
}

localeUtilsModel::localeUtilsModel(Options options) : options_(std::move(options)) {
  if (!options_.logger) options_.logger = logger::Default();
  if (!options_.fs) options_.fs = &ioutils::Default();
}

std::string localeUtilsModel::GetSystemLanguageCode() const {
  return localization::GetSystemLanguageCode(options_.systemLanguage);
}

std::string localeUtilsModel::GetLocale() const {
  std::string locale;
  // A missing reader, a failed read and a stored empty text come out alike: the empty locale is
  // returned without asking for the system language.
  if (options_.settings) {
    auto stored = options_.settings->String(kLocaleSetting);
    if (stored) locale = *stored;
  }
  if (locale != kSystemDefault) return locale;
  std::string code = GetSystemLanguageCode();
  options_.logger->Debug("GetSystemLanguageCode returned '%v'", code);
  return TranslateLanguageToLocale(code);
}

// The locale becomes part of a path: only a single file name inside the folder is read. A name
// that is refused is logged and read as a missing file, so the English file is used instead.
std::string localeUtilsModel::FileFor(const std::string& locale) const {
  auto path = base::path::JoinWithin(options_.localizationPath, locale + ".json", base::path::NameRule::kSingleElement);
  if (!path) {
    options_.logger->Warn("%v", path.error());
    return {};
  }
  return *path;
}

// Reads and parses first and touches the cache only at the end, so a failure at any step leaves
// the former text and tree in place. A file that exists but does not parse fails the load; English
// stands in only for one that is missing or refused.
base::Status localeUtilsModel::Load(const std::string& locale) {
  std::string path = FileFor(locale);
  if (path.empty() || !options_.fs->Lstat(path)) {
    options_.logger->Warn("Could not open original locale file %s, attempting to default to english\r\n",
                          path.empty() ? locale : path);
    path = base::path::Join(options_.localizationPath, std::string(kEnglish) + ".json");
    auto info = options_.fs->Lstat(path);
    if (!info) {
      options_.logger->Error(
          "Failed to open both original locale file and the fallback to en_US.  Not recoverable.\r\n,");
      return base::Fail(info.error());
    }
  }
  auto text = options_.fs->ReadFile(path);
  if (!text) {
    options_.logger->Error("Error reading locale file %s\r\n", path);
    return base::Fail(text.error());
  }
  auto tree = LocaleTexts::Parse(*text);
  if (!tree) return base::Fail(tree.error());
  // Tells a fresh cache from one filled for the empty locale name, which would otherwise compare
  // equal.
  loaded_ = true;
  cachedLocale_ = locale;
  cachedText_ = std::move(*text);
  cachedTree_ = std::move(*tree);
  return {};
}

// Takes the locale before any lock and uses that one value throughout, so a setting changed
// meanwhile counts from the next read. A failed load is not remembered: the cache still does not
// match, so the next call tries again.
localeUtilsModel::Cached localeUtilsModel::Read() {
  std::string locale = GetLocale();
  {
    std::shared_lock<base::RWMutex> shared(mu_);
    if (loaded_ && cachedLocale_ == locale) return {cachedText_, cachedTree_, std::nullopt};
  }
  std::unique_lock<base::RWMutex> exclusive(mu_);
  std::optional<base::Error> error;
  if (!loaded_ || cachedLocale_ != locale) {
    auto st = Load(locale);
    if (!st) error = st.error();
  }
  // Copied out under the lock, so the caller's text stays valid when another task replaces the
  // cache.
  return {cachedText_, cachedTree_, std::move(error)};
}

LocaleFileText localeUtilsModel::ReadAsString() {
  auto cached = Read();
  return {std::move(cached.text), std::move(cached.error)};
}

base::Result<std::string> localeUtilsModel::GetLocalizedText(std::string_view key) {
  auto cached = Read();
  // After a failed load `tree` may belong to the former locale, so the error is tested first and
  // no text of the wrong language is returned.
  if (cached.error) return base::Fail(*cached.error);
  if (!cached.tree) return base::Fail("no locale texts are loaded");
  return cached.tree->Lookup(key);
}

}  // namespace tova::localization
