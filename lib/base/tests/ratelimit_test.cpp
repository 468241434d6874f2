#include "lib/base/ratelimit.h"

#include <gtest/gtest.h>

namespace base {
namespace ratelimit_test {

TEST(TokenBucket, StartsFullRefillsAtItsRateAndCapsAtCapacity) {
  auto now = std::chrono::steady_clock::time_point{};
  TokenBucket bucket(1.0 / 900, 100, [&] { return now; });
  ASSERT_TRUE(bucket.AllowN(50));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(bucket.Allow()) << i;
  EXPECT_FALSE(bucket.Allow());
  now += std::chrono::seconds(899);
  EXPECT_FALSE(bucket.Allow());
  now += std::chrono::seconds(1);
  EXPECT_TRUE(bucket.Allow());
  EXPECT_FALSE(bucket.Allow());
  now += std::chrono::hours(24 * 365);
  EXPECT_DOUBLE_EQ(bucket.Tokens(), 100);
  EXPECT_FALSE(bucket.AllowN(101));
  EXPECT_DOUBLE_EQ(bucket.Tokens(), 100) << "a refused take takes nothing";
}

}  // namespace ratelimit_test
}  // namespace base
