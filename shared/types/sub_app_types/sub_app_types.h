// The records that describe a sub-application, one set for the whole suite: a `sub_apps` row
// merged with the run state its host keeps (the hub's host for its children, the core's for
// the lighting service), the addresses and certificate a child reports at registration, and the
// creation request. Each host keeps its own table; the fields a host's table lacks stay at
// their zero values.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace sub_app_types {

// The addresses a child reports at registration.
struct SubAppMetadata {
  std::string EncryptedWebServerAddress{};  // host:port of its HTTPS API
  std::string WebServerAddress{};           // base URL of its plain API (feature calls)
  std::string OfflineFrontendAddress{};
  std::string OnlineFrontendAddress{};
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
  std::int64_t ExitCode = 0;
  bool ShouldAutoStart = false;
  std::string ExecutableName;
  bool IsWindowsSupported = false;
  bool IsMacSupported = false;  // stands for this platform
  bool ToggleViaSettings = false;
  bool IsBrowserViewSupported = false;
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

// The body of the client's creation request.
struct SubApplicationConfiguration {
  std::string SubAppName;
  bool IsEnabled = false;
  bool IsMacSupported = false;
  bool IsWindowsSupported = false;
  std::string ExecutableName;
  bool ToggleViaSettings = false;
  bool AutoStart = false;
  static base::JsonFields JsonDecl();
};

// "%v" of a configuration: its field values between braces.
std::string FormatConfiguration(const SubApplicationConfiguration& config);

}  // namespace sub_app_types
