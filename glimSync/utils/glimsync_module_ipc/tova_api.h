// A generic GET and POST on the hub's API for the analytics and user services, with the hub's
// certificate and token.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "shared/module_ipc/module_ipc.h"

namespace glimSync::utils::glimsync_module_ipc::tova_api {

class ApiServiceI {
 public:
  virtual ~ApiServiceI() = default;
  virtual module_ipc::IpcResponse Get(const std::string& path) = 0;
  virtual module_ipc::IpcResponse Post(const std::string& path, const nlohmann::json& body) = 0;
  // The body already encoded (a record keeps its declared key order), or its encoding failure.
  virtual module_ipc::IpcResponse PostEncoded(const std::string& path, base::Result<std::string> body) = 0;
};

// Error: "error parsing Tova API address: <reason>" for an address that is no https or http URL.
base::Result<std::shared_ptr<ApiServiceI>> NewTovaAPIService(const std::string& address, const std::string& tlsCert,
                                                             const std::string& apiAuthToken);

}  // namespace glimSync::utils::glimsync_module_ipc::tova_api
