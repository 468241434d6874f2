// The app-package scan and its store.
#include "tova/application_library/appx_scan/appx_scan.h"

#include <SQLiteCpp/Statement.h>

#include "shared/dbconfig/params.h"

namespace tova::application_library::appx_scan {

base::Result<std::map<std::string, bool>> appxScanningDBStorage::get() const {
  return db_->Run([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT package_family, is_game FROM appx_scan");
    std::map<std::string, bool> out;
    while (q.executeStep()) {
      appXApp row{q.getColumn(0).getString(), q.getColumn(1).getInt64() == 1};
      out[row.PackageFamily] = row.IsGame;
    }
    return out;
  });
}

base::Status appxScanningDBStorage::update(const std::string& packageFamily, bool isGame) const {
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "INSERT OR REPLACE INTO appx_scan (package_family, is_game) VALUES (?, ?)");
    dbconfig::Bind(q, dbconfig::Params(packageFamily, isGame));
    q.exec();
  });
}

base::Result<std::shared_ptr<service>> NewService(std::shared_ptr<dbconfig::DB> db, bool isDevelopmentEnv,
                                                  std::string installPath, executils::IExec* exec) {
  if (!db) return base::Fail("the db can't be nil for appx_scan service");
  return std::make_shared<service>(appxScanningDBStorage(std::move(db)),
                                   appxScanning{isDevelopmentEnv, std::move(installPath), exec});
}

}  // namespace tova::application_library::appx_scan
