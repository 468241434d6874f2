// Applications: the games and programs configurations are linked to.
//
// The core keeps no table of its own for them: they come from the hub's profiles (loadouts) and
// its list of scanned games. A profile bound to a game (binding type "game", value the game's
// unique identifier) is that game's application, with the profile's id as the application id; its
// "drevon" configs name the core configuration of each device (metadata the device id in decimal)
// and its "glim" config the lighting configuration. Linking edits the profile's config list on the
// hub; configs of other types are written back unchanged.
//
// The model works only in the older profile mode: with a settings service whose setting
// "loadoutsEligible" is false or unreadable. Otherwise every operation returns at once with an
// empty result and no error, and nothing is fetched or sent.
//
// Threading: one read/write lock guards the two cached lists. Reads hold it for reading; the list
// swap of a refetch and every modification hold it for writing, a modification together with its
// hub request, so two changes of profiles never interleave. The refetch after a change and every
// database read run outside the lock (a database read loads applications, which takes it again).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/domains/configuration.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/loadouts/loadouts.h"

namespace eventing {
class IEventManager;
}
namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}
namespace core::db {
class ApplicationModelI;
}

namespace core::models::application {

// The hub application settings as this model reads them.
class settingsService {
 public:
  virtual ~settingsService() = default;
  // The boolean value of a hub application setting; an error when it is missing or not a bool.
  virtual base::Result<bool> Bool(const std::string& key) = 0;
};

// The one software application a profile can link: the lighting service ("glim" configs).
inline constexpr std::string_view kGlimSyncSoftware = "glimSyncV2";

class InstanceI {
 public:
  virtual ~InstanceI() = default;
  // GetAllAppsFromLoadouts; never an error (the user is not used).
  virtual base::Result<std::vector<domains::Application>> ApplicationsForUser(std::int64_t userId) = 0;
  // Adds a "drevon" config for the configuration's device, unless the profile already links that
  // device (to whatever configuration).
  virtual base::Status AssociateAppToConfig(std::string_view appId, std::string_view configId) = 0;
  // Adds a "glim" config unless the profile already has one.
  virtual base::Status AssociateAppToSoftwareConfig(std::string_view appId, std::string_view configId,
                                                    std::string_view softwareName) = 0;
  // Finds or creates the game's profile: by path through the hub's game library when there is no
  // unique identifier; with a name, the hub creates a profile; without, an existing one is looked
  // up. Only the name, the path and the unique identifier are used.
  virtual base::Result<domains::Application> Create(std::int64_t userId, const std::string& name,
                                                    const std::string& path, const std::string& imagePath,
                                                    const std::string& libraryDirectory,
                                                    const std::string& uniqueId, const std::string& specialIconCss,
                                                    std::int64_t scannerType) = 0;
  // Deletes the profile on the hub.
  virtual base::Status Delete(std::string_view appId) = 0;
  // Removes the configuration from every profile; the first failing hub request ends the walk.
  virtual base::Status DissociateAllAppsForConfig(std::string_view configId) = 0;
  virtual base::Status DissociateAppFromConfig(std::string_view appId, std::string_view configId) = 0;
  virtual base::Status DissociateAppFromSoftwareConfig(std::string_view appId, std::string_view softwareName) = 0;
  // One application per scanned game with a game profile, sorted by lower-case name.
  virtual std::vector<domains::Application> GetAllAppsFromLoadouts() = 0;
  // The name of another configuration of the device that the application's profile already
  // links; empty for none. The last argument is not used.
  virtual base::Result<std::string> GetConfigAlreadyUsingApplication(std::string_view appId,
                                                                     std::string_view configId,
                                                                     std::int64_t deviceId, std::int64_t unused) = 0;
  // Keeps the settings service, refetches on every EVENT_APPLICATIONS_SCANNED and fetches once.
  virtual void Initialize(std::shared_ptr<settingsService> settings,
                          std::shared_ptr<eventing::IEventManager> events) = 0;
};

class instance final : public InstanceI, public std::enable_shared_from_this<instance> {
 public:
  // Null `hub`: the process-wide hub API client at each call.
  explicit instance(std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub = nullptr);

  base::Result<std::vector<domains::Application>> ApplicationsForUser(std::int64_t userId) override;
  base::Status AssociateAppToConfig(std::string_view appId, std::string_view configId) override;
  base::Status AssociateAppToSoftwareConfig(std::string_view appId, std::string_view configId,
                                            std::string_view softwareName) override;
  base::Result<domains::Application> Create(std::int64_t userId, const std::string& name, const std::string& path,
                                            const std::string& imagePath, const std::string& libraryDirectory,
                                            const std::string& uniqueId, const std::string& specialIconCss,
                                            std::int64_t scannerType) override;
  base::Status Delete(std::string_view appId) override;
  base::Status DissociateAllAppsForConfig(std::string_view configId) override;
  base::Status DissociateAppFromConfig(std::string_view appId, std::string_view configId) override;
  base::Status DissociateAppFromSoftwareConfig(std::string_view appId, std::string_view softwareName) override;
  std::vector<domains::Application> GetAllAppsFromLoadouts() override;
  base::Result<std::string> GetConfigAlreadyUsingApplication(std::string_view appId, std::string_view configId,
                                                             std::int64_t deviceId, std::int64_t unused) override;
  void Initialize(std::shared_ptr<settingsService> settings, std::shared_ptr<eventing::IEventManager> events) override;

 private:
  // What a modification step did: whether the hub accepted a change, and the step's result.
  struct stepResult {
    bool changed = false;
    base::Status status;
  };
  bool isLegacyMode() const;
  std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub() const;
  // Fetches both lists and swaps them in; a failure is logged and keeps the old ones.
  void cacheAppsFromLoadouts();
  // Runs `step` under the write lock, then refetches when it changed something.
  template <class Step>
  base::Status doCacheModification(Step&& step);
  // The cached profile with that id, or null (write or read lock held).
  loadouts::Loadout* cachedLoadout(std::string_view id);
  // PUTs the profile's new config list; on success the cached profile takes it (write lock held).
  stepResult putConfigs(loadouts::Loadout& loadout, std::vector<loadouts::LoadoutsConfig> configs);

  const std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub_;
  std::atomic<std::shared_ptr<settingsService>> settings_;
  std::vector<loadouts::CondensedLibraryGame> cachedScannedGames_;  // guarded by cachedAppsMutex_
  std::vector<loadouts::Loadout> cachedLoadouts_;                   // guarded by cachedAppsMutex_
  mutable base::RWMutex cachedAppsMutex_;
};

// The process-wide model (created on first use, not yet initialised).
std::shared_ptr<InstanceI> Instance();
// Tests install a stand-in; null restores the created model.
void SetInstance(std::shared_ptr<InstanceI> model);

// The view the core database uses to load and relink a configuration's applications; every call
// goes to the process-wide model as it is at that time.
std::shared_ptr<core::db::ApplicationModelI> StoreView();

}  // namespace core::models::application
