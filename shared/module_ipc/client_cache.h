// A cache of HTTPS clients, one per certificate text: each trusts exactly that text and has the
// inter-process time-out (70 s). The shared request functions keep one process-wide cache; a
// service with requests of its own may keep another.
//
// Lock: `mu_` (reader/writer) guards the map: look-ups under the read side, a new client made
// under the write side after a second look-up, so that concurrent first uses share one client.
// Never held while a request is in flight. Safe from any task.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/web/http_client/http_client.h"

namespace module_ipc {

class ClientCache {
 public:
  // The client for the text, made on first use. Error: "Error creating TLS client
  // configuration for cert text %s: %s" (nothing cached then).
  base::Result<std::shared_ptr<web::HttpClient>> GetClient(const std::string& certText);
  void Clear();
  // Drops every client whose certificate text is not in `certTexts`.
  void Prune(const std::vector<std::string>& certTexts);

 private:
  base::RWMutex mu_;
  std::map<std::string, std::shared_ptr<web::HttpClient>> clients_;  // guarded by mu_
};

}  // namespace module_ipc
