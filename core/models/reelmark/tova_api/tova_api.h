// The clip service's hub API instance: a second client record of the hub's main HTTPS API, built
// by the core's start-up from the same address, certificate and token as the core's own, and
// kept process-wide for the clip service's requests (current user, texts, analytics, ...).
#pragma once

#include <memory>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"

namespace core::models::reelmark::tova_api {

using ApiInstanceI = ::core::utils::core_module_ipc::tova_api::ApiInstanceI;
using ApiInstance = ::core::utils::core_module_ipc::tova_api::ApiInstance;

// The process-wide clip instance (null until the core's start-up installs it).
std::shared_ptr<ApiInstanceI> Instance();
void SetInstance(std::shared_ptr<ApiInstanceI> instance);

}  // namespace core::models::reelmark::tova_api
