// The loadout-preset operations of the lighting API.
#include "glimSync/publicapi/loadout_presets_handler/loadout_presets_handler.h"

#include "lib/base/log.h"

namespace glimSync::publicapi::loadout_presets_handler {

namespace {

HandlerResult PresetFailed(base::Error err) { return HandlerResult{.result = {}, .status = 500, .err = std::move(err)}; }

HandlerResult PresetAnswered(base::JsonAny result) {
  return HandlerResult{.result = std::move(result), .status = 200, .err = std::nullopt};
}

std::string PresetId(const UrlVars& vars) {
  auto it = vars.find("presetId");
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace

loadoutPresetsHandler::loadoutPresetsHandler(std::shared_ptr<loadout_presets_handler::CurrentConfigManager> currentConfigManager,
                                             std::shared_ptr<loadout_presets_handler::IPCNotifier> ipcNotifier,
                                             std::shared_ptr<loadout_presets_handler::DeradorPreviewRendering> previewRendering,
                                             std::shared_ptr<loadout_presets_handler::LoadoutPresetsService> loadoutPresetsService)
    : CurrentConfigManager_(std::move(currentConfigManager)),
      IPCNotifier_(std::move(ipcNotifier)),
      DeradorPreviewRendering_(std::move(previewRendering)),
      LoadoutPresetsService_(std::move(loadoutPresetsService)) {}

HandlerResult loadoutPresetsHandler::GetAllLoadoutPresetsV1() {
  auto [list, st] = LoadoutPresetsService_->GetAllPresetsV1();
  if (!st) return PresetFailed(st.error());
  return PresetAnswered(base::JsonAny(list));
}

HandlerResult loadoutPresetsHandler::CreateConfigFromLoadoutPresetV1(const UrlVars& vars) {
  const std::string id = PresetId(vars);
  base::LogDebug("[GLIM] Requested config creation from preset %s", id);
  auto created = LoadoutPresetsService_->CreateConfigFromLoadoutPresetV1(id);
  if (!created) return PresetFailed(created.error());
  if (auto st = IPCNotifier_->SendConfigCreated(created->Id); !st) return PresetFailed(st.error());
  // The id alone: no preview is queued and the current configuration stays.
  return PresetAnswered(base::JsonAny(configIdResponse{created->Id}));
}

HandlerResult loadoutPresetsHandler::CreateAndApplyConfigFromLoadoutPresetV1(const UrlVars& vars) {
  const std::string id = PresetId(vars);
  base::LogDebug("[GLIM] Requested config creation and apply from preset %s", id);
  auto created = LoadoutPresetsService_->CreateAndApplyConfigFromLoadoutPresetV1(id);
  if (!created) return PresetFailed(created.error());
  if (DeradorPreviewRendering_) {
    for (const char* mode : {"base", "idle", "reactive"}) DeradorPreviewRendering_->StartPreviewGeneration({created->Id, mode});
  }
  if (auto now = CurrentConfigManager_->SetCurrentConfigById(created->Id); !now) return PresetFailed(now.error());
  if (auto st = IPCNotifier_->SendConfigCreated(created->Id); !st) return PresetFailed(st.error());
  return PresetAnswered(base::JsonAny(*created));
}

}  // namespace glimSync::publicapi::loadout_presets_handler
