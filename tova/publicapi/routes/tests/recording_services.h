// Recording fakes of every service the main API's handler records call, for the route table's
// test that each row reaches its own operation, and the core as the forwarding sees it. Every fake writes "<service>.<operation>" into
// one shared Calls log, in call order, and answers with an empty success, so a handler goes on
// as far as an empty answer lets it. Fakes that serve two records (the remote pages) carry the
// name they were given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tova/analytics/analytics.h"
#include "tova/application_metadata/application_metadata.h"
#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/keyloom.h"
#include "tova/locale/locale.h"
#include "tova/localization/localization.h"
#include "tova/publicapi/routes/routes.h"
#include "tova/publicapi/vyrel/vyrel_handler.h"
#include "tova/sub_apps/sub_apps_service/service.h"
#include "tova/vyrel/vyrel_ipc/vyrel_ipc.h"

namespace tova::publicapi::testing {

// The calls the fakes took, in order; the test takes them after each request.
class Calls {
 public:
  void Add(std::string name) {
    std::lock_guard lock(mu_);
    names_.push_back(std::move(name));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(names_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;  // guarded by mu_
};

// The core as the forwarding sees it: running or not, at the fake core's address.
class CoreSubApp final : public tova::vyrel::vyrel_ipc::SubAppsI {
 public:
  bool IsSubAppRunning(const std::string& name) override { return name == "drevon" && running; }
  base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    if (name != "drevon") return base::Fail("no such sub app");
    return app;
  }
  std::atomic<bool> running = true;
  tova::sub_apps::SubApp app;
};

// What every fake shares: the log and its own name in it.
class Recording {
 public:
  Recording(std::shared_ptr<Calls> calls, std::string name) : calls_(std::move(calls)), name_(std::move(name)) {}

 protected:
  void Hit(std::string_view operation) const { calls_->Add(name_ + "." + std::string(operation)); }

 private:
  std::shared_ptr<Calls> calls_;
  std::string name_;
};

class RecordingHealth final : public healthCheckService, Recording {
 public:
  using Recording::Recording;
  tovahealth::HealthCheck Run() override { return Hit("Run"), tovahealth::HealthCheck{true, true}; }
};

class RecordingStartupGate final : public allowStartupService, Recording {
 public:
  using Recording::Recording;
  bool GetIsStartupAllowed() override { return Hit("GetIsStartupAllowed"), true; }
};

class RecordingShutdown final : public shutdownStack, Recording {
 public:
  using Recording::Recording;
  void Shutdown(std::string_view) override { Hit("Shutdown"); }
};

class RecordingClients final : public clientManager, Recording {
 public:
  using Recording::Recording;
  base::Result<std::uint32_t> FindClientPrimaryThreadID() override { return Hit("FindClientPrimaryThreadID"), 0u; }
  base::Status ShutdownClient() override { return Hit("ShutdownClient"), base::Status{}; }
  void StartClient(const std::vector<std::string>&) override { Hit("StartClient"); }
};

class RecordingUpdates final : public appUpdate, public updateChannels, Recording {
 public:
  using Recording::Recording;
  base::Status CheckAndDownloadUpdates() override { return Hit("CheckAndDownloadUpdates"), base::Status{}; }
  base::Status TriggerUpdateInstall() override { return Hit("TriggerUpdateInstall"), base::Status{}; }
};

class RecordingTaskbar final : public taskbarApi, Recording {
 public:
  using Recording::Recording;
  base::Status ClearContextMenu(const std::string&) override { return Hit("ClearContextMenu"), base::Status{}; }
  base::Status DisplayNotification(const std::string&, const std::string&, std::int32_t, const std::string&) override {
    return Hit("DisplayNotification"), base::Status{};
  }
  base::Status SetContextMenu(const std::string&, const contextmenu::MenuItem&) override {
    return Hit("SetContextMenu"), base::Status{};
  }
  void SetTaskBarStatus(std::int64_t, const std::string&) override { Hit("SetTaskBarStatus"); }
};

class RecordingSettings final : public SettingsService, Recording {
 public:
  using Recording::Recording;
  std::map<std::string, setting::Value> GetAll() override { return Hit("GetAll"), std::map<std::string, setting::Value>{}; }
  // Every key is a string setting, so that both setting rows reach the store.
  std::string GetType(std::string_view key) override {
    Hit("GetType");
    return key == "when" ? "DateTime" : "String";
  }
  base::Status Set(std::string_view, const setting::Value&) override { return Hit("Set"), base::Status{}; }
};

class RecordingLocalization final : public localization::ILocaleUtils, Recording {
 public:
  using Recording::Recording;
  std::string GetLocale() const override { return Hit("GetLocale"), "en_US"; }
  localization::LocaleFileText ReadAsString() override { return Hit("ReadAsString"), localization::LocaleFileText{"{}", {}}; }
  base::Result<std::string> GetLocalizedText(std::string_view) override { return Hit("GetLocalizedText"), std::string(); }
  std::string GetSystemDefaultValue() const override { return Hit("GetSystemDefaultValue"), "en_US"; }
  std::string GetSystemLanguageCode() const override { return Hit("GetSystemLanguageCode"), "en"; }
};

class RecordingLocales final : public localeService, Recording {
 public:
  using Recording::Recording;
  base::Result<std::vector<locale::Locale>> GetLocales() override { return Hit("GetLocales"), std::vector<locale::Locale>{}; }
};

class RecordingTracker final : public analytics::Tracker, Recording {
 public:
  using Recording::Recording;
  base::Status Track(const analytics::Event&) override { return Hit("Track"), base::Status{}; }
};

class RecordingABTests final : public abTestsService, Recording {
 public:
  using Recording::Recording;
  std::map<std::string, std::string> GetAllTests() override { return Hit("GetAllTests"), std::map<std::string, std::string>{}; }
};

class RecordingMetadata final : public appMetadataService, Recording {
 public:
  using Recording::Recording;
  application_metadata::ApplicationMetadata GetMetadata() override {
    return Hit("GetMetadata"), application_metadata::ApplicationMetadata{};
  }
};

class RecordingUsers final : public userService, public linkedAccountService, Recording {
 public:
  using Recording::Recording;
  base::Result<user::User> Current() override { return Hit("Current"), user::User{}; }
  base::Result<user::User> Login(const std::string&, const std::string&) override { return Hit("Login"), user::User{}; }
  base::Result<user::User> SkipLogin() override { return Hit("SkipLogin"), user::User{}; }
  base::Status Logout(user::User&, const std::string&) override { return Hit("Logout"), base::Status{}; }
  base::Result<user::User> Create(const std::string&, const std::string&, const std::string&, bool, bool) override {
    return Hit("Create"), user::User{};
  }
  base::Result<user::User> UpdateProfile(user::User&, std::optional<std::string>, std::optional<std::int64_t>) override {
    return Hit("UpdateProfile"), user::User{};
  }
  base::Status Reload(user::User&) override { return Hit("Reload"), base::Status{}; }
  base::Status RefreshToken(user::User&) override { return Hit("RefreshToken"), base::Status{}; }
  base::Result<std::vector<webservices::accounts::Avatar>> GetAvatars(user::User&) override {
    return Hit("GetAvatars"), std::vector<webservices::accounts::Avatar>{};
  }
  base::Result<std::vector<user::userservice::LinkedAccount>> GetLinkedAccounts() override {
    return Hit("GetLinkedAccounts"), std::vector<user::userservice::LinkedAccount>{};
  }
  base::Status AuthenticateLinkedAccount(const user::userservice::LinkedAccountPayload&) override {
    return Hit("AuthenticateLinkedAccount"), base::Status{};
  }
  base::Status UnAuthenticateLinkedAccount(const user::userservice::LinkedAccountPayload&) override {
    return Hit("UnAuthenticateLinkedAccount"), base::Status{};
  }
  std::pair<user::userservice::UploadResponse, std::optional<base::Error>> UploadClip(
      const user::userservice::UploadClipPayload&) override {
    Hit("UploadClip");
    return {};
  }
};

class RecordingFetcher final : public fetcher, Recording {
 public:
  using Recording::Recording;
  base::Result<std::vector<utils::json::Object>> Fetch() override { return Hit("Fetch"), std::vector<utils::json::Object>{}; }
};

class RecordingReleaseNotes final : public contentFetcher, Recording {
 public:
  using Recording::Recording;
  base::Result<utils::json::Object> GetContentForRelease(const std::string&) override {
    return Hit("GetContentForRelease"), utils::json::Object{};
  }
};

class RecordingPromos final : public promoService, Recording {
 public:
  using Recording::Recording;
  std::pair<std::vector<std::string>, std::optional<base::Error>> GetActivePromos() override {
    Hit("GetActivePromos");
    return {};
  }
  base::Result<std::string> GetPromoCode(const std::string&) override { return Hit("GetPromoCode"), std::string(); }
};

class RecordingViewHistory final : public contentViewHistoryService, Recording {
 public:
  using Recording::Recording;
  base::Result<bool> HasContentBeenViewed(const std::string&) override { return Hit("HasContentBeenViewed"), false; }
  base::Result<std::pair<std::vector<std::string>, bool>> HasMultipleContentBeenViewed(
      const std::vector<std::string>&) override {
    return Hit("HasMultipleContentBeenViewed"), std::pair<std::vector<std::string>, bool>{};
  }
  base::Status SetContentViewed(const std::string&) override { return Hit("SetContentViewed"), base::Status{}; }
  base::Status SetMultipleContentViewed(const std::vector<std::string>&) override {
    return Hit("SetMultipleContentViewed"), base::Status{};
  }
};

class RecordingAlerts final : public snoozableAlertsService, Recording {
 public:
  using Recording::Recording;
  base::Result<snoozable_alerts::SnoozableAlert> GetAlert(const std::string&) override {
    return Hit("GetAlert"), snoozable_alerts::SnoozableAlert{};
  }
  base::Result<snoozable_alerts::SnoozableAlert> SnoozeAlertCustom(const std::string&, std::int64_t) override {
    return Hit("SnoozeAlertCustom"), snoozable_alerts::SnoozableAlert{};
  }
  base::Result<snoozable_alerts::SnoozableAlert> SnoozeAlertDefault(const std::string&) override {
    return Hit("SnoozeAlertDefault"), snoozable_alerts::SnoozableAlert{};
  }
};

class RecordingDeepLinks final : public deepLinkService, Recording {
 public:
  using Recording::Recording;
  std::string GenerateDeepLink(const std::string&, const std::string&) override { return Hit("GenerateDeepLink"), ""; }
};

class RecordingSubApps final : public sub_apps::ISubAppsService, Recording {
 public:
  using Recording::Recording;
  base::Result<::sub_apps_ipc::EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string&) override {
    return Hit("GetSubAppEncryptedEndpoint"), ::sub_apps_ipc::EncryptedEndpoint{};
  }
  base::Status AutoStartSubApplications() override { return Hit("AutoStartSubApplications"), base::Status{}; }
  void ShutdownSubApplications() override { Hit("ShutdownSubApplications"); }
  base::Status EnableSubApp(const std::string&, const std::vector<std::string>&) override {
    return Hit("EnableSubApp"), base::Status{};
  }
  base::Status DisableSubApp(const std::string&) override { return Hit("DisableSubApp"), base::Status{}; }
  bool IsSubAppRunning(const std::string&) override { return Hit("IsSubAppRunning"), false; }
  base::Status SetSubAppReady(const std::string&) override { return Hit("SetSubAppReady"), base::Status{}; }
  base::Result<std::map<std::string, sub_apps::SubApp>> GetAllSubAppData() override {
    return Hit("GetAllSubAppData"), std::map<std::string, sub_apps::SubApp>{};
  }
  base::Result<sub_apps::SubApp> GetSubAppDataForSubApp(const std::string&) override {
    return Hit("GetSubAppDataForSubApp"), sub_apps::SubApp{};
  }
  base::Status RegisterSubApp(const std::string&, const sub_apps::SubAppMetadata&,
                              const sub_apps::SubAppSecretMetadata&) override {
    return Hit("RegisterSubApp"), base::Status{};
  }
  base::Status EnableSubAppFeature(const std::string&, const std::string&) override {
    return Hit("EnableSubAppFeature"), base::Status{};
  }
  base::Status CreateSubApp(const sub_apps::SubApplicationConfiguration&) override {
    return Hit("CreateSubApp"), base::Status{};
  }
};

class RecordingDeviceConnection final : public deviceConnectionService, Recording {
 public:
  using Recording::Recording;
  base::Status CacheDevices(const ::loadouts::UpdateDevicesPayloadV1&) override { return Hit("CacheDevices"), base::Status{}; }
  void DrevonDevicePreConnectionComplete() override { Hit("DrevonDevicePreConnectionComplete"); }
  std::pair<std::vector<::loadouts::LoadoutDeviceNoStatus>, bool> GetCachedLoadoutsEligibleDevices() override {
    Hit("GetCachedLoadoutsEligibleDevices");
    return {{}, true};
  }
  void PreConnect(const module_ipc::DevicePreConnectData&) override { Hit("PreConnect"); }
};

// The relay of the device notices, by event name.
class RecordingRelay final : public event_distribution::IEventDistributor, Recording {
 public:
  using Recording::Recording;
  void BroadcastToAllGroups(std::string_view event, const base::JsonAny&) override {
    Hit("BroadcastToAllGroups " + std::string(event));
  }
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny&) override {
    Hit("BroadcastToGroup " + std::string(group) + " " + std::string(event));
  }
};

// The input-library bridge: a command is known by its first byte.
class RecordingKeyloom final : public keyloom::IKeyloom, Recording {
 public:
  using Recording::Recording;
  std::uint32_t Initialize() override { return Hit("Initialize"), 0u; }
  std::uint32_t SendCommand(std::uint32_t, std::span<const std::uint8_t> buffer) override {
    Hit("SendCommand " + std::to_string(buffer.empty() ? -1 : buffer[0]));
    return 0;
  }
  void SetEventListener(std::shared_ptr<keyloom::InputEventListener>) override { Hit("SetEventListener"); }
  std::uint32_t SetEventState(std::string_view, bool) override { return Hit("SetEventState"), 0u; }
  std::uint32_t StartRecordingHIDEvents() override { return Hit("StartRecordingHIDEvents"), 0u; }
  std::uint32_t StopRecordingHIDEvents() override { return Hit("StopRecordingHIDEvents"), 0u; }
};

class RecordingShortcuts final : public shortcutManagerService, Recording {
 public:
  using Recording::Recording;
  base::Result<std::vector<::keyloom::KeyboardShortcut>> GetShortcuts() override {
    return Hit("GetShortcuts"), std::vector<::keyloom::KeyboardShortcut>{};
  }
  base::Status AssignShortcut(std::int64_t, const std::string&) override { return Hit("AssignShortcut"), base::Status{}; }
};

class RecordingRecorder final : public keyloom::IEventsRecorder, Recording {
 public:
  using Recording::Recording;
  void EventReceived(const ::keyloom::DeviceEvent&) override { Hit("EventReceived"); }
  base::Status StartRecording(std::chrono::nanoseconds) override { return Hit("StartRecording"), base::Status{}; }
  void StopRecording() override { Hit("StopRecording"); }
};

class RecordingLibrary final : public libraryService, Recording {
 public:
  using Recording::Recording;
  void ScanApplicationLibrary(bool) override { Hit("ScanApplicationLibrary"); }
  base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() override {
    return Hit("GetScannedGames"), std::vector<::loadouts::CondensedLibraryGame>{};
  }
  base::Status SetTags(const std::string&, const std::optional<std::vector<std::string>>&) override {
    return Hit("SetTags"), base::Status{};
  }
  base::Status RemoveUninstalledOrManualGame(const std::string&) override {
    return Hit("RemoveUninstalledOrManualGame"), base::Status{};
  }
  base::Result<::loadouts::CondensedLibraryGame> AddManualGame(const std::string&) override {
    return Hit("AddManualGame"), ::loadouts::CondensedLibraryGame{};
  }
  std::vector<application_library::ApplicationScannerInfo> GetApplicationScannerInfo() override {
    return Hit("GetApplicationScannerInfo"), std::vector<application_library::ApplicationScannerInfo>{};
  }
};

class RecordingKeyStore final : public appKeyStoreService, Recording {
 public:
  using Recording::Recording;
  base::Result<app_key_store::Entry> GetAppKeyPair(const std::string&, const std::string&) override {
    return Hit("GetAppKeyPair"), app_key_store::Entry{};
  }
  base::Result<std::vector<app_key_store::Entry>> GetAllKeysForApp(const std::string&) override {
    return Hit("GetAllKeysForApp"), std::vector<app_key_store::Entry>{};
  }
  base::Result<app_key_store::SetResult> SetAppKey(const std::string&, const std::string&, const std::string&) override {
    return Hit("SetAppKey"), app_key_store::SetResult{};
  }
  base::Result<bool> DeleteAppKey(const std::string&, const std::string&) override { return Hit("DeleteAppKey"), true; }
};

class RecordingOverlays final : public overlayService, Recording {
 public:
  using Recording::Recording;
  base::Status RegisterOverlays(const std::string&, const std::vector<overlays::OverlayData>&) override {
    return Hit("RegisterOverlays"), base::Status{};
  }
  base::Result<base::JsonAny> GetAllOverlays() override { return Hit("GetAllOverlays"), base::JsonAny{}; }
  base::Result<base::JsonAny> GetProductOverlays(const std::string&) override {
    return Hit("GetProductOverlays"), base::JsonAny{};
  }
  base::Status UpdateOverlaySetting(const std::string&, const std::string&, bool) override {
    return Hit("UpdateOverlaySetting"), base::Status{};
  }
  base::Status UpdateOverlayProductSetting(const std::string&, bool) override {
    return Hit("UpdateOverlayProductSetting"), base::Status{};
  }
  base::Status UpdateOverlayPositionSetting(const std::string&, const std::string&, overlays::OverlayPosition) override {
    return Hit("UpdateOverlayPositionSetting"), base::Status{};
  }
  base::Status UpdateAllOverlaysPositionSetting(const std::string&, overlays::OverlayPosition) override {
    return Hit("UpdateAllOverlaysPositionSetting"), base::Status{};
  }
  base::Status QueueOverlay(const std::string&, const std::string&, const overlays::ShowOverlayPayload&) override {
    return Hit("QueueOverlay"), base::Status{};
  }
  base::Result<bool> ShowFeedbackOverlay(const std::string&, const std::string&,
                                         const overlays::ShowFeedbackOverlayPayload&) override {
    return Hit("ShowFeedbackOverlay"), true;
  }
};

class RecordingCompanion final : public cvVyrelService, Recording {
 public:
  using Recording::Recording;
  void StartCVVyrel(const std::string&, const std::string&) override { Hit("StartCVVyrel"); }
  void StopCVVyrel() override { Hit("StopCVVyrel"); }
};

class RecordingWindowParser final : public windowParserService, Recording {
 public:
  using Recording::Recording;
  base::Result<WindowInformation> GetWindowInformation(std::uint64_t) override {
    return Hit("GetWindowInformation"), WindowInformation{};
  }
};

class RecordingLoadouts final : public loadoutsService, public loadoutsAppDetectionService, Recording {
 public:
  using Recording::Recording;
  base::Result<std::vector<::loadouts::ShortcutMapping>> GetShortcutMappings() override {
    return Hit("GetShortcutMappings"), std::vector<::loadouts::ShortcutMapping>{};
  }
  base::Status RemoveShortcutMapping(int64_t) override { return Hit("RemoveShortcutMapping"), base::Status{}; }
  base::Status UpdateShortcutMapping(int64_t, const std::string&) override {
    return Hit("UpdateShortcutMapping"), base::Status{};
  }
  base::Status SetConfigsForLoadout(const std::string&, const std::vector<::loadouts::LoadoutsConfig>&) override {
    return Hit("SetConfigsForLoadout"), base::Status{};
  }
  base::Result<bool> AddConfigToActiveLoadout(const ::loadouts::LoadoutsConfig&, bool overwrite) override {
    return Hit(overwrite ? "AddConfigToActiveLoadout overwrite" : "AddConfigToActiveLoadout"), true;
  }
  void RemoveDefaultConfig(const std::string&, const std::string&) override { Hit("RemoveDefaultConfig"); }
  void RemoveDefaultConfigsOfType(const std::string&) override { Hit("RemoveDefaultConfigsOfType"); }
  base::Status DeleteConfigFromAllLoadouts(const ::loadouts::LoadoutsConfig&) override {
    return Hit("DeleteConfigFromAllLoadouts"), base::Status{};
  }
  base::Status ManualDeployLoadout(const std::string&) override { return Hit("ManualDeployLoadout"), base::Status{}; }
  base::Result<std::string> AddNewGameLoadout(const std::string&, const std::string&) override {
    return Hit("AddNewGameLoadout"), std::string("new");
  }
  base::Result<std::string> AddNewCustomLoadout(const std::string&, const std::string&) override {
    return Hit("AddNewCustomLoadout"), std::string("new");
  }
  base::Result<std::optional<::loadouts::Loadout>> GetLoadout(const std::string&) override {
    return Hit("GetLoadout"), std::optional<::loadouts::Loadout>{::loadouts::Loadout{}};
  }
  base::Status DeleteLoadout(const std::string&) override { return Hit("DeleteLoadout"), base::Status{}; }
  base::Result<std::optional<::loadouts::Loadout>> UpdateLoadoutName(const std::string&, const std::string&) override {
    return Hit("UpdateLoadoutName"), std::optional<::loadouts::Loadout>{::loadouts::Loadout{}};
  }
  const base::Error& NameTaken() const override {
    static const base::Error taken("name taken");
    return taken;
  }
  base::Status SetBindingsForLoadout(const std::string&, const std::vector<::loadouts::Binding>&) override {
    return Hit("SetBindingsForLoadout"), base::Status{};
  }
  base::Status EnableProfiles() override { return Hit("EnableProfiles"), base::Status{}; }
  base::Status DisableProfiles() override { return Hit("DisableProfiles"), base::Status{}; }
  base::Result<std::vector<::loadouts::LoadoutWithBindingData>> GetLoadoutsWithBindingData(bool) override {
    return Hit("GetLoadoutsWithBindingData"), std::vector<::loadouts::LoadoutWithBindingData>{};
  }
  base::Result<::loadouts::Loadout> GetActiveLoadout() override { return Hit("GetActiveLoadout"), ::loadouts::Loadout{}; }
  void CachePresets(const ::loadouts::PresetListV1&, const std::string&, const std::string&, bool) override {
    Hit("CachePresets");
  }
  ::loadouts::PresetListV1 GetCachedPresets() override { return Hit("GetCachedPresets"), ::loadouts::PresetListV1{}; }
  base::Result<::loadouts::LoadoutStatusV1> GetStatusV1() override { return Hit("GetStatusV1"), ::loadouts::LoadoutStatusV1{}; }
  std::vector<::loadouts::LoadoutsDeviceFamily> GetDevicesFamily() override {
    return Hit("GetDevicesFamily"), std::vector<::loadouts::LoadoutsDeviceFamily>{};
  }
  std::string GetRunningGame() override { return Hit("GetRunningGame"), ""; }
};

namespace vt = vyrel_types;

class RecordingGameEvents final : public vyrel::vyrelModel, Recording {
 public:
  using Recording::Recording;
  base::Status CreateOrUpdateGameMetadata(const vt::GameMetadata&) override {
    return Hit("CreateOrUpdateGameMetadata"), base::Status{};
  }
  base::Result<vt::GameMetadata> GetGameMetadata(const vt::GameName&) override { return Hit("GetGameMetadata"), vt::GameMetadata{}; }
  base::Status CreateOrUpdateRegisteredEvent(const vt::GameEventPairWithEventMetadata&, bool) override {
    return Hit("CreateOrUpdateRegisteredEvent"), base::Status{};
  }
  base::Status BindEventHandlers(vt::GameEventWithMultipleHandlers&) override { return Hit("BindEventHandlers"), base::Status{}; }
  base::Result<vt::GameEventWithBothHandlerLevels> GetEventWithAllHandlers(const vt::GameName&, const vt::EventName&) override {
    return Hit("GetEventWithAllHandlers"), vt::GameEventWithBothHandlerLevels{};
  }
  base::Result<vt::GameEventListWithBothHandlerLevels> GetAllGameEventPairsWithHandlerData() override {
    return Hit("GetAllGameEventPairsWithHandlerData"), vt::GameEventListWithBothHandlerLevels{};
  }
  base::Status RemoveEvent(const vt::GameName&, const vt::EventName&) override { return Hit("RemoveEvent"), base::Status{}; }
  base::Result<std::vector<vt::GameEventPair>> RemoveGameAndEvents(const vt::GameName&) override {
    return Hit("RemoveGameAndEvents"), std::vector<vt::GameEventPair>{};
  }
  void SendVyrelNewDataNotification(const vt::GameName&, const vt::EventName&) override { Hit("SendVyrelNewDataNotification"); }
  base::Status SetTimelineEvents(const vt::TimelineEventList&, bool) override { return Hit("SetTimelineEvents"), base::Status{}; }
  base::Status SetAutoclipRules(const vt::AutoclipRuleList&) override { return Hit("SetAutoclipRules"), base::Status{}; }
  base::Result<vt::AutoclipRuleList> GetAutoclipRulesForCurrentUser(const vt::GameName&) override {
    return Hit("GetAutoclipRulesForCurrentUser"), vt::AutoclipRuleList{};
  }
  base::Status EnableOrDisableGame(const vt::GameName&, bool) override { return Hit("EnableOrDisableGame"), base::Status{}; }
  base::Status SetAutoclipSettingsForCurrentUser(const vt::AutoclipSettingsData&) override {
    return Hit("SetAutoclipSettingsForCurrentUser"), base::Status{};
  }
  base::Result<std::vector<vt::AutoclipGameSettings>> GetAllAutoclipSettingsForCurrentUser() override {
    return Hit("GetAllAutoclipSettingsForCurrentUser"), std::vector<vt::AutoclipGameSettings>{};
  }
  base::Result<std::map<std::string, nlohmann::json>> GetGameIntegrationGamesOptions(const vt::GameName&) override {
    return Hit("GetGameIntegrationGamesOptions"), std::map<std::string, nlohmann::json>{};
  }
  base::Status SetGameIntegrationGamesOptions(const vt::GameName&, const std::map<std::string, nlohmann::json>&) override {
    return Hit("SetGameIntegrationGamesOptions"), base::Status{};
  }
  base::Result<std::vector<vt::VyrelDevice>> FillInHandlersForDrevon3VyrelDevices(const vt::Drevon3VyrelDeviceList&) override {
    return Hit("FillInHandlersForDrevon3VyrelDevices"), std::vector<vt::VyrelDevice>{};
  }
  base::Result<vt::GameEventListWithBothHandlerLevels> SetUserHandlersForDeviceAndGame(const vt::HandlersForEventForGame&) override {
    return Hit("SetUserHandlersForDeviceAndGame"), vt::GameEventListWithBothHandlerLevels{};
  }
};

class RecordingGameStore final : public vyrel::vyrelStorage, Recording {
 public:
  using Recording::Recording;
  base::Result<std::vector<vt::GameAndEventsWithDisplayKeys>> GetAllUserVisibleRegisteredEvents() override {
    return Hit("GetAllUserVisibleRegisteredEvents"), std::vector<vt::GameAndEventsWithDisplayKeys>{};
  }
  base::Result<std::vector<vt::GameEventPair>> GetGameEventPairsForGame(const vt::GameName&) override {
    return Hit("GetGameEventPairsForGame"), std::vector<vt::GameEventPair>{};
  }
  base::Result<vt::GameMetadata> GetGameMetadata(const vt::GameName&) override { return Hit("GetGameMetadata"), vt::GameMetadata{}; }
  base::Result<std::string> GetGameNameByAutoclipRuleId(const std::string&) override {
    return Hit("GetGameNameByAutoclipRuleId"), std::string("GAME");
  }
  base::Result<vt::LaunchableDrevonAppIdToGameMap> GetGamesWithLaunchableDrevonAppIds() override {
    return Hit("GetGamesWithLaunchableDrevonAppIds"), vt::LaunchableDrevonAppIdToGameMap{};
  }
  base::Result<vt::TimelineEventList> GetTimelineEventsForGame(const vt::GameName&) override {
    return Hit("GetTimelineEventsForGame"), vt::TimelineEventList{};
  }
  base::Result<std::vector<vt::KnownGame>> GetUnusedKnownGames() override {
    return Hit("GetUnusedKnownGames"), std::vector<vt::KnownGame>{};
  }
};

class RecordingGameRelay final : public vyrel::eventDistributor, Recording {
 public:
  using Recording::Recording;
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny&) override {
    Hit("BroadcastToGroup " + std::string(group) + " " + std::string(event));
  }
};

}  // namespace tova::publicapi::testing
