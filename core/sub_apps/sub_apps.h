// The core's sub-application record: a `sub_apps` row merged with the run state the core's host
// keeps, and the addresses and certificate the child reports when it registers.
#pragma once

#include <string>

#include "lib/base/json.h"

namespace core::sub_apps {

// The addresses a child reports at registration.
struct SubAppMetadata {
  std::string EncryptedWebServerAddress;  // host:port of its HTTPS API
  std::string WebServerAddress;
  bool operator==(const SubAppMetadata&) const = default;
  static base::JsonFields JsonDecl();
};

// The PEM text of the child's own server certificate.
struct SubAppSecretMetadata {
  std::string EncryptedWebServerAddressCertText;
  bool operator==(const SubAppSecretMetadata&) const = default;
  static base::JsonFields JsonDecl();
};

struct SubApp {
  std::string ID;
  std::string Name;
  bool IsEnabled = false;
  bool IsReady = false;
  bool IsRunning = false;
  bool ShouldAutoStart = false;
  std::string ExecutableName;
  bool IsWindowsSupported = false;
  bool IsMacSupported = false;  // stands for this platform
  SubAppMetadata Metadata;
  SubAppSecretMetadata SecretMetadata;
  std::string CreatedAt;  // the database's date-time text
  std::string UpdatedAt;

  // The last path element of ExecutableName.
  std::string FullExecutableName() const;
  bool IsSubAppProcessSupported() const { return IsMacSupported; }
  bool operator==(const SubApp&) const = default;
  static base::JsonFields JsonDecl();
};

// The one sub-application the core hosts: the lighting service.
inline constexpr const char* kGlimSyncV2 = "glimSyncV2";

}  // namespace core::sub_apps
