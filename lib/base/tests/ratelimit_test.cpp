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

TEST(LineLimiter, ABurstThenOneLineAMinuteWithTheCountPerKind) {
  auto now = std::chrono::steady_clock::time_point{};
  LineLimiter limiter(3, std::chrono::minutes(1), [&] { return now; });
  uint64_t held = 99;
  int written = 0;
  for (int i = 0; i < 10000; ++i) written += limiter.Allow("host", held);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(held, 0u);
  EXPECT_TRUE(limiter.Allow("origin", held)) << "kinds are counted apart";
  now += std::chrono::seconds(59);
  EXPECT_FALSE(limiter.Allow("host", held));
  now += std::chrono::seconds(1);
  ASSERT_TRUE(limiter.Allow("host", held));
  EXPECT_EQ(held, 9998u);
  EXPECT_EQ(LineLimiter::Held(held), " (9998 more like it since the last)");
  EXPECT_EQ(LineLimiter::Held(0), "");
  EXPECT_FALSE(limiter.Allow("host", held));
  now += std::chrono::minutes(1);
  ASSERT_TRUE(limiter.Allow("host", held));
  EXPECT_EQ(held, 1u) << "the count starts again after each line";
}

}  // namespace ratelimit_test
// Kinds made of outside text cannot grow the limiter for ever: beyond its bound the kinds at rest
// go first, and a kind that is being held back keeps its count while they do.
TEST(LineLimiter, KeepsAtMostItsBoundOfKinds) {
  auto now = std::chrono::steady_clock::time_point{};
  LineLimiter limiter(2, std::chrono::minutes(1), [&] { return now; });
  uint64_t held = 0;
  for (int i = 0; i < 3; ++i) limiter.Allow("flooding", held);  // the third is held back
  for (size_t i = 0; limiter.Kinds() < LineLimiter::kMaxKinds; ++i) limiter.Allow("kind " + std::to_string(i), held);
  now += std::chrono::minutes(2);  // every other kind is at rest again
  EXPECT_TRUE(limiter.Allow("one more", held));
  EXPECT_EQ(limiter.Kinds(), 2u) << "the flooding kind and the new one";
  ASSERT_TRUE(limiter.Allow("flooding", held));
  EXPECT_EQ(held, 1u);
}

}  // namespace base
