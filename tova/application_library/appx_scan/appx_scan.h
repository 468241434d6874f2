// The app-package scan: the installed app packages of the platform (none on this one) and, in
// the hub database's table appx_scan, which package families are games.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/executils/executils.h"
#include "tova/appx_volume/appx_volume.h"

namespace tova::application_library::appx_scan {

using PackageInfo = ::tova::appx_volume::PackageInfo;

// One row of appx_scan.
struct appXApp {
  std::string PackageFamily;
  bool IsGame = false;
};

class appxScanningDBStorage {
 public:
  explicit appxScanningDBStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  // Package family to game flag; a later row of one family overwrites an earlier one.
  base::Result<std::map<std::string, bool>> get() const;
  base::Status update(const std::string& packageFamily, bool isGame) const;

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

// The platform's scan of installed packages.
struct appxScanning {
  bool isDevelopmentEnv = false;
  std::string installPath;
  executils::IExec* exec = nullptr;
  std::vector<PackageInfo> ScanAppXApps() const { return {}; }
};

class service {
 public:
  service(appxScanningDBStorage store, appxScanning scanning) : store_(std::move(store)), scanning_(std::move(scanning)) {}
  std::vector<PackageInfo> ScanAppxPackages() const { return scanning_.ScanAppXApps(); }
  base::Result<std::map<std::string, bool>> GetScannedAppXApps() const { return store_.get(); }
  base::Status UpdateAppXApp(const std::string& packageFamily, bool isGame) const {
    return store_.update(packageFamily, isGame);
  }

 private:
  appxScanningDBStorage store_;
  appxScanning scanning_;
};

// Refuses a missing database ("the db can't be nil for appx_scan service").
base::Result<std::shared_ptr<service>> NewService(std::shared_ptr<dbconfig::DB> db, bool isDevelopmentEnv,
                                                  std::string installPath, executils::IExec* exec);

}  // namespace tova::application_library::appx_scan
