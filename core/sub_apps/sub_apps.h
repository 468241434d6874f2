// The core's sub-application records: the suite's one set (shared/types/sub_app_types), here a
// row of the core's `sub_apps` table merged with the run state the core's host keeps.
#pragma once

#include "shared/types/sub_app_types/sub_app_types.h"

namespace core::sub_apps {

using sub_app_types::SubApp;
using sub_app_types::SubAppMetadata;
using sub_app_types::SubAppSecretMetadata;

// The one sub-application the core hosts: the lighting service.
inline constexpr const char* kGlimSyncV2 = "glimSyncV2";

}  // namespace core::sub_apps
