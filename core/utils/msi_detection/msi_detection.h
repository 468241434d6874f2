// The MSI laptop detector: which hardware identifiers (CHIDs) belong to each named group of MSI
// laptop models. A CHID is a lower-case UUID with hyphens followed by "-QDR".
//
// The lists hold the first identifier of each group only; the product-id mappings and the
// motherboard and model questions have no data here and answer not found. The detector is
// stateless and safe from any task.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace core::utils::msi_detection {

// A CHID's product ids as the registry stores them.
struct CHIDMapping {
  bool found = false;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

class IMsiDetector {
 public:
  virtual ~IMsiDetector() = default;
  virtual std::map<std::string, std::uint32_t> GetAllCHIDToSSPIDMappingsForRegistry() = 0;
  // The group's CHIDs in stored order; any other name gives an empty list.
  virtual std::vector<std::string> GetCHIDListForIdentiferString(std::string_view groupName) = 0;
  virtual CHIDMapping GetCHIDToSSPIDMapping(std::string_view chid) = 0;
  virtual bool SupportsCHID(std::string_view chid) = 0;
  virtual bool SupportsMoboCHID(std::string_view chid) = 0;
  virtual bool SupportsMoboID(std::uint32_t id) = 0;
  virtual bool SupportsModelID(std::uint32_t id) = 0;
};

class MsiDetector final : public IMsiDetector {
 public:
  std::map<std::string, std::uint32_t> GetAllCHIDToSSPIDMappingsForRegistry() override { return {}; }
  std::vector<std::string> GetCHIDListForIdentiferString(std::string_view groupName) override;
  CHIDMapping GetCHIDToSSPIDMapping(std::string_view) override { return {}; }
  bool SupportsCHID(std::string_view) override { return false; }
  bool SupportsMoboCHID(std::string_view) override { return false; }
  bool SupportsMoboID(std::uint32_t) override { return false; }
  bool SupportsModelID(std::uint32_t) override { return false; }
};

}  // namespace core::utils::msi_detection
