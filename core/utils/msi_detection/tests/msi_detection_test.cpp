#include "core/utils/msi_detection/msi_detection.h"

#include <gmock/gmock.h>

namespace core::utils::msi_detection {
namespace msi_detection_test {

TEST(MsiDetection, GroupsAreFoundByTheirExactNameOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> chids;
  };
  const std::vector<Case> cases = {
      {"msi_ge66_colie_edition", {"9907a0f4-f626-5818-8715-24263e3ee8a0-QDR"}},
      {"msi_ge66_disco_chip_refresh", {"81ca5016-a25e-543a-a155-ed29d3ae29e6-QDR"}},
      {"msi_ge76_disco_chip_refresh", {"661a03f8-dbe4-5eec-b140-9425861bcb14-QDR"}},
      {"msi_ge76_tiamat_edition", {"f3d53dc5-151a-555a-b96e-5c6b26a78ea2-QDR"}},
      {"MSI_GE66_COLIE_EDITION", {}},
      {"msi_ge66_colie_edition ", {}},
      {"msi_ge66", {}},
      {"", {}},
  };
  MsiDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chids = detector.GetCHIDListForIdentiferString(c.name);
    EXPECT_EQ(chids, c.chids);
    // Every identifier is a 36-character UUID and the suffix.
    for (const std::string& chid : chids) {
      EXPECT_EQ(chid.size(), 40u);
      EXPECT_TRUE(chid.ends_with("-QDR"));
    }
  }
}

}  // namespace msi_detection_test
}  // namespace core::utils::msi_detection
