// Configurations: a named settings profile of one device for one user, with its bindings,
// universal triggers and linked applications; and the short and template forms around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/domains/binding.h"
#include "shared/types/keyloom/universal_trigger.h"

namespace core::domains {

// The short form.
struct ConfigurationMetaData {
  std::string Id;
  std::string Name;
  int64_t DeviceId = 0;
  int64_t LastDeployed = 0;
  int64_t Active = 0;
  int64_t IsPivraAutoCreated = 0;
};

struct SoftwareMetaData {
  std::string ConfigId;    // JSON "id"
  std::string SoftwareId;  // "glimSyncV2" for a lighting configuration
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
};

struct ImmutableConfiguration {
  int64_t ImmutableConfigurationId = 0;    // row id in immutable_configurations
  std::string ImmutableConfigurationUUID;  // the id the configuration gets
  Configuration Config;
};

struct InitialConfiguration {
  int64_t InitialConfigurationId = 0;  // row id in initial_configurations
  Configuration Config;
};

}  // namespace core::domains
