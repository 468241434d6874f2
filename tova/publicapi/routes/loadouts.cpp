// The main API's profile handler record.
#include "tova/publicapi/routes/loadouts.h"

#include <algorithm>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "tova/loadouts/loadouts_app_detection/loadouts_app_detection.h"
#include "tova/loadouts/service.h"
#include "tova/sub_apps/sub_apps_service/service.h"

namespace tova::publicapi {

std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service) {
  class Adapter final : public loadoutsService {
   public:
    explicit Adapter(std::shared_ptr<tova::loadouts::service> s) : s_(std::move(s)) {}
    base::Result<std::vector<::loadouts::ShortcutMapping>> GetShortcutMappings() override {
      return s_->GetShortcutMappings();
    }
    base::Status RemoveShortcutMapping(int64_t index) override { return s_->RemoveShortcutMapping(index); }
    base::Status UpdateShortcutMapping(int64_t index, const std::string& id) override {
      return s_->UpdateShortcutMapping(index, id);
    }
    base::Status SetConfigsForLoadout(const std::string& id, const std::vector<::loadouts::LoadoutsConfig>& c) override {
      return s_->SetConfigsForLoadout(id, c);
    }
    base::Result<bool> AddConfigToActiveLoadout(const ::loadouts::LoadoutsConfig& c, bool overwrite) override {
      return s_->AddConfigToActiveLoadout(c, overwrite);
    }
    void RemoveDefaultConfig(const std::string& type, const std::string& metadata) override {
      s_->RemoveDefaultConfig(type, metadata);
    }
    void RemoveDefaultConfigsOfType(const std::string& type) override { s_->RemoveDefaultConfigsOfType(type); }
    base::Status DeleteConfigFromAllLoadouts(const ::loadouts::LoadoutsConfig& c) override {
      return s_->DeleteConfigFromAllLoadouts(c);
    }
    base::Status ManualDeployLoadout(const std::string& id) override { return s_->ManualDeployLoadout(id); }
    base::Result<std::string> AddNewGameLoadout(const std::string& uid, const std::string& name) override {
      return s_->AddNewGameLoadout(uid, name);
    }
    base::Result<std::string> AddNewCustomLoadout(const std::string& name, const std::string& binding) override {
      return s_->AddNewCustomLoadout(name, binding);
    }
    base::Result<std::optional<::loadouts::Loadout>> GetLoadout(const std::string& id) override {
      return s_->GetLoadout(id);
    }
    base::Status DeleteLoadout(const std::string& id) override { return s_->DeleteLoadout(id); }
    base::Result<std::optional<::loadouts::Loadout>> UpdateLoadoutName(const std::string& id,
                                                                       const std::string& name) override {
      return s_->UpdateLoadoutName(id, name);
    }
    const base::Error& NameTaken() const override { return tova::loadouts::ErrLoadoutNameTaken(); }
    base::Status SetBindingsForLoadout(const std::string& id, const std::vector<::loadouts::Binding>& b) override {
      return s_->SetBindingsForLoadout(id, b);
    }
    base::Status EnableProfiles() override { return s_->EnableProfiles(); }
    base::Status DisableProfiles() override { return s_->DisableProfiles(); }
    base::Result<std::vector<::loadouts::LoadoutWithBindingData>> GetLoadoutsWithBindingData(bool virt) override {
      return s_->GetLoadoutsWithBindingData(virt);
    }
    base::Result<::loadouts::Loadout> GetActiveLoadout() override { return s_->GetActiveLoadout(); }
    void CachePresets(const ::loadouts::PresetListV1& list, const std::string& app, const std::string& path,
                      bool skip) override {
      s_->CachePresets(list, app, path, skip);
    }
    ::loadouts::PresetListV1 GetCachedPresets() override { return s_->GetCachedPresets(); }
    base::Result<::loadouts::LoadoutStatusV1> GetStatusV1() override { return s_->GetStatusV1(); }
    std::vector<::loadouts::LoadoutsDeviceFamily> GetDevicesFamily() override { return s_->GetDevicesFamily(); }

   private:
    std::shared_ptr<tova::loadouts::service> s_;
  };
  return std::make_shared<Adapter>(std::move(service));
}

base::JsonFields LoadoutsSetConfigsPayload::JsonDecl() {
  return {"LoadoutsSetConfigsPayload", {base::JsonField<&LoadoutsSetConfigsPayload::Configs>("configs")}};
}

base::JsonFields LoadoutsAddGameLoadoutPayload::JsonDecl() {
  using T = LoadoutsAddGameLoadoutPayload;
  return {"LoadoutsAddGameLoadoutPayload", {base::JsonField<&T::UID>("uid"), base::JsonField<&T::Name>("name")}};
}

base::JsonFields LoadoutsAddCustomLoadoutPayload::JsonDecl() {
  using T = LoadoutsAddCustomLoadoutPayload;
  return {"LoadoutsAddCustomLoadoutPayload", {base::JsonField<&T::Name>("name"), base::JsonField<&T::Binding>("binding")}};
}

base::JsonFields LoadoutsUpdateLoadoutPayload::JsonDecl() {
  return {"LoadoutsUpdateLoadoutPayload", {base::JsonField<&LoadoutsUpdateLoadoutPayload::Name>("name")}};
}

base::JsonFields LoadoutsSetBindingsPayload::JsonDecl() {
  return {"LoadoutsSetBindingsPayload", {base::JsonField<&LoadoutsSetBindingsPayload::Bindings>("bindings")}};
}

base::Status CheckCreateFromPresetPath(std::string_view path) {
  if (path.empty()) return {};
  if (path.front() == '/') return base::Fail(base::Sprintf("createFromPresetPath %q is not relative", path));
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return base::Fail(base::Sprintf("createFromPresetPath %q has an empty, \".\" or \"..\" segment", path));
    }
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

namespace {

// An empty answer, or 500 with the error.
HandlerResult emptyOrFailure(const base::Status& st) {
  if (!st) return MakeResult("", {}, 500, st.error());
  return MakeResult("");
}

}  // namespace

HandlerResult LoadoutsHandler::getShortcutMappings() const {
  auto mappings = Service->GetShortcutMappings();
  if (!mappings) return MakeResult("shortcuts", {}, 500, mappings.error());
  return MakeResult("shortcuts", *mappings);
}

HandlerResult LoadoutsHandler::removeShortcutMapping(int64_t index) const {
  return emptyOrFailure(Service->RemoveShortcutMapping(index));
}

HandlerResult LoadoutsHandler::updateShortcutMapping(int64_t index, const std::string& loadoutId) const {
  return emptyOrFailure(Service->UpdateShortcutMapping(index, loadoutId));
}

HandlerResult LoadoutsHandler::setLoadoutConfigs(const std::string& loadoutId, LoadoutsSetConfigsPayload& payload) const {
  return emptyOrFailure(Service->SetConfigsForLoadout(loadoutId, payload.Configs));
}

HandlerResult LoadoutsHandler::addConfigToActiveLoadoutHelper(const ::loadouts::LoadoutsConfig& config,
                                                              bool addOrUpdate) const {
  auto updated = Service->AddConfigToActiveLoadout(config, addOrUpdate);
  if (!updated) return MakeResult("updated", {}, 500, updated.error());
  return MakeResult("updated", *updated);
}

HandlerResult LoadoutsHandler::addConfigToActiveLoadout(::loadouts::LoadoutsConfig& config) const {
  return addConfigToActiveLoadoutHelper(config, false);
}

HandlerResult LoadoutsHandler::addOrUpdateConfigToActiveLoadout(::loadouts::LoadoutsConfig& config) const {
  return addConfigToActiveLoadoutHelper(config, true);
}

HandlerResult LoadoutsHandler::removeDefaultConfig(const std::string& configType, const std::string& configMetadata) const {
  Service->RemoveDefaultConfig(configType, configMetadata);
  return MakeResult("");
}

HandlerResult LoadoutsHandler::removeAllDefaultConfigsOfType(const std::string& configType) const {
  Service->RemoveDefaultConfigsOfType(configType);
  return MakeResult("");
}

HandlerResult LoadoutsHandler::deleteConfig(::loadouts::LoadoutsConfig& config) const {
  return emptyOrFailure(Service->DeleteConfigFromAllLoadouts(config));
}

HandlerResult LoadoutsHandler::manualDeployLoadout(const std::string& loadoutId) const {
  return emptyOrFailure(Service->ManualDeployLoadout(loadoutId));
}

HandlerResult LoadoutsHandler::addGameLoadout(LoadoutsAddGameLoadoutPayload& payload) const {
  auto id = Service->AddNewGameLoadout(payload.UID, payload.Name);
  if (!id) return MakeResult("id", {}, 500, id.error());
  return MakeResult("id", *id);
}

std::shared_ptr<loadoutsAppDetectionService> FromAppDetection(
    std::shared_ptr<tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService> detection) {
  class Adapter final : public loadoutsAppDetectionService {
   public:
    explicit Adapter(std::shared_ptr<tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService> d)
        : d_(std::move(d)) {}
    std::string GetRunningGame() override { return d_->GetRunningGame(); }

   private:
    std::shared_ptr<tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService> d_;
  };
  return std::make_shared<Adapter>(std::move(detection));
}

HandlerResult LoadoutsHandler::getRunningGame() const {
  return MakeResult("runningGame", AppDetectionService->GetRunningGame());
}

HandlerResult LoadoutsHandler::addCustomLoadout(LoadoutsAddCustomLoadoutPayload& payload) const {
  auto id = Service->AddNewCustomLoadout(payload.Name, payload.Binding);
  if (!id) return MakeResult("id", {}, 500, id.error());
  return MakeResult("id", *id);
}

HandlerResult LoadoutsHandler::addAndDeployGameLoadout(LoadoutsAddGameLoadoutPayload& payload) const {
  auto id = Service->AddNewGameLoadout(payload.UID, payload.Name);
  if (!id) return MakeResult("id", {}, 500, id.error());
  // A failed deployment leaves the new profile in place.
  if (auto st = Service->ManualDeployLoadout(*id); !st) return MakeResult("id", {}, 500, st.error());
  return MakeResult("id", *id);
}

HandlerResult LoadoutsHandler::getLoadout(const std::string& loadoutId) const {
  auto found = Service->GetLoadout(loadoutId);
  if (!found) return MakeResult("loadout", {}, 500, found.error());
  if (!*found) return MakeResult("loadout", nullptr);
  return MakeResult("loadout", **found);
}

HandlerResult LoadoutsHandler::deleteLoadout(const std::string& loadoutId) const {
  return emptyOrFailure(Service->DeleteLoadout(loadoutId));
}

HandlerResult LoadoutsHandler::updateLoadout(const std::string& loadoutId, LoadoutsUpdateLoadoutPayload& payload) const {
  auto renamed = Service->UpdateLoadoutName(loadoutId, payload.Name);
  if (!renamed) {
    const int status = base::Is(renamed.error(), Service->NameTaken()) ? 409 : 500;
    return MakeResult("loadouts", {}, status, renamed.error());
  }
  if (!*renamed) return MakeResult("loadouts", nullptr);
  return MakeResult("loadouts", **renamed);
}

HandlerResult LoadoutsHandler::setLoadoutBindings(const std::string& loadoutId, LoadoutsSetBindingsPayload& payload) const {
  return emptyOrFailure(Service->SetBindingsForLoadout(loadoutId, payload.Bindings));
}

HandlerResult LoadoutsHandler::enableProfiles() const { return emptyOrFailure(Service->EnableProfiles()); }

HandlerResult LoadoutsHandler::disableProfiles() const { return emptyOrFailure(Service->DisableProfiles()); }

HandlerResult LoadoutsHandler::getLoadouts(const base::url::Values& query) const {
  auto list = Service->GetLoadoutsWithBindingData(query.contains("includeVirtualProfile"));
  if (!list) return MakeResult("loadouts", {}, 500, list.error());
  return MakeResult("loadouts", *list);
}

HandlerResult LoadoutsHandler::getActiveLoadout() const {
  auto active = Service->GetActiveLoadout();
  if (!active) return MakeResult("activeLoadout", {}, 500, active.error());
  return MakeResult("activeLoadout", *active);
}

HandlerResult LoadoutsHandler::cachePresets(const std::string& caller, ::loadouts::UpdatePresetsPayloadV1& payload) const {
  if (std::find(std::begin(kSupportedPresetVersions), std::end(kSupportedPresetVersions), payload.Version) ==
      std::end(kSupportedPresetVersions)) {
    return MakeResult("", {}, 400, base::Error("unsupported version"));
  }
  // The hub later posts to the named sub-application on the caller's behalf.
  if (RequireCallerIsSubApp && !payload.AppName.empty()) {
    if (auto st = sub_apps::CheckCallerIsSubApp(caller, payload.AppName); !st) {
      base::LogWarn("refused presets for %s from another client", base::strings::Excerpt(payload.AppName));
      return MakeResult("", {}, 403, st.error());
    }
  }
  if (!payload.SkipCreateFromPreset && !payload.PresetList.Presets.empty()) {
    if (auto st = CheckCreateFromPresetPath(payload.CreateFromPresetPath); !st) return MakeResult("", {}, 400, st.error());
  }
  Service->CachePresets(payload.PresetList, payload.AppName, payload.CreateFromPresetPath, payload.SkipCreateFromPreset);
  return MakeResult("");
}

HandlerResult LoadoutsHandler::getCachedPresets() const { return MakeResult("presets", Service->GetCachedPresets()); }

HandlerResult LoadoutsHandler::getStatusV1() const {
  auto status = Service->GetStatusV1();
  if (!status) return MakeResult("status", {}, 500, status.error());
  return MakeResult("status", *status);
}

HandlerResult LoadoutsHandler::getDevicesFamily() const { return MakeResult("devicesFamily", Service->GetDevicesFamily()); }

}  // namespace tova::publicapi
