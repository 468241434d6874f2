// The core's registration with its hub and the request that takes the hub down with the core.
//
// Registration tells the hub where the core's HTTPS API listens and which certificate it
// presents: the hub keeps both for its forwarding to the core and writes the address into the
// address file games read. The clients keep no state between calls, so they are safe to share.
#pragma once

#include <memory>
#include <string>

#include "core/config/config.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/error.h"

namespace core::utils::core_module_ipc {

// The constructors' missing-argument error.
const base::Error& ErrNilArgument();

class tovaRegistrationService {
 public:
  tovaRegistrationService(std::shared_ptr<tova_api::ApiInstanceI> api, std::shared_ptr<const core::config::ConfigI> config)
      : api_(std::move(api)), config_(std::move(config)) {}

  // POST "subApps/register" for "drevon": the core's own address (EncryptedServerAddress) and
  // `certText`, the certificate its API presents.
  base::Status SendWebserverAddressesToTova(const std::string& certText);

  // The hub API instance the registration goes through; the ready post uses it too.
  const std::shared_ptr<tova_api::ApiInstanceI>& Api() const { return api_; }

 private:
  std::shared_ptr<tova_api::ApiInstanceI> api_;
  std::shared_ptr<const core::config::ConfigI> config_;
};

// Fails with "apiInstance cannot be nil: nil argument" or "config cannot be nil: nil argument".
base::Result<std::shared_ptr<tovaRegistrationService>> NewTovaRegistrationService(
    std::shared_ptr<tova_api::ApiInstanceI> api, std::shared_ptr<const core::config::ConfigI> config);

// POST "/shutdown" with the empty object to the hub; the address, certificate and token are read
// from `config` at call time. The hub then shuts itself down.
base::Status SendShutdownRequestToTova(const core::config::ConfigI& config);

// POST "/reelmark/requestRulesUpdate" with {"game": game} through `hub`: the hub's clip rules
// for a game whose sandbox was just made.
base::Status RequestReelmarkVyrelRulesUpdate(tova_api::ApiInstanceI& hub, const std::string& game);

}  // namespace core::utils::core_module_ipc
