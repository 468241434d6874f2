/*
 * Checks that the lookup accepts a listed name only when it is whole and in the same case.
 */
#include "core/loadouts/future_devices_feature_flag/future_devices_feature_flag.h"

#include <gtest/gtest.h>

namespace core::future_devices_feature_flag {
namespace future_devices_feature_flag_test {

TEST(FutureDevicesFeatureFlag, MatchesOnlyExactEntries) {
  // A default-constructed service has an empty list, so no name can match.
  EXPECT_FALSE(futureDevicesFeatureFlagService{}.IsAudioXPFutureDevice("halvern_a1_tx"));
  futureDevicesFeatureFlagService flag({"halvern_a1_tx"});
  EXPECT_TRUE(flag.IsAudioXPFutureDevice("halvern_a1_tx"));
  EXPECT_FALSE(flag.IsAudioXPFutureDevice("Halvern_A1_TX"));
  // A prefix of an entry is not enough.
  EXPECT_FALSE(flag.IsAudioXPFutureDevice("halvern_a1"));
  EXPECT_FALSE(flag.IsAudioXPFutureDevice(""));
}

}  // namespace future_devices_feature_flag_test
}  // namespace core::future_devices_feature_flag
