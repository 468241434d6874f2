// The hub table `sub_apps`: one operation per statement, all on the hub database handle.
//
// The table and its rows ship with the installation (the hub's schema script makes it with the
// row for the core, `drevon`); rows are read and updated, inserted on creation and when a name
// without a row is enabled, and never deleted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "tova/sub_apps/sub_apps_service/types.h"

namespace tova::sub_apps {

// What getSubApp returns for a name without a row (compare with Is).
const base::Error& ErrNoRows();

class subAppsStorage {
 public:
  virtual ~subAppsStorage() = default;
  virtual bool isSubAppEnabled(const std::string& name) = 0;
  virtual bool doesSubAppExist(const std::string& name) = 0;
  virtual base::Status setSubAppEnabled(const std::string& name) = 0;
  virtual base::Status setSubAppDisabled(const std::string& name) = 0;
  virtual base::Result<std::vector<SubApp>> getAllSubApps() = 0;
  virtual base::Result<SubApp> getSubApp(const std::string& name) = 0;
  virtual base::Result<SubApp> createSubApp(const SubApplicationConfiguration& config) = 0;
  virtual base::Result<std::vector<std::string>> getAllSubAppNames() = 0;
};

class subAppsDbStorage final : public subAppsStorage {
 public:
  explicit subAppsDbStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  bool isSubAppEnabled(const std::string& name) override;
  bool doesSubAppExist(const std::string& name) override;
  base::Status setSubAppEnabled(const std::string& name) override;
  base::Status setSubAppDisabled(const std::string& name) override;
  base::Result<std::vector<SubApp>> getAllSubApps() override;
  base::Result<SubApp> getSubApp(const std::string& name) override;
  base::Result<SubApp> createSubApp(const SubApplicationConfiguration& config) override;
  base::Result<std::vector<std::string>> getAllSubAppNames() override;

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::sub_apps
