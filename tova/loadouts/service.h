// The hub's profile service: the single owner of profiles. It keeps them in the store, decides
// which one is active and tells every process which configurations to apply by broadcasting
// EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE. Sub-applications report their current configuration
// per target (config type and metadata); the reports form the cache of default configs, which
// is the whole content of the virtual profile "Active Configs" and the seed of the default
// profile "Desktop" (the stored profile of that name without bindings).
//
// Modes, read afresh from the settings at every use (a failed read counts false):
//   legacy        loadoutsEligible false: the virtual profile stands for the current configs;
//   profiles off  eligible, pivraProfilesEnabled false: deploying fails with
//                 "Profiles are currently disabled";
//   profiles on   the active profile is the stored one deployed last.
// Shortcuts test only pivraProfilesEnabled.
//
// Deployment kinds: "manual" and "shortcut" write both deploy times, "automatic" (the foreground
// game and start-up) only the last deploy time. Only manualDeployLoadout exits early for the
// profile already active.
//
// Locks: defaultLoadoutInitMutex is held for writing through the whole creation of the default
// profile (its deployment included) and for reading through the profiles-on branch of
// AddConfigToActiveLoadout. Lock order: defaultLoadoutInitMutex before cachedConfigsMutex;
// nothing takes defaultLoadoutInitMutex while it holds the cache lock, and no step takes a lock
// it already holds. cachedPresetsMutex guards the presets cache; applyPresetsForGame holds it
// for reading through its requests to sub-applications. Event handlers and requests call in
// from many tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/loadouts/loadouts.h"
#include "shared/types/analytics_event.h"
#include "tova/app_key_store/app_key_store.h"
#include "tova/loadouts/storage.h"

namespace tova::loadouts {

using ::loadouts::AppChangeData;
using ::loadouts::BindingWithData;
using ::loadouts::LoadoutStatusV1;
using ::loadouts::LoadoutWithBindingData;
using ::loadouts::PresetInfoV1;
using ::loadouts::PresetListV1;

// Setting keys the service reads.
inline constexpr std::string_view kLoadoutsEligible = "loadoutsEligible";
inline constexpr std::string_view kPivraProfilesEnabled = "pivraProfilesEnabled";
inline constexpr std::string_view kAutoDeployLoadouts = "autoDeployLoadouts";
inline constexpr std::string_view kAutoApplyPivraPresets = "autoApplyPivraPresets";
inline constexpr std::string_view kAutoApplyPivraMousePresets = "autoApplyPivraMousePresets";
inline constexpr std::string_view kAutoApplyPivraMurmelPresets = "autoApplyPivraMurmelPresets";

// Keyboard shortcut ids 69 to 73 deploy the profiles of slots 1 to 5.
inline constexpr int64_t kShortcutIdOffset = 68;

const base::Error& ErrProfilesDisabled();  // "Profiles are currently disabled"
const base::Error& ErrLoadoutNameTaken();  // "loadout name is taken"

// The app key store's entries that record which device families made the user eligible.
inline constexpr std::string_view kAppKeyStoreApp = "tova";
inline constexpr std::string_view kKeyboardEligibleKey = "loadoutsKeyboardEligible";
inline constexpr std::string_view kMouseEligibleKey = "loadoutsMouseEligible";

// The core's route that copies one of its configurations for a new profile; ":id" stands for
// the configuration id.
inline constexpr std::string_view kDuplicateDrevonConfigPath = "/v1/loadouts/configs/:id/duplicate";
inline constexpr std::string_view kDrevonAppName = "drevon";

// `createPath` with every ":id" replaced by `id`, escaped as one path segment.
std::string PresetCreatePath(std::string_view createPath, std::string_view id);

class settingsService {
 public:
  virtual ~settingsService() = default;
  virtual base::Result<bool> Bool(std::string_view key) = 0;
  virtual base::Status Set(std::string_view key, bool value) = 0;
};

class loadoutsOverlays {
 public:
  virtual ~loadoutsOverlays() = default;
  virtual void ShowLoadoutDeployedOverlay(const std::string& profileName, std::string_view switchType) = 0;
};

class subAppIpcService {
 public:
  virtual ~subAppIpcService() = default;
  virtual base::Result<std::string> PostJSON(const std::string& appName, const std::string& path,
                                             const nlohmann::json& body) = 0;
};

// What "Pivra Profile Switched" is built from; the game fields only count for "automatic".
struct ProfileSwitch {
  std::string ProfileName;
  std::string SwitchType;
  std::string ProfileType;
  std::string GameName;
  int64_t GameStorefrontID = 0;
  std::string GameUID;
  bool operator==(const ProfileSwitch&) const = default;
};

class analyticsService {
 public:
  virtual ~analyticsService() = default;
  virtual void Track(const types::AnalyticsEvent& event) = 0;
  virtual void TrackPivraProfileSwitched(const ProfileSwitch& change) = 0;
};

class shortcutManagerService {
 public:
  virtual ~shortcutManagerService() = default;
  virtual base::Status ResetShortcut(int64_t shortcutId) = 0;
};

class appScannerService {
 public:
  virtual ~appScannerService() = default;
  virtual base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() = 0;
};

class appKeyStoreService {
 public:
  virtual ~appKeyStoreService() = default;
  // A pair not stored fails with an error that Is app_key_store::ErrPairNotFound().
  virtual base::Result<app_key_store::Entry> GetAppKeyPair(const std::string& app, const std::string& key) = 0;
  // The entry as stored.
  virtual base::Result<app_key_store::Entry> SetAppKey(const std::string& app, const std::string& key,
                                                       const std::string& value) = 0;
};

class tovaConfigsService {
 public:
  virtual ~tovaConfigsService() = default;
  virtual bool UsePivraAutoConfigCreate() const = 0;
};

// A preset as a sub-application handed it over, with how to make a configuration from it.
struct CachedPreset {
  PresetInfoV1 Preset;
  std::string App;
  std::string CreatePath;
  bool SkipCreateFromPreset = false;
};

// The key of a preset applied while a game profile is made.
struct gamePresetIdentifier {
  std::string PresetType;
  std::string PresetMetadata;
  std::string GameUid;
  auto operator<=>(const gamePresetIdentifier&) const = default;
};
using appliedPresetsMap = std::map<gamePresetIdentifier, std::string>;

struct Dependencies {
  std::shared_ptr<dbconfig::DB> db;
  // Tests may give a store of their own instead of db.
  std::shared_ptr<storage> store;
  std::shared_ptr<eventing::IEventManager> eventManager;
  std::shared_ptr<event_distribution::IEventDistributor> eventDistributor;
  std::shared_ptr<settingsService> settings;
  std::shared_ptr<loadoutsOverlays> overlays;
  std::shared_ptr<subAppIpcService> subAppIpc;
  std::shared_ptr<analyticsService> analytics;
  std::shared_ptr<shortcutManagerService> shortcutManager;
  std::shared_ptr<appScannerService> appScanner;
  std::shared_ptr<appKeyStoreService> appKeyStore;
  std::shared_ptr<tovaConfigsService> configs;
};

class service : public std::enable_shared_from_this<service> {
 public:
  // Refuses a missing dependency with "no db provided", "no eventManager provided", ….
  static base::Result<std::shared_ptr<service>> New(Dependencies deps);

  bool IsLegacyMode();
  bool IsAutoDeployOn();
  bool IsProfilesEnabled();
  bool IsAutoApplyDrevonKeyboardPresetsOn();
  bool IsAutoApplyDrevonMousePresetsOn();
  bool IsAutoApplyMurmelPresetsOn();

  void CreateDefaultLoadoutForConnectedDevice();
  base::Result<bool> AddConfigToActiveLoadout(const LoadoutsConfig& config, bool overwrite);
  void RemoveDefaultConfig(const std::string& configType, const std::string& configMetadata);
  void RemoveDefaultConfigsOfType(const std::string& configType);
  base::Status SetConfigsForLoadout(const std::string& loadoutId, const std::vector<LoadoutsConfig>& configs);
  base::Status DeleteConfigFromAllLoadouts(const LoadoutsConfig& config);
  base::Result<std::optional<Loadout>> GetDefaultLoadout();

  base::Status ManualDeployLoadout(const std::string& loadoutId);
  // `loadout` may be none.
  base::Status AutoDeployLoadout(const std::optional<Loadout>& loadout, const AppChangeData& change);
  // `configs` none sends hasLoadoutChange false.
  void NotifyAppChange(const AppChangeData& change, const std::optional<std::vector<LoadoutsConfig>>& configs,
                       const std::string& profileName, const std::string& profileType);
  void NotifyAppChangeWithoutConfigs(const AppChangeData& change);
  base::Result<std::vector<ShortcutMapping>> GetShortcutMappings();
  base::Status UpdateShortcutMapping(int64_t index, const std::string& loadoutId);
  base::Status RemoveShortcutMapping(int64_t index);

  // Presets and profile creation. CachePresets merges one sub-application's presets: an entry
  // with the same metadata, type and game ids (in order) is replaced, any other appended.
  void CachePresets(const PresetListV1& list, const std::string& appName, const std::string& createPath,
                    bool skipCreateFromPreset);
  PresetListV1 GetCachedPresets();
  // A game that already has a profile gives that profile's id and changes nothing.
  base::Result<std::string> AddNewGameLoadout(const std::string& gameUid, const std::string& name);
  base::Result<std::string> AddNewCustomLoadout(const std::string& name, const std::string& value);

  // Queries, bindings, renaming and deletion. The virtual profile is appended to the lists only
  // when asked for and while pivraProfilesEnabled is off.
  base::Result<std::vector<Loadout>> GetLoadouts(bool includeVirtual);
  base::Result<std::vector<LoadoutWithBindingData>> GetLoadoutsWithBindingData(bool includeVirtual);
  base::Result<std::optional<Loadout>> GetLoadout(const std::string& id);
  base::Result<std::optional<Loadout>> GetLoadoutForGame(const std::string& gameUid);
  base::Result<std::optional<Loadout>> GetLastManuallyDeployedLoadout();
  base::Result<Loadout> GetActiveLoadout();
  base::Status SetBindingsForLoadout(const std::string& id, const std::vector<Binding>& bindings);
  // A name another profile bears fails with an error that Is ErrLoadoutNameTaken().
  base::Result<std::optional<Loadout>> UpdateLoadoutName(const std::string& id, const std::string& name);
  base::Status DeleteLoadout(const std::string& id);
  const std::vector<::loadouts::LoadoutsDeviceFamily>& GetDevicesFamily();

  // Status, eligibility and the switch.
  base::Result<LoadoutStatusV1> GetStatusV1();
  base::Status SetEligible();
  base::Status SetDeviceFamilyEligible(const std::string& deviceId);
  base::Status DisableProfiles();
  // The switch stays on when a later step fails.
  base::Status EnableProfiles();

  // Once, right after New: the default profile, the initial deployment, the four handlers.
  void Initialize();

  // The virtual profile: the cache of default configs under the id "virtualLoadout".
  Loadout getVirtualLoadout();

 private:
  explicit service(Dependencies deps);

  bool setting(std::string_view key);
  bool profilesOff();
  void sendLoadoutModified(const std::vector<std::string>& ids);
  void addOrUpdateDefaultConfig(const LoadoutsConfig& config, bool addIfMissing);
  base::Result<bool> addConfigToLoadout(Loadout& loadout, const LoadoutsConfig& config, bool overwrite);
  bool assignDefaultConfigsToLoadout(Loadout* loadout);
  void createDefaultLoadoutIfNoneExists();
  base::Status updateCacheAndDeployConfigs(const std::string& loadoutId, const std::vector<LoadoutsConfig>& configs);
  base::Status addMissingConfigsToDefaultLoadout();

  base::Result<Loadout> deployLoadout(const std::optional<Loadout>& loadout, std::string_view switchType);
  base::Status manualDeployLoadout(const Loadout& loadout, std::string_view switchType);
  void notifyLoadoutChange(const std::vector<LoadoutsConfig>& configs, const std::string& name, const std::string& type);
  void notifyLoadoutChangeWithIdLookup(const std::vector<LoadoutsConfig>& configs, const std::string& loadoutId);
  base::Status deployInitialLoadout();
  void subAppReadyHandler();
  void applicationsScannedEventHandler(const nlohmann::json& payload);
  void keyboardShortcut(const nlohmann::json& payload);
  void subAppActionData(const nlohmann::json& payload);
  void keyboardShortcutWithIndex(int64_t index);

  base::Result<Loadout> addNewLoadout(const std::string& name);
  base::Result<appliedPresetsMap> applyPresetsForGame(Loadout& loadout, const std::string& gameUid);
  base::Result<std::string> createConfigFromLoadoutPreset(const PresetInfoV1& preset, const std::string& app,
                                                          const std::string& createPath, bool skip);
  base::Status duplicateDrevonConfigsForNewProfileByLoadoutId(const std::string& id, const appliedPresetsMap& applied);
  base::Status duplicateDrevonConfigsForNewProfile(Loadout& loadout, const appliedPresetsMap& applied);
  base::Result<std::string> duplicateDrevonConfig(const std::string& configId, const std::string& profileName,
                                                  const std::string& profileType);
  base::Result<std::vector<LoadoutsConfig>> getUnsharedDrevonConfigsFromLoadout(const Loadout& loadout);
  void notifyDrevonConfigRemovalIfAutoCreated(const std::vector<LoadoutsConfig>& list);
  base::Status sendStatusChangeV1Message();
  base::Status setDeviceFamilyEligible(::loadouts::DeviceFamily family);
  void track(std::string event, std::map<std::string, nlohmann::json> properties);

  std::shared_ptr<storage> db;
  std::shared_ptr<eventing::IEventManager> eventManager;
  std::shared_ptr<event_distribution::IEventDistributor> eventDistributor;
  std::shared_ptr<settingsService> settings;
  std::shared_ptr<loadoutsOverlays> overlays;
  std::shared_ptr<subAppIpcService> subAppIpc;
  std::shared_ptr<analyticsService> analytics;
  std::shared_ptr<shortcutManagerService> shortcutManager;
  std::shared_ptr<appScannerService> appScanner;
  std::shared_ptr<appKeyStoreService> appKeyStore;
  std::shared_ptr<tovaConfigsService> configs;
  // Lock order: defaultLoadoutInitMutex before cachedConfigsMutex.
  std::shared_mutex cachedConfigsMutex;
  std::vector<LoadoutsConfig> cachedConfigs;
  std::shared_mutex defaultLoadoutInitMutex;
  // Taken alone: no step holds another of the service's locks with it.
  std::shared_mutex cachedPresetsMutex;
  std::vector<CachedPreset> cachedPresets;
  std::atomic<int32_t> numGames{0};
  // Legacy mode's last switch by hand or shortcut, sent again to each sub-application that gets
  // ready, so that a core ending before it applied the switch does not lose it; a target the
  // core reports a later choice for leaves it. Taken alone.
  struct PendingDeployment {
    std::vector<LoadoutsConfig> Configs;
    std::string Name;
    std::string Type;
  };
  std::mutex pendingDeploymentMutex;
  std::optional<PendingDeployment> pendingDeployment;
};

}  // namespace tova::loadouts
