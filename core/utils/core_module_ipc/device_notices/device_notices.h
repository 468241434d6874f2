// The hub notices of device connections and disconnections, over the hub API instance:
// POST "/drevon/device/connected" with the connection data and "/drevon/device/disconnected"
// with the disconnection data. A failed notice is also reported for its device (the connected or
// disconnected product id in decimal) when error reports are given, then returned.
//
// Stateless apart from what it is given; safe to share between tasks. (The hub's other absolute
// routes, input listener and macro recording, are CoreModuleIPC's in input_listener/.)
#pragma once

#include <memory>

#include "core/utils/core_module_ipc/device_connection_handler.h"

namespace core::cloud::error_reports {
class IErrorReports;
}
namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::utils::core_module_ipc {

class DeviceNotices final : public DeviceConnectionHandler {
 public:
  DeviceNotices(std::shared_ptr<tova_api::ApiInstanceI> hub, std::shared_ptr<cloud::error_reports::IErrorReports> reports);
  base::Status DeviceConnected(const module_ipc::DeviceConnectionData& data) override;
  base::Status DeviceDisconnected(const module_ipc::DeviceDisconnectionData& data) override;

 private:
  std::shared_ptr<tova_api::ApiInstanceI> hub_;
  std::shared_ptr<cloud::error_reports::IErrorReports> reports_;
};

}  // namespace core::utils::core_module_ipc
