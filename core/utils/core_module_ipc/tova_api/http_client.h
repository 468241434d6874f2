// The core's process-wide HTTP client for peers that are not the hub: the system's root
// certificates, a 70 s time-out, no bearer token. Built once at start-up (null until then);
// safe to share between tasks.
#pragma once

#include <memory>

#include "lib/base/error.h"

namespace web {
class HttpClient;
}

namespace core::utils::core_module_ipc::tova_api {

inline constexpr int kSharedHttpClientTimeoutSeconds = 70;

// Builds the client and installs it as the process-wide one.
base::Status InitSharedHttpClient();
std::shared_ptr<web::HttpClient> SharedHttpClient();
void SetSharedHttpClient(std::shared_ptr<web::HttpClient> client);

}  // namespace core::utils::core_module_ipc::tova_api
