/*
 * Sends requests to arbitrary hub paths with one fixed set of credentials. The factory checks and
 * trims the address, then hands it to a private class whose methods build the URL and pass
 * certificate and token along. All three values are copied at creation, so a later change needs a
 * new object.
 */
#include "glimSync/utils/glimsync_module_ipc/tova_api.h"

#include "lib/base/format.h"

namespace glimSync::utils::glimsync_module_ipc::tova_api {

namespace {

class tovaApiService final : public ApiServiceI {
 public:
  tovaApiService(std::string address, std::string tlsCert, std::string token)
      : address(std::move(address)), tlsCert(std::move(tlsCert)), apiAuthToken(std::move(token)) {}

  module_ipc::IpcResponse Get(const std::string& path) override {
    return module_ipc::MakeIpcGetRequest(Url(path), {tlsCert, apiAuthToken});
  }
  module_ipc::IpcResponse Post(const std::string& path, const nlohmann::json& body) override {
    return module_ipc::MakeIpcPostRequest(Url(path), {tlsCert, apiAuthToken}, body);
  }
  module_ipc::IpcResponse PostEncoded(const std::string& path, base::Result<std::string> body) override {
    // A failed encoding is not tested here: the Result is handed on whole, and the outcome comes
    // back in the response.
    return module_ipc::MakeIpcPostRequestEncoded(Url(path), {tlsCert, apiAuthToken}, std::move(body), true);
  }

 private:
  // The path joined to the address as path segments.
  std::string Url(std::string_view path) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return address + "/" + std::string(path);
  }
  std::string address;
  std::string tlsCert;
  std::string apiAuthToken;
};

}  // namespace

base::Result<std::shared_ptr<ApiServiceI>> NewTovaAPIService(const std::string& address, const std::string& tlsCert,
                                                             const std::string& apiAuthToken) {
  // A working copy is trimmed, while the error message quotes the address as it was given.
  std::string a = address;
  // An empty address is an empty URL (the hub is then simply not reachable).
  if (!a.empty() && a.rfind("https://", 0) != 0 && a.rfind("http://", 0) != 0)
    return base::Fail(base::Errorf("error parsing Tova API address: %q is no http(s) URL", address));
  while (!a.empty() && a.back() == '/') a.pop_back();
  return std::shared_ptr<ApiServiceI>(std::make_shared<tovaApiService>(a, tlsCert, apiAuthToken));
}

}  // namespace glimSync::utils::glimsync_module_ipc::tova_api
