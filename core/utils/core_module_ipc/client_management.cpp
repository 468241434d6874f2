#include "core/utils/core_module_ipc/client_management.h"

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/core_module_ipc.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::utils::core_module_ipc {

namespace {

struct startClientPayload {
  std::optional<std::vector<std::string>> ClientArguments;
  static base::JsonFields JsonDecl() {
    return {"startClientPayload", {base::JsonField<&startClientPayload::ClientArguments>("clientArguments")}};
  }
};

struct getClientThreadIdResponse {
  std::uint32_t ThreadId = 0;
  static base::JsonFields JsonDecl() {
    return {"getClientThreadIdResponse", {base::JsonField<&getClientThreadIdResponse::ThreadId>("clientThreadId")}};
  }
};

}  // namespace

base::Status tovaClientManagmementService::SendStartClientToTova(
    const std::optional<std::vector<std::string>>& clientArguments) {
  auto r = hub_->PostJson("startClient", startClientPayload{clientArguments});
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

base::Result<std::uint32_t> tovaClientManagmementService::GetClientThreadId() {
  auto r = hub_->Get("clientThreadId");
  if (r.Err) return base::Fail(*r.Err);
  getClientThreadIdResponse answer;
  if (!r.Value.is_null()) {
    if (auto st = base::JsonFromValue(r.Value, answer); !st) return base::Fail(st.error());
  }
  return answer.ThreadId;
}

base::Result<std::shared_ptr<tovaClientManagmementService>> NewTovaClientManagementService(
    std::shared_ptr<tova_api::ApiInstanceI> api) {
  if (!api) return base::Fail(base::Errorf("apiInstance cannot be nil: %v", ErrNilArgument()));
  return std::make_shared<tovaClientManagmementService>(std::move(api));
}

}  // namespace core::utils::core_module_ipc
