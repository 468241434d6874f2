/*
 * Writes planes for one device through the service and reads them back from a temporary database.
 * The write takes whatever it is given, so the test can use the service itself to store bad planes
 * and then see them refused on reading.
 */
#include "glimSync/db/device_coordinate_plane_assignments/device_coordinate_plane_assignments.h"

#include <gtest/gtest.h>

#include "glimSync/db/tests/temp_db.h"

namespace glimSync::db::device_coordinate_plane_assignments {
namespace device_coordinate_plane_assignments_test {

TEST(DeviceCoordinatePlaneAssignments, StoredPlanesOutsideZeroToEightAreRefusedOnReading) {
  testing::TempDatabase t;
  auto svc = NewService(t.db());
  auto none = svc->GetDeviceCoordinatePlaneAssignment(7);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);
  // An empty `error` means the plane must read back as stored; otherwise it is the exact text of
  // the failure.
  struct Case {
    int64_t stored;
    std::string error;
  };
  // The cases sit on both edges: 0 and 8 are the last accepted values, -1 and 9 the first refused
  // ones.
  for (const Case& c : std::vector<Case>{{0, ""}, {8, ""}, {9, "Invalid coordinate plane ID retrieved for device 7: 9"},
                                         {-1, "Invalid coordinate plane ID retrieved for device 7: -1"}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(svc->SetDeviceCoordinatePlaneAssignment(7, c.stored));  // no check on writing
    auto got = svc->GetDeviceCoordinatePlaneAssignment(7);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(**got, c.stored);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  // Four writes to the same device leave a single row.
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM device_coordinate_plane_assignments"), 1);
}

}  // namespace device_coordinate_plane_assignments_test
}  // namespace glimSync::db::device_coordinate_plane_assignments
