#include "core/utils/core_module_ipc/tova_api/tova_api.h"

#include <mutex>

#include "lib/base/format.h"

namespace core::utils::core_module_ipc::tova_api {

std::string ApiInstance::Url(std::string_view route) const {
  if (!route.empty() && route.front() == '/') route.remove_prefix(1);
  return base::Sprintf("%s/%s", Address, route);
}

Response ApiInstance::Delete(std::string_view route) { return module_ipc::MakeIpcDeleteRequest(Url(route), Options()); }

Response ApiInstance::Get(std::string_view route) { return module_ipc::MakeIpcGetRequest(Url(route), Options()); }

Response ApiInstance::Post(std::string_view route, base::Result<std::string> body) {
  return module_ipc::MakeIpcPostRequestEncoded(Url(route), Options(), std::move(body), true);
}

Response ApiInstance::Put(std::string_view route, base::Result<std::string> body) {
  return module_ipc::MakeIpcPutRequestEncoded(Url(route), Options(), std::move(body));
}

namespace {
std::mutex instanceMu;  // guards instance
std::shared_ptr<ApiInstanceI> instance;
}  // namespace

std::shared_ptr<ApiInstanceI> Instance() {
  std::lock_guard g(instanceMu);
  return instance;
}

void SetInstance(std::shared_ptr<ApiInstanceI> i) {
  std::lock_guard g(instanceMu);
  instance = std::move(i);
}

}  // namespace core::utils::core_module_ipc::tova_api
