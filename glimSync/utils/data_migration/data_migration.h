// The one-off carry-over of the old "reflectEnabled" app setting: while it is on, every stored
// configuration gets the screen-reactive effect (automatic area) on the eight zones of the two
// speaker devices (210 and 247), in its base and its idle layer, without clearing narrower
// settings; then the setting goes off, so later starts find nothing to do. A failure part-way
// leaves the setting on, and the next start applies the effect again to every configuration.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/setting/setting.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::utils::data_migration {

namespace cfg = glim::types::configuration_types;

class configSource {
 public:
  virtual ~configSource() = default;
  virtual base::Result<std::vector<cfg::GlimSyncConfiguration>> GetFullConfigs() = 0;
};

// Applies one update to one layer of a configuration and saves it.
class configMutator {
 public:
  virtual ~configMutator() = default;
  virtual base::Status ApplyConfigurationUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                               const cfg::ConfigurationUpdateData& update,
                                                               const cfg::ConfigApplicationMode& mode,
                                                               const cfg::SelectionInfo& selection, bool overrideSpecific) = 0;
};

class appSettings {
 public:
  virtual ~appSettings() = default;
  virtual base::Result<bool> Bool(std::string_view key) = 0;
  virtual base::Status Set(std::string_view key, bool value) = 0;
};

// The speakers' zones: device id << 48 | x << 32 | y << 16 of their four corners.
inline constexpr std::array<std::string_view, 8> kSpeakerZoneIds = {
    "59113868285706240", "59113868277841920", "59109745117102080", "59109745109237760",
    "69528442424000512", "69528442416136192", "69524319255396352", "69524319247532032"};

// The mutator and the app settings as the migration asks them.
std::shared_ptr<configMutator> MutatorOf(std::shared_ptr<configuration_mutator::publicService> mutator);
std::shared_ptr<appSettings> SettingsOf(std::shared_ptr<setting::Service> settings);

cfg::SelectionInfo SpeakerSelection();
cfg::ConfigurationUpdateData ReflectUpdate();

class service {
 public:
  static std::shared_ptr<service> Initialize(std::shared_ptr<configSource> configs, std::shared_ptr<configMutator> mutator,
                                             std::shared_ptr<appSettings> settings);

  base::Status migrateLumbraConfigFromAppSetting();

  service(std::shared_ptr<configSource> configs, std::shared_ptr<configMutator> mutator, std::shared_ptr<appSettings> settings)
      : configs(std::move(configs)), mutator(std::move(mutator)), settings(std::move(settings)) {}

 private:
  std::shared_ptr<configSource> configs;
  std::shared_ptr<configMutator> mutator;
  std::shared_ptr<appSettings> settings;
};

}  // namespace glimSync::utils::data_migration
