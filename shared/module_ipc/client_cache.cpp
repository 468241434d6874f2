#include "shared/module_ipc/client_cache.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "shared/certificate/certificate.h"
#include "shared/module_ipc/module_ipc.h"

namespace module_ipc {

base::Result<std::shared_ptr<web::HttpClient>> ClientCache::GetClient(const std::string& certText) {
  {
    std::shared_lock lock(mu_);
    if (auto it = clients_.find(certText); it != clients_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  // Another task may have built it while this one waited for the write lock.
  if (auto it = clients_.find(certText); it != clients_.end()) return it->second;
  auto tls = certificate::TlsClientConfig(certText);
  if (!tls) {
    return base::Fail(base::Errorf("Error creating TLS client configuration for cert text %s: %s", certText, tls.error()));
  }
  web::HttpClientOptions opts;
  opts.pinnedPem = tls->TrustedPem;
  opts.timeout = kIpcClientTimeout;
  auto client = web::HttpClient::New(std::move(opts));
  if (!client) return base::Fail(client.error());
  clients_.emplace(certText, *client);
  return *client;
}

void ClientCache::Clear() {
  std::unique_lock lock(mu_);
  clients_.clear();
}

void ClientCache::Prune(const std::vector<std::string>& certTexts) {
  std::unique_lock lock(mu_);
  std::erase_if(clients_, [&](const auto& entry) {
    return std::find(certTexts.begin(), certTexts.end(), entry.first) == certTexts.end();
  });
}

}  // namespace module_ipc
