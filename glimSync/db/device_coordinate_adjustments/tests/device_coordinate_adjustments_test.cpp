/*
 * Runs the adjustment service against a temporary database and follows one device from no row,
 * through a first write, to an overwrite.
 */
#include "glimSync/db/device_coordinate_adjustments/device_coordinate_adjustments.h"

#include <gtest/gtest.h>

#include <limits>

#include "glimSync/db/tests/temp_db.h"

namespace glimSync::db::device_coordinate_adjustments {
namespace device_coordinate_adjustments_test {

TEST(DeviceCoordinateAdjustments, MissingRowIsNotFoundAndASecondWriteReplacesTheFirst) {
  testing::TempDatabase t;
  auto svc = NewService(t.db());
  auto none = svc->GetDeviceCoordinateAdjustment(7);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(svc->SetDeviceCoordinateAdjustment(7, {10, -20}));
  // The two int32 extremes show that both columns carry the full signed range there and back.
  DeviceCoordinateAdjustment extreme{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  ASSERT_TRUE(svc->SetDeviceCoordinateAdjustment(7, extreme));
  EXPECT_EQ(**svc->GetDeviceCoordinateAdjustment(7), extreme);
  // Two writes to device 7 leave one row, so the second replaced the first instead of adding to
  // it.
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM device_coordinate_adjustments"), 1);
}

}  // namespace device_coordinate_adjustments_test
}  // namespace glimSync::db::device_coordinate_adjustments
