// Clean-up of sub-application processes left over from an earlier hub run, called by the
// start-up code before the children are started.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "tova/sub_apps/sub_apps_service/types.h"

namespace tova::sub_apps {

// Takes the executable names of the sub-applications whose process is supported here. On this
// platform children stay in the hub's process group and end with it, so no process is looked
// for or killed: the names are returned (for the caller's log) and the clean-up succeeds.
base::Result<std::vector<std::string>> CleanupOrphanedSubAppProcesses(const std::map<std::string, SubApp>& apps);

}  // namespace tova::sub_apps
