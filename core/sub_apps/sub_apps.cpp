// Field tables of the core's sub-application record.
#include "core/sub_apps/sub_apps.h"

#include "lib/base/path.h"

namespace core::sub_apps {

using base::JsonField;

base::JsonFields SubAppMetadata::JsonDecl() {
  return {"SubAppMetadata",
          {JsonField<&SubAppMetadata::EncryptedWebServerAddress>("encryptedWebServerAddress"),
           JsonField<&SubAppMetadata::WebServerAddress>("webServerAddress")}};
}

base::JsonFields SubAppSecretMetadata::JsonDecl() {
  return {"SubAppSecretMetadata",
          {JsonField<&SubAppSecretMetadata::EncryptedWebServerAddressCertText>("encryptedWebServerAddressCertText")}};
}

base::JsonFields SubApp::JsonDecl() {
  return {"SubApp",
          {JsonField<&SubApp::ID>("-"), JsonField<&SubApp::Name>("name"), JsonField<&SubApp::IsEnabled>("isEnabled"),
           JsonField<&SubApp::IsReady>("isReady"), JsonField<&SubApp::IsRunning>("isRunning"),
           JsonField<&SubApp::ShouldAutoStart>("shouldAutoStart"), JsonField<&SubApp::ExecutableName>("-"),
           JsonField<&SubApp::IsWindowsSupported>("isWindowsSupported"),
           JsonField<&SubApp::IsMacSupported>("isMacSupported"), JsonField<&SubApp::Metadata>("metadata"),
           JsonField<&SubApp::SecretMetadata>("secretMetadata"), JsonField<&SubApp::CreatedAt>("-"),
           JsonField<&SubApp::UpdatedAt>("-")}};
}

std::string SubApp::FullExecutableName() const { return base::path::Base(ExecutableName); }

}  // namespace core::sub_apps
