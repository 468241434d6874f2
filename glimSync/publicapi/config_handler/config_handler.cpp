// The configuration operations of the lighting API.
#include "glimSync/publicapi/config_handler/config_handler.h"

namespace glimSync::publicapi::config_handler {

namespace {

HandlerResult Failed(base::Error err) { return HandlerResult{.result = {}, .status = 500, .err = std::move(err)}; }

HandlerResult Answered(base::JsonAny result) { return HandlerResult{.result = std::move(result), .status = 200, .err = std::nullopt}; }

HandlerResult Unavailable(const char* service) { return Failed(base::Error(std::string("the ") + service + " is not available")); }

}  // namespace

configHandler::configHandler(std::shared_ptr<AllDevicesCache> allDevicesCache,
                             std::shared_ptr<ConfigDbService> configDbService, std::shared_ptr<ConfigAdapter> configAdapter)
    : AllDevicesCache_(std::move(allDevicesCache)),
      ConfigDbService_(std::move(configDbService)),
      ConfigAdapter_(std::move(configAdapter)) {}

base::Result<cfg::ConfigurationDataForFrontend> configHandler::view(
    const cfg::GlimSyncConfiguration& config, const std::vector<GlimSyncZoneUniqueIdentifier>& zoneIds) {
  auto [data, st] = ConfigAdapter_->GetFrontendConfigDataFromConfig(config, zoneIds);
  if (!st) return base::Fail(st.error());
  return data;
}

HandlerResult configHandler::GetActiveConfigs() {
  auto configs = ConfigDbService_->GetActiveConfigs();
  if (!configs) return Failed(configs.error());
  auto zoneIds = AllDevicesCache_->GetAllZoneIds();
  if (!zoneIds) return Failed(zoneIds.error());
  std::vector<cfg::ConfigurationDataForFrontend> views;
  views.reserve(configs->size());
  for (const cfg::GlimSyncConfiguration& config : *configs) {
    auto one = view(config, *zoneIds);
    if (!one) return Failed(one.error());
    views.push_back(std::move(*one));
  }
  return Answered(base::JsonAny(views));
}

HandlerResult configHandler::GetCurrentConfig() {
  auto config = ConfigDbService_->GetCurrentConfig();
  if (!config) return Failed(config.error());
  auto zoneIds = AllDevicesCache_->GetAllZoneIds();
  if (!zoneIds) return Failed(zoneIds.error());
  auto one = view(*config, *zoneIds);
  if (!one) return Failed(one.error());
  return Answered(base::JsonAny(*one));
}

HandlerResult configHandler::GetConfigById(const UrlVars& vars) {
  auto it = vars.find("configId");
  auto config = ConfigDbService_->GetConfigById(it == vars.end() ? std::string() : it->second, false, false);
  if (!config) return Failed(config.error());
  auto zoneIds = AllDevicesCache_->GetAllZoneIds();
  if (!zoneIds) return Failed(zoneIds.error());
  auto one = view(*config, *zoneIds);
  if (!one) return Failed(one.error());
  return Answered(base::JsonAny(*one));
}

HandlerResult configHandler::ApplyConfigUpdate(const UrlVars&, ConfigurationUpdatePayload&) {
  return Unavailable("configuration mutator");
}
HandlerResult configHandler::SetCurrentConfigById(const UrlVars&) { return Unavailable("current configuration manager"); }
HandlerResult configHandler::ApplyMetadataUpdate(const UrlVars&, cfg::ConfigurationMetadataUpdateData&) {
  return Unavailable("configuration mutator");
}
HandlerResult configHandler::CreateNewConfig(NewConfigurationPayload&) { return Unavailable("configuration mutator"); }
HandlerResult configHandler::DuplicateConfig(const UrlVars&, NewConfigurationPayload&) {
  return Unavailable("configuration mutator");
}
HandlerResult configHandler::DeleteConfig(const UrlVars&) { return Unavailable("configuration mutator"); }
HandlerResult configHandler::SetIdleTimeout(SetIdleTimePayload&) { return Unavailable("configuration mutator"); }

}  // namespace glimSync::publicapi::config_handler
