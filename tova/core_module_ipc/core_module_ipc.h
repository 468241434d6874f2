// Hosted mode's registration with the host: the hub's addresses and certificate under the name
// "oldTova" at start-up, and its readiness at the end of start-up.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "tova/new_tova_api/new_tova_api.h"

namespace tova::core_module_ipc {

inline constexpr std::string_view kHostedName = "oldTova";

struct metadata {
  std::string EncryptedWebServerAddress;
  std::string Address;
  static base::JsonFields JsonDecl();
};
struct secretData {
  std::string EncryptedWebServerAddressCertText;
  static base::JsonFields JsonDecl();
};
struct subAppsRegisterPayload {
  std::string Name;
  metadata Metadata;
  secretData SecretMetadata;
  static base::JsonFields JsonDecl();
};
struct subAppsReadyPayload {
  std::string Name;
  static base::JsonFields JsonDecl();
};

class tovaRegistrationService {
 public:
  tovaRegistrationService(std::shared_ptr<new_tova_api::apiInstance> api, std::string tlsAddress,
                          std::string publicAddress)
      : api_(std::move(api)), tlsAddress_(std::move(tlsAddress)), publicAddress_(std::move(publicAddress)) {}
  // POST "subApps/register"; the request's error, the answer unused.
  base::Status SendWebserverAddressesToTova(const std::string& certText);
  // POST "subApps/ready".
  base::Status SendReady();

 private:
  std::shared_ptr<new_tova_api::apiInstance> api_;
  std::string tlsAddress_;
  std::string publicAddress_;
};

}  // namespace tova::core_module_ipc
