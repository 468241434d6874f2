// Configurations: a named settings profile of one device for one user, with its bindings,
// universal triggers and linked applications; and the short and template forms around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/domains/binding.h"
#include "shared/types/keyloom/universal_trigger.h"
#include "lib/base/json.h"

namespace core::domains {

// The short form.
struct ConfigurationMetaData {
  std::string Id;
  std::string Name;
  int64_t DeviceId = 0;
  int64_t LastDeployed = 0;
  int64_t Active = 0;
  int64_t IsPivraAutoCreated = 0;
  static base::JsonFields JsonDecl() {
    return {"ConfigurationMetaData",
            {base::JsonField<&ConfigurationMetaData::Id>("id"),
             base::JsonField<&ConfigurationMetaData::Name>("name"),
             base::JsonField<&ConfigurationMetaData::DeviceId>("device_id"),
             base::JsonField<&ConfigurationMetaData::LastDeployed>("last_deployed"),
             base::JsonField<&ConfigurationMetaData::Active>("active"),
             base::JsonField<&ConfigurationMetaData::IsPivraAutoCreated>("is_pivra_auto_created")}};
  }
};

struct SoftwareMetaData {
  std::string ConfigId;    // JSON "id"
  std::string SoftwareId;  // "glimSyncV2" for a lighting configuration
  static base::JsonFields JsonDecl() {
    return {"SoftwareMetaData",
            {base::JsonField<&SoftwareMetaData::ConfigId>("id"),
             base::JsonField<&SoftwareMetaData::SoftwareId>("software_id")}};
  }
};

// An application bound to configurations, built by the application model from the hub's
// profiles and scanned games.
struct Application {
  std::string Id;
  std::string Name;
  std::string Path;
  std::string Image;  // never written as JSON
  std::string ImagePath;
  std::vector<ConfigurationMetaData> ConfigurationMetadata;  // Id and DeviceId filled
  std::vector<SoftwareMetaData> SoftwareMetadata;
  int64_t LastPid = 0;
  std::string LibraryPath;
  std::string LibraryGameUniqueId;
  std::string SpecialIconCss;
  int64_t ScannerId = 0;
  static base::JsonFields JsonDecl() {
    return {"Application",
            {base::JsonField<&Application::Id>("id"),
             base::JsonField<&Application::Name>("name"),
             base::JsonField<&Application::Path>("path"),
             base::JsonField<&Application::Image>("-"),
             base::JsonField<&Application::ImagePath>("image_path"),
             base::JsonField<&Application::ConfigurationMetadata>("configuration_metadata"),
             base::JsonField<&Application::SoftwareMetadata>("software_metadata"),
             base::JsonField<&Application::LastPid>("last_pid"),
             base::JsonField<&Application::LibraryPath>("library_path"),
             base::JsonField<&Application::LibraryGameUniqueId>("library_game_unique_id"),
             base::JsonField<&Application::SpecialIconCss>("special_icon_css"),
             base::JsonField<&Application::ScannerId>("scanner_id")}};
  }
};

struct Configuration {
  std::string Id;  // a UUID for user configurations, the template's id for immutable ones
  std::string Name;
  int64_t Active = 0;
  std::string Settings;            // JSON text
  std::string UndeployedSettings;  // JSON text
  int64_t DeviceId = 0;
  std::vector<Application> Applications;  // not stored here: the hub's profiles hold the links
  int64_t LastDeployed = 0;
  int64_t Mutable = 0;  // 1 for user configurations
  std::vector<Binding> Bindings;
  std::vector<keyloom::UniversalTrigger> UniversalTriggers;
  std::string CloudLastUpdatedAt;
  int64_t IsDeleted = 0;
  std::string OnDeployKveCommandId;  // "0" for none
  std::string ConfigPageModalLocalizationKey;
  std::string ExtraProperties;
  int64_t SyncConfig = 0;
  int64_t OnboardProfileSlot = 0;  // filled from the device, never stored
  int64_t IsPivraAutoCreated = 0;
  static base::JsonFields JsonDecl() {
    return {"Configuration",
            {base::JsonField<&Configuration::Id>("id"),
             base::JsonField<&Configuration::Name>("name"),
             base::JsonField<&Configuration::Active>("active"),
             base::JsonField<&Configuration::Settings>("settings"),
             base::JsonField<&Configuration::UndeployedSettings>("undeployedSettings"),
             base::JsonField<&Configuration::DeviceId>("device_id"),
             base::JsonField<&Configuration::Applications>("applications"),
             base::JsonField<&Configuration::LastDeployed>("last_deployed"),
             base::JsonField<&Configuration::Mutable>("mutable"),
             base::JsonField<&Configuration::Bindings>("bindings"),
             base::JsonField<&Configuration::UniversalTriggers>("universal_triggers"),
             base::JsonField<&Configuration::CloudLastUpdatedAt>("cloud_last_updated_at"),
             base::JsonField<&Configuration::IsDeleted>("is_deleted"),
             base::JsonField<&Configuration::OnDeployKveCommandId>("on_deploy_kve_command_id"),
             base::JsonField<&Configuration::ConfigPageModalLocalizationKey>("config_page_modal_localization_key"),
             base::JsonField<&Configuration::ExtraProperties>("extra_properties"),
             base::JsonField<&Configuration::SyncConfig>("sync_config"),
             base::JsonField<&Configuration::OnboardProfileSlot>("onboard_profile_slot"),
             base::JsonField<&Configuration::IsPivraAutoCreated>("is_pivra_auto_created")}};
  }
};

struct ImmutableConfiguration {
  int64_t ImmutableConfigurationId = 0;    // row id in immutable_configurations
  std::string ImmutableConfigurationUUID;  // the id the configuration gets
  Configuration Config;
  static base::JsonFields JsonDecl() {
    return {"ImmutableConfiguration",
            {base::JsonField<&ImmutableConfiguration::ImmutableConfigurationId>("ImmutableConfigurationId"),
             base::JsonField<&ImmutableConfiguration::ImmutableConfigurationUUID>("ImmutableConfigurationUUID"),
             base::JsonField<&ImmutableConfiguration::Config>("Config")}};
  }
};

struct InitialConfiguration {
  int64_t InitialConfigurationId = 0;  // row id in initial_configurations
  Configuration Config;
  static base::JsonFields JsonDecl() {
    return {"InitialConfiguration",
            {base::JsonField<&InitialConfiguration::InitialConfigurationId>("InitialConfigurationId"),
             base::JsonField<&InitialConfiguration::Config>("Config")}};
  }
};

// The profile behind a deployment, for the analytics of deploys a profile switch makes.
struct PivraDeployTrackingData {
  std::string ProfileName;
  std::string ProfileType;
  static base::JsonFields JsonDecl() {
    return {"PivraDeployTrackingData",
            {base::JsonField<&PivraDeployTrackingData::ProfileName>("profileName"),
             base::JsonField<&PivraDeployTrackingData::ProfileType>("profileType")}};
  }
};

}  // namespace core::domains
