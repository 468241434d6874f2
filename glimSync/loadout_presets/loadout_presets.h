// Loadout presets: the lighting presets that the hub's profiles can offer for games. The service
// tells the hub once at start-up which ones exist, and turns one into a new lighting
// configuration over every connected zone on request. It keeps no state; every error goes back
// to the caller, except in the announcement, which only logs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/loadouts/loadouts.h"

namespace glimSync::configuration_mutator {
class publicService;
}

namespace glimSync::loadout_presets {

namespace cfg = glim::types::configuration_types;

// How the hub learns to create a configuration from one of these presets: through the core's
// forwarding route to this service, ":id" standing for the preset id.
inline constexpr std::string_view kAppName = "drevon";
inline constexpr std::string_view kCreateFromPresetPath = "glim/loadouts/presets/:id/create";

// The configuration tables.
class configDbService {
 public:
  virtual ~configDbService() = default;
  // Whether a configuration that is neither deleted nor hidden has that name.
  virtual base::Result<bool> DoesConfigExistWithName(const std::string& name) = 0;
  // The hidden built-in default configuration.
  virtual base::Result<cfg::GlimSyncConfiguration> GetDefaultConfigData() = 0;
};

// The loadout-preset tables.
class loadoutPresetsDbService {
 public:
  virtual ~loadoutPresetsDbService() = default;
  virtual base::Result<std::vector<loadouts::PresetInfoV1>> GetAllPresetsV1() = 0;
  virtual base::Result<cfg::LoadoutPresetGroup> GetLoadoutPresetDataById(const std::string& id) = 0;
};

// The connected devices.
class activeDeviceCache {
 public:
  virtual ~activeDeviceCache() = default;
  virtual std::vector<std::string> GetAllConnectedZoneIds() = 0;
};

// The configuration mutator's creation and loadout-preset edit.
class configMutator {
 public:
  virtual ~configMutator() = default;
  virtual std::pair<cfg::GlimSyncConfiguration, base::Status> CreateConfig(const std::string& name,
                                                                           const cfg::GlimSyncConfiguration& source) = 0;
  virtual base::Status ApplyLoadoutPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::LoadoutPresetGroup& group,
                                                  const cfg::SelectionInfo& selection) = 0;
};

// The hub: PUT /v1/loadouts/presets.
class ipcModel {
 public:
  virtual ~ipcModel() = default;
  virtual base::Status UpdateLoadoutPresetsV1(const loadouts::UpdatePresetsPayloadV1& body) = 0;
};

// The mutator as this service sees it.
std::shared_ptr<configMutator> MutatorOf(std::shared_ptr<configuration_mutator::publicService> mutator);

class loadoutPresetsService {
 public:
  loadoutPresetsService(std::shared_ptr<loadout_presets::configDbService> configDb,
                        std::shared_ptr<loadoutPresetsDbService> loadoutPresetsDb,
                        std::shared_ptr<loadout_presets::activeDeviceCache> activeDeviceCache,
                        std::shared_ptr<loadout_presets::configMutator> configMutator,
                        std::shared_ptr<loadout_presets::ipcModel> ipcModel);

  // Version 1 and the stored presets; on error an empty list of version 0 beside the error.
  std::pair<loadouts::PresetListV1, base::Status> GetAllPresetsV1();
  // Sends the list to the hub in the hub's form (the list under "presetList", with the
  // application and the creation path); the hub's answer is not looked at.
  void UpdateLoadoutPresetsV1();
  // A named copy of the default configuration; the preset's layers are not applied.
  base::Result<cfg::GlimSyncConfiguration> CreateConfigFromLoadoutPresetV1(const std::string& id);
  // As above, then the base layer and the idle layer over every connected zone. A failure of
  // the latter leaves the created configuration stored.
  base::Result<cfg::GlimSyncConfiguration> CreateAndApplyConfigFromLoadoutPresetV1(const std::string& id);

  // The body the hub is sent for `list`.
  static loadouts::UpdatePresetsPayloadV1 HubPayload(loadouts::PresetListV1 list);

 private:
  struct Created {
    cfg::GlimSyncConfiguration config;
    cfg::LoadoutPresetGroup group;
    cfg::SelectionInfo selection;
  };
  base::Result<Created> createConfigFromLoadoutPresetV1(const std::string& id);

  std::shared_ptr<loadout_presets::configDbService> configDb;
  std::shared_ptr<loadoutPresetsDbService> loadoutPresetsDb;
  std::shared_ptr<loadout_presets::activeDeviceCache> activeDeviceCache;
  std::shared_ptr<loadout_presets::configMutator> configMutator;
  std::shared_ptr<loadout_presets::ipcModel> ipcModel;
};

}  // namespace glimSync::loadout_presets
