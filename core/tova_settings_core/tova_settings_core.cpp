#include "core/tova_settings_core/tova_settings_core.h"

#include <mutex>
#include <shared_mutex>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/payloads.h"
#include "shared/maputils/maputils.h"

namespace core::tova_settings_core {

namespace {

struct settingsAnswer {
  std::map<std::string, nlohmann::json> Settings;
  static base::JsonFields JsonDecl() { return {"settingsAnswer", {base::JsonField<&settingsAnswer::Settings>("settings")}}; }
};

}  // namespace

base::Status service::Init() {
  auto got = tova_api_->Get("settings");
  if (got.Err) return base::Fail(*got.Err);
  if (got.Status < 200 || got.Status > 299) return base::Fail(base::Errorf("bad status code: %v", got.Status));
  settingsAnswer answer;
  if (!got.Value.is_null()) {
    if (auto st = maputils::DecodeWithTimeFields(got.Value, answer); !st) return base::Fail(st.error());
  }
  {
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(answer.Settings);
  }
  std::weak_ptr<service> self = weak_from_this();
  eventingService_->Register("EVENT_APP_SETTING_CHANGED", [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->handleSettingChanged(data);
  });
  return {};
}

base::Result<bool> service::Bool(const std::string& key) {
  std::shared_lock lock(settingsMutex_);
  auto it = settings_.find(key);
  if (it == settings_.end()) return base::Fail(base::Errorf("setting '%v' not found", key));
  if (!it->second.is_boolean()) return base::Fail(base::Errorf("expected bool, got %T", it->second));
  return it->second.get<bool>();
}

void service::handleSettingChanged(const nlohmann::json& data) {
  eventing::EventAppSettingChangedData change;
  if (auto st = maputils::DecodeWithTimeFields(data, change); !st) {
    base::LogError("could not decode setting change payload: %+v", st.error());
    return;
  }
  std::lock_guard lock(settingsMutex_);
  settings_[change.Key] = std::move(change.Value);
}

}  // namespace core::tova_settings_core
