// The app version and the installation identifier that the clip service's error reports carry,
// read from the clip settings (the settings that are not saved, so they work before the clip
// database is open).
#pragma once

#include <string>

#include "lib/base/error.h"

namespace core::models::reelmark::reelmark_config {
class ReelmarkConfigI;
}

namespace core::reelmark_domains::version {

// Stateless over the settings record it is given (none: the process-wide one at each call).
class versionUtilsModel {
 public:
  explicit versionUtilsModel(models::reelmark::reelmark_config::ReelmarkConfigI* config = nullptr) : config_(config) {}
  // The setting `appVersion`; empty: the error "AppVersion not available".
  base::Result<std::string> AppVersion();
  // The member "guid" of guid.json in the settings' GUID folder (empty when the member is
  // missing); a read or decode error is returned.
  base::Result<std::string> GuidInfo();

 private:
  models::reelmark::reelmark_config::ReelmarkConfigI* Config();
  models::reelmark::reelmark_config::ReelmarkConfigI* config_;
};

}  // namespace core::reelmark_domains::version
