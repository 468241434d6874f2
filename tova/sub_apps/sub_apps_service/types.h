// The hub's sub-application records: the suite's one set (shared/types/sub_app_types), here a
// row of the hub's `sub_apps` table merged with the run state the hub's host keeps.
#pragma once

#include "shared/types/sub_app_types/sub_app_types.h"

namespace tova::sub_apps {

using sub_app_types::FormatConfiguration;
using sub_app_types::SubApp;
using sub_app_types::SubApplicationConfiguration;
using sub_app_types::SubAppMetadata;
using sub_app_types::SubAppSecretMetadata;

inline constexpr const char* kDrevon = "drevon";

}  // namespace tova::sub_apps
