// KVHIDKeyboard: the virtual HID keyboard through which a mouse's macro key steps reach the
// system as keyboard and consumer-control input. It describes itself with VHID_REPORT_DESCRIPTOR
// and sends two input reports:
//  - report 1 (9 bytes): 1, the modifier bits (usage 0xE0 + n is bit n), a reserved 0, six key
//    usages (0 = empty slot);
//  - report 2 (5 bytes): 2, then two 16-bit consumer usages; only byte 1 is ever written, so one
//    consumer usage of at most 0xFF is reported at a time.
// Started on a system-input sink, its reports reach that sink (the simulated trace) under its
// product name.
//
// Threading: dispatchKeyboardEvent comes from the owning mouse's playback task under the mouse's
// virtualKeyboardLock; reportLock (a leaf) guards the two report buffers besides.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_event/hid_device.h"

namespace driver::kext {

inline constexpr size_t kVHIDReportDescriptorSize = 92;
extern const std::array<uint8_t, kVHIDReportDescriptorSize> VHID_REPORT_DESCRIPTOR;

class KVHIDKeyboard : public platform::hid_event::HIDDevice {
 public:
  // A new keyboard, not initialised yet, released with platform::hid_event::ReleaseDevice.
  static KVHIDKeyboard* Keyboard();

  // The platform's init, then the properties "HIDDefaultBehavior" = "Keyboard" and
  // "HIDVirtualDevice" = "true". No report buffers yet: start makes them.
  bool init() override;
  bool start(std::shared_ptr<platform::hid_event::SystemInput> system) override;
  void stop() override;
  void free() override;

  platform::hid_event::IOReturn newReportDescriptor(std::vector<uint8_t>& out) const override;
  std::string newProductString() const override { return name_; }
  uint32_t newVendorIDNumber() const override { return vendorID_; }
  uint32_t newProductIDNumber() const override { return productID_; }

  void setName(std::string name) { name_ = std::move(name); }
  void setVendorID(uint32_t id) { vendorID_ = id; }
  void setProductID(uint32_t id) { productID_ = id; }
  const std::string& name() const { return name_; }
  // Takes a copy of the descriptor that newReportDescriptor hands out.
  void setReportDescriptor(std::vector<uint8_t> descriptor) { reportDescriptor_ = std::move(descriptor); }

  // Page 12: report 2 with the usage's low byte while value is not 0, else 0. Page 7: a modifier
  // sets or clears its bit; another key goes into the first free slot (nothing is sent when it
  // is already down) or leaves its slot (later keys move forward). Other pages: nothing.
  void dispatchKeyboardEvent(uint32_t usagePage, uint32_t usage, uint32_t value);

 private:
  KVHIDKeyboard() = default;
  void send(const std::vector<uint8_t>& report);

  std::string name_;
  uint32_t vendorID_ = 0;
  uint32_t productID_ = 0;
  std::vector<uint8_t> reportDescriptor_;
  std::mutex reportLock;
  std::vector<uint8_t> keyboardReport;  // 9 bytes once started
  std::vector<uint8_t> consumerReport;  // 5 bytes once started
};

}  // namespace driver::kext
