#include "core/utils/core_module_ipc/core_module_ipc.h"

#include <nlohmann/json.hpp>

#include "lib/base/format.h"

#include "lib/base/json.h"
#include "shared/module_ipc/module_ipc.h"

namespace core::utils::core_module_ipc {

namespace {

struct drevonMetadata {
  std::string EncryptedWebServerAddress;
  static base::JsonFields JsonDecl() {
    return {"drevonMetadata",
            {base::JsonField<&drevonMetadata::EncryptedWebServerAddress>("encryptedWebServerAddress")}};
  }
};

struct drevonSecretData {
  std::string EncryptedWebServerAddressCertText;
  static base::JsonFields JsonDecl() {
    return {"drevonSecretData",
            {base::JsonField<&drevonSecretData::EncryptedWebServerAddressCertText>("encryptedWebServerAddressCertText")}};
  }
};

struct subAppsRegisterPayload {
  std::string Name;
  drevonMetadata Metadata;
  drevonSecretData SecretMetadata;
  static base::JsonFields JsonDecl() {
    return {"subAppsRegisterPayload",
            {base::JsonField<&subAppsRegisterPayload::Name>("name"),
             base::JsonField<&subAppsRegisterPayload::Metadata>("metadata"),
             base::JsonField<&subAppsRegisterPayload::SecretMetadata>("secretMetadata")}};
  }
};

struct Game {
  std::string Name;
  static base::JsonFields JsonDecl() { return {"Game", {base::JsonField<&Game::Name>("game")}}; }
};

}  // namespace

const base::Error& ErrNilArgument() {
  static const base::Error err("nil argument");
  return err;
}

base::Status tovaRegistrationService::SendWebserverAddressesToTova(const std::string& certText) {
  subAppsRegisterPayload payload{"drevon", {config_->EncryptedServerAddress()}, {certText}};
  tova_api::Response r = api_->PostJson("subApps/register", payload);
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

base::Result<std::shared_ptr<tovaRegistrationService>> NewTovaRegistrationService(
    std::shared_ptr<tova_api::ApiInstanceI> api, std::shared_ptr<const core::config::ConfigI> config) {
  if (!api) return base::Fail(base::Errorf("apiInstance cannot be nil: %v", ErrNilArgument()));
  if (!config) return base::Fail(base::Errorf("config cannot be nil: %v", ErrNilArgument()));
  return std::make_shared<tovaRegistrationService>(std::move(api), std::move(config));
}

base::Status SendShutdownRequestToTova(const core::config::ConfigI& config) {
  return module_ipc::MakeIpcPostRequestNoReturnData(config.TovaServerAddress() + "/shutdown",
                                                    {config.TovaTlsCertText(), config.TovaApiAuthToken()},
                                                    nlohmann::json::object());
}

base::Status RequestReelmarkVyrelRulesUpdate(tova_api::ApiInstanceI& hub, const std::string& game) {
  tova_api::Response r = hub.PostJson("/reelmark/requestRulesUpdate", Game{game});
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

}  // namespace core::utils::core_module_ipc
