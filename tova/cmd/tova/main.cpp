// tova, the hub back end: the process entry (shutdown stack, signal handler, -setting, the three
// local addresses) and the start-up function that builds the hub's services in their fixed
// order, starts the three servers and the sub-applications, and waits until they have stopped.
//
// Every step stands at its place with its number (1 to 77), each service given only what was
// made before it. The shutdown callbacks are pushed beside the steps that make them and run in
// the reverse order:
//   "frontend client" (75), "sub_apps" (72, 10 s), "event_distribution" (71), "vyrelApi.Server",
//   "publicapi.Server", "publicapi.TLSServer" (69), "foreground_app_detection" (68),
//   "gameOverlay" (49), "launcherCoreFile" (45), "taskbar" (37), "analytics" (31),
//   "keyloom events recorder" (27), "database" (19), "eventManagerExternal", "eventManager" (15).
// The hub shuts down for "signal", "duplicate", "no autostart", "killed from taskbar", "api"
// (the main API's /shutdown), "Halden health monitor" and "main fn finished".
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base/atomic_file.h"
#include "lib/base/file.h"
#include "lib/base/flags.h"
#include "lib/base/private_file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/strings.h"
#include "lib/base/sync.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/router.h"
#include "shared/certificate/certificate.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/executils/executils.h"
#include "shared/ioutils/ioutils.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/power_events/power_events.h"
#include "shared/environment/environment.h"
#include "shared/scheduler/scheduler.h"
#include "shared/shutdown/shutdown.h"
#include "shared/singleinstance/singleinstance.h"
#include "shared/sub_app_process/orphans.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"
#include "platform/launch_agent/launch_agent.h"
#include "platform/portal/open_uri.h"
#include "platform/registry/registry.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"
#include "tova/ab_tests/ab_tests.h"
#include "tova/app_update/app_update.h"
#include "tova/app_update/app_update_channels/app_update_channels.h"
#include "tova/allow_startup/allow_startup.h"
#include "tova/analytics/analytics.h"
#include "tova/analytics/events.h"
#include "tova/analytics/heartbeat.h"
#include "tova/analytics/identified/identified.h"
#include "tova/analytics/seams.h"
#include "tova/cmd/tova/analytics_setup.h"
#include "tova/identity_check/identity_check.h"
#include "platform/screen/screen.h"
#include "tova/appid/appid.h"
#include "tova/application_library/service.h"
#include "tova/app_window_parser/app_window_parser.h"
#include "tova/application_metadata/application_metadata.h"
#include "tova/appx_volume/appx_volume.h"
#include "tova/clientmanagement/clientmanagement.h"
#include "tova/app_key_store/app_key_store.h"
#include "tova/content_view_history/content_view_history.h"
#include "tova/cvvyrel/cvvyrel.h"
#include "tova/deep_link/deep_link.h"
#include "tova/device_connection/device_connection.h"
#include "tova/drevon_application_autolaunch_migration/drevon_application_autolaunch_migration.h"
#include "tova/first_time_user_experience_initializer/first_time_user_experience_initializer.h"
#include "tova/keyboard_shortcuts/keyboard_shortcuts.h"
#include "tova/process_manager/process_manager.h"
#include "tova/shortcut_manager/shortcut_manager.h"
#include "tova/loadouts/loadouts_app_detection/loadouts_app_detection.h"
#include "tova/loadouts/loadouts_overlays/loadouts_overlays.h"
#include "tova/loadouts/service.h"
#include "tova/snoozable_alerts/snoozable_alerts.h"
#include "tova/config/addresses.h"
#include "tova/config/config.h"
#include "tova/core_module_ipc/core_module_ipc.h"
#include "tova/core_props/core_props.h"
#include "tova/db/db.h"
#include "tova/drevon/drevon.h"
#include "tova/error_reports/error_reports.h"
#include "tova/foreground_app_detection/foreground_app_detection.h"
#include "tova/giveaways/giveaways.h"
#include "tova/halden_ipc/halden_ipc.h"
#include "tova/healthcheck/healthcheck.h"
#include "tova/homepage/homepage.h"
#include "tova/keyloom/deployment.h"
#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/keyloom.h"
#include "tova/keyloom/listener.h"
#include "tova/known_vyrel_game_api/known_vyrel_game_api.h"
#include "tova/locale/locale.h"
#include "tova/localization/localization.h"
#include "tova/logger/logger.h"
#include "tova/platform/platform.h"
#include "tova/new_tova_api/new_tova_api.h"
#include "tova/overlay_notification/overlay_notification.h"
#include "tova/promos/promos.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/event_distribution/event_distribution.h"
#include "tova/publicapi/external_api.h"
#include "tova/publicapi/responses.h"
#include "tova/publicapi/routes/routes.h"
#include "tova/publicapi/servers.h"
#include "tova/publicapi/vyrel/public_api.h"
#include "tova/publicapi/vyrel/vyrel_handler.h"
#include "tova/sentry_logger/sentry_logger.h"
#include "tova/setting/setting.h"
#include "tova/setting/setting_functions/setting_functions.h"
#include "tova/sub_app_actions/sub_app_actions.h"
#include "tova/sub_apps/hosted/hosted.h"
#include "tova/sub_apps/sub_apps_service/hub_adapters.h"
#include "tova/sub_apps/sub_apps_service/service.h"
#include "tova/taskbar/taskbar.h"
#include "tova/taskbar/taskbar_notification/taskbar_notification.h"
#include "tova/user/user.h"
#include "tova/user/userservice/userservice.h"
#include "tova/vyrel/vyrel_ipc/vyrel_ipc.h"
#include "tova/vyrel/vyrel_service.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"
#include "tova/webservices/accounts/accounts.h"
#include "tova/webservices/client/client.h"
#include "tova/webservices/dotcom/dotcom.h"
#include "tova/welcome_page/welcome_page.h"
#include "tova/whats_new/whats_new.h"

namespace {

using namespace std::chrono_literals;
namespace auth = tova::publicapi::authentication;
namespace relays = tova::publicapi::event_distribution;

// The start-up's own services as the main API's handler records see them.
// The profile service's view of the hub's services.
class LoadoutSettings final : public tova::loadouts::settingsService {
 public:
  explicit LoadoutSettings(std::shared_ptr<tova::setting::Service> s) : s_(std::move(s)) {}
  base::Result<bool> Bool(std::string_view key) override { return s_->Bool(key); }
  base::Status Set(std::string_view key, bool value) override { return s_->Set(key, tova::setting::Value(value)); }

 private:
  std::shared_ptr<tova::setting::Service> s_;
};

class LoadoutOverlayTexts final : public tova::loadouts::loadouts_overlays::localizationService {
 public:
  explicit LoadoutOverlayTexts(std::shared_ptr<tova::localization::localeUtilsModel> l) : l_(std::move(l)) {}
  base::Result<std::string> GetLocalizedText(std::string_view key) override { return l_->GetLocalizedText(key); }

 private:
  std::shared_ptr<tova::localization::localeUtilsModel> l_;
};

class LoadoutOverlayHost final : public tova::loadouts::loadouts_overlays::overlaysService {
 public:
  explicit LoadoutOverlayHost(std::shared_ptr<tova::overlay_notification::gameOverlay> o) : o_(std::move(o)) {}
  base::Status RegisterOverlays(std::string_view product, const std::vector<overlays::OverlayData>& list) override {
    return o_->RegisterOverlays(product, list);
  }
  base::Status QueueOverlay(std::string_view product, std::string_view name,
                            const overlays::ShowOverlayPayload& payload) override {
    return o_->QueueOverlay(product, name, payload);
  }

 private:
  std::shared_ptr<tova::overlay_notification::gameOverlay> o_;
};

class LoadoutSubApps final : public tova::loadouts::subAppIpcService {
 public:
  explicit LoadoutSubApps(std::shared_ptr<sub_apps_ipc::Service> s) : s_(std::move(s)) {}
  base::Result<std::string> PostJSON(const std::string& app, const std::string& path, const nlohmann::json& body) override {
    return s_->PostJSON(app, path, body);
  }

 private:
  std::shared_ptr<sub_apps_ipc::Service> s_;
};

class LoadoutAnalytics final : public tova::loadouts::analyticsService {
 public:
  explicit LoadoutAnalytics(std::shared_ptr<tova::analytics::Tracker> t) : t_(std::move(t)) {}
  void Track(const types::AnalyticsEvent& e) override { (void)t_->Track(e); }
  void TrackPivraProfileSwitched(const tova::loadouts::ProfileSwitch& s) override {
    (void)t_->Track(tova::analytics::PivraProfileSwitched(s.ProfileName, s.SwitchType, s.ProfileType, s.GameName,
                                                           s.GameStorefrontID, s.GameUID));
  }

 private:
  std::shared_ptr<tova::analytics::Tracker> t_;
};

class LoadoutShortcuts final : public tova::loadouts::shortcutManagerService {
 public:
  explicit LoadoutShortcuts(std::shared_ptr<tova::shortcut_manager::Manager> m) : m_(std::move(m)) {}
  base::Status ResetShortcut(int64_t id) override { return m_->ResetShortcut(id); }

 private:
  std::shared_ptr<tova::shortcut_manager::Manager> m_;
};

class LoadoutGames final : public tova::loadouts::appScannerService {
 public:
  explicit LoadoutGames(std::shared_ptr<tova::application_library::service> l) : l_(std::move(l)) {}
  base::Result<std::vector<loadouts::CondensedLibraryGame>> GetScannedGames() override { return l_->GetScannedGames(); }

 private:
  std::shared_ptr<tova::application_library::service> l_;
};

class LoadoutKeyStore final : public tova::loadouts::appKeyStoreService {
 public:
  explicit LoadoutKeyStore(std::shared_ptr<tova::app_key_store::Service> s) : s_(std::move(s)) {}
  base::Result<tova::app_key_store::Entry> GetAppKeyPair(const std::string& app, const std::string& key) override {
    return s_->GetAppKeyPair(app, key);
  }
  base::Result<tova::app_key_store::Entry> SetAppKey(const std::string& app, const std::string& key,
                                                     const std::string& value) override {
    auto stored = s_->SetAppKey(app, key, value);
    if (!stored) return base::Fail(stored.error());
    return stored->entry;
  }

 private:
  std::shared_ptr<tova::app_key_store::Service> s_;
};

class LoadoutConfigs final : public tova::loadouts::tovaConfigsService {
 public:
  explicit LoadoutConfigs(const tova::config::ConfigI& c) : c_(c) {}
  bool UsePivraAutoConfigCreate() const override { return c_.UsePivraAutoConfigCreate(); }

 private:
  const tova::config::ConfigI& c_;
};

// The sub-application actions' view of the hub's services.
class ActionTexts final : public tova::sub_app_actions::localizationService {
 public:
  explicit ActionTexts(std::shared_ptr<tova::localization::localeUtilsModel> l) : l_(std::move(l)) {}
  std::string GetLocale() override { return l_->GetLocale(); }
  base::Result<std::string> GetLocalizedText(std::string_view key) override { return l_->GetLocalizedText(key); }

 private:
  std::shared_ptr<tova::localization::localeUtilsModel> l_;
};

class ActionSubApps final : public tova::sub_app_actions::subAppsService {
 public:
  explicit ActionSubApps(std::shared_ptr<tova::sub_apps::ISubAppsService> s) : s_(std::move(s)) {}
  base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    return s_->GetSubAppDataForSubApp(name);
  }

 private:
  std::shared_ptr<tova::sub_apps::ISubAppsService> s_;
};

class HealthCheckAdapter final : public tova::publicapi::healthCheckService {
 public:
  explicit HealthCheckAdapter(std::shared_ptr<tova::healthcheck::Service> health) : health_(std::move(health)) {}
  tovahealth::HealthCheck Run() override { return health_->Run(); }

 private:
  std::shared_ptr<tova::healthcheck::Service> health_;
};

class StackAdapter final : public tova::publicapi::shutdownStack {
 public:
  explicit StackAdapter(std::shared_ptr<shutdown::shutdownStack> stack) : stack_(std::move(stack)) {}
  void Shutdown(std::string_view reason) override { stack_->Shutdown(reason); }

 private:
  std::shared_ptr<shutdown::shutdownStack> stack_;
};

// The signed-in user as error reports tag it.
class ReportsUserAdapter final : public tova::error_reports::UserProvider {
 public:
  explicit ReportsUserAdapter(std::shared_ptr<tova::user::Provider> users) : users_(std::move(users)) {}
  base::Result<tova::error_reports::ReportUser> Current() override {
    auto user = users_->Current();
    if (!user) return base::Fail(user.error());
    return tova::error_reports::ReportUser{.uuid = user->UUID, .hasToken = user->IsLoggedIn()};
  }

 private:
  std::shared_ptr<tova::user::Provider> users_;
};

// The hub's error reports as the game library reports to them.
class LibraryReporter final : public tova::application_library::ErrorReportingInterface {
 public:
  std::string CaptureError(const base::Error& err, const std::map<std::string, std::string>& tags) override {
    return tova::error_reports::Reporter().CaptureError(err, tags);
  }
};

struct Process {
  std::shared_ptr<shutdown::shutdownStack> stack;
  // Written once on the entry task, read by the exit function on the kill-timer task.
  std::atomic<std::shared_ptr<dbconfig::DB>> database;
  base::Status signalHandlers;
  // Filled while the configuration parses the command line; read once by the settings step.
  tova::setting::FlagVar* settingOverrides = nullptr;
  tova::config::WebServerAddresses addresses;
  // The guards as the scheduler runs its jobs under them.
  panicprotection::CrashRecovery crashRecovery;
  // Runs for as long as the process (hosted mode only).
  std::unique_ptr<tova::halden_ipc::monitorService> hostMonitor;
  // The children this run started, beside the single-instance lock, for the next run to find
  // should this one be killed; kept until exit like the lock.
  std::unique_ptr<sub_app_process::ChildRecord> children;
  // The standard error the hub was started with, kept before logging takes the standard
  // handles over, for the lines meant for whoever started it.
  int startStderr = 2;
  // The start time, for "App Stopped".
  base::Time started;
  // Where the launcher's start script wants this hub's process id (empty when it did not start
  // it); its stop script finds the hub there.
  std::string launcherPidFile;
};

// The launcher's stop script ends the process named in its pid file: the file names this hub
// only once it holds the single-instance lock, so a second hub, which ends at once, leaves the
// running one's in place. Removed at shutdown while it still names this process.
void WriteLauncherPidFile(shutdown::shutdownStack& stack, const std::string& path) {
  if (path.empty()) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (auto st = base::WriteFileAtomic(path, pid, base::kPrivateFileMode); !st) {
    base::LogError("Error writing the launcher's pid file: %v", st.error());
    return;
  }
  stack.Push("launcherPidFile", [path, pid] {
    auto held = base::ReadFile(path);
    if (held && *held == pid) ::unlink(path.c_str());
  });
}

[[noreturn]] void Fatal(const std::string& text) { throw std::runtime_error(text); }


web::Handler AsHandler(std::shared_ptr<web::Router> router) {
  return [router](web::ResponseWriter& w, web::Request& r) { router->ServeHTTP(w, r); };
}

void Startup(Process& p) {
  shutdown::shutdownStack& stack = *p.stack;

  // 8. Configuration; parses the command line, -setting included.
  if (auto st = tova::config::Init(p.addresses.tls, p.addresses.publicAddr); !st) Fatal(st.error().Text());
  tova::config::ConfigI& config = *tova::config::Config();
  // 9. The inter-process request layer starts with an empty client cache.
  module_ipc::InitClientCache();
  // 10. Error reports, then logging (ERROR and above reach the reporter).
  tova::error_reports::Init({.config = &config});
  tova::logger::Init(tova::logger::SetupFrom(
      config, std::make_shared<tova::sentry_logger::SentryLogger>(&tova::error_reports::Reporter())));
  // 11. The version line.
  auto platformService = std::make_shared<const tova::platform::Service>();
  if (!config.IsDevelopmentEnv()) {
    auto version = config.GetVersion();
    auto os = platformService->GetVersion();
    tova::platform::VersionInfo info = os ? *os : tova::platform::VersionInfo{};
    base::LogInfo("Tova App Version: %s // OS Version: %s %s", version ? *version : std::string("Unavailable"),
                  info.OSName, info.OSVersion);
  }
  // 12. The signal handlers' registration error, should there be one.
  if (!p.signalHandlers) base::LogError("error registering shutdown signal handlers: %v", p.signalHandlers.error());

  // 13. Tokens; the per-run core API key is drawn here, once.
  std::shared_ptr<auth::service> tokens = auth::NewService(config.IsDevelopmentEnv(), config.IsApiAuthEnforced());
  auto coreApiKey = tokens->CoreAPIKey();
  if (!coreApiKey) Fatal(base::Sprintf("Error drawing the core API key: %v", coreApiKey.error()));

  // 14. The relays.
  std::shared_ptr<relays::EventDistributor> local = relays::CreateDistributor(relays::kLocalRelay);
  local->Run();
  std::shared_ptr<relays::EventDistributor> external = relays::CreateDistributor(relays::kExternalRelay);
  external->Run();
  // 15. One in-process manager per relay.
  auto localManager = std::make_shared<eventing::LocalEventManager>();
  localManager->Run();
  local->SetLocalEventManager(localManager);
  stack.PushTimeout("eventManager", 5s, [localManager] { localManager->Shutdown(); });
  auto externalManager = std::make_shared<eventing::LocalEventManager>();
  externalManager->Run();
  external->SetLocalEventManager(externalManager);
  stack.PushTimeout("eventManagerExternal", 5s, [externalManager] { externalManager->Shutdown(); });

  // 16. The client manager: its `open` stand-in lives beside this program.
  auto clients = std::make_shared<tova::clientmanagement::ClientManager>();
  clients->DataPath = config.DataPath();
  clients->IsDevelopmentEnv = config.IsDevelopmentEnv();
  clients->IsHosted = config.IsHosted();
  clients->CorePropertiesFile = config.CorePropertiesFile();
  clients->InstallPath = config.InstallPath();
  clients->DarwinClientApp = config.DarwinClientApp();
  clients->WindowsClientExe = config.WindowsClientExe();
  clients->IsElectronHardwareAccelerationDisabled = config.IsElectronHardwareAccelerationDisabled();
  clients->OpenProgram = base::path::Join(config.ExecutablePath(), "open");
  clients->Exec = &executils::Default();
  clients->ExternalEventManager = externalManager.get();
  clients->LocalEventManager = localManager.get();
  clients->ApiAuthenticationService = tokens.get();
  clients->RegisterEvents();

  // 17. Single instance; the first hub writes coreProps.json.
  auto duplicate = config.IsDuplicateInstance();
  if (!duplicate) Fatal(duplicate.error().Text());
  if (*duplicate) {
    clients->StartClient({config.DeepLinkUrl()});
    base::LogDebug("Duplicate instance of Tova detected.");
    // The debug line reaches no console by default: a second start says why it ends, on the
    // standard error it was started with (an installed hub's own goes to its log by now).
    const std::string notice = singleinstance::DuplicateNotice("tova") + "\n";
    if (::write(p.startStderr, notice.data(), notice.size()) < 0) {
      // Nobody to tell: the debug line above stays.
    }
    stack.Shutdown("duplicate");
    return;
  }
  p.children = std::make_unique<sub_app_process::ChildRecord>(
      sub_app_process::ChildRecord::PathBesideLock(singleinstance::Default().LockFile()));
  WriteLauncherPidFile(stack, p.launcherPidFile);

  // 18. The database's open string from dbconf.yml.
  auto openString = tova::db::GetFilename(config.DatabasePath(), config.DBEnvironment());
  if (!openString) Fatal(openString.error().Text());
  // 19. The database, its schema brought up to date; the exit function closes it too.
  auto opened = tova::db::Connect(*openString);
  if (!opened) Fatal(opened.error().Text());
  std::shared_ptr<dbconfig::DB> db = *opened;
  if (auto level = dbconfig::ApplySchema(*db, tova::db::HubSchema()); !level) Fatal(level.error().Text());
  p.database.store(db);
  stack.PushTimeout("database", 5s, [db] { db->Close(); });

  // 20. A/B tests.
  std::shared_ptr<tova::ab_tests::ABTestsService> abTests = tova::ab_tests::ABTestsService::New(db);
  // 21. Installation identifiers; the core's GUID is read from the shared data folder.
  // The registry reader reads nothing on this platform.
  auto registry = std::make_shared<const platform::registry::darwinRegistryModel>();
  std::shared_ptr<tova::appid::Service> installationIds = tova::appid::Service::NewWithConfig(
      config.DataPath(), registry, {.imagingCheck = false, .drevonFolder = config.SharedDataPath()});
  tova::sub_apps::HubAppIDs subAppIds(*installationIds);

  // 22. The settings service; every saved setting is announced on relay "local".
  tova::setting::SaveSettingCallbacks saveCallbacks{
      {"shouldAutoStart", tova::setting::setting_functions::ShouldAutoStartCallback(
                              platform::launch_agent::EntryPath(), &base::DefaultLogger())},
      {"locale", [local](const tova::setting::Value&) {
         local->BroadcastToAllGroups(eventing::EVENT_LOCALE_CHANGED, base::JsonAny());
       }},
  };
  auto madeSettings = tova::setting::Service::New(tova::setting::NewAppSettings(saveCallbacks),
                                                  tova::setting::NewDBStorage(db, "settings"), &base::DefaultLogger());
  if (!madeSettings) {
    base::LogCritical("could not initialize Tova app settings: %v", madeSettings.error());
    return;
  }
  std::shared_ptr<tova::setting::Service> settings = std::move(*madeSettings);
  settings->SetGlobalOnChangeCallback([local](const std::string& key, const tova::setting::Value& value) {
    local->BroadcastToAllGroups(eventing::EVENT_APP_SETTING_CHANGED,
                                eventing::EventAppSettingChangedData{key, value.ToJson()});
  });
  if (auto st = settings->UpdateFlag(*p.settingOverrides); !st) {
    base::LogWarn("error updating settings from flag: %v", st.error());
  }

  // 23. The auto-start gate.
  bool shouldAutoStart = false;
  if (auto autoStart = settings->Bool("shouldAutoStart"); autoStart) {
    shouldAutoStart = *autoStart;
  } else {
    base::LogDebug("could not retrieve autostart setting");
  }
  if (config.IsAutoStartup() && !shouldAutoStart) {
    base::LogDebug("Automatic start but should not auto start, shutting down");
    stack.Shutdown("no autostart");
    return;
  }
  // 24. The service graph follows.

  // 25. Localization and the locale service.
  tova::localization::Options localizationOptions;
  localizationOptions.settings = tova::localization::FromSettings(*settings);
  localizationOptions.localizationPath = config.LocalizationPath();
  auto localization = std::make_shared<tova::localization::localeUtilsModel>(std::move(localizationOptions));
  auto locales = std::make_shared<tova::locale::LocaleInteractor>(db, localization);
  // 26. Base environment and the two web-service clients, with the default time-out of the
  // web-service client. The site client's endpoint is the base site address without its first
  // "www.".
  auto subAppsConfig = std::make_shared<tova::sub_apps::HubConfig>(config);
  const environment::BaseEnvironment baseEnv = environment::GetEnvironmentModel(*subAppsConfig);
  tova::webservices::client::TovaVersionInfo versionInfo;
  {
    auto os = platformService->GetVersion();
    versionInfo.TovaVersion = config.GetVersion().value_or(std::string());
    versionInfo.OSName = os ? os->OSName : std::string();
    versionInfo.OSVersion = os ? os->OSVersion : std::string();
    versionInfo.OSArch = "amd64";
  }
  std::string siteEndpoint = baseEnv.BaseKVUrl;
  if (auto www = siteEndpoint.find("www."); www != std::string::npos) siteEndpoint.erase(www, 4);
  tova::webservices::client::Config clientConfig;
  clientConfig.VersionInfo = versionInfo;
  // Test runs may name the one certificate the maker's services are trusted by (baseEnv.json).
  clientConfig.TrustedCertificate = baseEnv.TrustedCertificate;
  auto siteClient = tova::webservices::client::NewClient(siteEndpoint, clientConfig);
  if (!siteClient) Fatal(base::Sprintf("Error creating the site client: %v", siteClient.error()));
  auto accountsClient = tova::webservices::client::NewClient(baseEnv.BaseAccountsUrl, clientConfig);
  if (!accountsClient) Fatal(base::Sprintf("Error creating the accounts client: %v", accountsClient.error()));
  tova::webservices::dotcom::Config dotcomConfig;
  dotcomConfig.ClientID = baseEnv.KVUrlClientID;
  dotcomConfig.ClientSecret = baseEnv.KVUrlClientSecret;
  dotcomConfig.VersionInfo = versionInfo;
  auto dotcom = tova::webservices::dotcom::NewService(*siteClient, std::move(dotcomConfig));
  tova::webservices::accounts::Config accountsConfig;
  accountsConfig.ClientID = baseEnv.AccountsUrlClientID;
  accountsConfig.ClientSecret = baseEnv.AccountsUrlClientSecret;
  accountsConfig.VersionInfo = versionInfo;
  auto accounts = tova::webservices::accounts::NewService(*accountsClient, std::move(accountsConfig));
  // 27. Input-library bridge: the macro event recorder on relay "local" and the input listener
  // over it; the bridge then initialises libKeyloom and registers its trigger and shortcut
  // callbacks, which stay until the process ends; last the trigger and shortcut deployment.
  auto eventsRecorder = std::make_shared<tova::keyloom::EventsRecorder>(local, tova::keyloom::Instance());
  // A recording still running ends with the hub: its collecting task goes, and the library's
  // raw-input slot is cleared.
  stack.PushTimeout("keyloom events recorder", 5s, [eventsRecorder] { eventsRecorder->StopRecording(); });
  tova::keyloom::InitializeKeyloom(std::make_shared<tova::keyloom::RealInputEventListener>(eventsRecorder, local));
  auto keyloomDeployment = std::make_shared<tova::keyloom::keyloomDeployment>(tova::keyloom::Instance());
  // 28. Keyboard shortcuts: the rows are deployed to the input library at once; a row the
  // library refuses ends that deployment with a log line, and start-up goes on.
  auto shortcuts = std::make_shared<tova::shortcut_manager::Manager>(
      std::make_shared<tova::keyboard_shortcuts::DBStorage>(db), tova::shortcut_manager::FromKeyloom(keyloomDeployment));
  shortcuts->Start();
  // 29. User service and its token refresh.
  auto scheduler = std::make_shared<scheduler::Scheduler>(p.crashRecovery);
  tova::user::userservice::Dependencies userDeps;
  userDeps.db = db;
  userDeps.dotcom = dotcom;
  userDeps.accounts = accounts;
  userDeps.broadcaster = local;
  userDeps.scheduler = scheduler;
  userDeps.eventManager = localManager;
  userDeps.threshold = config.TokenRefreshPercentageRemainingThreshold();
  userDeps.logger = tova::logger::Default();
  userDeps.idService = installationIds;
  userDeps.settingsService = tova::user::userservice::FromSettings(*settings);
  userDeps.localizationService = localization;
  userDeps.secretsKeyPath = tova::user::userservice::SecretsKeyPath(config.DataPath());
  // The linked video account: its OAuth client and service addresses, the sign-in pages, the
  // browser through the desktop portal (else the `open` stand-in), and a client of its own for
  // the provider's endpoints and the uploads.
  userDeps.youtube = {config.YoutubeClientDocument(), config.YoutubeScopes(), config.YoutubeUserInfoURL(),
                      config.YoutubeVideoAPIURL(),    config.YoutubeUploadURL(), config.YoutubeWatchURL()};
  userDeps.youtubeSignIn.htmlFolder = config.LinkedAccountAuthHtml();
  // The consent address carries the sign-in's state and challenge: the browser is sent to it by
  // a page in the runtime folder, which the desktop portal opens (else `open`, xdg-open), so no
  // command line holds it; the page goes when the sign-in ends.
  {
    struct SignInPages {
      std::mutex mu;
      std::vector<std::unique_ptr<platform::portal::RedirectPage>> open;  // guarded by mu
    };
    auto pages = std::make_shared<SignInPages>();
    userDeps.youtubeSignIn.openBrowser = [pages, opener = base::path::Join(config.ExecutablePath(), "open")](
                                             std::string_view url) -> base::Status {
      auto folder = base::RuntimeFolder();
      if (!folder) return base::Fail(folder.error());
      auto page = platform::portal::OpenInBrowser(std::string(url), *folder, [&opener](std::string_view path) -> base::Status {
        auto r = executils::Default().ExecuteCommand(opener, {std::string(path)});
        if (r.err) return base::Fail(*r.err);
        return {};
      });
      if (!page) return base::Fail(page.error());
      std::lock_guard lock(pages->mu);
      pages->open.push_back(std::move(*page));
      return {};
    };
    userDeps.youtubeSignIn.browserDone = [pages] {
      std::lock_guard lock(pages->mu);
      pages->open.clear();
    };
  }
  {
    web::HttpClientOptions options;
    if (!baseEnv.TrustedCertificate.empty()) options.pinnedPem = baseEnv.TrustedCertificate;
    auto made = web::HttpClient::New(options);
    if (!made) Fatal(base::Sprintf("Error creating the linked accounts' client: %v", made.error()));
    userDeps.youtubeSignIn.client = *made;
  }
  // A clip is uploaded only from the capture folder the user's clip settings name: asked of the
  // core at each upload (its client is made at step 53, before any request is served).
  auto coreClients = std::make_shared<std::shared_ptr<sub_apps_ipc::Service>>();
  userDeps.captureFolder = [coreClients]() -> base::Result<std::string> {
    if (!*coreClients) return base::Fail("the core is not reachable yet");
    auto body = (*coreClients)->Get(std::string(tova::loadouts::kDrevonAppName), "/reelmark/settings");
    if (!body) return base::Fail(body.error());
    auto tree = base::JsonParse(*body);
    if (!tree || !tree->is_object() || !tree->contains("reelmarkSettings") || !(*tree)["reelmarkSettings"].is_object()) {
      return base::Fail("the core's clip settings cannot be read");
    }
    const auto& settings = (*tree)["reelmarkSettings"];
    auto folder = settings.find("capture_directory");
    if (folder == settings.end() || !folder->is_string()) return base::Fail("the core's clip settings name no capture folder");
    return folder->get<std::string>();
  };
  auto madeUsers = tova::user::userservice::service::New(std::move(userDeps));
  if (!madeUsers) Fatal(base::Sprintf("Error initializing user service: %v", madeUsers.error()));
  std::shared_ptr<tova::user::userservice::service> users = *madeUsers;
  if (auto st = users->TokenRefreshStartup(); !st) base::LogError("error starting token refresh scheduler: %v", st.error());
  // 30. Promos; error reports learn the user.
  std::shared_ptr<tova::promos::service> promos = tova::promos::service::New(db, tova::promos::FromUserService(users));
  tova::error_reports::Reporter().SetUserProvider(std::make_shared<ReportsUserAdapter>(users));
  // 31. Analytics: "App Started" at once; the shutdown callback "analytics" tracks "App Stopped"
  // and then lets the destinations send what they hold. A test run's base environment may send
  // both destinations to one stand-in.
  auto appSettingsReader = std::make_shared<tova::analytics::SettingsOf<tova::setting::Service>>(settings);
  std::shared_ptr<tova::analytics::service> analyticsService;
  {
    tova::cmd::AnalyticsTargets targets;
    targets.anonymousEndpoint = config.AnonymousAnalyticsEndpoint();
    targets.identifiedEndpoint = config.IdentifiedAnalyticsEndpoint();
    if (!baseEnv.AnalyticsEndpoint.empty()) targets.anonymousEndpoint = targets.identifiedEndpoint = baseEnv.AnalyticsEndpoint;
    targets.anonymousWriteKey = config.AnonymousAnalyticsWriteKey();
    targets.identifiedWriteKey = config.IdentifiedAnalyticsWriteKey();
    targets.version = config.GetVersion().value_or(std::string());
    targets.os = {versionInfo.OSName, versionInfo.OSVersion};
    targets.trustedCertificate = baseEnv.TrustedCertificate;
    analyticsService = tova::cmd::initAnalytics(
        installationIds, users, appSettingsReader,
        tova::analytics::identified::DeviceConnectedWhenPersonalized(appSettingsReader), targets);
  }
  (void)analyticsService->Track(
      tova::analytics::AppStarted(config.IsAutoStartup(), config.Campaign(), ::platform::screen::DrmDisplay()));
  stack.PushTimeout("analytics", 5s, [analyticsService, started = p.started] {
    (void)analyticsService->Track(tova::analytics::AppStopped(started, base::Time::Now(), "signal"));
    analyticsService->Shutdown();
  });
  auto settingsTracker = std::make_shared<tova::cmd::SettingsTracker>(analyticsService);
  users->SetTracker(settingsTracker);
  tova::cmd::SubAppsTracker tracker(analyticsService);
  tova::setting::setting_functions::Tracker& startupTracker = *settingsTracker;
  // 32. The personalisation save callback, over the user service and analytics; the callback
  // keeps what it refers to alive for as long as the settings may call it.
  if (auto kind = settings->GetSpec("personalizationEnabled")) {
    auto settingsUsers = tova::user::userservice::AsSettingsUserProvider(*users);
    auto personalization = tova::setting::setting_functions::PersonalizationEnabledCallback(
        *installationIds, *settingsUsers, *settingsTracker, &base::DefaultLogger());
    auto updated = tova::setting::UpdateBoolSettingCallback(
        kind,
        [ids = installationIds, users, settingsUsers, settingsTracker, personalization](const tova::setting::Value& v) {
          personalization(v);
        },
        &base::DefaultLogger());
    if (updated) settings->AddOrUpdateSpec("personalizationEnabled", *updated);
  }
  // 33. System settings (table "system_settings").
  auto madeSystemSettings = tova::setting::NewSystemSettings(db, &base::DefaultLogger());
  if (!madeSystemSettings) {
    base::LogCritical("could not initialize Tova system settings: %v", madeSystemSettings.error());
    return;
  }
  std::shared_ptr<tova::setting::Service> systemSettings = std::move(*madeSystemSettings);
  // 34. Application metadata.
  auto madeMetadata = tova::application_metadata::Service::New(
      db, &base::DefaultLogger(), config.GetVersion().value_or(std::string()), installationIds, platformService);
  if (!madeMetadata) Fatal(base::Sprintf("Error initializing application metadata service: %v", madeMetadata.error()));
  std::shared_ptr<tova::application_metadata::Service> applicationMetadata = std::move(*madeMetadata);
  // 35. Identity check.
  auto metadataReader =
      std::make_shared<tova::analytics::MetadataOf<tova::application_metadata::Service>>(applicationMetadata);
  if (auto st = tova::identity_check::CheckAndSendIdentity(metadataReader.get(), appSettingsReader.get(), users.get(),
                                                           installationIds.get(), analyticsService.get());
      !st) {
    base::LogDebug("identity check: %v", st.error());
  }
  // 36. Analytics heartbeat, on the process scheduler.
  std::shared_ptr<tova::analytics::heartbeat> heartbeat = tova::analytics::NewHeartbeat(
      analyticsService, &base::DefaultLogger(), scheduler,
      std::make_shared<tova::analytics::SettingsOf<tova::setting::Service>>(systemSettings), appSettingsReader,
      std::make_shared<tova::analytics::LocaleOf<tova::localization::localeUtilsModel>>(localization), users,
      metadataReader);
  if (auto st = heartbeat->Start(); !st) base::LogError("error starting analytics heartbeat: %v", st.error());
  // 37. Status item: from here the hub owns its notification-click port, until the shutdown
  // callback ends the listener. The quit function tracks "App Stopped" (the shutdown callback
  // "analytics" then tracks a second one); the notification-click function is set with
  // self-update (step 38).
  auto madeTaskbar = tova::taskbar::Initialize(local, localization);
  if (!madeTaskbar) Fatal(base::Sprintf("Error initializing taskbar: %v", madeTaskbar.error()));
  std::shared_ptr<tova::taskbar::taskbar> taskbar = std::move(*madeTaskbar);
  stack.PushTimeout("taskbar", 5s, [taskbar] { taskbar->Clear(); });
  taskbar->SetOpenFn([clients] { (void)clients->StartClient({}); });
  taskbar->SetQuitFn([stack = p.stack, analyticsService, started = p.started] {
    (void)analyticsService->Track(tova::analytics::AppStopped(started, base::Time::Now(), "taskbar"));
    stack->Shutdown("killed from taskbar");
  });
  // 38. Self-update and the notification-click service. The release host of a test run is
  // trusted through baseEnv.json, as the maker's other services are.
  auto updateChannels = std::make_shared<tova::app_update::app_update_channels::appUpdateChannelsService>();
  tova::app_update::Params updateParams;
  updateParams.AppVersion = config.GetVersion().value_or(std::string());
  updateParams.Config = std::make_shared<const tova::app_update::HubConfig>(config);
  updateParams.AppID = installationIds;
  updateParams.DB = db;
  updateParams.Task = scheduler;
  updateParams.ExecUtils = &executils::Default();
  // The display's power, from the session's screensaver; kept by the update service.
  updateParams.Power = std::make_shared<power_events::LinuxPowerEvents>();
  updateParams.Taskbar = std::make_shared<tova::app_update::TaskbarNotifications>(taskbar);
  updateParams.Loc = localization;
  updateParams.Channels = updateChannels;
  updateParams.EventDistributor = local;
  updateParams.TrustedCertificate = baseEnv.TrustedCertificate;
  std::shared_ptr<tova::app_update::appUpdateService> appUpdate =
      tova::app_update::appUpdateService::NewAppUpdateService(std::move(updateParams));
  appUpdate->Init();
  auto clickService = std::make_shared<tova::taskbar::taskbar_notification::taskbarClickNotificationService>(updateChannels);
  taskbar->SetNotificationClickCb(
      [clickService](tova::taskbar::TaskBarOnClickMode mode, const std::string& gameName) { clickService->OnClick(mode, gameName); });
  // 39. Game-event store; the known-games list on the process scheduler (its first check runs at
  // once, from the maker's site as the base environment names and trusts it); the binding
  // editor's data service; the game-event service, timeline entries and clip rules included.
  auto vyrelStorage = std::make_shared<tova::vyrel_storage::dbStorage>(db);
  if (baseEnv.BaseKVUrl.empty()) {
    // Nothing is asked of a site nobody configured.
    base::LogDebug("known games check: no main web service address is set; not scheduled");
  } else {
    tova::known_vyrel_game_api::RequestorOptions knownGamesSite;
    knownGamesSite.baseUrl = baseEnv.BaseKVUrl;
    if (!baseEnv.TrustedCertificate.empty()) knownGamesSite.pinnedPem = baseEnv.TrustedCertificate;
    auto requestor = tova::known_vyrel_game_api::NewRequestor(std::move(knownGamesSite));
    if (!requestor) Fatal(base::Sprintf("Error creating the known games client: %v", requestor.error()));
    auto knownGames = tova::known_vyrel_game_api::Initialize(
        tova::known_vyrel_game_api::FromHubConfig(config), tova::known_vyrel_game_api::FromStore(vyrelStorage),
        *scheduler, *requestor, tova::logger::Default());
    if (!knownGames) base::LogError("error scheduling the known games check: %v", knownGames.error());
  }
  auto vyrelFrontendData = std::make_shared<tova::vyrel::realDataManipulatorService>(vyrelStorage);
  auto vyrelService = std::make_shared<tova::vyrel::vyrelService>(vyrelStorage, tova::vyrel::CurrentUserFrom(users),
                                                                  local, vyrelFrontendData);
  // 40. Remote content sources, each with an HTTP client of its own; the test switches are read
  // at every fetch. A test run trusts the maker's services through baseEnv.json.
  auto contentClient = [&baseEnv] {
    web::HttpClientOptions options;
    options.timeout = 10 * base::kSecond;
    // As a browser would: a moved document is followed, over TLS only.
    options.followRedirects = true;
    if (!baseEnv.TrustedCertificate.empty()) options.pinnedPem = baseEnv.TrustedCertificate;
    auto made = web::HttpClient::New(options);
    if (!made) Fatal(base::Sprintf("Error creating a content client: %v", made.error()));
    return *made;
  };
  const tova::config::ConfigI* settingsOf = &config;
  auto homepageTest = [settingsOf] { return settingsOf->UseHomepageTestData(); };
  auto giveawaysTest = [settingsOf] { return settingsOf->UseGiveawaysTestData(); };
  auto drevonTest = [settingsOf] { return settingsOf->UseDrevonTestData(); };
  tova::homepage::ContentSource homepageContent{
      contentClient(), std::make_shared<tova::homepage::ContentURL>(homepageTest, config.HomepageContentBaseURL())};
  tova::giveaways::ContentSource giveawaysContent{
      contentClient(), std::make_shared<tova::giveaways::ContentURL>(giveawaysTest, config.GiveawaysContentBaseURL())};
  tova::giveaways::LayoutSource giveawaysLayout{
      contentClient(), std::make_shared<tova::giveaways::LayoutURL>(giveawaysTest, users, config.GiveawaysContentBaseURL())};
  tova::drevon::ContentSource drevonContent{
      contentClient(), std::make_shared<tova::drevon::ContentURL>(drevonTest, config.DrevonContentBaseURL())};
  tova::drevon::LayoutSource drevonLayout{
      contentClient(), std::make_shared<tova::drevon::LayoutURL>(drevonTest, config.DrevonContentBaseURL())};
  tova::whats_new::ContentSource whatsNewContent{
      contentClient(),
      std::make_shared<tova::whats_new::ContentURL>([settingsOf] { return settingsOf->UseWhatsNewTestData(); },
                                                    config.WhatsNewTestBaseURL(), config.WhatsNewProductionBaseURL())};

  // 41. Database health check.
  auto madeHealthCheck = tova::healthcheck::Service::NewService(db);
  if (!madeHealthCheck) Fatal(base::Sprintf("Error instantiating health check service: %s", madeHealthCheck.error()));
  std::shared_ptr<tova::healthcheck::Service> healthCheck = std::move(*madeHealthCheck);

  // 42. TLS configuration.
  auto tls = certificate::TlsServerConfig();
  if (!tls) Fatal(base::Sprintf("Error creating TLS configuration: %s", tls.error()));

  // 43. The host API client; in hosted mode the registration and the host health monitor.
  auto madeHostApi = tova::new_tova_api::apiInstance::New(config.HaldenServerAddress(), config.HaldenTlsCertText(),
                                                          config.HaldenApiAuthToken());
  if (!madeHostApi) Fatal(madeHostApi.error().Text());
  std::shared_ptr<tova::new_tova_api::apiInstance> hostApi = *madeHostApi;
  tova::core_module_ipc::tovaRegistrationService registration(hostApi, config.EncryptedServerAddress(),
                                                               config.VyrelServerAddress());
  if (config.IsHosted()) {
    if (auto st = registration.SendWebserverAddressesToTova(tls->CertText); !st) {
      Fatal(base::Sprintf("Error sending server info to host process: %v", st.error()));
    }
    p.hostMonitor = std::make_unique<tova::halden_ipc::monitorService>(hostApi);
    p.hostMonitor->PingInterval = 15s;
    p.hostMonitor->RetryInterval = 1s;
    p.hostMonitor->MaxErrorCount = 20;
    p.hostMonitor->OnFailureCallback = [stack = p.stack] { stack->Shutdown("Halden health monitor"); };
    p.hostMonitor->Start();
  }

  // 44. coreProps service.
  auto coreProps = tova::core_props::Service::New(&config);
  if (!coreProps) Fatal(base::Sprintf("Error initializing core props service: %s", coreProps.error()));
  std::shared_ptr<tova::core_props::Service> corePropsService = std::move(*coreProps);

  // 45. The sub-application service: the stub in hosted mode.
  // The launcher app's file with the core API key goes when the hub does.
  auto hubCoreProps = std::make_shared<tova::sub_apps::HubCoreProps>(*corePropsService, config, *coreApiKey);
  hubCoreProps->RemoveLeftOverLauncherCoreFile();
  stack.Push("launcherCoreFile", [hubCoreProps] { hubCoreProps->RemoveLauncherCoreFile(); });
  std::shared_ptr<tova::sub_apps::ISubAppsService> subApps;
  if (config.IsHosted()) {
    subApps = std::make_shared<tova::sub_apps::hosted::Stub>();
  } else {
    tova::sub_apps::ServiceParams params;
    params.db = db;
    params.appIdService = &subAppIds;
    params.config = subAppsConfig.get();
    params.broadcaster = local.get();
    params.fs = &ioutils::Default();
    params.exec = &executils::Default();
    params.corePropsService = hubCoreProps.get();
    params.tracker = &tracker;
    params.apiAuthenticationService = tokens.get();
    params.certText = tls->CertText;
    params.children = p.children.get();
    auto version = config.GetVersion();
    params.version = version ? *version : std::string();
    auto made = tova::sub_apps::NewService(std::move(params));
    if (!made) Fatal(base::Sprintf("Error initializing sub applications: %v", made.error()));
    subApps = std::move(*made);
  }

  // 46. Children left over from an earlier run.
  {
    auto apps = subApps->GetAllSubAppData();
    std::map<std::string, tova::sub_apps::SubApp> records;
    if (!apps) {
      base::LogError("Error getting sub app data for cleanupOrphanedProcesses: %v", apps.error());
    } else {
      records = std::move(*apps);
    }
    // A hub killed outright leaves its core behind, holding the core's lock: it is ended
    // before this run's core starts. Pause and poll step 250 ms, at most 10 s.
    auto cleaned = sub_app_process::CleanupOrphanedSubAppProcesses(records, *p.children);
    if (!cleaned) {
      base::LogCritical("Error cleaning up orphaned processes: %s", cleaned.error());
    } else if (!cleaned->empty()) {
      base::LogWarn("Ended sub apps left running by an earlier run: %s", base::strings::Join(*cleaned, ", "));
    }
  }

  // 47. The current operating-system user.
  if (::getpwuid(::getuid()) == nullptr) Fatal(base::Sprintf("Error grabbing current OS user: %s", "unknown user"));

  // 48. Game-library scanning: after the settings, relay "local" and the sub-application host it
  // reads, before the profiles that read the library. It scans on each readiness of the core.
  std::shared_ptr<tova::application_library::service> library;
  {
    tova::application_library::ApplicationScannerConfig libraryConfig;
    libraryConfig.db = db;
    libraryConfig.fs = &ioutils::Default();
    libraryConfig.registry = registry;
    libraryConfig.execUtils = &executils::Default();
    {
      auto client = web::HttpClient::New({.timeout = 10 * base::kSecond});
      if (!client) Fatal(base::Sprintf("Error creating the game library's client: %v", client.error()));
      libraryConfig.httpClient = *client;
    }
    const char* home = std::getenv("HOME");
    libraryConfig.homeDir = home ? home : "";
    libraryConfig.isDevelopmentEnv = config.IsDevelopmentEnv();
    libraryConfig.installPath = config.InstallPath();
    libraryConfig.applicationIconsDirectory = config.ApplicationIconsDirectory();
    libraryConfig.broadcaster = local;
    libraryConfig.reporter = std::make_shared<LibraryReporter>();
    libraryConfig.config = &config;
    auto made = tova::application_library::service::NewServiceWithConfig(
        platformService, std::make_shared<tova::application_library::SettingsOf<tova::setting::Service>>(settings),
        localManager.get(), std::make_shared<tova::application_library::SubAppsOf<tova::sub_apps::ISubAppsService>>(subApps),
        std::move(libraryConfig));
    if (!made) Fatal(base::Sprintf("Error initializing application scanning service: %v", made.error()));
    library = std::move(*made);
  }
  // 49. Game overlay: the priority queues and their consumer (nothing is drawn, and the overlay
  // store has nothing to keep, on this platform).
  tova::overlay_notification::Options overlayOptions;
  overlayOptions.isDevelopmentEnv = config.IsDevelopmentEnv();
  overlayOptions.installPath = config.InstallPath();
  overlayOptions.tovaVersion = config.GetVersion().value_or(std::string());
  std::shared_ptr<tova::overlay_notification::gameOverlay> gameOverlay =
      tova::overlay_notification::initOverlayQueues(std::move(overlayOptions));
  stack.PushTimeout("gameOverlay", 5s, [gameOverlay] { gameOverlay->UninitOverlay(); });
  // 50. Sub-application actions: the hub's six bindable actions reach the core once it is ready
  // and again after every locale change, with the core API key as bearer.
  std::shared_ptr<tova::sub_app_actions::service> subAppActions = tova::sub_app_actions::service::New(
      *localManager, std::make_shared<ActionTexts>(localization), std::make_shared<ActionSubApps>(subApps),
      tova::sub_app_actions::ModuleIpc(), *coreApiKey);
  subAppActions->Register();
  // 51. App key store.
  auto appKeyStore = std::make_shared<tova::app_key_store::Service>(db);
  // 52. Profile overlays; their registration's result is not looked at.
  auto loadoutOverlays = std::make_shared<tova::loadouts::loadouts_overlays::loadoutsOverlaysService>(
      std::make_shared<LoadoutOverlayTexts>(localization), std::make_shared<LoadoutOverlayHost>(gameOverlay));
  (void)loadoutOverlays->RegisterLoadoutsOverlays();
  // 53. Sub-application clients; requests into a child carry the core API key.
  certificate::TLSCertificateUtils certificates;
  auto subAppClients = std::make_shared<sub_apps_ipc::Service>(*subApps, certificates, *coreApiKey);
  *coreClients = subAppClients;
  // 54. Profiles: made, then initialised (default profile, initial deployment, handlers).
  std::shared_ptr<tova::loadouts::service> loadoutsService;
  {
    tova::loadouts::Dependencies deps;
    deps.db = db;
    deps.eventManager = localManager;
    deps.eventDistributor = local;
    deps.settings = std::make_shared<LoadoutSettings>(settings);
    deps.overlays = loadoutOverlays;
    deps.subAppIpc = std::make_shared<LoadoutSubApps>(subAppClients);
    deps.analytics = std::make_shared<LoadoutAnalytics>(analyticsService);
    deps.shortcutManager = std::make_shared<LoadoutShortcuts>(shortcuts);
    deps.appScanner = std::make_shared<LoadoutGames>(library);
    deps.appKeyStore = std::make_shared<LoadoutKeyStore>(appKeyStore);
    deps.configs = std::make_shared<LoadoutConfigs>(config);
    auto made = tova::loadouts::service::New(std::move(deps));
    if (!made) Fatal(made.error().Text());
    loadoutsService = std::move(*made);
    loadoutsService->Initialize();
  }
  // 55. Profile app detection: the library's games and the foreground game's profile.
  std::shared_ptr<tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService> appDetection =
      tova::loadouts::loadouts_app_detection::loadoutsAppDetectionService::New(
          *localManager, tova::loadouts::loadouts_app_detection::FromLoadouts(loadoutsService),
          std::make_shared<LoadoutAnalytics>(analyticsService));
  appDetection->Initialize();
  // 56. The former product's per-application configurations become game profiles, once; the
  // start-up waits for it.
  {
    namespace migration = tova::drevon_application_autolaunch_migration;
    migration::service autolaunch(db, migration::FromLibrary(library), migration::FromLoadouts(loadoutsService));
    if (auto st = autolaunch.DoMigration(); !st) base::LogError("error migrating drevon app configs: %v", st.error());
  }
  // 57. Home page layout source: the client is the macOS one, never from a Windows installer.
  tova::homepage::LayoutSource homepageLayout{
      contentClient(), std::make_shared<tova::homepage::LayoutURL>(
                           homepageTest, [] { return true; }, [] { return false; }, config.HomepageContentBaseURL())};
  // 58. Vision game-event companion: registered with after the servers start (step 70),
  // restarted for its game when the voice-clip setting changes.
  std::shared_ptr<tova::cvvyrel::cvvyrelService> cvVyrel = tova::cvvyrel::cvvyrelService::New(
      std::make_shared<tova::cvvyrel::ConfigOf<tova::config::ConfigI>>(config),
      std::make_shared<tova::process_manager::processManager>(), &executils::Default(), localManager.get(),
      tls->CertText);
  cvVyrel->InitializeEventListeners();
  // 59. Application volume service and window parser.
  auto extraPlatformService = std::make_shared<const tova::platform::ExtraService>();
  auto madeVolumes =
      tova::appx_volume::New(library, platformService, extraPlatformService);
  if (!madeVolumes) Fatal(base::Sprintf("Error initializing appx volume service: %v", madeVolumes.error()));
  auto madeWindowParser = tova::app_window_parser::New(*madeVolumes, platformService);
  if (!madeWindowParser) Fatal(base::Sprintf("Error initialization app window parser: %v", madeWindowParser.error()));
  std::shared_ptr<tova::app_window_parser::appWindowParserService> windowParser = std::move(*madeWindowParser);

  // 60. Game-event forwarding to the core, with the core API key as its bearer.
  std::shared_ptr<tova::vyrel::vyrel_ipc::ipcService> forwarding =
      tova::vyrel::vyrel_ipc::Init(*localManager, tova::vyrel::vyrel_ipc::FromSubAppsService(*subApps), *coreApiKey);

  // 61. Content view history; a signed-in user has seen the first-run welcome dialog.
  auto contentViewHistory = std::make_shared<tova::content_view_history::Service>(db);
  tova::first_time_user_experience_initializer::SetFTUEModalViewHistoryOnStartup(contentViewHistory.get(), users.get());
  // 62. Device connection: profile eligibility from the core's device notices ("deviceConnected"
  // is heard from here on) and the core's list of profile devices.
  auto deviceConnection = std::make_shared<tova::device_connection::deviceConnectionService>(
      *localManager, local, tova::device_connection::FromLoadouts(loadoutsService));
  deviceConnection->RegisterDeviceConnectedEvent();
  // 63. Start-up gating.
  std::shared_ptr<tova::allow_startup::service> startupGate =
      tova::allow_startup::NewService(tova::allow_startup::FromSettings(*settings), *localManager, *local);
  // 64. The public game-event handler, shared by the public game-event API and the main API.
  auto vyrelHandler = std::make_shared<tova::publicapi::vyrel::VyrelHandler>(
      tova::publicapi::vyrel::FromEventDistributor(*local), vyrelService, tova::vyrel::StorageView(vyrelStorage),
      forwarding);
  // 65. Snoozable alerts, on the real clock.
  auto snoozableAlerts = std::make_shared<tova::snoozable_alerts::Service>(db);
  // 66. The main API's handler set; the deep-link service is made here, and what's new is asked
  // for the hub's version of this start. No route of the main API forwards socket messages for
  // a caller, so the set holds no forwarding record over relay "local".
  namespace papi = tova::publicapi;
  papi::PublicAPI api;
  api.AdminApisEnabled = config.AdminApisEnabled();
  api.ApiAuthService = tokens;
  api.Shutdown = std::make_shared<papi::ShutdownHandler>(papi::ShutdownHandler{std::make_shared<StackAdapter>(p.stack)});
  api.Analytics = std::make_shared<papi::AnalyticsHandler>(papi::AnalyticsHandler{analyticsService});
  api.AppUpdate = std::make_shared<papi::AppUpdateHandler>(
      papi::AppUpdateHandler{papi::FromAppUpdate(appUpdate), papi::FromUpdateChannels(updateChannels)});
  api.EventRegistration = std::make_shared<event_distribution::EventRegistrationHandler>(
      event_distribution::EventRegistrationHandler{local.get(), tokens});
  api.Settings = std::make_shared<papi::SettingsHandler>(papi::SettingsHandler{papi::FromSettings(settings)});
  api.User = std::make_shared<papi::UserHandler>(papi::UserHandler{papi::UsersFrom(users)});
  api.Localization = std::make_shared<papi::LocalizationHandler>(papi::LocalizationHandler{localization});
  api.Locale = std::make_shared<papi::LocaleHandler>(papi::LocaleHandler{papi::FromLocales(locales)});
  api.ApplicationScanning =
      std::make_shared<papi::ApplicationScanningHandler>(papi::ApplicationScanningHandler{papi::FromLibrary(library)});
  api.Taskbar = std::make_shared<papi::TaskbarHandler>(papi::TaskbarHandler{papi::FromTaskbar(taskbar)});
  api.DeviceConnection = std::make_shared<papi::DeviceConnectionHandler>(papi::DeviceConnectionHandler{
      papi::FromDeviceConnection(deviceConnection), local, tokens->IsAuthenticationEnforced()});
  api.Homepage = std::make_shared<papi::HomepageHandler>(
      papi::HomepageHandler{papi::FetcherOf(homepageContent), papi::FetcherOf(homepageLayout)});
  api.WhatsNew = std::make_shared<papi::WhatsNewHandler>(
      papi::WhatsNewHandler{papi::FromWhatsNew(whatsNewContent), config.GetVersion().value_or(std::string())});
  api.Client = std::make_shared<papi::ClientHandler>(papi::ClientHandler{
      config.UseHomepageTestData(), config.UseGiveawaysTestData(), config.UseDrevonTestData(),
      config.UseAudioXpFutureDevices(), config.UsePivraAutoConfigCreate(), papi::FromClientManager(clients)});
  api.SubApps =
      std::make_shared<papi::SubAppsHandler>(papi::SubAppsHandler{subApps, tokens->IsAuthenticationEnforced()});
  api.HealthCheck = std::make_shared<papi::HealthCheckHandler>(
      papi::HealthCheckHandler{std::make_shared<HealthCheckAdapter>(healthCheck)});
  api.KeyboardShortcut = std::make_shared<papi::KeyboardShortcutHandler>(
      papi::KeyboardShortcutHandler{papi::FromShortcutManager(shortcuts)});
  api.ABTests = std::make_shared<papi::ABTestsHandler>(papi::ABTestsHandler{papi::FromABTests(abTests)});
  api.AppWindowParser =
      std::make_shared<papi::AppWindowParserHandler>(papi::AppWindowParserHandler{papi::FromWindowParser(windowParser)});
  api.Giveaways = std::make_shared<papi::GiveawaysHandler>(
      papi::GiveawaysHandler{papi::FetcherOf(giveawaysContent), papi::FetcherOf(giveawaysLayout)});
  api.CVVyrel = std::make_shared<papi::CVVyrelHandler>(papi::CVVyrelHandler{papi::FromCVVyrel(cvVyrel)});
  api.Promos = std::make_shared<papi::PromosHandler>(papi::PromosHandler{papi::FromPromos(promos)});
  api.GameOverlay = std::make_shared<papi::GameOverlayHandler>(papi::GameOverlayHandler{papi::FromGameOverlay(gameOverlay)});
  api.Keyloom = std::make_shared<papi::KeyloomHandler>(papi::KeyloomHandler{tova::keyloom::Instance(), keyloomDeployment});
  api.Admin = std::make_shared<papi::AdminHandler>(papi::AdminHandler{eventsRecorder});
  api.MacroRecording = std::make_shared<papi::MacroRecordingHandler>(papi::MacroRecordingHandler{eventsRecorder});
  api.Drevon = std::make_shared<papi::DrevonHandler>(
      papi::DrevonHandler{papi::FetcherOf(drevonContent), papi::FetcherOf(drevonLayout)});
  api.ContentViewHistory = std::make_shared<papi::ContentViewHistoryHandler>(
      papi::ContentViewHistoryHandler{papi::FromContentViewHistory(contentViewHistory)});
  api.ApplicationMetadata = std::make_shared<papi::ApplicationMetadataHandler>(
      papi::ApplicationMetadataHandler{papi::FromApplicationMetadata(applicationMetadata)});
  api.DeepLink = std::make_shared<papi::DeepLinkHandler>(papi::DeepLinkHandler{
      papi::FromDeepLinks(std::make_shared<const tova::deep_link::service>(config.DeepLinkBaseURL()))});
  api.Vyrel = vyrelHandler;
  api.Loadouts = std::make_shared<papi::LoadoutsHandler>(
      papi::LoadoutsHandler{papi::FromLoadouts(loadoutsService), papi::FromAppDetection(appDetection),
                            tokens->IsAuthenticationEnforced()});
  api.AppKeyStore =
      std::make_shared<papi::AppKeyStoreHandler>(papi::AppKeyStoreHandler{papi::FromAppKeyStore(appKeyStore)});
  api.UserLinkedAccount =
      std::make_shared<papi::UserLinkedAccountHandler>(papi::UserLinkedAccountHandler{papi::LinkedAccountsFrom(users)});
  api.Startup = std::make_shared<papi::StartupHandler>(papi::StartupHandler{papi::FromStartupGate(startupGate)});
  api.SnoozableAlerts = std::make_shared<papi::SnoozableAlertsHandler>(
      papi::SnoozableAlertsHandler{papi::FromSnoozableAlerts(snoozableAlerts)});
  std::shared_ptr<web::Router> mainRoutes = tova::publicapi::Routes(api);
  event_distribution::EventRegistrationHandler externalSockets{external.get(), tokens};
  std::shared_ptr<web::Router> externalRoutes = tova::publicapi::ExternalRoutes(externalSockets);
  std::shared_ptr<web::Router> publicRoutes = tova::publicapi::vyrel::PublicVyrelAPI(vyrelHandler).Routes();
  // 67. First-run welcome page, opened through the `open` stand-in beside this program.
  {
    executils::ExecModel opener(base::path::Join(config.ExecutablePath(), "open"));
    auto metadata = tova::welcome_page::FromApplicationMetadata(*applicationMetadata);
    auto welcomeConfig = tova::welcome_page::FromConfig(config);
    auto [opened, err] = tova::welcome_page::LoadWelcomePageOnFirstRun(
        metadata.get(), welcomeConfig.get(), installationIds->InstallID(), &opener, &startupTracker);
    if (err) base::LogError("Error determining whether to display Welcome page on first run: %v", *err);
    (void)opened;
  }
  // 68. Foreground-application detection.
  auto madeDetection =
      tova::foreground_app_detection::New(windowParser, local, platformService, extraPlatformService);
  if (!madeDetection) Fatal(base::Sprintf("Error initializing foreground app detection: %v", madeDetection.error()));
  (*madeDetection)->Start();
  stack.PushTimeout("foreground_app_detection", 5s, [detection = *madeDetection] { detection->Shutdown(); });

  // 69. The three servers, each on a counted task of its own.
  base::WaitGroup running;
  std::vector<base::Task> tasks;
  auto serve = [&](std::shared_ptr<tova::publicapi::Server> server, std::string callbackName, std::string errorFormat,
                   std::string taskName) {
    stack.PushTimeout(std::move(callbackName), 5s, [server, errorFormat] {
      if (auto st = server->Shutdown(); !st) base::LogDebug(base::LogFormat(errorFormat), st.error());
    });
    running.Add(1);
    tasks.push_back(panicprotection::CallWithPanicProtectionInNewTask(
        [server, &running] {
          struct Done {
            base::WaitGroup& wg;
            ~Done() { wg.Done(); }
          } done{running};
          (void)server->Serve();
        },
        std::move(taskName), true));
  };
  serve(std::make_shared<tova::publicapi::TLSServer>(config.EncryptedServerAddress(), AsHandler(mainRoutes),
                                                     tls->Config),
        "publicapi.TLSServer", "got error while shutting down TLSServer: %s", "tova main API");
  serve(std::make_shared<tova::publicapi::Server>(p.addresses.external, AsHandler(externalRoutes)),
        "publicapi.Server", "got error while shutting down Server: %s", "tova external API");
  // Games' bodies are capped at 4 MiB: a larger one is refused before any lock or forward.
  web::ServerLimits publicLimits;
  publicLimits.maxBodyBytes = tova::publicapi::kPublicAPIBodyCap;
  serve(std::make_shared<tova::publicapi::Server>(config.VyrelServerAddress(), AsHandler(publicRoutes), publicLimits),
        "vyrelApi.Server", "got error while shutting down Vyrel server: %s", "tova public vyrel API");

  // 70. The vision companion's supported games, once per run.
  cvVyrel->RegisterCVVyrelSupportedGames();
  // 71. The relays.
  stack.PushTimeout("event_distribution", 5s, [local, external] {
    local->Shutdown();
    external->Shutdown();
  });
  // 72. The children.
  stack.PushTimeout("sub_apps", 10s, [subApps] { subApps->ShutdownSubApplications(); });
  // 73. Start the children; the task counts itself done even after a caught failure, so the
  // wait below never outlives a shutdown.
  running.Add(1);
  tasks.push_back(panicprotection::CallWithPanicProtectionInNewTask(
      [subApps, &running] {
        struct Done {
          base::WaitGroup& wg;
          ~Done() { wg.Done(); }
        } done{running};
        if (auto st = subApps->AutoStartSubApplications(); !st) {
          base::LogError("error auto-starting sub applications: %v", st.error());
        }
      },
      "tova host sub application", false));
  // 74. The desktop client, unless this launch is automatic, a development run or told to skip
  // it; after a silent installer update only while that release's what's-new dialog is unseen.
  {
    tova::clientmanagement::StartupOpening opening;
    opening.isAutoStartup = config.IsAutoStartup();
    opening.isDevelopmentEnv = config.IsDevelopmentEnv();
    opening.skipFrontendOnStartup = config.SkipFrontendOnStartup();
    opening.isSilentInstallerUpdate = config.IsSilentInstallerUpdate();
    opening.hubVersion = config.GetVersion().value_or(std::string());
    opening.mostRecentReleaseFor = [&whatsNewContent](std::string_view version) {
      return whatsNewContent.GetMostRecentValidReleaseFor(version);
    };
    opening.whatsNewViewed = [contentViewHistory](std::string_view release) {
      return contentViewHistory->HasCurrentWhatsNewModalBeenViewed(release);
    };
    if (tova::clientmanagement::ShouldOpenClientOnStartup(opening)) clients->StartClient({config.DeepLinkUrl()});
  }
  // 75. The client goes first when the hub shuts down.
  stack.PushTimeout("frontend client", 5s, [clients] {
    if (auto st = clients->ShutdownClient(); !st) base::LogDebug("got error while shutting down frontend client: %s", st.error());
  });
  // 76. In hosted mode, readiness.
  if (config.IsHosted()) {
    if (auto st = registration.SendReady(); !st) Fatal(base::Sprintf("Error sending app ready info to Tova: %v", st.error()));
  }

  // 77. Wait for the servers and the sub-application start.
  running.Wait();
  for (auto& t : tasks) t.Join();
  (void)forwarding;
  (void)systemSettings;
  (void)subAppClients;
  // Held for the main API's content and promotion rows.
  (void)promos;
  (void)homepageContent;
  (void)homepageLayout;
  (void)giveawaysContent;
  (void)giveawaysLayout;
  (void)drevonContent;
  (void)drevonLayout;
  (void)whatsNewContent;
  // Held for the main API's shortcut, key store, alert and content-view rows.
  (void)shortcuts;
  (void)appKeyStore;
  (void)snoozableAlerts;
}

}  // namespace

int main() {
  // Exceptions escaping a task are logged under the task's name instead of ending silently.
  panicprotection::InstallTaskPanicHandler();
  ::signal(SIGPIPE, SIG_IGN);

  // 1. The start time (for "App Stopped").
  const base::Time started = base::Time::Now();
  // The launcher's pid file, taken before any task runs; not passed on to the children.
  std::string launcherPidFile;
  if (const char* named = std::getenv("KELVARA_TOVA_PID_FILE")) launcherPidFile = named;
  ::unsetenv("KELVARA_TOVA_PID_FILE");
  // 2. The database holder and the shutdown stack. Its exit function closes the database when
  // one is open; the global time-out's status is the stack's own.
  static Process p;
  p.started = started;
  p.launcherPidFile = std::move(launcherPidFile);
  if (int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3); fd >= 0) p.startStderr = fd;
  p.stack = shutdown::NewStackWithConfig({
      .exit =
          [](int status) {
            if (auto db = p.database.load()) db->Close();
            shutdown::ExitProcess(status);
          },
      .globalTimeout = 20s,
      .callbackTimeout = shutdown::kDefaultCallbackTimeout,
      .title = "Tova",
  });
  // 3. The first interrupt asks for an orderly shutdown.
  p.signalHandlers = shutdown::RegisterShutdownSignalHandlers([] { p.stack->Shutdown("signal"); });
  // 4. -setting, registered before the configuration parses the command line.
  {
    auto overrides = std::make_unique<tova::setting::FlagVar>();
    p.settingOverrides = overrides.get();
    base::CommandLine().Var(std::move(overrides), std::string(tova::setting::kFlagName),
                            std::string(tova::setting::kFlagUsage));
  }
  // 5. The three addresses, before any log exists.
  auto addresses = tova::config::GenerateWebServerAddresses(tova::config::HubPortRange());
  if (!addresses) {
    std::fprintf(stderr, "unable to generate a web server address for Tova to bind to: %s\n",
                 addresses.error().Text().c_str());
    std::_Exit(1);
  }
  p.addresses = *addresses;

  // 6. The start-up function under crash recovery "main", re-raising: a fatal failure is logged
  // with its stack and, 3 s later, ends the process with status 1 and one line on the standard
  // error the hub was started with (no shutdown callback runs).
  if (auto failed = panicprotection::CallStartupWithPanicProtection([] { Startup(p); }, "main")) {
    shutdown::ExitFailedStart("tova", *failed, p.startStderr);
  }

  // 7. Its return ends the process through the stack.
  p.stack->Shutdown("main fn finished");
  p.stack->WaitFinished();
  tova::logger::Shutdown();
  shutdown::ExitProcess(0);
}
