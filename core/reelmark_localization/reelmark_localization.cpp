#include "core/reelmark_localization/reelmark_localization.h"

#include <mutex>
#include <shared_mutex>

#include "core/reelmark_domains/eventing/eventing.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "shared/locale_lookup/locale_lookup.h"
#include "shared/maputils/maputils.h"

namespace core::reelmark_localization {

namespace {
std::mutex& ClipLocaleMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<localeUtilsModel>& ClipLocaleSlot() {
  static std::shared_ptr<localeUtilsModel> model;
  return model;
}
}  // namespace

localeUtilsModel::localeUtilsModel(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub)
    : hub_(std::move(hub)) {
  if (auto tree = base::JsonToValue(cache_.Locale)) tree_ = std::move(*tree);
}

base::Status localeUtilsModel::CacheLocalization() {
  if (!hub_) {
    base::LogError("%v\r\n", "no hub API instance for the clip localization");
    return base::Fail("no hub API instance for the clip localization");
  }
  auto answer = hub_->Get("locale");
  if (answer.Err) {
    base::LogError("%v\r\n", *answer.Err);
    return base::Fail(*answer.Err);
  }
  auto text = base::JsonMarshal(answer.Value);
  if (!text) {
    base::LogError("Error in localization json.Marshal: %v", text.error());
    return {};
  }
  // Decoded aside first: a failed decode leaves the cache as it was.
  LocaleJsonStruct next;
  {
    std::shared_lock lock(callbacksMutex);
    next = cache_;
  }
  if (!answer.Value.is_object()) {
    return base::Fail(base::Errorf("the hub's localization is not a JSON object but %s", answer.Value.type_name()));
  }
  if (auto st = base::JsonUnmarshal(*text, next); !st) return st;
  auto tree = base::JsonToValue(next.Locale);
  if (!tree) return base::Fail(tree.error());
  std::unique_lock lock(callbacksMutex);
  cache_ = std::move(next);
  tree_ = std::move(*tree);
  return {};
}

base::Result<std::string> localeUtilsModel::GetLocalizedText(const std::string& key) {
  std::shared_lock lock(callbacksMutex);
  return ::locale_lookup::Lookup(tree_, key);
}

void localeUtilsModel::RegisterLocaleChangedCallback(std::function<void()> fn) {
  std::unique_lock lock(callbacksMutex);
  callbacks.push_back(std::move(fn));
}

void localeUtilsModel::handleEventAppSettingChanged(const nlohmann::json& data) {
  ::eventing::EventAppSettingChangedData change;
  if (auto st = ::maputils::DecodeWithTimeFields(data, change); !st) {
    base::LogError("Data could not be converted into the correct format for handleEventAppSettingChanged: %#v, error: %w\n",
                   base::NlohmannDump(data), st.error());
    return;
  }
  if (change.Key != "locale") return;
  (void)CacheLocalization();
  // Called on a copy, outside the lock: a callback that looks a text up would otherwise take the
  // read side twice, which a waiting reload turns into a deadlock.
  std::vector<std::function<void()>> run;
  {
    std::shared_lock lock(callbacksMutex);
    run = callbacks;
  }
  for (const auto& fn : run) fn();
}

void Initialize(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub) {
  auto model = std::make_shared<localeUtilsModel>(std::move(hub));
  reelmark_domains::eventing::Register("EVENT_APP_SETTING_CHANGED",
                                       [model](const nlohmann::json& data) { model->handleEventAppSettingChanged(data); });
  {
    std::lock_guard lock(ClipLocaleMutex());
    ClipLocaleSlot() = model;
  }
  (void)model->CacheLocalization();
}

std::shared_ptr<localeUtilsModel> LocaleUtils() {
  std::lock_guard lock(ClipLocaleMutex());
  return ClipLocaleSlot();
}

base::Result<std::string> GetLocalizedText(const std::string& key) {
  auto model = LocaleUtils();
  if (!model) return base::Fail("reelmark localization not initialized");
  return model->GetLocalizedText(key);
}

}  // namespace core::reelmark_localization
