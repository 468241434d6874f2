#include "core/utils/core_module_ipc/tova_api/http_client.h"

#include <mutex>

#include "lib/web/http_client/http_client.h"

namespace core::utils::core_module_ipc::tova_api {

namespace {
std::mutex sharedClientMu;  // guards sharedClient
std::shared_ptr<web::HttpClient> sharedClient;
}  // namespace

base::Status InitSharedHttpClient() {
  auto client = web::HttpClient::New({.timeout = kSharedHttpClientTimeoutSeconds * base::kSecond});
  if (!client) return base::Fail(client.error());
  SetSharedHttpClient(*client);
  return {};
}

std::shared_ptr<web::HttpClient> SharedHttpClient() {
  std::lock_guard lock(sharedClientMu);
  return sharedClient;
}

void SetSharedHttpClient(std::shared_ptr<web::HttpClient> client) {
  std::lock_guard lock(sharedClientMu);
  sharedClient = std::move(client);
}

}  // namespace core::utils::core_module_ipc::tova_api
