// The desktop client as the core asks the hub for it: start it (with arguments) and the id of
// its main thread, over the hub API instance. Stateless apart from the instance; safe to share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace core::utils::core_module_ipc {

namespace tova_api {
class ApiInstanceI;
}

class tovaClientManagmementService {
 public:
  explicit tovaClientManagmementService(std::shared_ptr<tova_api::ApiInstanceI> hub) : hub_(std::move(hub)) {}

  // POST "startClient" with {"clientArguments": arguments}; no arguments are written as null.
  base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& clientArguments);
  // GET "clientThreadId", its key "clientThreadId". Errors: the transport's and the decoding's
  // (a value that is not an unsigned 32-bit number among them).
  base::Result<std::uint32_t> GetClientThreadId();

 private:
  std::shared_ptr<tova_api::ApiInstanceI> hub_;
};

// Fails with "apiInstance cannot be nil: nil argument".
base::Result<std::shared_ptr<tovaClientManagmementService>> NewTovaClientManagementService(
    std::shared_ptr<tova_api::ApiInstanceI> api);

}  // namespace core::utils::core_module_ipc
