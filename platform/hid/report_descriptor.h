// HID report descriptor parsing and the building of a DeviceProperties record for a Linux hidraw
// node. Pure functions: the hidraw back end feeds them what udev and sysfs say, and tests feed
// them captured descriptors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/hid/backend.h"

namespace platform::hid {

struct DescriptorSummary {
  std::vector<UsagePair> applicationCollections;  // top-level application collections, in order
  // Largest report of each kind in bytes, a report id byte included when reports are numbered.
  uint32_t maxInputReportSize = 0;
  uint32_t maxOutputReportSize = 0;
  uint32_t maxFeatureReportSize = 0;
  bool numberedReports = false;
};

// Walks the items of a report descriptor. A truncated item is an error; so is a Pop without Push.
base::Result<DescriptorSummary> ParseReportDescriptor(std::span<const uint8_t> descriptor);

// What udev and sysfs tell about a hidraw node.
struct HidrawNodeInfo {
  std::string devnode;  // /dev/hidrawN
  std::string product;  // UTF-8 product string
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  uint32_t interfaceNumber = 0;
  uint32_t versionNumber = 0;  // bcdDevice
  uint32_t busNumber = 0;      // USB bus, 0 when not on USB
  std::string devpath;         // USB port chain, e.g. "1.4.2"
};

// The USB location in the form the rest of the library compares: bus in bits 24-31, then one
// nibble per port from bit 20 down (ports above 15 are cut to their low nibble).
uint64_t LocationIdFor(uint32_t busNumber, const std::string& devpath);

// Reads the "HID_ID" text of a hid device ("0003:0000046D:0000C52B") into vendor and product id.
bool ParseHidId(const std::string& text, uint32_t& vendorId, uint32_t& productId);

base::Result<DeviceProperties> BuildProperties(const HidrawNodeInfo& node, std::span<const uint8_t> descriptor);

}  // namespace platform::hid
