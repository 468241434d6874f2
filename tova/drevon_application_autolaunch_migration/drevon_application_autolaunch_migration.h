// The autolaunch migration: turns the former product's per-application configurations, left by
// the installation in the hub database (migrate_applications, migrate_apps_configs), into game
// profiles, once. It runs at every start of the hub, on the start-up task, and does real work
// only while migrate_applications has rows. Both tables are emptied only after a complete run,
// so a run that fails part-way is tried again at the next start (the profiles it made are found
// again through their game binding).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/loadouts/loadouts.h"

namespace tova::application_library {
class service;
}
namespace tova::loadouts {
class service;
}

namespace tova::drevon_application_autolaunch_migration {

// The game library's operations the migration uses.
class applicationScanningService {
 public:
  virtual ~applicationScanningService() = default;
  virtual void ScanApplicationLibrary(bool extractIcons) = 0;
  virtual base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() = 0;
  virtual base::Result<::loadouts::CondensedLibraryGame> AddManualGame(const std::string& path) = 0;
};
std::shared_ptr<applicationScanningService> FromLibrary(std::shared_ptr<tova::application_library::service> library);

// The profile service's operations the migration uses.
class loadoutsService {
 public:
  virtual ~loadoutsService() = default;
  // A game that already has a profile gives that profile's id.
  virtual base::Result<std::string> AddNewGameLoadout(const std::string& gameUid, const std::string& name) = 0;
  virtual base::Result<std::optional<::loadouts::Loadout>> GetLoadout(const std::string& id) = 0;
  virtual base::Status SetConfigsForLoadout(const std::string& id, const std::vector<::loadouts::LoadoutsConfig>& c) = 0;
};
std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> loadouts);

// A row of migrate_applications.
struct drevonAppsScan {
  int64_t ID = 0;
  std::string Name;
  std::string Path;
  std::string Image;
  std::string LibraryPath;
  std::string LibraryGameUniqueID;
  int64_t StorefrontID = 0;
};

// A row of migrate_apps_configs; AppID is an ID of migrate_applications.
struct drevonAppsConfigsScan {
  int64_t AppID = 0;
  std::string ConfigID;
  int64_t DeviceID = 0;
  std::string SoftwareID;
};

class service {
 public:
  service(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<applicationScanningService> library,
          std::shared_ptr<loadoutsService> loadouts)
      : db_(std::move(db)), library_(std::move(library)), loadouts_(std::move(loadouts)) {}

  // The whole run; the first error of a read, a library call or a profile call is returned and
  // leaves both tables as they were. Rows it cannot use are logged as warnings and deleted with
  // the others once the run completes.
  base::Status DoMigration();

 private:
  base::Result<std::vector<drevonAppsScan>> readApplications();
  base::Result<std::vector<drevonAppsConfigsScan>> readConfigs();

  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<applicationScanningService> library_;
  std::shared_ptr<loadoutsService> loadouts_;
};

}  // namespace tova::drevon_application_autolaunch_migration
