// The device notices to the hub.
#include "core/utils/core_module_ipc/device_notices/device_notices.h"

#include <string>

#include "core/cloud/error_reports/error_reports.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"

namespace core::utils::core_module_ipc {

namespace {
base::Status Notice(tova_api::ApiInstanceI& hub, cloud::error_reports::IErrorReports* reports, std::string_view route,
                    base::Result<std::string> body, std::int64_t productId) {
  auto r = hub.Post(route, std::move(body));
  if (!r.Err) return {};
  if (reports) (void)reports->CaptureErrorForDevice(*r.Err, std::to_string(productId));
  return base::Fail(*r.Err);
}
}  // namespace

DeviceNotices::DeviceNotices(std::shared_ptr<tova_api::ApiInstanceI> hub, std::shared_ptr<cloud::error_reports::IErrorReports> reports)
    : hub_(std::move(hub)), reports_(std::move(reports)) {}

base::Status DeviceNotices::DeviceConnected(const module_ipc::DeviceConnectionData& data) {
  return Notice(*hub_, reports_.get(), "drevon/device/connected", base::JsonMarshal(data), data.ConnectedProductId);
}

base::Status DeviceNotices::DeviceDisconnected(const module_ipc::DeviceDisconnectionData& data) {
  return Notice(*hub_, reports_.get(), "drevon/device/disconnected", base::JsonMarshal(data), data.DisconnectedProductId);
}

}  // namespace core::utils::core_module_ipc
