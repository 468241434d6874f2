// Field tables of the sub-application records.
#include "shared/types/sub_app_types/sub_app_types.h"

#include "lib/base/format.h"
#include "lib/base/path.h"

namespace sub_app_types {

using base::JsonField;

base::JsonFields SubAppMetadata::JsonDecl() {
  return {"SubAppMetadata",
          {JsonField<&SubAppMetadata::EncryptedWebServerAddress>("encryptedWebServerAddress"),
           JsonField<&SubAppMetadata::WebServerAddress>("webServerAddress"),
           JsonField<&SubAppMetadata::OfflineFrontendAddress>("offlineFrontendAddress"),
           JsonField<&SubAppMetadata::OnlineFrontendAddress>("onlineFrontendAddress")}};
}

base::JsonFields SubAppSecretMetadata::JsonDecl() {
  return {"SubAppSecretMetadata",
          {JsonField<&SubAppSecretMetadata::EncryptedWebServerAddressCertText>("encryptedWebServerAddressCertText")}};
}

base::JsonFields SubApp::JsonDecl() {
  return {"SubApp",
          {JsonField<&SubApp::ID>("-"), JsonField<&SubApp::Name>("name"), JsonField<&SubApp::IsEnabled>("isEnabled"),
           JsonField<&SubApp::IsReady>("isReady"), JsonField<&SubApp::IsRunning>("isRunning"),
           JsonField<&SubApp::ExitCode>("exitCode"), JsonField<&SubApp::ShouldAutoStart>("shouldAutoStart"),
           JsonField<&SubApp::ExecutableName>("-"), JsonField<&SubApp::IsWindowsSupported>("isWindowsSupported"),
           JsonField<&SubApp::IsMacSupported>("isMacSupported"),
           JsonField<&SubApp::ToggleViaSettings>("toggleViaSettings"),
           JsonField<&SubApp::IsBrowserViewSupported>("isBrowserViewSupported"),
           JsonField<&SubApp::Metadata>("metadata"), JsonField<&SubApp::SecretMetadata>("secretMetadata"),
           JsonField<&SubApp::CreatedAt>("-"), JsonField<&SubApp::UpdatedAt>("-")}};
}

base::JsonFields SubApplicationConfiguration::JsonDecl() {
  using C = SubApplicationConfiguration;
  return {"SubApplicationConfiguration",
          {JsonField<&C::SubAppName>("name"), JsonField<&C::IsEnabled>("isEnabled"),
           JsonField<&C::IsMacSupported>("isMacSupported"), JsonField<&C::IsWindowsSupported>("isWindowsSupported"),
           JsonField<&C::ExecutableName>("executableName"), JsonField<&C::ToggleViaSettings>("toggleViaSettings"),
           JsonField<&C::AutoStart>("autoStart")}};
}

std::string SubApp::FullExecutableName() const { return base::path::Base(ExecutableName); }

std::string FormatConfiguration(const SubApplicationConfiguration& c) {
  return base::Sprintf("{%s %t %t %t %s %t %t}", c.SubAppName, c.IsEnabled, c.IsMacSupported, c.IsWindowsSupported,
                       c.ExecutableName, c.ToggleViaSettings, c.AutoStart);
}

}  // namespace sub_app_types
