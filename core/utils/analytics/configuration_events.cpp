// Properties of the configuration events.
#include "core/utils/analytics/configuration_events.h"

namespace core::utils::analytics {

std::map<std::string, nlohmann::json> ConfigurationProperties(const domains::Configuration& config,
                                                              std::string_view source) {
  nlohmann::json apps = nlohmann::json::array();
  for (const domains::Application& app : config.Applications) apps.push_back(app.Name);
  return {{"configuration_applications", std::move(apps)},
          {"configuration_id", config.Id},
          {"configuration_name", config.Name},
          {"device_id", config.DeviceId},
          {"source", std::string(source)}};
}

ConfigurationEvent ConfigurationDeployed(const domains::Configuration& config, std::string_view source,
                                         const std::optional<domains::PivraDeployTrackingData>& tracking) {
  ConfigurationEvent event{"Configuration Deployed", "", ConfigurationProperties(config, source)};
  if (tracking) {
    event.Properties["profile_name"] = tracking->ProfileName;
    event.Properties["profile_type"] = tracking->ProfileType;
  }
  return event;
}

}  // namespace core::utils::analytics
