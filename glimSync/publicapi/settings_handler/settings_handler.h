// The operations behind `/settings`: every setting of the service, and one changed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "glimSync/publicapi/publicapi.h"
#include "lib/base/error.h"

namespace glimSync::setting {
class Service;
}

namespace glimSync::publicapi::settings_handler {

class SettingsService {
 public:
  virtual ~SettingsService() = default;
  // One key per defined setting: the saved value, else the default.
  virtual std::map<std::string, nlohmann::json> GetAll() = 0;
  // "unknown setting" for a key the service does not define; the setting's check, encoding or
  // saving error otherwise. The save listeners have run when it succeeds.
  virtual base::Status Set(std::string_view key, const nlohmann::json& value) = 0;
};

class settingsHandler final : public publicapi::SettingsHandler {
 public:
  explicit settingsHandler(std::shared_ptr<settings_handler::SettingsService> service) : Service_(std::move(service)) {}
  HandlerResult GetAll() override;
  // Answers every setting after the change; 500 with the service's message when it fails.
  HandlerResult Set(SettingRequest& body) override;

 private:
  std::shared_ptr<settings_handler::SettingsService> Service_;
};

// The app settings as this handler sees them.
std::shared_ptr<publicapi::SettingsHandler> NewSettingsHandler(std::shared_ptr<setting::Service> settings);

}  // namespace glimSync::publicapi::settings_handler
