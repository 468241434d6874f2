// The orphaned-process clean-up of this platform.
#include "tova/sub_apps/sub_apps_service/cleanup.h"

namespace tova::sub_apps {

base::Result<std::vector<std::string>> CleanupOrphanedSubAppProcesses(const std::map<std::string, SubApp>& apps) {
  std::vector<std::string> names;
  for (const auto& [name, app] : apps) {
    if (app.IsSubAppProcessSupported()) names.push_back(app.FullExecutableName());
  }
  return names;
}

}  // namespace tova::sub_apps
