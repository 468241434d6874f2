// The lighting syncer's settings model over the core's own services: device configurations
// gathered by the device files under each device's lock, declarations from the device-support
// runtime, the current user's devices from the device model, redeployments from the
// configuration model, the client push and the hub's analytics. Also the device connector's
// view of it. Each adapter holds only what it is given and is safe from any task.
#pragma once

#include <memory>

#include "core/models/device_connector/collaborators.h"
#include "core/models/glim_sync/glim_sync.h"

namespace core::models::device {
class DeviceModel;
}
namespace core::utils::analytics {
class Tracker;
}

namespace orvane {

std::shared_ptr<core::models::glim_sync::GlimSyncService> BuildGlimSyncV1(
    std::shared_ptr<core::models::device::DeviceModel> devices, std::shared_ptr<core::utils::analytics::Tracker> tracker);

// The connector's lighting-sync slot over the settings model.
class GlimSyncForConnector final : public core::models::device_connector::GlimSyncI {
 public:
  explicit GlimSyncForConnector(std::shared_ptr<core::models::glim_sync::GlimSyncService> service)
      : service_(std::move(service)) {}
  base::Status AddDeviceIfTypeEnabled(const core::domains::Device& device) override {
    return service_->AddDeviceIfTypeEnabled(device);
  }
  base::Status DeployCurrentSettings() override { return service_->DeployCurrentSettings(); }

 private:
  std::shared_ptr<core::models::glim_sync::GlimSyncService> service_;
};

}  // namespace orvane
