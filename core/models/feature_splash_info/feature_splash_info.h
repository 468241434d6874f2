// The records of feature introduction screens ("splash") already shown (table
// `feature_splash_info`). Stateless.
#pragma once

#include <vector>

#include "core/domains/device_tables.h"
#include "lib/base/error.h"

namespace core::models::feature_splash_info {

using FeatureSplashInfo = core::domains::FeatureSplashInfo;

// Every row, unchanged.
base::Result<std::vector<FeatureSplashInfo>> GetFeatureSplashInfos();

}  // namespace core::models::feature_splash_info
