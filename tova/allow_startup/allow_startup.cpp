#include "tova/allow_startup/allow_startup.h"

#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "tova/setting/setting.h"

namespace tova::allow_startup {

std::shared_ptr<SettingsReader> FromSettings(const setting::Service& settings) {
  class Reader final : public SettingsReader {
   public:
    explicit Reader(const setting::Service& s) : s_(s) {}
    base::Result<bool> Bool(std::string_view key) override { return s_.Bool(key); }

   private:
    const setting::Service& s_;
  };
  return std::make_shared<Reader>(settings);
}

bool service::GetIsStartupAllowed() {
  bool eligible = false;
  if (settingsService_) {
    if (auto v = settingsService_->Bool(kLoadoutsEligible)) eligible = *v;
  }
  return eligible || drevonInitialDeviceScanFinished_.load();
}

void service::distribute() {
  if (GetIsStartupAllowed()) {
    distributor_.BroadcastToGroup(event_distribution::FrontendGroup, "EVENT_TOVA_STARTUP_IS_ALLOWED",
                                  base::JsonAny(nullptr));
  }
}

std::shared_ptr<service> NewService(std::shared_ptr<SettingsReader> settings, eventing::IEventManager& eventManager,
                                    event_distribution::IEventDistributor& distributor) {
  std::shared_ptr<service> s(new service(std::move(settings), distributor));
  std::weak_ptr<service> weak = s;
  eventManager.Register("EVENT_APP_SETTING_CHANGED", [weak](const nlohmann::json& data) {
    auto self = weak.lock();
    if (!self) return;
    eventing::EventAppSettingChangedData changed;
    if (auto st = base::JsonFromValue(data, changed); !st || !data.is_object()) {
      base::LogError("Could not unmarshal app setting changed data in allow_startup: %s", base::NlohmannDump(data));
      return;
    }
    if (changed.Key == kLoadoutsEligible) self->distribute();
  });
  eventManager.Register("EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE", [weak](const nlohmann::json&) {
    auto self = weak.lock();
    if (!self) return;
    self->drevonInitialDeviceScanFinished_.store(true);
    self->distribute();
  });
  return s;
}

}  // namespace tova::allow_startup
