// Every change of a lighting configuration's content: creating one from another, renaming,
// deleting, the idle time, and applying an update to a selection (all zones, a device type,
// cells of the per-key grid, zones of one device or of several) in one layer, directly or as a
// preset or loadout preset. It decides which entry of the layer takes the update and which
// older, overlapping entries give way, writes it with the edits of internal.h, tidies the
// document and saves it.
//
// The caller fetches the configuration, hands the record in (changed in place) and renders it
// afterwards; the mutator never renders. It keeps no state between calls and takes no lock:
// callers that edit the same stored configuration serialise themselves (the API's edits of the
// current configuration share one lock for read, change, save and render).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glimSync/configuration_mutator/internal.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::configuration_mutator {

// The configuration tables.
class configDbService {
 public:
  virtual ~configDbService() = default;
  virtual base::Status DeleteConfigById(const std::string& id) = 0;
  virtual base::Status SaveConfig(const cfg::GlimSyncConfiguration& config) = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() = 0;
};

// The schema migration: brings the record up to the newest schema; true when a step ran (also
// beside an error, when an earlier step did).
class migrationService {
 public:
  virtual ~migrationService() = default;
  virtual std::pair<bool, base::Status> MigrateConfig(cfg::GlimSyncConfiguration& config) = 0;
};

// The status-bar configuration menu: asks for a rebuild.
class taskbarMenuService {
 public:
  virtual ~taskbarMenuService() = default;
  virtual void Update() = 0;
};

// The hub: drops a configuration from every profile.
class ipcService {
 public:
  virtual ~ipcService() = default;
  virtual base::Status DeleteGlimConfigFromLoadouts(const std::string& id) = 0;
};

// The screen-reactive effect: which screen area each zone samples when the user chose the
// automatic area (area to the ids of its zones, in input order).
class reflectService {
 public:
  virtual ~reflectService() = default;
  virtual std::map<glim::types::rendering_service_types::SamplingArea, std::vector<GlimSyncZoneUniqueIdentifier>>
  GetDefaultSamplingAreaMap(std::span<const CacheGlimSyncZone> zones) = 0;
};

// The per-key grid shared by devices with bitmap coordinates, column by column: (0,0), (0,1)
// ... (0,5), (1,0) ... (21,5).
inline constexpr int kBitmapColumns = 22;
inline constexpr int kBitmapRows = 6;
const std::array<cfg::BitmapArea, kBitmapColumns * kBitmapRows>& AllBitmapAreas();

struct Collaborators {
  std::shared_ptr<::glimSync::configuration_mutator::internalServiceInterface> internalService;
  std::shared_ptr<::glimSync::configuration_mutator::configDbService> configDbService;
  std::shared_ptr<::glimSync::configuration_mutator::allDevicesCacheService> allDevicesCache;
  std::shared_ptr<::glimSync::configuration_mutator::migrationService> migrationService;
  std::shared_ptr<::glimSync::configuration_mutator::taskbarMenuService> taskbarMenuService;  // may be null: no menu to refresh
  std::shared_ptr<::glimSync::configuration_mutator::reflectService> reflectService;  // null: the effect's plain defaults
  std::shared_ptr<::glimSync::configuration_mutator::ipcService> ipcService;
};

class publicService {
 public:
  // A null internalService gets the standard one over allDevicesCache; a null reflectService,
  // the screen-reactive effect's default areas as plain functions.
  explicit publicService(Collaborators c);

  // A copy of `source` under a new id and `name`, migrated, neither hidden nor per device, its
  // graphics renumbered, saved. The record comes back beside the save's error.
  std::pair<cfg::GlimSyncConfiguration, base::Status> CreateConfig(const std::string& name,
                                                                   const cfg::GlimSyncConfiguration& source);
  // The store refuses the last active configuration. Switching away from a current one first
  // is the caller's task.
  base::Status DeleteConfig(const std::string& id);
  // Only `name` is read; without it nothing changes and nothing is saved.
  base::Status ApplyMetadataUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                  const cfg::ConfigurationMetadataUpdateData& update);
  // `overrideSpecific`: a broad selection also removes the narrower entries it covers.
  base::Status ApplyConfigurationUpdateToConfiguration(cfg::GlimSyncConfiguration& config,
                                                       const cfg::ConfigurationUpdateData& update,
                                                       const cfg::ConfigApplicationMode& mode,
                                                       const cfg::SelectionInfo& selection, bool overrideSpecific);
  // Every update of the preset into layer `mode` (the preset's own mode plays no part).
  base::Status ApplyPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::Preset& preset,
                                   const cfg::ConfigApplicationMode& mode, const cfg::SelectionInfo& selection);
  // Every update of every layer into the layer it names.
  base::Status ApplyLoadoutPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::LoadoutPresetGroup& group,
                                          const cfg::SelectionInfo& selection);
  // Stored as given, unchecked.
  base::Status UpdateIdleTimeoutInConfiguration(cfg::GlimSyncConfiguration& config, int64_t idleTimeMs);

 private:
  base::Status applyConfigurationUpdateToGlimSyncConfiguration(cfg::GlimSyncConfiguration& config,
                                                               const cfg::ConfigurationUpdateData& update,
                                                               const cfg::ConfigApplicationMode& mode,
                                                               const cfg::SelectionInfo& selection, bool overrideSpecific);
  base::Status applyConfigurationUpdateToConfigurationGroup(cfg::ConfigurationGroup& group,
                                                            const cfg::ConfigurationUpdateData& update,
                                                            const cfg::SelectionInfo& selection, bool overrideSpecific);
  base::Status applyConfigurationUpdateToGroupGlobalConfig(cfg::ConfigurationGroup& group,
                                                           const cfg::ConfigurationUpdateData& update, bool overrideSpecific);
  base::Status applyConfigurationUpdateToGroupDeviceTypeConfig(cfg::ConfigurationGroup& group,
                                                               const cfg::ConfigurationUpdateData& update, int64_t deviceType,
                                                               bool overrideSpecific);
  base::Status applyConfigurationUpdateToGroupAllPerKeyConfig(cfg::ConfigurationGroup& group,
                                                              const cfg::ConfigurationUpdateData& update, bool overrideSpecific);
  base::Status applyConfigurationUpdateToGroupTargetedPerKeyConfig(cfg::ConfigurationGroup& group,
                                                                   const cfg::ConfigurationUpdateData& update,
                                                                   const cfg::SelectionInfo& selection, bool overrideSpecific);
  base::Status applyConfigurationUpdateToGroupDeviceConfig(cfg::ConfigurationGroup& group, GraphicIdMap* idMap,
                                                           const cfg::ConfigurationUpdateData& update,
                                                           const cfg::SelectionInfo& selection);
  base::Status applyDeviceSpecificConfigurationAfterZoneFiltering(cfg::ConfigurationGroup& group, GraphicIdMap* idMap,
                                                                  const cfg::ConfigurationUpdateData& update, int64_t deviceId,
                                                                  std::vector<GlimSyncZoneUniqueIdentifier> zones);
  void applyDeviceSpecificConfigurationAfterAllFiltering(cfg::ConfigurationGroup& group, GraphicIdMap* idMap,
                                                         const cfg::ConfigurationUpdateData& update, int64_t deviceId,
                                                         const std::vector<GlimSyncZoneUniqueIdentifier>& zones);
  base::Result<std::vector<std::pair<int64_t, std::vector<GlimSyncZoneUniqueIdentifier>>>> partitionZoneIdsByDeviceId(
      ZoneIds zoneIds);
  void refreshMenu();

  std::shared_ptr<::glimSync::configuration_mutator::internalServiceInterface> internalService;
  std::shared_ptr<::glimSync::configuration_mutator::configDbService> configDbService;
  std::shared_ptr<::glimSync::configuration_mutator::allDevicesCacheService> allDevicesCache;
  std::shared_ptr<::glimSync::configuration_mutator::migrationService> migrationService;
  std::shared_ptr<::glimSync::configuration_mutator::taskbarMenuService> taskbarMenuService;
  std::shared_ptr<::glimSync::configuration_mutator::reflectService> reflectService;
  std::shared_ptr<::glimSync::configuration_mutator::ipcService> ipcService;
};

}  // namespace glimSync::configuration_mutator
