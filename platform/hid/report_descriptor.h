// HID report descriptor parsing (the summary a DeviceProperties record needs, and the report
// fields that an input-report parse reads) and the building of a DeviceProperties record for a
// Linux hidraw node. Pure functions: the hidraw back end feeds them what udev and sysfs say, the
// HID event layer parses reports with the fields, and tests feed them captured descriptors.
#pragma once

#include <cstdint>
#include <optional>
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

// One Input, Output or Feature main item: `count` values of `size` bits each, packed from bit
// `bitOffset` of the report's data (the bytes after the report id byte of a numbered report),
// least significant bit first. Usages are extended: usage page << 16 | usage.
struct ReportField {
  ReportType type = ReportType::Input;
  uint8_t reportId = 0;
  uint64_t bitOffset = 0;
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t flags = 0;  // the main item's data: bit 0 constant, bit 1 variable, bit 2 relative
  int32_t logicalMinimum = 0;
  int32_t logicalMaximum = 0;
  std::vector<uint32_t> usages;  // the local Usage items, in order
  uint32_t usageMinimum = 0;     // with usageMaximum, when hasUsageRange
  uint32_t usageMaximum = 0;
  bool hasUsageRange = false;

  bool IsConstant() const { return (flags & 1) != 0; }
  bool IsVariable() const { return (flags & 2) != 0; }
  bool IsRelative() const { return (flags & 4) != 0; }
  // The usage of value `index` of a variable field: the index-th Usage, else the range's
  // index-th usage, else the last usage given; 0 when the field has none.
  uint32_t VariableUsage(uint32_t index) const;
  // The usage that array value `value` selects; 0 when the value lies outside the logical range.
  uint32_t ArrayUsage(int64_t value) const;
};

struct ReportLayout {
  DescriptorSummary summary;
  std::vector<ReportField> fields;  // in descriptor order
};

// Walks the items of a report descriptor. A truncated item is an error; so is a Pop without Push.
base::Result<ReportLayout> ParseReportLayout(std::span<const uint8_t> descriptor);
// The summary part of ParseReportLayout.
base::Result<DescriptorSummary> ParseReportDescriptor(std::span<const uint8_t> descriptor);

// Value `index` of `field` in a report's data: sign-extended when the logical minimum is
// negative, 0 for a value of more than 32 bits; nullopt when the data is too short to hold it.
std::optional<int64_t> ReadFieldValue(const ReportField& field, uint32_t index, std::span<const uint8_t> data);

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
