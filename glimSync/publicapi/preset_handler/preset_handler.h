// The operations behind `/presets`: the built-in presets, and one applied to a layer of the
// current configuration, which is then rendered and its preview queued.
//
// Applying holds the current-configuration lock (the one the configuration operations and the
// switches take) from reading the current configuration until it is rendered.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "glimSync/publicapi/config_handler/config_handler.h"
#include "glimSync/publicapi/publicapi.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::db::configs {
class service;
}
namespace glimSync::db::presets {
class service;
}
namespace glimSync::configuration_mutator {
class publicService;
}

namespace glimSync::publicapi::preset_handler {

namespace cfg = glim::types::configuration_types;

class ConfigDbService {
 public:
  virtual ~ConfigDbService() = default;
  virtual base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() = 0;
};

class PresetDbService {
 public:
  virtual ~PresetDbService() = default;
  virtual base::Result<std::vector<cfg::Preset>> GetFilteredPresets(bool includeBitmap, const cfg::ConfigApplicationMode& mode) = 0;
  virtual base::Result<cfg::Preset> GetPresetById(const std::string& id) = 0;
};

// Applies every update of the preset to the selection in one layer and saves the configuration.
class ConfigMutator {
 public:
  virtual ~ConfigMutator() = default;
  virtual base::Status ApplyPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::Preset& preset,
                                           const cfg::ConfigApplicationMode& mode, const cfg::SelectionInfo& selection) = 0;
};

// The standard and the preview renderer, as the configuration operations see them too.
using DeradorRendering = config_handler::DeradorRendering;
using DeradorPreviewRendering = config_handler::DeradorPreviewRendering;

class presetHandler final : public publicapi::PresetHandler {
 public:
  // A null preview renderer queues nothing; a null lock is replaced by one of the handler's own.
  presetHandler(std::shared_ptr<preset_handler::ConfigDbService> configDbService,
                std::shared_ptr<preset_handler::PresetDbService> presetDbService,
                std::shared_ptr<preset_handler::ConfigMutator> configMutator,
                std::shared_ptr<preset_handler::DeradorRendering> deradorRendering,
                std::shared_ptr<preset_handler::DeradorPreviewRendering> deradorPreviewRendering,
                std::shared_ptr<std::mutex> currentConfigLock);

  HandlerResult GetAllPresets() override;
  // Errors: 400 "Invalid mode specified. vars: %#v" for a mode other than "base", "idle" and
  // "reactive" (compared exactly); 500 with the failing service's message.
  HandlerResult ApplyPreset(const UrlVars& vars, ApplyPresetPayload& body) override;

 private:
  std::shared_ptr<preset_handler::ConfigDbService> ConfigDbService_;
  std::shared_ptr<preset_handler::PresetDbService> PresetDbService_;
  std::shared_ptr<preset_handler::ConfigMutator> ConfigMutator_;
  std::shared_ptr<preset_handler::DeradorRendering> DeradorRendering_;
  std::shared_ptr<preset_handler::DeradorPreviewRendering> DeradorPreviewRendering_;
  std::shared_ptr<std::mutex> currentConfigLock_;
};

// The configuration tables, the preset table and the mutator as this handler sees them.
std::shared_ptr<publicapi::PresetHandler> NewPresetHandler(
    std::shared_ptr<db::configs::service> configs, std::shared_ptr<db::presets::service> presets,
    std::shared_ptr<configuration_mutator::publicService> mutator, std::shared_ptr<preset_handler::DeradorRendering> renderer,
    std::shared_ptr<preset_handler::DeradorPreviewRendering> previewRenderer, std::shared_ptr<std::mutex> currentConfigLock);

}  // namespace glimSync::publicapi::preset_handler
