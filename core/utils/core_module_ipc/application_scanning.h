// The core's hub service for the hub's game-library scanner: a scan request and the scanners the
// hub knows, over the hub API instance. Stateless apart from the instance; safe to share.
#pragma once

#include <memory>
#include <vector>

#include "lib/base/error.h"
#include "shared/application_scanning/scanner_info.h"

namespace core::utils::core_module_ipc {

namespace tova_api {
class ApiInstanceI;
}

class service {
 public:
  explicit service(std::shared_ptr<tova_api::ApiInstanceI> hub) : hub_(std::move(hub)) {}

  // POST "scanForApplications" with {"extract_icons_synchronously": flag}.
  base::Status SendScanForApplicationsRequestToTova(bool extractIconsSynchronously);
  // GET "applicationScannerInfo", its key "applicationScannerInfo"; an empty answer is an empty
  // list. Errors: the transport's and the decoding's.
  base::Result<std::vector<application_scanning::ApplicationScannerInfo>> SendGetApplicationScannerInfo();

 private:
  std::shared_ptr<tova_api::ApiInstanceI> hub_;
};

}  // namespace core::utils::core_module_ipc
