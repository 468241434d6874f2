// The application scanning service, the hub's game library: it owns the scanner registry and
// the library store. A scan runs every supported scanner, groups their findings into one entry
// per game folder, gives each entry an icon, stores the entries in one transaction and
// broadcasts the whole library to every group as EVENT_APPLICATIONS_SCANNED. Scans run when a
// caller asks and each time the core ("drevon") reports ready while the setting
// "enableAutomaticGameScanning" is on. The service also adds games by path, stores tags,
// removes entries that are gone or were added by hand, and lists the scanners.
//
// Threading: no lock of its own; every operation runs on its caller's task (API requests, the
// event manager's task of a ready event). Overlapping scans each write a whole list in one
// transaction, and the broadcast after every write reads the table afresh.
//
// Icons lie directly in the icon folder, one per entry, named after the entry without spaces:
// ".png" for icons made from an application bundle, else the store image's own extension. An
// existing icon is never refreshed. A name that cannot be one element of the folder gets no
// icon, and nothing is written for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/loadouts/loadouts.h"
#include "shared/types/sub_app_types/sub_app_types.h"
#include "tova/application_library/appx_scan/appx_scan.h"
#include "tova/application_library/scanner_service.h"
#include "tova/application_library/store.h"
#include "tova/appx_volume/appx_volume.h"

namespace tova::application_library {

// The hub settings as the service reads them.
class settingsService {
 public:
  virtual ~settingsService() = default;
  virtual base::Result<bool> Bool(std::string_view key) = 0;
};

// The sub-application host as the service asks it.
class subAppsService {
 public:
  virtual ~subAppsService() = default;
  virtual base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string& name) = 0;
};

// The two above over the hub's own services (any object with the same operation), held shared.
template <class Settings>
class SettingsOf final : public settingsService {
 public:
  explicit SettingsOf(std::shared_ptr<Settings> settings) : settings_(std::move(settings)) {}
  base::Result<bool> Bool(std::string_view key) override { return settings_->Bool(key); }

 private:
  std::shared_ptr<Settings> settings_;
};
template <class SubApps>
class SubAppsOf final : public subAppsService {
 public:
  explicit SubAppsOf(std::shared_ptr<SubApps> subApps) : subApps_(std::move(subApps)) {}
  base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    return subApps_->GetSubAppDataForSubApp(name);
  }

 private:
  std::shared_ptr<SubApps> subApps_;
};

// The application bundle a path most likely belongs to, by this platform's rules.
class pathAssumptionsInterface {
 public:
  virtual ~pathAssumptionsInterface() = default;
  virtual std::string bestGuessExecutablePath(std::string_view path) const = 0;
};
class macPathAssumptions final : public pathAssumptionsInterface {
 public:
  std::string bestGuessExecutablePath(std::string_view path) const override;
};

class service final : public appx_volume::applicationScanningService, public std::enable_shared_from_this<service> {
 public:
  // Refuses, in order, a missing database, broadcaster, reporter, settings service and
  // sub-application host ("<what> can't be nil for application scanning service"); fills the
  // record's empty accessors with this platform's, builds the app-package scan, the scanner
  // registry (with its scanners) and the store, and arms the automatic scan on `events`, which
  // must outlive the service's registration.
  static base::Result<std::shared_ptr<service>> NewServiceWithConfig(PlatformHandle winapiService,
                                                                     std::shared_ptr<settingsService> settings,
                                                                     eventing::IEventManager* events,
                                                                     std::shared_ptr<subAppsService> subApps,
                                                                     ApplicationScannerConfig config);

  // One full scan, store and broadcast; waits for all of it.
  void ScanApplicationLibrary(bool extractIcons);
  base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames();
  // The stored entry that holds `path` (nothing stored, nothing broadcast), else a new entry
  // added by hand, stored and broadcast.
  base::Result<::loadouts::CondensedLibraryGame> AddManualGame(const std::string& path);
  std::vector<ApplicationScannerInfo> GetApplicationScannerInfo();
  std::vector<appx_scan::PackageInfo> ScanForAppxPackages() override;
  base::Status SetTags(const std::string& uniqueIdentifier, const std::optional<std::vector<std::string>>& tags);
  base::Status RemoveUninstalledOrManualGame(const std::string& uniqueIdentifier);

  // The registry, for the hub's wiring and tests that add scanners of their own.
  application_library::applicationScanningService& Scanners() { return *applicationScanning_; }

 private:
  service() = default;
  void setupAutoScanning(eventing::IEventManager* events);
  void onSubAppReady(const nlohmann::json& data);
  void triggerAutoScanning();
  void broadcastAppList();
  ::loadouts::CondensedLibraryGame condenseLibraryGame(const LibraryGame& game, int64_t featuredGameId, bool extractIcons);
  void attachExecutableDataToClg(::loadouts::CondensedLibraryGame& clg, const LibraryGame& game);
  void attachImageDataToClg(::loadouts::CondensedLibraryGame& clg, const LibraryGame* game);
  base::Status copyNewAppImageFile(const std::string& destination, const std::string& source);
  // The folder of the first Steam scanner that finds Steam installed, else "".
  std::string steamFolder() const;

  std::shared_ptr<storage> db_;
  ioutils::IUtils* fs_ = nullptr;
  std::string applicationIconsDirectory_;
  std::shared_ptr<event_distribution::IEventDistributor> broadcaster_;
  std::shared_ptr<appx_scan::service> appxScanning_;
  std::shared_ptr<applicationScannerService> applicationScanning_;
  std::shared_ptr<settingsService> appSettingsService_;
  std::shared_ptr<subAppsService> subAppsService_;
};

// The event that carries the library, and the setting that arms the automatic scan.
inline constexpr std::string_view kAutomaticScanningSetting = "enableAutomaticGameScanning";

}  // namespace tova::application_library
