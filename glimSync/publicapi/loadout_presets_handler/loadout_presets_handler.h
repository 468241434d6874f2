// The operations behind `/loadouts/presets`: the list offered to the hub's profiles, and a new
// configuration made from one preset, either only created (the core's route: the current
// configuration stays) or created with the preset's layers applied and made current.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "glimSync/publicapi/publicapi.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/loadouts/loadouts.h"

namespace glimSync::publicapi::loadout_presets_handler {

namespace cfg = glim::types::configuration_types;

// The current configuration manager: a manual switch.
class CurrentConfigManager {
 public:
  virtual ~CurrentConfigManager() = default;
  virtual base::Result<cfg::GlimSyncConfiguration> SetCurrentConfigById(const std::string& id) = 0;
};

// The notice to the core service.
class IPCNotifier {
 public:
  virtual ~IPCNotifier() = default;
  virtual base::Status SendConfigCreated(const std::string& id) = 0;
};

// The preview renderer: queues a preview and never fails its caller.
class DeradorPreviewRendering {
 public:
  virtual ~DeradorPreviewRendering() = default;
  virtual void StartPreviewGeneration(const cfg::ConfigPreviewKey& key) = 0;
};

// The loadout presets.
class LoadoutPresetsService {
 public:
  virtual ~LoadoutPresetsService() = default;
  virtual std::pair<loadouts::PresetListV1, base::Status> GetAllPresetsV1() = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> CreateConfigFromLoadoutPresetV1(const std::string& id) = 0;
  virtual base::Result<cfg::GlimSyncConfiguration> CreateAndApplyConfigFromLoadoutPresetV1(const std::string& id) = 0;
};

class loadoutPresetsHandler final : public publicapi::LoadoutPresetsHandler {
 public:
  // A null preview renderer queues nothing.
  loadoutPresetsHandler(std::shared_ptr<loadout_presets_handler::CurrentConfigManager> currentConfigManager,
                        std::shared_ptr<loadout_presets_handler::IPCNotifier> ipcNotifier,
                        std::shared_ptr<loadout_presets_handler::DeradorPreviewRendering> previewRendering,
                        std::shared_ptr<loadout_presets_handler::LoadoutPresetsService> loadoutPresetsService);

  HandlerResult GetAllLoadoutPresetsV1() override;
  HandlerResult CreateConfigFromLoadoutPresetV1(const UrlVars& vars) override;
  HandlerResult CreateAndApplyConfigFromLoadoutPresetV1(const UrlVars& vars) override;

 private:
  std::shared_ptr<loadout_presets_handler::CurrentConfigManager> CurrentConfigManager_;
  std::shared_ptr<loadout_presets_handler::IPCNotifier> IPCNotifier_;
  std::shared_ptr<loadout_presets_handler::DeradorPreviewRendering> DeradorPreviewRendering_;
  std::shared_ptr<loadout_presets_handler::LoadoutPresetsService> LoadoutPresetsService_;
};

}  // namespace glimSync::publicapi::loadout_presets_handler
