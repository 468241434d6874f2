// The app-package volume service of a platform without app packages.
#include "tova/appx_volume/appx_volume.h"

#include <utility>

namespace tova::appx_volume {

// Stores the pointers without checking them; the null checks are in New, so code that calls the
// constructor directly has to do its own.
appxVolumeService::appxVolumeService(std::shared_ptr<applicationScanningService> scanning,
                                     std::shared_ptr<const platform::Service> winapiService,
                                     std::shared_ptr<const platform::ExtraService> winapiExtraService)
    : applicationScanningService_(std::move(scanning)),
      winapiService_(std::move(winapiService)),
      winapiExtraService_(std::move(winapiExtraService)) {}

// Answers without consulting the services it holds, so no package scan is started.
std::map<std::string, std::string> appxVolumeService::GetVolumePathsForAppxPackages() { return {}; }

base::Result<std::shared_ptr<appxVolumeService>> New(std::shared_ptr<applicationScanningService> scanning,
                                                      std::shared_ptr<const platform::Service> winapiService,
                                                      std::shared_ptr<const platform::ExtraService> winapiExtraService) {
  // The order decides the message: with both missing, the scanning service is the one reported.
  // The checks must come before the moves below, which leave these pointers null.
  if (!scanning) return base::Fail("applicationScanningService cannot be nil");
  if (!winapiService) return base::Fail("winapiService cannot be nil");
  return std::make_shared<appxVolumeService>(std::move(scanning), std::move(winapiService),
                                             std::move(winapiExtraService));
}

}  // namespace tova::appx_volume
