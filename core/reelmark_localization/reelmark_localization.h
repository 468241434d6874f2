// The clip service's texts in the user's language: a cache of one fixed tree, {"locale":
// {"reelmark": ...}}, filled from the hub's "locale" answer through the clip service's hub API
// instance and reloaded when the hub's "locale" setting changes (EVENT_APP_SETTING_CHANGED on
// the clip event socket). Texts the hub sends outside the tree are dropped; a text a new
// language lacks keeps the value it had; every text is empty until loaded.
//
// Lookups take dotted keys below "locale" ("reelmark.defaultClipTitle"); each part matches the
// child whose name equals it with the first letter compared without regard to case.
//
// Locks: `callbacksMutex` (reader/writer) guards the callback list and the cache: a reload
// writes the cache under its write side (never across the hub request), lookups read under its
// read side. The callbacks run after a reload on a copy of the list taken under the read side
// (so that a callback may look texts up), on the event socket's handler task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/localization/locale_texts.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::reelmark_localization {

struct LocaleTexts {
  ::core::utils::localization::ReelmarkTexts Reelmark;
  static base::JsonFields JsonDecl() { return {"LocaleTexts", {base::JsonField<&LocaleTexts::Reelmark>("reelmark")}}; }
};

struct LocaleJsonStruct {
  LocaleTexts Locale;
  static base::JsonFields JsonDecl() {
    return {"LocaleJsonStruct", {base::JsonField<&LocaleJsonStruct::Locale>("locale")}};
  }
};

class localeUtilsModel {
 public:
  explicit localeUtilsModel(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub);

  // GETs "locale": a failed request is logged and returned and the cache stays; the answer's
  // texts replace the cached ones. A decoding error (an answer that is not an object among them)
  // is returned, the cache unchanged.
  base::Status CacheLocalization();
  // Errors: "Locale struct does not contain the specified key (part %s of full key %s)" and,
  // for a key going on below a text, "Cannot call fieldByName on non-struct values". A key that
  // ends on a section gives the empty text.
  base::Result<std::string> GetLocalizedText(const std::string& key);
  void RegisterLocaleChangedCallback(std::function<void()> fn);
  // For the key "locale": a reload (its error ignored), then every callback in order.
  void handleEventAppSettingChanged(const nlohmann::json& data);

 private:
  std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub_;
  base::RWMutex callbacksMutex;
  std::vector<std::function<void()>> callbacks;  // guarded by callbacksMutex
  LocaleJsonStruct cache_;                       // guarded by callbacksMutex
  nlohmann::json tree_;                          // cache_.Locale as the lookup walks it
};

// Makes the process-wide model over `hub`, registers its handler on the clip event socket,
// clears the cache and loads it once (the error ignored). The core's start-up calls it once.
void Initialize(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub);
// The process-wide model (null before Initialize).
std::shared_ptr<localeUtilsModel> LocaleUtils();
// On the process-wide model; fails before Initialize.
base::Result<std::string> GetLocalizedText(const std::string& key);

}  // namespace core::reelmark_localization
