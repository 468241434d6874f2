// The core's client of the hub's main HTTPS API: one record per process, built by start-up from
// the configuration and shared by every service. Each call joins the hub address and a route as
// "%s/%s", trusts exactly the hub's certificate and sends the core's bearer token.
//
// The record never changes after it is built, so it is safe to share between tasks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/module_ipc/module_ipc.h"

namespace core::utils::core_module_ipc::tova_api {

// The answer of a call: the decoded JSON value, the status and the error (see module_ipc).
using Response = module_ipc::IpcResponse;

class ApiInstanceI {
 public:
  virtual ~ApiInstanceI() = default;
  virtual Response Delete(std::string_view route) = 0;
  virtual Response Get(std::string_view route) = 0;
  // The body is given encoded (or as its encoding failure, which is the call's error).
  virtual Response Post(std::string_view route, base::Result<std::string> body) = 0;
  virtual Response Put(std::string_view route, base::Result<std::string> body) = 0;

  // The same with any JSON record as the body.
  template <class T>
  Response PostJson(std::string_view route, const T& body) {
    return Post(route, base::JsonMarshal(body));
  }
  template <class T>
  Response PutJson(std::string_view route, const T& body) {
    return Put(route, base::JsonMarshal(body));
  }
};

class ApiInstance final : public ApiInstanceI {
 public:
  ApiInstance(std::string address, std::string tlsCert, std::string authToken)
      : Address(std::move(address)), TLSCert(std::move(tlsCert)), AuthToken(std::move(authToken)) {}

  Response Delete(std::string_view route) override;
  Response Get(std::string_view route) override;
  Response Post(std::string_view route, base::Result<std::string> body) override;
  Response Put(std::string_view route, base::Result<std::string> body) override;

  // The hub's base address ("https://127.0.0.1:<port>"), its certificate and the token. The
  // token is a secret: never logged.
  const std::string Address;
  const std::string TLSCert;
  const std::string AuthToken;

 private:
  std::string Url(std::string_view route) const;
  module_ipc::SecurityOptions Options() const { return {TLSCert, AuthToken}; }
};

// The process-wide instance, installed by start-up (null until then).
std::shared_ptr<ApiInstanceI> Instance();
void SetInstance(std::shared_ptr<ApiInstanceI> instance);

}  // namespace core::utils::core_module_ipc::tova_api
