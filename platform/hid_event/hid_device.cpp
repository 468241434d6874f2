// The HID-device base: identity learnt at start, input reports to the system's sink.
#include "platform/hid_event/hid_device.h"

#include "platform/hid/report_descriptor.h"

namespace platform::hid_event {

bool HIDDevice::init() { return true; }

bool HIDDevice::start(std::shared_ptr<SystemInput> system) {
  std::vector<uint8_t> descriptor;
  if (newReportDescriptor(descriptor) != kIOReturnSuccess || descriptor.empty()) return false;
  if (!hid::ParseReportLayout(descriptor)) return false;
  descriptor_ = std::move(descriptor);
  product_ = newProductString();
  vendorId_ = newVendorIDNumber();
  productId_ = newProductIDNumber();
  std::lock_guard lock(mu_);
  system_ = std::move(system);
  return system_ != nullptr;
}

void HIDDevice::stop() {
  std::lock_guard lock(mu_);
  system_.reset();
}

void HIDDevice::free() {}

void HIDDevice::setProperty(const std::string& key, std::string value) {
  std::lock_guard lock(mu_);
  properties_[key] = std::move(value);
}

std::string HIDDevice::property(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = properties_.find(key);
  return it == properties_.end() ? std::string() : it->second;
}

IOReturn HIDDevice::handleReport(std::span<const uint8_t> report, hid::ReportType type, uint32_t /*options*/) {
  if (type != hid::ReportType::Input) return kIOReturnUnsupported;
  std::shared_ptr<SystemInput> system;
  {
    std::lock_guard lock(mu_);
    system = system_;
  }
  if (!system) return kIOReturnNoDevice;
  system->DeliverReport(product_, report);
  return kIOReturnSuccess;
}

void ReleaseDevice(HIDDevice* device) {
  if (!device) return;
  device->free();
  delete device;
}

}  // namespace platform::hid_event
