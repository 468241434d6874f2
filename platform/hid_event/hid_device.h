// The HID-device base: a device of the driver's own making (a virtual keyboard, say) that
// describes itself through the new* operations and sends input reports to the system. Started on
// a system-input sink, it learns its report descriptor and identity once; handleReport then
// hands each input report to the sink under the device's product name.
//
// Life: construct, init, start(system) ... stop, then free and delete (ReleaseDevice).
// Threading: handleReport may come from any thread once started; start and stop from the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/backend.h"
#include "platform/hid_event/hid_event_driver.h"
#include "platform/hid_event/system_input.h"

namespace platform::hid_event {

class HIDDevice {
 public:
  HIDDevice() = default;
  virtual ~HIDDevice() = default;
  HIDDevice(const HIDDevice&) = delete;
  HIDDevice& operator=(const HIDDevice&) = delete;

  virtual bool init();
  // Asks the device for its descriptor and identity; false when it has no descriptor or the
  // descriptor does not parse.
  virtual bool start(std::shared_ptr<SystemInput> system);
  virtual void stop();
  virtual void free();

  // The descriptor bytes into `out`; an error code when the device cannot give them.
  virtual IOReturn newReportDescriptor(std::vector<uint8_t>& out) const = 0;
  virtual std::string newProductString() const { return {}; }
  virtual uint32_t newVendorIDNumber() const { return 0; }
  virtual uint32_t newProductIDNumber() const { return 0; }

  void setProperty(const std::string& key, std::string value);
  std::string property(const std::string& key) const;  // empty when not set

  // Sends an input report to the system. kIOReturnNoDevice while not started,
  // kIOReturnUnsupported for other report types.
  IOReturn handleReport(std::span<const uint8_t> report, hid::ReportType type, uint32_t options);

  // As learnt by start.
  const std::vector<uint8_t>& reportDescriptor() const { return descriptor_; }
  const std::string& productString() const { return product_; }
  uint32_t vendorID() const { return vendorId_; }
  uint32_t productID() const { return productId_; }

 private:
  mutable std::mutex mu_;  // leaf: guards system_ and properties_
  std::shared_ptr<SystemInput> system_;
  Properties properties_;
  std::vector<uint8_t> descriptor_;
  std::string product_;
  uint32_t vendorId_ = 0;
  uint32_t productId_ = 0;
};

// Releases a device as the platform does: free, then delete.
void ReleaseDevice(HIDDevice* device);

}  // namespace platform::hid_event
