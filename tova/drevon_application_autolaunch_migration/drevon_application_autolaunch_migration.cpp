// The autolaunch migration's run.
#include "tova/drevon_application_autolaunch_migration/drevon_application_autolaunch_migration.h"

#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "lib/base/log.h"
#include "tova/application_library/service.h"
#include "tova/loadouts/service.h"

namespace tova::drevon_application_autolaunch_migration {

namespace {

using ::loadouts::Loadout;
using ::loadouts::LoadoutsConfig;

// Forwards to the application library and shares its ownership, so the library lives as long as
// the migration holds this adapter.
class hubLibrary final : public applicationScanningService {
 public:
  explicit hubLibrary(std::shared_ptr<tova::application_library::service> l) : l_(std::move(l)) {}
  void ScanApplicationLibrary(bool extractIcons) override { l_->ScanApplicationLibrary(extractIcons); }
  base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() override { return l_->GetScannedGames(); }
  base::Result<::loadouts::CondensedLibraryGame> AddManualGame(const std::string& path) override {
    return l_->AddManualGame(path);
  }

 private:
  std::shared_ptr<tova::application_library::service> l_;
};

class hubLoadouts final : public loadoutsService {
 public:
  explicit hubLoadouts(std::shared_ptr<tova::loadouts::service> s) : s_(std::move(s)) {}
  base::Result<std::string> AddNewGameLoadout(const std::string& uid, const std::string& name) override {
    return s_->AddNewGameLoadout(uid, name);
  }
  base::Result<std::optional<Loadout>> GetLoadout(const std::string& id) override { return s_->GetLoadout(id); }
  base::Status SetConfigsForLoadout(const std::string& id, const std::vector<LoadoutsConfig>& c) override {
    return s_->SetConfigsForLoadout(id, c);
  }

 private:
  std::shared_ptr<tova::loadouts::service> s_;
};

// The first config for a type and metadata pair wins, including one the profile already had. With
// rows for device 161 naming "a" and then "b", "a" stays and "b" is logged and dropped.
void addConfig(Loadout& l, LoadoutsConfig config) {
  for (const LoadoutsConfig& c : l.Configs) {
    if (c.ConfigType == config.ConfigType && c.ConfigMetadata == config.ConfigMetadata) {
      base::LogWarn("conflicting configs found when migrating app config, skipping");
      return;
    }
  }
  l.Configs.push_back(std::move(config));
}

}  // namespace

std::shared_ptr<applicationScanningService> FromLibrary(std::shared_ptr<tova::application_library::service> library) {
  return std::make_shared<hubLibrary>(std::move(library));
}

std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> loadouts) {
  return std::make_shared<hubLoadouts>(std::move(loadouts));
}

base::Result<std::vector<drevonAppsScan>> service::readApplications() {
  return db_->Run([](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT id, name, path, image, library_path, library_game_unique_id, storefront_id "
                        "FROM migrate_applications ORDER BY rowid");
    std::vector<drevonAppsScan> rows;
    while (q.executeStep()) {
      // Columns are read by position, so the SELECT list and the field order of the row struct
      // must change together.
      rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                      q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
                      q.getColumn(6).getInt64()});
    }
    return rows;
  });
}

base::Result<std::vector<drevonAppsConfigsScan>> service::readConfigs() {
  return db_->Run([](SQLite::Database& c) {
    // Row order decides which of two conflicting configs is kept, so the sort makes the outcome
    // the same on each run.
    SQLite::Statement q(c, "SELECT app_id, config_id, device_id, software_id FROM migrate_apps_configs ORDER BY rowid");
    std::vector<drevonAppsConfigsScan> rows;
    while (q.executeStep()) {
      // SQLite reads a NULL integer as 0, so a missing device id arrives as the 0 that DoMigration
      // skips.
      rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                      q.getColumn(3).getString()});
    }
    return rows;
  });
}

// Reads the old rows, finds or creates a profile for each application, merges the configs in
// memory, writes the profiles back and only then deletes the rows. An error returned on the way
// leaves the rows in place, so the next run starts again from them.
base::Status service::DoMigration() {
  auto apps = readApplications();
  if (!apps) return base::Fail(apps.error());
  auto configs = readConfigs();
  if (!configs) return base::Fail(configs.error());
  // The usual exit once a run has deleted its rows: later starts cost two reads and no library
  // scan.
  if (apps->empty()) return {};

  // Must come before GetScannedGames, whose list is matched against the old rows below.
  library_->ScanApplicationLibrary(true);
  auto games = library_->GetScannedGames();
  if (!games) return base::Fail(games.error());

  // Profiles by id: rows of one game share the one profile, so each row's configs are kept
  // when the profiles are written back.
  std::map<std::string, Loadout> profiles;
  // Several applications may point to one profile id. An entry is made only after that profile is
  // in the map above.
  std::map<int64_t, std::string> profileOfApp;
  for (const drevonAppsScan& app : *apps) {
    std::optional<::loadouts::CondensedLibraryGame> game;
    for (const auto& g : *games) {
      if (g.UniqueIdentifier == app.LibraryGameUniqueID) {
        game = g;
        break;
      }
    }
    // A game the scan did not find is added by its old path; if that fails, the whole migration
    // stops before any configs are written.
    if (!game) {
      auto added = library_->AddManualGame(app.Path);
      if (!added) return base::Fail(added.error());
      game = *added;
    }
    auto id = loadouts_->AddNewGameLoadout(game->UniqueIdentifier, game->Name);
    if (!id) return base::Fail(id.error());
    // Loaded once per profile; later rows of the same game reuse the copy in the map.
    if (!profiles.contains(*id)) {
      auto profile = loadouts_->GetLoadout(*id);
      if (!profile) return base::Fail(profile.error());
      // An error ends the run, but an absent profile only skips this application; its config rows
      // are then passed over below as having no matching app.
      if (!*profile) {
        base::LogWarn("drevon app config record does not match any loadout, skipping");
        continue;
      }
      profiles.emplace(*id, std::move(**profile));
    }
    profileOfApp[app.ID] = *id;
  }

  for (const drevonAppsConfigsScan& row : *configs) {
    if (row.ConfigID.empty()) {
      base::LogWarn("drevon app config record found with no config id, skipping");
      continue;
    }
    auto owner = profileOfApp.find(row.AppID);
    if (owner == profileOfApp.end()) {
      base::LogWarn("drevon app config record found with no matching app, skipping");
      continue;
    }
    // A reference into the map, so addConfig changes the copy that is written back. The lookup
    // cannot fail, since each id in profileOfApp has its profile loaded.
    Loadout& profile = profiles.at(owner->second);
    // An empty software id marks a device's config, with the device id as metadata. For
    // "glimSyncV2" the metadata is empty, so a second such row for one profile counts as a
    // conflict. Other software ids are passed over without a log line.
    if (row.SoftwareID.empty()) {
      if (row.DeviceID == 0) {
        base::LogWarn("drevon app config record found with no device id, skipping");
        continue;
      }
      addConfig(profile, {std::string(::loadouts::kConfigTypeDrevon), std::to_string(row.DeviceID), row.ConfigID});
    } else if (row.SoftwareID == "glimSyncV2") {
      addConfig(profile, {std::string(::loadouts::kConfigTypeGlim), "", row.ConfigID});
    }
  }

  // Writes each profile's full list, old configs included. If a later profile fails, earlier ones
  // stay written; the next run meets their pairs again and addConfig skips them.
  for (const auto& [id, profile] : profiles) {
    if (auto st = loadouts_->SetConfigsForLoadout(id, profile.Configs); !st) return st;
  }

  // The configuration rows go only with their applications', so a failed first deletion keeps
  // both for the next start.
  auto cleared = db_->Exec("DELETE FROM migrate_applications");
  // Neither deletion's failure reaches the caller. Config rows left without applications are not
  // merged later, because an empty application list ends the run early.
  if (cleared) (void)db_->Exec("DELETE FROM migrate_apps_configs");
  return {};
}

}  // namespace tova::drevon_application_autolaunch_migration
