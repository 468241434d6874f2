// The profile services' view of the device records' model.
#include "core/loadouts/devices.h"

#include "core/models/device/device.h"

namespace core::loadout_detection {

namespace {

// Forwards each call unchanged to the shared device model, so results and errors reach the caller
// exactly as the model returned them. Its shared_ptr keeps the model alive for as long as the view
// exists.
class ModelDevices final : public DeviceService {
 public:
  explicit ModelDevices(std::shared_ptr<core::models::device::DeviceModel> model) : model_(std::move(model)) {}
  base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId) override { return model_->UserDevices(userId); }
  base::Result<domains::Device> UserDevice(std::int64_t userId, std::int64_t deviceId) override {
    return model_->UserDevice(userId, deviceId);
  }
  base::Result<std::vector<::loadouts::LoadoutDeviceNoStatus>> AllDevicesAsLoadoutDeviceNoStatus() override {
    return model_->AllDevicesAsLoadoutDeviceNoStatus();
  }

 private:
  std::shared_ptr<core::models::device::DeviceModel> model_;
};

}  // namespace

// The header only forward-declares DeviceModel, so callers need neither its definition nor the
// adapter's name.
std::shared_ptr<DeviceService> DeviceServiceOf(std::shared_ptr<core::models::device::DeviceModel> model) {
  return std::make_shared<ModelDevices>(std::move(model));
}

}  // namespace core::loadout_detection
