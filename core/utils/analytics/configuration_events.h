// The usage events of configurations: their names and properties, built from the configuration
// they describe. The configuration model sends them through its analytics link.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/domains/configuration.h"
#include "shared/types/analytics_event.h"

namespace core::utils::analytics {

// An event whose properties are JSON values (lists and numbers stay what they are); no user id.
using ConfigurationEvent = types::AnalyticsEvent;

// "configuration_applications" (the names of the linked applications, in order),
// "configuration_id", "configuration_name", "device_id" (a number) and "source": the properties
// every configuration event carries.
std::map<std::string, nlohmann::json> ConfigurationProperties(const domains::Configuration& config,
                                                              std::string_view source);

// "Configuration Deployed" with the properties above and, with tracking data, "profile_name" and
// "profile_type".
ConfigurationEvent ConfigurationDeployed(const domains::Configuration& config, std::string_view source,
                                         const std::optional<domains::PivraDeployTrackingData>& tracking);

}  // namespace core::utils::analytics
