// Fuzz target: the HID report-descriptor parser and the properties built from a descriptor.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> descriptor(data, size);
  (void)platform::hid::ParseReportDescriptor(descriptor);
  platform::hid::HidrawNodeInfo node;
  node.devnode = "/dev/hidraw0";
  node.product = "Fuzz";
  node.vendorId = 0x4B56;
  node.productId = 0x1234;
  node.busNumber = 1;
  node.devpath = "1.4.2";
  (void)platform::hid::BuildProperties(node, descriptor);
  return 0;
}
