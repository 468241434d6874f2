// The preset operations of the lighting API.
#include "glimSync/publicapi/preset_handler/preset_handler.h"

#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/db/configs/configs.h"
#include "glimSync/db/presets/presets.h"
#include "lib/base/format.h"

namespace glimSync::publicapi::preset_handler {

namespace {

HandlerResult PresetRouteFailed(int status, base::Error err) {
  return HandlerResult{.result = {}, .status = status, .err = std::move(err)};
}

std::string VarOf(const UrlVars& vars, const std::string& name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

struct CurrentConfigView final : ConfigDbService {
  std::shared_ptr<db::configs::service> s;
  base::Result<cfg::GlimSyncConfiguration> GetCurrentConfig() override { return s->GetCurrentConfig(); }
};

struct PresetTableView final : PresetDbService {
  std::shared_ptr<db::presets::service> s;
  base::Result<std::vector<cfg::Preset>> GetFilteredPresets(bool includeBitmap, const cfg::ConfigApplicationMode& mode) override {
    return s->GetFilteredPresets(includeBitmap, mode);
  }
  base::Result<cfg::Preset> GetPresetById(const std::string& id) override { return s->GetPresetById(id); }
};

struct PresetMutatorView final : ConfigMutator {
  std::shared_ptr<configuration_mutator::publicService> s;
  base::Status ApplyPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::Preset& preset,
                                   const cfg::ConfigApplicationMode& mode, const cfg::SelectionInfo& selection) override {
    return s->ApplyPresetToConfig(config, preset, mode, selection);
  }
};

}  // namespace

presetHandler::presetHandler(std::shared_ptr<preset_handler::ConfigDbService> configDbService,
                             std::shared_ptr<preset_handler::PresetDbService> presetDbService,
                             std::shared_ptr<preset_handler::ConfigMutator> configMutator,
                             std::shared_ptr<preset_handler::DeradorRendering> deradorRendering,
                             std::shared_ptr<preset_handler::DeradorPreviewRendering> deradorPreviewRendering,
                             std::shared_ptr<std::mutex> currentConfigLock)
    : ConfigDbService_(std::move(configDbService)),
      PresetDbService_(std::move(presetDbService)),
      ConfigMutator_(std::move(configMutator)),
      DeradorRendering_(std::move(deradorRendering)),
      DeradorPreviewRendering_(std::move(deradorPreviewRendering)),
      currentConfigLock_(currentConfigLock ? std::move(currentConfigLock) : std::make_shared<std::mutex>()) {}

HandlerResult presetHandler::GetAllPresets() {
  // Every preset: those for devices with bitmap coordinates too, and of every mode.
  auto presets = PresetDbService_->GetFilteredPresets(true, "");
  if (!presets) return PresetRouteFailed(500, presets.error());
  return HandlerResult{.result = base::JsonAny(*presets), .status = 200, .err = std::nullopt};
}

HandlerResult presetHandler::ApplyPreset(const UrlVars& vars, ApplyPresetPayload& body) {
  const std::string mode = VarOf(vars, "mode");
  if (mode != "base" && mode != "idle" && mode != "reactive")
    return PresetRouteFailed(400, base::Errorf("Invalid mode specified. vars: %#v", vars));
  auto preset = PresetDbService_->GetPresetById(VarOf(vars, "id"));
  if (!preset) return PresetRouteFailed(500, preset.error());
  // Only this request's copy of the preset carries the dimming of the body.
  if (body.PresetUpdate.DimFactorOnMonitorSleep) {
    if (preset->Data) {
      for (auto& update : *preset->Data) update.DimFactorOnMonitorSleep = body.PresetUpdate.DimFactorOnMonitorSleep;
    }
  }
  cfg::GlimSyncConfiguration config;
  {
    std::lock_guard lock(*currentConfigLock_);
    auto current = ConfigDbService_->GetCurrentConfig();
    if (!current) return PresetRouteFailed(500, current.error());
    config = std::move(*current);
    if (auto st = ConfigMutator_->ApplyPresetToConfig(config, *preset, mode, body.SelectionInfo); !st)
      return PresetRouteFailed(500, st.error());
    if (auto st = DeradorRendering_->RenderConfiguration(config); !st) return PresetRouteFailed(500, st.error());
  }
  if (DeradorPreviewRendering_) DeradorPreviewRendering_->StartPreviewGeneration({config.Id, mode});
  return HandlerResult{.result = base::JsonAny(config), .status = 200, .err = std::nullopt};
}

std::shared_ptr<publicapi::PresetHandler> NewPresetHandler(
    std::shared_ptr<db::configs::service> configs, std::shared_ptr<db::presets::service> presets,
    std::shared_ptr<configuration_mutator::publicService> mutator, std::shared_ptr<preset_handler::DeradorRendering> renderer,
    std::shared_ptr<preset_handler::DeradorPreviewRendering> previewRenderer, std::shared_ptr<std::mutex> currentConfigLock) {
  auto current = std::make_shared<CurrentConfigView>();
  current->s = std::move(configs);
  auto table = std::make_shared<PresetTableView>();
  table->s = std::move(presets);
  auto edits = std::make_shared<PresetMutatorView>();
  edits->s = std::move(mutator);
  return std::make_shared<presetHandler>(current, table, edits, std::move(renderer), std::move(previewRenderer),
                                         std::move(currentConfigLock));
}

}  // namespace glimSync::publicapi::preset_handler
