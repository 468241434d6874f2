/*
 * Keeps a snapshot of localized texts fetched from the hub, answers key lookups from it and
 * reloads it when the "locale" app setting changes. A reload turns the hub's answer into a record,
 * derives the lookup tree from that record and publishes both together by swapping one shared
 * pointer. Initialize must run first, because the free CacheLocalization fails while the model
 * slot is still null. GetLocale bypasses the model and asks the hub's settings each time.
 */
#include "core/utils/localization/localization.h"

#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/payloads.h"
#include "shared/locale_lookup/locale_lookup.h"
#include "shared/maputils/maputils.h"

namespace core::utils::localization {

namespace tova_api = core_module_ipc::tova_api;

namespace {

// The two nodes whose lookup names are not their keys with a capital first letter.
const locale_lookup::Renames& LookupRenames() {
  static const locale_lookup::Renames renames = {{"storefronts", "Scanners"}, {"mtgarena", "MTGArena"}};
  return renames;
}

// The texts of `record` with the lookup tree of its "locale" member.
base::Result<nlohmann::json> LookupTree(const LocaleJsonStruct& record) { return base::JsonToValue(record.Locale); }

std::mutex& ModelMutex() {
  static std::mutex mu;
  return mu;
}
// Null until Initialize fills it. The reference itself is unguarded, so hold ModelMutex for as
// long as it is used.
std::shared_ptr<localeUtilsModel>& ModelSlot() {
  static std::shared_ptr<localeUtilsModel> model;
  return model;
}

// The hub's settings answer as far as it is read here.
struct localeSettings {
  std::string Locale;
  static base::JsonFields JsonDecl() { return {"localeSettings", {base::JsonField<&localeSettings::Locale>("locale")}}; }
};
struct settingsAnswer {
  localeSettings Settings;
  static base::JsonFields JsonDecl() { return {"settingsAnswer", {base::JsonField<&settingsAnswer::Settings>("settings")}}; }
};

}  // namespace

// Starts from a default record, so Current() has a snapshot to return even before the first load
// or after a failed one.
localeUtilsModel::localeUtilsModel(std::shared_ptr<tova_api::ApiInstanceI> hub) : hub_(std::move(hub)) {
  auto empty = std::make_shared<Texts>();
  if (auto tree = LookupTree(empty->record)) empty->tree = std::move(*tree);
  texts_ = std::move(empty);
}

// The lock covers just the pointer copy. A caller's snapshot stays alive and unchanged when a
// reload swaps in a new one.
std::shared_ptr<const localeUtilsModel::Texts> localeUtilsModel::Current() {
  std::shared_lock lock(textsMutex_);
  return texts_;
}

// Every failure returns before the swap at the end, so the previous texts stay in use.
base::Status localeUtilsModel::CacheLocalization() {
  if (!hub_) {
    base::LogError("%s\n", "no hub API to fetch the localization from");
    return base::Fail("no hub API to fetch the localization from");
  }
  auto answer = hub_->Get("locale");
  if (answer.Err) {
    base::LogError("%s\n", *answer.Err);
    return base::Fail(*answer.Err);
  }
  if (!answer.Value.is_object()) {
    return base::Fail(base::Errorf("the hub's localization is not a JSON object but %s", answer.Value.type_name()));
  }
  std::string text;
  if (auto encoded = base::JsonMarshal(answer.Value)) {
    text = std::move(*encoded);
  } else {
    base::LogError("Error in localization json.Marshal: %v", encoded.error());
  }
  // Texts the answer holds replace the cached ones; the others keep theirs.
  std::lock_guard reload(reloadMutex_);
  // Reading the current record and swapping in its successor both happen under reloadMutex_;
  // otherwise two concurrent reloads could start from the same record and one would drop the
  // other's texts. Decoding into a copy keeps a half-filled record away from readers.
  auto next = std::make_shared<Texts>();
  next->record = Current()->record;
  if (auto st = base::JsonUnmarshal(text, next->record); !st) return st;
  auto tree = LookupTree(next->record);
  if (!tree) return base::Fail(tree.error());
  next->tree = std::move(*tree);
  // Taken last, so lookups are not blocked during decoding.
  std::unique_lock lock(textsMutex_);
  texts_ = std::move(next);
  return {};
}

// The temporary snapshot lives until the full return expression ends, which keeps the tree valid
// throughout the lookup.
base::Result<std::string> localeUtilsModel::GetLocalizedText(const std::string& key) {
  return locale_lookup::Lookup(Current()->tree, key, LookupRenames());
}

void localeUtilsModel::RegisterLocaleChangedCallback(std::function<void()> fn) {
  std::unique_lock lock(callbacksMutex_);
  callbacks_.push_back(std::move(fn));
}

void localeUtilsModel::handleEventAppSettingChanged(const nlohmann::json& data) {
  eventing::EventAppSettingChangedData change;
  if (auto st = maputils::DecodeWithTimeFields(data, change); !st) {
    base::LogError("Data could not be converted into the correct format for handleEventAppSettingChanged: %#v, error: %w\n",
                   base::NlohmannDump(data), st.error());
    return;
  }
  if (change.Key != "locale") return;
  std::vector<std::function<void()>> callbacks;
  {
    // Copying the list lets callbacks run without the lock, so one may register another without
    // deadlock; the newcomer first runs on the next change.
    std::shared_lock lock(callbacksMutex_);
    callbacks = callbacks_;
  }
  // The texts are reloaded before any callback runs, so every callback reads the new language.
  (void)CacheLocalization();
  // Runs even if the reload failed; callbacks then read the previous texts.
  for (const auto& fn : callbacks) fn();
}

void Initialize(std::shared_ptr<tova_api::ApiInstanceI> hub) {
  auto model = std::make_shared<localeUtilsModel>(std::move(hub));
  // The handler's captured pointer shares ownership of the model, independently of the slot.
  eventing::Register("EVENT_APP_SETTING_CHANGED", [model](const nlohmann::json& data) { model->handleEventAppSettingChanged(data); });
  {
    std::lock_guard lock(ModelMutex());
    // Published before the first load, so LocaleUtils can return a model that still holds the
    // default texts.
    ModelSlot() = model;
  }
  (void)model->CacheLocalization();
}

std::shared_ptr<localeUtilsModel> LocaleUtils() {
  std::lock_guard lock(ModelMutex());
  return ModelSlot();
}

base::Status CacheLocalization() {
  auto model = LocaleUtils();
  if (!model) return base::Fail("localization is not initialized");
  return model->CacheLocalization();
}

// Falls back to "en_US" when there is no hub, the request fails or the answer cannot be decoded.
std::string GetLocale() {
  auto hub = tova_api::Instance();
  if (!hub) {
    base::LogError("%s", "no hub API to ask for the locale");
    return "en_US";
  }
  auto answer = hub->Get("settings");
  if (answer.Err) {
    base::LogError("%s", *answer.Err);
    return "en_US";
  }
  settingsAnswer decoded;
  if (!maputils::DecodeWithTimeFields(answer.Value, decoded)) return "en_US";
  return decoded.Settings.Locale;
}

}  // namespace core::utils::localization
