#include "tova/core_module_ipc/core_module_ipc.h"

namespace tova::core_module_ipc {

base::JsonFields metadata::JsonDecl() {
  return {"metadata",
          {base::JsonField<&metadata::EncryptedWebServerAddress>("encryptedWebServerAddress"),
           base::JsonField<&metadata::Address>("address")}};
}
base::JsonFields secretData::JsonDecl() {
  return {"secretData",
          {base::JsonField<&secretData::EncryptedWebServerAddressCertText>("encryptedWebServerAddressCertText")}};
}
base::JsonFields subAppsRegisterPayload::JsonDecl() {
  return {"subAppsRegisterPayload",
          {base::JsonField<&subAppsRegisterPayload::Name>("name"),
           base::JsonField<&subAppsRegisterPayload::Metadata>("metadata"),
           base::JsonField<&subAppsRegisterPayload::SecretMetadata>("secretMetadata")}};
}
base::JsonFields subAppsReadyPayload::JsonDecl() {
  return {"subAppsReadyPayload", {base::JsonField<&subAppsReadyPayload::Name>("name")}};
}

base::Status tovaRegistrationService::SendWebserverAddressesToTova(const std::string& certText) {
  subAppsRegisterPayload payload{.Name = std::string(kHostedName),
                                 .Metadata = {.EncryptedWebServerAddress = tlsAddress_, .Address = publicAddress_},
                                 .SecretMetadata = {.EncryptedWebServerAddressCertText = certText}};
  auto r = api_->Post("subApps/register", payload);
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

base::Status tovaRegistrationService::SendReady() {
  auto r = api_->Post("subApps/ready", subAppsReadyPayload{.Name = std::string(kHostedName)});
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

}  // namespace tova::core_module_ipc
