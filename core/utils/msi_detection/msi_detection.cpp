#include "core/utils/msi_detection/msi_detection.h"

#include <array>
#include <utility>

namespace core::utils::msi_detection {

namespace {

// Groups by exact name; each list in stored order.
const std::array<std::pair<std::string_view, std::string_view>, 4> kMsiModelGroups = {{
    {"msi_ge66_colie_edition", "9907a0f4-f626-5818-8715-24263e3ee8a0-QDR"},
    {"msi_ge66_disco_chip_refresh", "81ca5016-a25e-543a-a155-ed29d3ae29e6-QDR"},
    {"msi_ge76_disco_chip_refresh", "661a03f8-dbe4-5eec-b140-9425861bcb14-QDR"},
    {"msi_ge76_tiamat_edition", "f3d53dc5-151a-555a-b96e-5c6b26a78ea2-QDR"},
}};

}  // namespace

std::vector<std::string> MsiDetector::GetCHIDListForIdentiferString(std::string_view groupName) {
  for (const auto& [name, chid] : kMsiModelGroups) {
    if (name == groupName) return {std::string(chid)};
  }
  return {};
}

}  // namespace core::utils::msi_detection
