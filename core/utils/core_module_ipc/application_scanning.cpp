#include "core/utils/core_module_ipc/application_scanning.h"

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/json.h"
#include "shared/module_ipc/types.h"

namespace core::utils::core_module_ipc {

namespace {

struct scannerInfoAnswer {
  std::vector<application_scanning::ApplicationScannerInfo> ApplicationScannerInfo;
  static base::JsonFields JsonDecl() {
    return {"scannerInfoAnswer",
            {base::JsonField<&scannerInfoAnswer::ApplicationScannerInfo>("applicationScannerInfo")}};
  }
};

}  // namespace

base::Status service::SendScanForApplicationsRequestToTova(bool extractIconsSynchronously) {
  auto r = hub_->PostJson("scanForApplications", module_ipc::ApplicationScanningOptions{extractIconsSynchronously});
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

base::Result<std::vector<application_scanning::ApplicationScannerInfo>> service::SendGetApplicationScannerInfo() {
  auto r = hub_->Get("applicationScannerInfo");
  if (r.Err) return base::Fail(*r.Err);
  scannerInfoAnswer answer;
  if (!r.Value.is_null()) {
    if (auto st = base::JsonFromValue(r.Value, answer); !st) return base::Fail(st.error());
  }
  return std::move(answer.ApplicationScannerInfo);
}

}  // namespace core::utils::core_module_ipc
