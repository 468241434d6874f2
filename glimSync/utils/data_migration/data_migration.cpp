/*
 * Carries an old on/off app setting over into the stored configurations and then switches it off.
 * The migration talks to three small interfaces; MutatorOf and SettingsOf supply two of them over
 * the real services, and Initialize joins them. A run reads the setting, then the configurations,
 * passes one shared update and zone selection to the mutator for two layers of each configuration,
 * and writes the setting last. That order matters: the setting is the sole record that work is
 * still due, so it may go off only once the last update has succeeded.
 */
#include "glimSync/utils/data_migration/data_migration.h"

#include "lib/base/format.h"

namespace glimSync::utils::data_migration {

namespace {

constexpr std::string_view kReflectEnabledSetting = "reflectEnabled";

// Keeps a shared reference, so the service lives at least as long as this adapter. The
// configuration is passed on by reference, so changes the service makes to it reach the caller's
// object.
struct PublicMutator final : configMutator {
  std::shared_ptr<configuration_mutator::publicService> mutator;
  base::Status ApplyConfigurationUpdateToConfiguration(cfg::GlimSyncConfiguration& config, const cfg::ConfigurationUpdateData& update,
                                                       const cfg::ConfigApplicationMode& mode, const cfg::SelectionInfo& selection,
                                                       bool overrideSpecific) override {
    return mutator->ApplyConfigurationUpdateToConfiguration(config, update, mode, selection, overrideSpecific);
  }
};

struct StoredSettings final : appSettings {
  std::shared_ptr<setting::Service> settings;
  base::Result<bool> Bool(std::string_view key) override { return settings->Bool(key); }
  base::Status Set(std::string_view key, bool value) override { return settings->Set(key, setting::Value(value)); }
};

}  // namespace

std::shared_ptr<configMutator> MutatorOf(std::shared_ptr<configuration_mutator::publicService> mutator) {
  auto m = std::make_shared<PublicMutator>();
  m->mutator = std::move(mutator);
  return m;
}

std::shared_ptr<appSettings> SettingsOf(std::shared_ptr<setting::Service> settings) {
  auto s = std::make_shared<StoredSettings>();
  s->settings = std::move(settings);
  return s;
}

cfg::SelectionInfo SpeakerSelection() {
  cfg::SelectionInfo s;
  s.DeviceSelection.Mode = "crossDevice";
  s.ZoneSelection.Mode = "ids";
  // The constants are string views, while the selection owns its ids, so each one is copied into a
  // std::string.
  s.ZoneSelection.ZoneIds = std::vector<std::string>(kSpeakerZoneIds.begin(), kSpeakerZoneIds.end());
  return s;
}

cfg::ConfigurationUpdateData ReflectUpdate() {
  cfg::ConfigurationUpdateData u;
  u.UniqueEffectType = 1;
  u.Metadata = nlohmann::json{{"effectType", "REFLECT"}};
  // Must come before the next line, which reaches through UniqueEffectData and needs a value
  // there.
  u.UniqueEffectData = cfg::UniqueEffectData{};
  // The same area, 1, is requested for all zones. What ends up stored is worked out per zone by
  // the mutator: 2 for a zone at x 0, 3 for one at x 960.
  u.UniqueEffectData->ReflectData = cfg::ReflectData{1};
  return u;
}

std::shared_ptr<service> service::Initialize(std::shared_ptr<configSource> configs, std::shared_ptr<configMutator> mutator,
                                             std::shared_ptr<appSettings> settings) {
  return std::make_shared<service>(std::move(configs), std::move(mutator), std::move(settings));
}

base::Status service::migrateLumbraConfigFromAppSetting() {
  auto enabled = settings->Bool(kReflectEnabledSetting);
  if (!enabled) return base::Fail(base::Errorf("MigrateLumbraConfigFromAppSetting: Error in app setting fetch: %w", enabled.error()));
  // Off counts as success and ends the run before the configurations are read or anything is
  // written.
  if (!*enabled) return {};
  auto all = configs->GetFullConfigs();
  if (!all) return base::Fail(base::Errorf("MigrateLumbraConfigFromAppSetting: Error in GetFullConfigs: %w", all.error()));
  const cfg::SelectionInfo selection = SpeakerSelection();
  const cfg::ConfigurationUpdateData update = ReflectUpdate();
  // Taken by reference so that the idle call receives the object the base call has already
  // changed. With a fresh copy for each layer, the second save would start without the first one's
  // change.
  for (cfg::GlimSyncConfiguration& config : *all) {
    // Narrower settings of other devices and zones stay: the override is off.
    if (auto st = mutator->ApplyConfigurationUpdateToConfiguration(config, update, "base", selection, false); !st)
      return base::Fail(base::Errorf("MigrateLumbraConfigFromAppSetting: Error applying change to the base layer: %w", st.error()));
    // A failure here comes after the base layer of this configuration was updated; nothing is
    // rolled back.
    if (auto st = mutator->ApplyConfigurationUpdateToConfiguration(config, update, "idle", selection, false); !st)
      return base::Fail(base::Errorf("MigrateLumbraConfigFromAppSetting: Error applying change to the idle layer: %w", st.error()));
  }
  if (auto st = settings->Set(kReflectEnabledSetting, false); !st)
    return base::Fail(base::Errorf("MigrateLumbraConfigFromAppSetting: Error disabling app setting: %w", st.error()));
  return {};
}

}  // namespace glimSync::utils::data_migration
