/*
 * Turns a base address and a relative path into a full URL and hands each request to the
 * inter-process layer with the same certificate and token. New checks the address and splits it
 * once into origin and base path; URL joins them again for each call. Nothing changes after New,
 * and the request methods are const.
 */
#include "tova/new_tova_api/new_tova_api.h"

#include "lib/base/format.h"
#include "lib/base/path.h"

namespace tova::new_tova_api {

namespace {

// The bytes are read as unsigned, since with a signed char those of 0x80 and above would be
// negative and count as control characters. Empty text passes.
base::Status CheckURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return base::Fail("net/url: invalid control character in URL");
    if (c == ' ') return base::Fail("invalid character \" \" in URL");
  }
  if (text.starts_with("://") || text.starts_with(":")) return base::Fail("missing protocol scheme");
  return {};
}

}  // namespace

base::Result<std::shared_ptr<apiInstance>> apiInstance::New(std::string_view baseAddress, std::string certText,
                                                            std::string token) {
  if (auto st = CheckURL(baseAddress); !st) {
    return base::Fail(base::Sprintf("bad base path (%s): %s", baseAddress, st.error().Text()));
  }
  std::shared_ptr<apiInstance> api(new apiInstance());
  std::string_view rest = baseAddress;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    auto slash = rest.find('/', scheme + 3);
    api->origin_ = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  api->basePath_ = std::string(rest);
  api->securityOptions_ = {.CertText = std::move(certText), .BearerToken = std::move(token)};
  return api;
}

std::string apiInstance::URL(std::string_view path) const {
  // Only the path part is cleaned, because cleaning would also collapse the double slash after the
  // scheme. Base path "/a/" and path "/b//c" give "/a/b/c".
  std::string joined = base::path::Clean("/" + basePath_ + "/" + std::string(path));
  return origin_ + joined;
}

module_ipc::IpcResponse apiInstance::Get(std::string_view path) const {
  return module_ipc::MakeIpcGetRequest(URL(path), securityOptions_);
}
module_ipc::IpcResponse apiInstance::Delete(std::string_view path) const {
  return module_ipc::MakeIpcDeleteRequest(URL(path), securityOptions_);
}
// The body arrives as a Result, so a failed JsonMarshal in Post is passed on to the request layer
// along with the call.
module_ipc::IpcResponse apiInstance::PostEncoded(std::string_view path, base::Result<std::string> body) const {
  return module_ipc::MakeIpcPostRequestEncoded(URL(path), securityOptions_, std::move(body), true);
}
module_ipc::IpcResponse apiInstance::PutEncoded(std::string_view path, base::Result<std::string> body) const {
  return module_ipc::MakeIpcPutRequestEncoded(URL(path), securityOptions_, std::move(body));
}

}  // namespace tova::new_tova_api
