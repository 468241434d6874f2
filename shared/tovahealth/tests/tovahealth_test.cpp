#include "shared/tovahealth/tovahealth.h"

#include <gtest/gtest.h>

namespace tovahealth {
namespace tovahealth_test {

TEST(TovaHealth, TextAndJsonForms) {
  EXPECT_EQ((HealthCheck{false, false}).ToString(), "Overall status: false\nDB read: false\n");
  EXPECT_EQ((HealthCheck{true, true}).ToString(), "Overall status: true\nDB read: true\n");
  Response r{HealthCheck{true, true}};
  EXPECT_EQ(*base::JsonMarshal(r), "{\"healthCheck\":{\"status\":true,\"db_read\":true}}");
  Response back;
  ASSERT_TRUE(base::JsonUnmarshal("{\"healthCheck\":{\"status\":true,\"db_read\":false}}", back));
  EXPECT_TRUE(back.HealthCheck.Status);
  EXPECT_FALSE(back.HealthCheck.DBRead);
}

}  // namespace tovahealth_test
}  // namespace tovahealth
