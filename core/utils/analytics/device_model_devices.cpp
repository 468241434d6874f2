// The heartbeat's view of the device records' model.
#include "core/utils/analytics/device_model_devices.h"

#include "core/models/device/device.h"

namespace core::utils::analytics {

namespace {

class ModelDevices final : public HeartbeatDevices {
 public:
  explicit ModelDevices(std::shared_ptr<core::models::device::DeviceModel> model) : model_(std::move(model)) {}
  base::Result<std::vector<domains::Device>> GetConnectedDevices() override { return model_->GetConnectedDevices(); }
  base::Result<domains::PhysicalDevice> FindConnectedPhysicalDevice(std::int64_t pid) override {
    auto found = model_->FindConnectedPhysicalDevice(pid);
    if (!found.ok()) return std::unexpected(*found.err);
    return found.value.device;
  }

 private:
  std::shared_ptr<core::models::device::DeviceModel> model_;
};

}  // namespace

std::shared_ptr<HeartbeatDevices> HeartbeatDevicesOf(std::shared_ptr<core::models::device::DeviceModel> model) {
  return std::make_shared<ModelDevices>(std::move(model));
}

}  // namespace core::utils::analytics
