// The settings operations of the lighting API.
#include "glimSync/publicapi/settings_handler/settings_handler.h"

#include "glimSync/setting/setting.h"

namespace glimSync::publicapi::settings_handler {

namespace {

struct AppSettingsView final : SettingsService {
  std::shared_ptr<setting::Service> s;
  std::map<std::string, nlohmann::json> GetAll() override { return s->GetAll(); }
  base::Status Set(std::string_view key, const nlohmann::json& value) override { return s->Set(key, value); }
};

}  // namespace

HandlerResult settingsHandler::GetAll() {
  return HandlerResult{.result = base::JsonAny(Service_->GetAll()), .status = 200, .err = std::nullopt};
}

HandlerResult settingsHandler::Set(SettingRequest& body) {
  if (auto st = Service_->Set(body.Key, body.Value); !st)
    return HandlerResult{.result = {}, .status = 500, .err = st.error()};
  return GetAll();
}

std::shared_ptr<publicapi::SettingsHandler> NewSettingsHandler(std::shared_ptr<setting::Service> settings) {
  auto view = std::make_shared<AppSettingsView>();
  view->s = std::move(settings);
  return std::make_shared<settingsHandler>(view);
}

}  // namespace glimSync::publicapi::settings_handler
