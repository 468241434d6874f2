// The main API's profile handler record.
#include "tova/publicapi/routes/loadouts.h"

#include "tova/loadouts/service.h"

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

   private:
    std::shared_ptr<tova::loadouts::service> s_;
  };
  return std::make_shared<Adapter>(std::move(service));
}

base::JsonFields LoadoutsSetConfigsPayload::JsonDecl() {
  return {"LoadoutsSetConfigsPayload", {base::JsonField<&LoadoutsSetConfigsPayload::Configs>("configs")}};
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

}  // namespace tova::publicapi
