// The core's texts in the user's language: fetched from the hub's "locale" route at start and
// again whenever the hub's "locale" setting changes, looked up by dotted key
// ("deviceConfig.taskbar.configMenuTitle"), with callbacks for services that show them. Also the
// user's locale as the hub's settings hold it.
//
// Locks: `textsMutex_` (reader/writer) guards the pointer to the current texts, which are
// immutable once published: a reload builds the next texts aside and swaps them in whole, so a
// lookup sees the old or the new texts, never a mix. `reloadMutex_` serialises reloads, so that
// two reloads cannot lose each other's texts; it is held across the decoding and the swap, never
// across the hub request. `callbacksMutex_` guards the callback list; the callbacks run on a
// copy of the list, outside every lock. No two of these locks are held at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/localization/locale_texts.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"

namespace core::utils::localization {

class ILocaleUtils {
 public:
  virtual ~ILocaleUtils() = default;
  // The text at `key` (below "locale"). Errors: "Cannot call fieldByName on non-struct values"
  // when the key goes on below a text, "Locale struct does not contain the specified key (part
  // %s of full key %s)". A text the hub never sent is empty; a key ending on a group of texts
  // answers the empty text.
  virtual base::Result<std::string> GetLocalizedText(const std::string& key) = 0;
  // Runs after each change of the locale, in registration order.
  virtual void RegisterLocaleChangedCallback(std::function<void()> fn) = 0;
};

class localeUtilsModel final : public ILocaleUtils {
 public:
  // `hub` may be null: every reload then fails.
  explicit localeUtilsModel(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub);

  // GETs "locale" and merges the answer into the texts: texts it holds replace the cached
  // ones, texts it lacks keep theirs. A failed request, an answer that is not a JSON object and
  // a decoding error fail, and the texts stay as they were.
  base::Status CacheLocalization();
  base::Result<std::string> GetLocalizedText(const std::string& key) override;
  void RegisterLocaleChangedCallback(std::function<void()> fn) override;
  // The handler of EVENT_APP_SETTING_CHANGED: for the key "locale", a reload (its error
  // ignored), then every callback.
  void handleEventAppSettingChanged(const nlohmann::json& data);

 private:
  struct Texts {
    LocaleJsonStruct record;
    nlohmann::json tree;  // `record.Locale` as the lookup walks it
  };
  std::shared_ptr<const Texts> Current();

  std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub_;
  base::RWMutex textsMutex_;
  std::shared_ptr<const Texts> texts_;  // guarded by textsMutex_; never null
  std::mutex reloadMutex_;
  base::RWMutex callbacksMutex_;
  std::vector<std::function<void()>> callbacks_;  // guarded by callbacksMutex_
};

// Makes the process-wide model over `hub`, registers its handler for EVENT_APP_SETTING_CHANGED
// through the package-level registration (the process-wide event manager of that moment, or the
// pending list that the next manager to start takes over) and loads the texts once (a failure
// leaves them empty). Called once at start-up.
void Initialize(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> hub);
// The process-wide model (null before Initialize).
std::shared_ptr<localeUtilsModel> LocaleUtils();
// Reloads the process-wide texts; fails before Initialize.
base::Status CacheLocalization();

// The user's locale from the hub's "settings" route (through the process-wide hub API): its
// settings' "locale", any letter case of the keys; the empty text when the answer has none.
// "en_US" when the hub cannot be asked (the error logged) or the answer cannot be decoded.
std::string GetLocale();

}  // namespace core::utils::localization
