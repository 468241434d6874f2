// The configuration store (`configs`, `config_previews`, `config_per_device`): the user's
// lighting configurations, which one is current and which was last deployed by hand, the hidden
// built-in default, and one preview animation per configuration and application mode.
//
// Row classes: visible (not deleted, not hidden immutable); active (visible, and either not per
// device or linked to a device the cache has seen). Rows are never removed: deletion is a flag.
// Configurations are handed out as copies decoded from the row; nothing is kept in memory.
//
// The flag moves, a save's check and write, and a delete's count and mark each run in one
// transaction on the shared connection, so no reader sees two current rows or none, a save
// cannot revive a row being deleted, and two deletes cannot remove the last active row.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "glimSync/configuration_adapter/configuration_adapter.h"
#include "glimSync/config_migration/config_migration.h"
#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/current_config_manager/current_config_manager.h"
#include "glimSync/db/all_devices/all_devices.h"
#include "glimSync/db/database.h"
#include "glimSync/loadout_presets/loadout_presets.h"
#include "glimSync/utils/data_migration/data_migration.h"
#include "glimSync/utils/taskbar_config_menu/taskbar_config_menu.h"
#include "glimSync/derador_rendering/derador_rendering.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::db::configs {

namespace cfg = glim::types::configuration_types;

// The id of the hidden built-in default configuration.
inline constexpr std::string_view kDefaultConfigId = "7df32987-bafc-42a4-b0b7-3a47f3155636";

class service final : public derador_rendering::deradorConfigLoader,
                      public configuration_adapter::glimSyncConfigFetcher,
                      public all_devices::configPreviewDbService,
                      public configuration_mutator::configDbService,
                      public config_migration::configDbService,
                      public utils::taskbar_config_menu::configDbService,
                      public utils::data_migration::configSource,
                      public ::glimSync::current_config_manager::configDbService,
                      public ::glimSync::loadout_presets::configDbService {
 public:
  explicit service(std::shared_ptr<Database> db);

  // The flagged row with the smallest id (deleted and hidden rows count too).
  base::Result<std::string> GetCurrentConfigId() override;
  base::Result<std::string> GetLastManuallyDeployedConfigId() override;
  base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() override;
  base::Result<cfg::GlimSyncConfiguration> GetConfigById(const std::string& id, bool includeHidden,
                                                         bool includeDeleted) override;
  base::Result<cfg::GlimSyncConfiguration> GetDefaultConfigData() override;
  base::Result<std::vector<cfg::GlimSyncConfiguration>> GetActiveConfigs() override;
  base::Result<std::vector<cfg::GlimSyncConfiguration>> GetFullConfigs() override;

  // Makes the visible row `id` the only current one (and the only last manually deployed one),
  // then returns the current configuration. An unknown, deleted or hidden id changes nothing.
  base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id) override;
  base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigAndLastManuallyDeployedById(const std::string& id) override;

  // Inserts or replaces the row with the record's flags, then marks its previews out of date.
  base::Status SaveConfig(const cfg::GlimSyncConfiguration& config) override;
  // The same for each, all in one transaction: all are saved, or none.
  base::Status SaveConfigs(std::span<const cfg::GlimSyncConfiguration> configs) override;
  // Marks the row deleted unless exactly one active row exists.
  base::Status DeleteConfigById(const std::string& id) override;
  // The first active row by name other than `id`; ErrNoRows when none.
  base::Result<std::string> GetNextConfigIdThatIsNotThisId(const std::string& id);
  base::Result<bool> DoesConfigExistWithName(const std::string& name) override;

  base::Status InvalidateAllPreviews() override;
  // nullopt when the key has no row.
  base::Result<std::optional<cfg::ConfigPreviewData>> GetConfigPreview(const cfg::ConfigPreviewKey& key);
  // Stored as up to date whatever the record says.
  base::Status SavePreview(const cfg::ConfigPreviewData& preview);
  // Keys (visible row, mode) without an up-to-date preview: all "base" keys, then "idle", then
  // "reactive".
  base::Result<std::vector<cfg::ConfigPreviewKey>> GetUnpreviewedKeys();
  base::Result<std::vector<cfg::ConfigPreviewKey>> GetAllPreviewKeys();
  base::Status DecorateFrontendConfigWithPreviews(cfg::ConfigurationDataForFrontend& view) override;

 private:
  base::Result<cfg::GlimSyncConfiguration> setCurrent(const std::string& id, bool alsoManual);
  base::Result<std::vector<cfg::ConfigPreviewKey>> previewKeys(bool onlyUnpreviewed);
  base::Status saveIn(dbconfig::Tx& tx, const cfg::GlimSyncConfiguration& config);

  std::shared_ptr<Database> db_;
};

}  // namespace glimSync::db::configs
