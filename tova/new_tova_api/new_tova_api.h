// The client of the host program's API in hosted mode: every call goes over the inter-process
// HTTPS layer to the host's base address, trusting only the host's certificate and carrying the
// token the host issued to this hub.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/module_ipc/module_ipc.h"

namespace tova::new_tova_api {

class apiInstance {
 public:
  // Fails with "bad base path (<text>): <error>" when `baseAddress` is no URL; an empty one is
  // accepted (calls then fail).
  static base::Result<std::shared_ptr<apiInstance>> New(std::string_view baseAddress, std::string certText,
                                                        std::string token);

  // The base address with `path` appended as further path elements (duplicate slashes and dot
  // segments removed).
  std::string URL(std::string_view path) const;

  module_ipc::IpcResponse Get(std::string_view path) const;
  module_ipc::IpcResponse Delete(std::string_view path) const;
  module_ipc::IpcResponse PostEncoded(std::string_view path, base::Result<std::string> body) const;
  module_ipc::IpcResponse PutEncoded(std::string_view path, base::Result<std::string> body) const;
  template <class T>
  module_ipc::IpcResponse Post(std::string_view path, const T& body) const {
    return PostEncoded(path, base::JsonMarshal(body));
  }
  template <class T>
  module_ipc::IpcResponse Put(std::string_view path, const T& body) const {
    return PutEncoded(path, base::JsonMarshal(body));
  }

 private:
  apiInstance() = default;
  std::string origin_;  // scheme://host[:port], empty for an empty base
  std::string basePath_;
  module_ipc::SecurityOptions securityOptions_;
};

}  // namespace tova::new_tova_api
