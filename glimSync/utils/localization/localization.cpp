#include "glimSync/utils/localization/localization.h"

#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "shared/locale_lookup/locale_lookup.h"

namespace glimSync::utils::localization {

std::shared_ptr<service> service::Initialize(std::shared_ptr<localizationIpc> ipc, eventing::IEventManager* hubManager) {
  auto s = std::shared_ptr<service>(new service());
  s->ipcService = std::move(ipc);
  (void)s->cacheLocalization();  // a failure keeps the (empty) cache
  std::weak_ptr<service> weak = s;
  auto handler = [weak](const nlohmann::json& data) {
    if (auto self = weak.lock()) self->handleEventAppSettingChanged(data);
  };
  if (hubManager) {
    hubManager->Register("EVENT_APP_SETTING_CHANGED", handler);
  } else {
    eventing::Register("EVENT_APP_SETTING_CHANGED", handler);
  }
  return s;
}

base::Status service::cacheLocalization() {
  auto doc = ipcService->GetTovaLocalization();
  if (!doc) {
    base::LogError("Error calling GetTovaLocalization: %w", doc.error());
    return base::Fail(doc.error());
  }
  auto text = base::JsonMarshal(*doc);
  if (!text) {
    base::LogError("Error encoding the localization JSON: %s", text.error());
    return base::Fail(text.error());
  }
  std::lock_guard lock(cacheMutex);
  // Values present replace the cached ones; the rest stay.
  LocaleJsonStruct next = localeJsonCache;
  if (auto st = base::JsonUnmarshal(*text, next); !st) return st;
  localeJsonCache = std::move(next);
  return {};
}

void service::handleEventAppSettingChanged(const nlohmann::json& data) {
  eventing::EventAppSettingChangedData d;
  if (auto st = base::JsonFromValue(data, d); !st) {
    base::LogError("Data could not be converted into the correct format for handleEventAppSettingChanged: %#v, error: %w\n",
                   data.dump(), st.error());
    return;
  }
  if (d.Key != "locale") return;
  std::shared_lock lock(callbacksMutex);
  (void)cacheLocalization();
  for (const auto& cb : callbacks) cb();
}

void service::RegisterLocaleChangedCallback(std::function<void()> fn) {
  std::unique_lock lock(callbacksMutex);
  callbacks.push_back(std::move(fn));
}

base::Result<std::string> service::GetLocalizedText(const std::string& key) {
  LocaleStrings locale;
  {
    std::lock_guard lock(cacheMutex);
    locale = localeJsonCache.Locale;
  }
  auto tree = base::JsonToValue(locale);
  if (!tree) return base::Fail(tree.error());
  return locale_lookup::Lookup(*tree, key);
}

}  // namespace glimSync::utils::localization
