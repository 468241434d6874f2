// A copy of the hub's application settings: fetched once from the hub's "settings" route, then
// kept current from EVENT_APP_SETTING_CHANGED, and read by other services as booleans.
//
// Lock: `settingsMutex_` (reader/writer) guards `settings_`; Bool reads under it, Init and the
// change handler write under it. Nothing else is done while it is held.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/sync.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}
namespace eventing {
class IEventManager;
}

namespace core::tova_settings_core {

class service : public std::enable_shared_from_this<service> {
 public:
  service(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi,
          std::shared_ptr<eventing::IEventManager> eventingService)
      : tova_api_(std::move(tovaApi)), eventingService_(std::move(eventingService)) {}

  // GET "settings", its key "settings", as the copy; then subscribes to changes. Errors: the
  // transport's, "bad status code: %v", the decoding's. A failed Init leaves the copy empty and
  // unsubscribed, and is not retried.
  base::Status Init();
  // The stored value when it is a JSON boolean. Errors: "expected bool, got %T" for a value of
  // another kind (a null included), "setting '%v' not found".
  base::Result<bool> Bool(const std::string& key);

  void handleSettingChanged(const nlohmann::json& data);

 private:
  std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tova_api_;
  std::shared_ptr<eventing::IEventManager> eventingService_;
  base::RWMutex settingsMutex_;
  std::map<std::string, nlohmann::json> settings_;  // guarded by settingsMutex_
};

}  // namespace core::tova_settings_core
