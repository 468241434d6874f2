// The app-package volume service: where installed app packages lie. App packages do not exist
// on this platform, so it knows of none.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "tova/platform/platform.h"

namespace tova::appx_volume {

// One installed app package.
struct PackageInfo {
  std::string Name;        // "name"
  std::string FamilyName;  // "family_name"
  std::string FullName;    // "full_name"
  std::string Location;    // "location"
  static base::JsonFields JsonDecl() {
    return {"PackageInfo",
            {base::JsonField<&PackageInfo::Name>("name"), base::JsonField<&PackageInfo::FamilyName>("family_name"),
             base::JsonField<&PackageInfo::FullName>("full_name"), base::JsonField<&PackageInfo::Location>("location")}};
  }
};

// What the service needs of the game library's scanning service.
class applicationScanningService {
 public:
  virtual ~applicationScanningService() = default;
  virtual std::vector<PackageInfo> ScanForAppxPackages() = 0;
};

class appxVolumeService {
 public:
  appxVolumeService(std::shared_ptr<applicationScanningService> scanning,
                    std::shared_ptr<const platform::Service> winapiService,
                    std::shared_ptr<const platform::ExtraService> winapiExtraService);
  // Package family to volume path: always empty here.
  std::map<std::string, std::string> GetVolumePathsForAppxPackages();

 private:
  const std::shared_ptr<applicationScanningService> applicationScanningService_;
  const std::shared_ptr<const platform::Service> winapiService_;
  const std::shared_ptr<const platform::ExtraService> winapiExtraService_;
};

// Refuses a missing scanning service ("applicationScanningService cannot be nil"), then a
// missing platform service ("winapiService cannot be nil"); the second platform service may be
// missing.
base::Result<std::shared_ptr<appxVolumeService>> New(std::shared_ptr<applicationScanningService> scanning,
                                                      std::shared_ptr<const platform::Service> winapiService,
                                                      std::shared_ptr<const platform::ExtraService> winapiExtraService);

}  // namespace tova::appx_volume
