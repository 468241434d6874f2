#include "glimSync/db/coordinate_plane_configs/coordinate_plane_configs.h"

#include <gtest/gtest.h>

#include "glimSync/db/tests/temp_db.h"

namespace glimSync::db::coordinate_plane_configs {
namespace coordinate_plane_configs_test {

TEST(CoordinatePlaneConfigs, MissingRowIsNotFoundAndWritesReplace) {
  testing::TempDatabase t;
  auto svc = NewService(t.db());
  auto none = svc->GetCoordinatePlaneConfig(3);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);
  CoordinatePlaneConfig first{100, 65535, true, 7, 9000, false};
  CoordinatePlaneConfig second{1, 2, false, 3, 4, true};
  ASSERT_TRUE(svc->SetCoordinatePlaneConfig(3, first));
  ASSERT_TRUE(svc->SetCoordinatePlaneConfig(3, second));
  EXPECT_EQ(**svc->GetCoordinatePlaneConfig(3), second);
  // No plane check here: any id is stored.
  ASSERT_TRUE(svc->SetCoordinatePlaneConfig(12, first));
  EXPECT_EQ(**svc->GetCoordinatePlaneConfig(12), first);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM coordinate_plane_configs"), 2);
}

}  // namespace coordinate_plane_configs_test
}  // namespace glimSync::db::coordinate_plane_configs
