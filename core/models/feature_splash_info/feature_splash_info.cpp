#include "core/models/feature_splash_info/feature_splash_info.h"

#include "core/db/device_tables.h"

namespace core::models::feature_splash_info {

base::Result<std::vector<FeatureSplashInfo>> GetFeatureSplashInfos() { return core::db::GetFeatureSplashInfos(); }

}  // namespace core::models::feature_splash_info
