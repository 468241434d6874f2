// The core's configuration record: the 51 typed settings, their defaults from the environment,
// the getters of ConfigI, the saved-setting bindings and the address, lock and version rules.
#include "core/config/config.h"
#include "core/config/league_client_settings.h"
#include "core/config/promos_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "lib/base/build_version.h"
#include "lib/base/flags.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/semver.h"
#include "lib/base/strings.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "platform/recorder/recorder.h"
#include "shared/dbconfig/types/types.h"
#include "shared/singleinstance/singleinstance.h"

namespace core::config {

namespace {

using dbconfig::types::ConfigurationBool;
using dbconfig::types::ConfigurationString;
using dbconfig::types::TypedSetting;

constexpr bool kCL = true;     // bound to a command-line flag
constexpr bool kSaved = true;  // bound to a row of application_settings
constexpr bool kNo = false;

bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The cleaned folder of the program; a folder whose path ends in "bin" gives its parent.
std::string ExecutableFolderOf(const std::string& executable) {
  if (executable.empty()) return {};
  std::string folder = base::path::Dir(base::path::Clean(executable));
  if (HasSuffix(folder, "bin")) folder = base::path::Dir(folder);
  return folder;
}

// A relative folder taken against `against`, as the original change of working folder would
// have read it; empty stays empty (empty has meanings of its own).
std::string Absolute(const std::string& p, const std::string& against) {
  if (p.empty() || base::path::IsAbs(p)) return p.empty() ? p : base::path::Clean(p);
  return base::path::Join(against, p);
}

// The record of settings, in the order in which their defaults are built. Each field is a
// setting object; the record never changes after it is built.
struct ConfigStruct {
  ConfigurationBool AnalyticsOptInValue;
  ConfigurationString AppBootstrapDataPath;
  ConfigurationString TovaAppVersion;
  ConfigurationString AppDataPath;
  ConfigurationString AppInstallPath;
  ConfigurationString AppLibPath;
  ConfigurationBool AreAdminApisEnabled;
  ConfigurationString DatabaseEnvironment;
  ConfigurationBool DisableNotifications;
  ConfigurationBool DownloadBeforeNotify;
  ConfigurationString EncryptedWebServerAddress;
  ConfigurationBool VyrelUnrestriction;
  ConfigurationString VyrelMemoryBudgetMB;
  ConfigurationString VyrelTaskStepBudget;
  ConfigurationString TovaServerAddressString;
  ConfigurationString TovaWsEndpointString;
  ConfigurationString TovaServerTlsCertText;
  ConfigurationString TovaVyrelServerAddrString;
  ConfigurationString TovaApiAuthenticationToken;
  ConfigurationString TovaSharedDataPath;
  ConfigurationString TovaSharedInstallPath;
  ConfigurationBool IsAutoStart;
  ConfigurationBool IsDebugLoggingEnabled;
  ConfigurationBool IsInitOnly;
  ConfigurationBool IsUninstall;
  ConfigurationBool IsForceAppUpdateStagingServer;
  ConfigurationString Locale;
  ConfigurationString LogPathString;
  ConfigurationString GuidFilePath;
  ConfigurationString MyCHIDString;
  ConfigurationString OnStartupLocation;
  ConfigurationBool Repl;
  ConfigurationBool ShouldSendPingData;
  ConfigurationBool SkipFrontend;
  ConfigurationBool SilentInstallerUpdate;
  ConfigurationBool OverrideWindowMouseSettings;
  ConfigurationString DarwinClientApplication;
  ConfigurationString WindowsClientExecutable;
  ConfigurationBool EnableAutomaticGameScanning;
  ConfigurationBool IsOptedIntoBetaSoftware;
  ConfigurationBool IsBetaHighlighted;
  ConfigurationString OptInTimeString;
  ConfigurationBool GlimSyncV2OnlyWhitelisted;
  ConfigurationBool GlimSyncV2WhitelistOverride;
  ConfigurationBool UseGiveawaysTestDataEnabled;
  ConfigurationBool PlayLowBatterySound;
  ConfigurationBool IsFirmwareBetaOptedIn;
  ConfigurationBool SampleAllErrors;
  ConfigurationString GlimSyncV2InstallPathOverride;
  ConfigurationString GlimSyncV2DataPathOverride;
  ConfigurationBool IsAudioXpFutureEnabled;
  ConfigurationString ReelmarkPromosTestBaseUrlString;
  ConfigurationString ReelmarkPromosBaseUrlString;
  ConfigurationString ReelmarkVideoOEmbedHostString;
  ConfigurationString LeagueClientRootCertificate;

  std::vector<TypedSetting*> TypedSettings() {
    return {&AnalyticsOptInValue, &AppBootstrapDataPath, &TovaAppVersion, &AppDataPath, &AppInstallPath,
            &AppLibPath, &AreAdminApisEnabled, &DatabaseEnvironment, &DisableNotifications,
            &DownloadBeforeNotify, &EncryptedWebServerAddress, &VyrelUnrestriction, &VyrelMemoryBudgetMB,
            &VyrelTaskStepBudget, &TovaServerAddressString,
            &TovaWsEndpointString, &TovaServerTlsCertText, &TovaVyrelServerAddrString,
            &TovaApiAuthenticationToken, &TovaSharedDataPath, &TovaSharedInstallPath, &IsAutoStart,
            &IsDebugLoggingEnabled, &IsInitOnly, &IsUninstall, &IsForceAppUpdateStagingServer, &Locale,
            &LogPathString, &GuidFilePath, &MyCHIDString, &OnStartupLocation, &Repl, &ShouldSendPingData,
            &SkipFrontend, &SilentInstallerUpdate, &OverrideWindowMouseSettings, &DarwinClientApplication,
            &WindowsClientExecutable, &EnableAutomaticGameScanning, &IsOptedIntoBetaSoftware,
            &IsBetaHighlighted, &OptInTimeString, &GlimSyncV2OnlyWhitelisted, &GlimSyncV2WhitelistOverride,
            &UseGiveawaysTestDataEnabled, &PlayLowBatterySound, &IsFirmwareBetaOptedIn, &SampleAllErrors,
            &GlimSyncV2InstallPathOverride, &GlimSyncV2DataPathOverride, &IsAudioXpFutureEnabled,
            &ReelmarkPromosTestBaseUrlString, &ReelmarkPromosBaseUrlString, &ReelmarkVideoOEmbedHostString,
            &LeagueClientRootCertificate};
  }
};

// What the environment gave, read once at build time.
struct Env {
  std::function<std::optional<std::string>(std::string_view)> get;
  std::string Text(std::string_view name) const { return get(name).value_or(""); }
  std::string Or(std::string_view name, const std::string& fallback) const {
    std::string v = Text(name);
    return v.empty() ? fallback : v;
  }
};

std::unique_ptr<ConfigStruct> getDefaults(const Env& env, const std::string& exe, const std::string& address) {
  auto b = [](std::string key, bool def, std::string desc, bool cl, bool saved) {
    return ConfigurationBool(std::move(key), def, std::move(desc), cl, saved);
  };
  auto s = [](std::string key, std::string def, std::string desc, bool cl, bool saved) {
    return ConfigurationString(std::move(key), std::move(def), std::move(desc), cl, saved);
  };
  // A core started without the hub (its console) uses the folders the hub gives the installed
  // core: the user's, since an installed program's folder is not the user's to write. Without
  // a home folder, the program's folder as before. An empty log folder means "Logs" in the data
  // folder.
  const std::string suite = base::SuiteDataFolder([&env](std::string_view n) { return env.Text(n); });
  const std::string userData = suite.empty() ? exe : base::path::Join(suite, "apps", "drevon", "data");
  const std::string userShared = suite.empty() ? exe : base::path::Join(suite, "shared", "data");
  const std::string userLogs = suite.empty() ? exe : std::string();
  return std::unique_ptr<ConfigStruct>(new ConfigStruct{
      b("analyticsOptIn", true, "Whether to opt into anonymous analytics", kCL, kSaved),
      s("bootstrapDataPath", "", "The path from which to bootstrap data when running as an APPX", kNo, kNo),
      s("appVersion", env.Text("TOVA_VERSION"), "The app version", kNo, kNo),
      s("dataPath", env.Or("APP_DATA_PATH", userData), "The path to application data directory to use", kCL, kNo),
      s("installPath", env.Or("APP_INSTALL_PATH", exe), "The path to the program install directory", kCL, kNo),
      s("libPath", env.Or("APP_LIB_PATH", exe), "The path to the program shared library directory", kCL, kNo),
      b("adminApisEnabled", env.Text("ENABLE_ADMIN_APIS") == "true", "Used to expose Admin Apis. Defaults to false.",
        kCL, kNo),
      s("dbEnv", env.Or("DBENV", "production"), "Which database environment to use", kCL, kNo),
      b("disableNotifications", false, "Whether to disable toast notifications", kNo, kSaved),
      b("downloadBeforeNotify", true, "Whether to auto-download updates prior to notification", kNo, kSaved),
      s("encryptedWebServerAddress", address,
        "Web server address on which core runs its encrypted server, for non-Vyrel communication", kNo, kNo),
      b("unrestrictedVyrel", false, "Whether to allow all Vyrel sandbox environments to run fully unrestricted", kCL,
        kNo),
      s("vyrelMemoryBudgetMB", "256",
        "The megabytes a game's handler code may hold at once before the game is disabled", kCL, kNo),
      s("vyrelTaskStepBudget", "200000000", "The evaluation steps each task started by a game's handler code may take",
        kCL, kNo),
      s("tovaServerAddress", env.Text("TOVA_SERVER_ADDRESS"), "Tova webserver address", kNo, kNo),
      s("tovaWsEndpoint", env.Text("TOVA_WS_ENDPOINT"), "Tova websocket server address", kNo, kNo),
      s("tovaTlsCertText", env.Text("TOVA_CERT_TEXT"), "Tova webserver certificate encoded text", kNo, kNo),
      s("tovaVyrelServerAddress", env.Text("TOVA_VYREL_SERVER_ADDRESS"), "Tova public Vyrel webserver address", kNo,
        kNo),
      s("tovaApiAuthToken", env.Text("TOVA_API_AUTH_TOKEN"), "Tova Api Auth Token", kNo, kNo),
      s("sharedDataPath", env.Or("TOVA_SHARED_DATA_PATH", userShared),
        "The path to application shared data directory to use", kCL, kNo),
      s("sharedInstallPath", env.Or("TOVA_SHARED_INSTALL_PATH", exe),
        "The path to application shared install directory to use", kCL, kNo),
      b("auto", false, "Whether this launch of the app was known to be automatic from startup", kCL, kNo),
      b("enableDebugLog", false, "Whether extra debug logging is enabled.  Defaults to false.", kCL, kNo),
      b("init", false, "Whether only initialization functions should be executed", kCL, kNo),
      b("uninstall", false, "Whether to run pre-uninstall actions", kCL, kNo),
      b("forceAppUpdateStagingServer", !env.Text("FORCE_APP_UPDATE_STAGING_SERVER").empty(),
        "Force test mode staging server for app update", kNo, kNo),
      s("locale", "en_US", "Language file with which to render the application", kCL, kSaved),
      s("logPath", env.Or("LOGPATH", userLogs), "The path to application logs directory to use", kCL, kNo),
      s("guidPath", env.Text("GUID_PATH"), "The path to the guid json file", kCL, kNo),
      s("MyCHID", "", "Computer Hardware ID", kNo, kSaved),
      s("onStartupLocation", "", "App location to open on startup", kNo, kSaved),
      b("repl", false, "Whether repl should be run rather than web server", kCL, kNo),
      b("sendPingData", true,
        "Whether the application should send anonymous usage data about the app back for analysis", kNo, kSaved),
      b("skipOpenFrontend", false, "Whether to skip automatically opening the frontend on startup", kCL, kNo),
      b("silentInstallerUpdate", false, "Whether this is a silent install from an update", kCL, kNo),
      b("overrideWindowMouseSettings", false, "Whether to override the windows CPI settings on start up or not", kNo,
        kSaved),
      s("darwinClientApp", "Kelvara Tova Client.app", "Name of the front-end app on Mac", kNo, kNo),
      s("clientExe", "KelvaraTovaClient.exe", "Name of the front-end executable on Windows", kNo, kNo),
      b("enableAutomaticGameScanning", true, "Enables automatic game scanning", kNo, kSaved),
      b("optedIntoBetaSoftware", false, "Whether user has agreed to test new software features", kCL, kSaved),
      b("isBetaHighlighted", true, "Whether settings beta opt-in has been viewed by user", kCL, kSaved),
      s("optInTimeString", "", "Timestamp string for when the user opted into the Tova beta channel", kNo, kSaved),
      b("glimSyncV2OnlyWhitelistedDevices", true, "Whether Glim is limited to whitelisted devices", kCL, kNo),
      b("glimSyncV2WhitelistOverride", !env.Text("GLIMSYNC_V2_DISABLE_WHITELIST").empty(),
        "Whether Glim's device whitelist should be overridden", kNo, kNo),
      b("useGiveawaysTestData", false, "Use test Giveaways data", kCL, kNo),
      b("playLowBatterySound", false, "Play a sound when a device's battery gets low", kNo, kSaved),
      b("firmwareBetaOptIn", false, "beta firmware opt-in flag", kNo, kSaved),
      b("sampleAllErrors", env.Text("TOVA_SAMPLE_ALL_ERRORS") == "true",
        "Set Sentry sample rate to 100 percent.  Valid only for prerelease builds and development.  Managed by Tova.",
        kNo, kNo),
      s("glimInstallOverride", env.Text("GLIM_INSTALL_PATH"), "Override for Glim install location", kNo, kNo),
      s("glimDataOverride", env.Text("GLIM_DATA_PATH"), "Override for Glim data location", kNo, kNo),
      b("enableAudioXpFutureDevices", false,
        "Whether devices for which the new audio XP is still in development are shown with that experience", kCL,
        kNo),
      s("reelmarkPromosTestBaseUrl", "", "Base address of the test promotional content bucket, ending in /staging/v1/",
        kCL, kNo),
      s("reelmarkPromosBaseUrl", "", "Base address of the promotional content bucket, ending in /production/v1/", kCL,
        kNo),
      s("reelmarkVideoOEmbedHost", std::string(kDefaultVideoOEmbedHost),
        "Web host whose /oembed tells whether an uploaded clip's video still exists", kCL, kNo),
      s("leagueClientRootCertificate", std::string(kDefaultLeagueClientRootCertificate),
        "PEM file of the root certificate the League of Legends client's local API is checked against, relative to "
        "the install directory",
        kCL, kNo),
  });
}

// The value behind ConfigI.
class Configuration final : public ConfigI {
 public:
  Configuration(std::unique_ptr<ConfigStruct> s, std::string workingFolder, std::string coreApiKey,
                std::string passphrase, std::function<base::Status()> captureProbe)
      : s_(std::move(s)),
        workingFolder_(std::move(workingFolder)),
        coreApiKey_(std::move(coreApiKey)),
        passphrase_(std::move(passphrase)),
        captureProbe_(std::move(captureProbe)) {}

  ConfigStruct& Record() { return *s_; }

  bool AdminApisEnabled() const override { return s_->AreAdminApisEnabled.Value(); }
  bool AnalyticsOptedIn() const override { return s_->AnalyticsOptInValue.Value(); }
  bool SendPingData() const override { return s_->ShouldSendPingData.Value(); }
  // The hub's version; a text that is not a semantic version stands for the build's own, as the
  // hub reads its version.json: both programs then agree on the build's kind.
  std::string AppVersion() const override {
    std::string v = s_->TovaAppVersion.Value();
    return base::semver::Parse(v) ? v : std::string(base::BuildVersion());
  }
  std::string ApplicationIconsDirectory() const override {
    return base::path::Join(IsDevelopmentEnv() ? DataPath() : SharedDataPath(), "externalAppIcons");
  }
  std::string BootstrapAppDataPath() const override { return s_->AppBootstrapDataPath.Value(); }
  std::string ConfigurationMigrationsPath() const override {
    return base::path::Join(InstallDirPath(), "configurationMigrations");
  }
  std::string CustomGameBindingsPath() const override { return base::path::Join(DataPath(), "games"); }
  std::string DBEnvironment() const override { return s_->DatabaseEnvironment.Value(); }
  std::string DTSExecutorPath() const override { return {}; }
  std::string DataPath() const override { return Folder(s_->AppDataPath); }
  std::string DatabasePath() const override { return base::path::Join(DataPath(), "db"); }
  bool DebugLoggingEnabled() const override { return s_->IsDebugLoggingEnabled.Value(); }
  std::string DeviceSpecificationsPath() const override {
    return base::path::Join(InstallDirPath(), "deviceSpecifications");
  }
  bool DownloadBeforeNotifyPreference() const override { return s_->DownloadBeforeNotify.Value(); }
  std::string EncryptedServerAddress() const override { return s_->EncryptedWebServerAddress.Value(); }
  std::string DrevonAppsBasePath() const override { return base::path::Join(DataPath(), "drevonApps"); }
  std::string TovaApiAuthToken() const override { return s_->TovaApiAuthenticationToken.Value(); }
  std::string TovaVyrelServerAddress() const override { return s_->TovaVyrelServerAddrString.Value(); }
  std::string TovaServerAddress() const override { return s_->TovaServerAddressString.Value(); }
  std::string TovaTlsCertText() const override { return s_->TovaServerTlsCertText.Value(); }
  std::string TovaWsEndpoint() const override { return s_->TovaWsEndpointString.Value(); }
  std::string GetMyCHID() const override { return s_->MyCHIDString.Value(); }
  std::string ParenthLogFilePath() const override { return base::path::Join(LogPath(), "parenth-log.txt"); }
  std::string GuidPath() const override {
    std::string g = Folder(s_->GuidFilePath);
    return g.empty() ? SharedDataPath() : g;
  }
  std::string Hax0rBindingsPath() const override { return base::path::Join(DataPath(), "hax0rBindings"); }
  bool InitOnly() const override { return s_->IsInitOnly.Value(); }
  std::string InstallDirPath() const override { return Absolute(s_->AppInstallPath.Value(), workingFolder_); }
  bool IsAllVyrelUnrestricted() const override { return s_->VyrelUnrestriction.Value(); }
  std::string VyrelMemoryBudgetMB() const override { return s_->VyrelMemoryBudgetMB.Value(); }
  std::string VyrelTaskStepBudget() const override { return s_->VyrelTaskStepBudget.Value(); }
  bool IsAutoStartup() const override { return s_->IsAutoStart.Value(); }
  bool IsDevelopmentEnv() const override { return DBEnvironment() == "development"; }
  bool IsInstall() const override { return IsProductionEnv(); }
  // Probed at the first ask and kept: the clip database, the clip socket and the routes each
  // ask, and must all see the same answer.
  bool IsReelmarkSupported() const override {
    std::call_once(captureOnce_, [this] {
      base::Status probed = captureProbe_ ? captureProbe_() : base::Fail("no capture probe");
      captureSupported_ = probed.has_value();
      if (!probed) base::LogInfo("Clip capture is not supported here: %v", probed.error());
    });
    return captureSupported_;
  }
  bool IsOptedIntoBetaFirmware() const override { return s_->IsFirmwareBetaOptedIn.Value(); }
  bool IsPlayLowBatterySoundEnabled() const override { return s_->PlayLowBatterySound.Value(); }
  bool IsPreReleaseBuild() const override { return IsBuildPreRelease(AppVersion()); }
  bool IsProductionEnv() const override { return DBEnvironment() == "production"; }
  bool IsTestEnv() const override { return DBEnvironment() == "test"; }
  std::string LibPath() const override { return Folder(s_->AppLibPath); }
  std::string LogPath() const override {
    std::string l = Folder(s_->LogPathString);
    return l.empty() ? base::path::Join(DataPath(), "Logs") : l;
  }
  bool NotificationsDisabled() const override { return s_->DisableNotifications.Value(); }
  bool OnUninstall() const override { return s_->IsUninstall.Value(); }
  bool OverrideWindowsCPISettingsEnabled() const override { return s_->OverrideWindowMouseSettings.Value(); }
  std::vector<std::string> GlimSyncCommandLineParams() const override {
    std::vector<std::string> params{s_->DatabaseEnvironment.FormatForCommandLine()};
    if (std::string d = s_->IsDebugLoggingEnabled.FormatForCommandLine(); !d.empty()) params.push_back(d);
    params.push_back(
        s_->GlimSyncV2OnlyWhitelisted.FormatForCommandLineFromIndirectValueAlways(GlimSyncV2OnlyAllowsWhitelistedDevices()));
    return params;
  }
  std::string GlimSyncDataPath() const override { return GlimFolder(s_->GlimSyncV2DataPathOverride, DataPath()); }
  std::string GlimSyncExecutableFolderPath() const override { return GlimSyncInstallPath(); }
  std::string GlimSyncInstallPath() const override {
    return GlimFolder(s_->GlimSyncV2InstallPathOverride, InstallDirPath());
  }
  bool GlimSyncV2OnlyAllowsWhitelistedDevices() const override {
    return IsProductionEnv() || !s_->GlimSyncV2WhitelistOverride.Value();
  }
  std::string SharedDataPath() const override { return Folder(s_->TovaSharedDataPath); }
  bool ShouldSampleAllErrors() const override { return s_->SampleAllErrors.Value(); }
  bool StartRepl() const override { return s_->Repl.Value(); }
  std::string SupportLispPath() const override { return base::path::Join(InstallDirPath(), "lisp"); }
  bool UseAudioXpFutureDevices() const override { return s_->IsAudioXpFutureEnabled.Value(); }
  bool UseGiveawaysTestData() const override { return s_->UseGiveawaysTestDataEnabled.Value(); }
  std::string ReelmarkPromosTestBaseUrl() const { return s_->ReelmarkPromosTestBaseUrlString.Value(); }
  std::string ReelmarkPromosBaseUrl() const { return s_->ReelmarkPromosBaseUrlString.Value(); }
  std::string ReelmarkVideoOEmbedHost() const { return s_->ReelmarkVideoOEmbedHostString.Value(); }
  std::string LeagueClientRootCertificatePath() const {
    return Absolute(s_->LeagueClientRootCertificate.Value(), InstallDirPath());
  }
  std::string CoreApiKey() const override { return coreApiKey_; }
  std::string DeviceFilePassphrase() const override { return passphrase_; }

 private:
  // A folder setting: relative folders are taken against the install folder.
  std::string Folder(const ConfigurationString& setting) const { return Absolute(setting.Value(), InstallDirPath()); }
  std::string GlimFolder(const ConfigurationString& override, const std::string& base) const {
    if (std::string o = Folder(override); !o.empty()) return o;
    return base::path::Join(base, IsDevelopmentEnv() || IsTestEnv() ? "../glimSync" : "glim");
  }

  std::unique_ptr<ConfigStruct> s_;
  std::string workingFolder_;
  std::string coreApiKey_;
  std::string passphrase_;
  std::function<base::Status()> captureProbe_;
  mutable std::once_flag captureOnce_;
  mutable bool captureSupported_ = false;  // written once under captureOnce_
};

// One saved setting's table binding as the settings route sees it.
class BoolSetter final : public SettingSetter {
 public:
  explicit BoolSetter(ConfigurationBool& s) : s_(s) {}
  base::Status SetValueFromString(std::string_view text) override { return s_.Setting->SetValueFromString(text); }

 private:
  ConfigurationBool& s_;
};
class StringSetter final : public SettingSetter {
 public:
  explicit StringSetter(ConfigurationString& s) : s_(s) {}
  base::Status SetValueFromString(std::string_view text) override { return s_.Setting->SetValueFromString(text); }

 private:
  ConfigurationString& s_;
};

std::mutex processMu;  // guards the process-wide value and the setter table below
std::shared_ptr<ConfigI> processConfig;
std::map<const ConfigI*, std::map<std::string, std::unique_ptr<SettingSetter>>> setters;

Configuration* AsConfiguration(ConfigI* config) {
  if (config == nullptr) {
    std::lock_guard g(processMu);
    config = processConfig.get();
  }
  return dynamic_cast<Configuration*>(config);
}

base::Result<std::shared_ptr<Configuration>> BuildWith(Inputs in, base::FlagSet* flags) {
  Env env{in.Getenv};
  const std::string exe = ExecutableFolderOf(in.ExecutablePath);
  if (exe.empty()) {
    return base::Fail(base::Errorf("config defaults returned error: %v", base::Error("could not retrieve executable folder")));
  }
  auto address = webServerAddress(env.Text("ENCRYPTED_WEB_SERVER_ADDRESS"));
  if (!address) return base::Fail(base::Errorf("config defaults returned error: %v", address.error()));
  std::string passphrase = env.Text("DEVICE_FILE_PASSPHRASE");
  if (passphrase.empty()) passphrase = BuiltInDeviceFilePassphrase();
  auto config = std::make_shared<Configuration>(getDefaults(env, exe, *address), in.WorkingFolder,
                                                std::move(in.CoreApiKey), std::move(passphrase),
                                                std::move(in.CaptureProbe));

  std::vector<TypedSetting*> settings = config->Record().TypedSettings();
  if (flags != nullptr) {
    if (auto st = dbconfig::types::ParseFlagsWith(*flags, in.Args, settings); !st) return base::Fail(st.error());
  } else {
    dbconfig::types::ParseFlags(std::span<TypedSetting* const>(settings));
  }

  if (config->LibPath().empty()) return base::Fail("could not find path to drivers directory, set APP_LIB_PATH");
  if (config->DataPath().empty()) return base::Fail("could not find path to Application Data directory, set APP_DATA_PATH");
  // The icons folder is made here, the user's alone; its failure is not the configuration's.
  (void)base::MakePrivateFolders(config->ApplicationIconsDirectory());
  return config;
}

std::mutex keyMu;  // guards takenKey
std::string takenKey;

std::string TakenCoreApiKey() {
  std::lock_guard g(keyMu);
  return takenKey;
}

std::string ProcessExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

void TakeCoreApiKeyFromEnvironment() {
  const char* v = std::getenv("ORVANE_API_KEY");
  std::lock_guard g(keyMu);
  takenKey = v != nullptr ? std::string(v) : std::string();
  ::unsetenv("ORVANE_API_KEY");
}

base::Status Init() {
  {
    std::lock_guard g(processMu);
    if (processConfig) return {};
  }
  Inputs in;
  in.Getenv = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  in.ExecutablePath = ProcessExecutable();
  std::error_code ec;
  in.WorkingFolder = std::filesystem::current_path(ec).string();
  in.CoreApiKey = TakenCoreApiKey();
  // The clip service runs where the recorder can capture: the ffmpeg the clip service will use
  // grabs one frame of the display.
  in.CaptureProbe = [] {
    const char* install = std::getenv("REELMARK_INSTALL_PATH");
    return platform::recorder::ProbeCapture(core::reelmark_ffmpeg::FindFfmpeg(install ? install : ""), "");
  };
  auto built = BuildWith(std::move(in), nullptr);
  if (!built) return base::Fail(built.error());
  std::lock_guard g(processMu);
  processConfig = *built;
  return {};
}

base::Result<std::shared_ptr<ConfigI>> Build(Inputs inputs) {
  base::FlagSet flags("orvane", base::FlagErrorHandling::kContinueOnError);
  std::ostringstream discard;
  flags.SetOutput(&discard);
  auto built = BuildWith(std::move(inputs), &flags);
  if (!built) return base::Fail(built.error());
  return std::shared_ptr<ConfigI>(*built);
}

std::shared_ptr<ConfigI> Get() {
  std::lock_guard g(processMu);
  return processConfig;
}

void SetForTesting(std::shared_ptr<ConfigI> config) {
  std::lock_guard g(processMu);
  processConfig = std::move(config);
}

void InitializeDatabaseSettings(std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> table,
                                ConfigI* config) {
  Configuration* c = AsConfiguration(config);
  if (c == nullptr) return;
  std::map<std::string, std::unique_ptr<SettingSetter>> bound;
  for (TypedSetting* setting : c->Record().TypedSettings()) {
    if (auto* bs = dynamic_cast<ConfigurationBool*>(setting); bs != nullptr && bs->validForDBSetting) {
      bs->InitSettingBool(table);
      bound[bs->key] = std::make_unique<BoolSetter>(*bs);
    } else if (auto* ss = dynamic_cast<ConfigurationString*>(setting); ss != nullptr && ss->validForDBSetting) {
      ss->InitSettingString(table);
      bound[ss->key] = std::make_unique<StringSetter>(*ss);
    }
  }
  std::lock_guard g(processMu);
  setters[c] = std::move(bound);
}

bool DatabaseSettingsBound(ConfigI* config) {
  Configuration* c = AsConfiguration(config);
  if (c == nullptr) return false;
  std::lock_guard g(processMu);
  return setters.contains(c);
}

base::Result<SettingSetter*> GetAppSettingStringSetterByKey(std::string_view key, ConfigI* config) {
  Configuration* c = AsConfiguration(config);
  if (c == nullptr) return base::Fail("Key not found: " + std::string(key));
  bool known = false;
  for (TypedSetting* setting : c->Record().TypedSettings()) known = known || setting->GetKey() == key;
  if (!known) return base::Fail("Key not found: " + std::string(key));
  std::lock_guard g(processMu);
  auto table = setters.find(c);
  if (table == setters.end()) return base::Fail("Key is not valid for DB settings");
  auto it = table->second.find(std::string(key));
  if (it == table->second.end()) return base::Fail("Key is not valid for DB settings");
  return it->second.get();
}

std::map<std::string, SettingValue> GetAppSettingValues(ConfigI* config) {
  std::map<std::string, SettingValue> out;
  Configuration* c = AsConfiguration(config);
  if (c == nullptr) return out;
  for (TypedSetting* setting : c->Record().TypedSettings()) {
    if (auto* bs = dynamic_cast<ConfigurationBool*>(setting); bs != nullptr && bs->validForDBSetting && bs->Setting) {
      auto v = bs->Setting->GetValue();
      out[bs->key] = v ? *v : false;
    } else if (auto* ss = dynamic_cast<ConfigurationString*>(setting);
               ss != nullptr && ss->validForDBSetting && ss->Setting) {
      auto v = ss->Setting->GetValue();
      out[ss->key] = v ? *v : std::string();
    }
  }
  return out;
}

bool IsBuildPreRelease(std::string_view version) {
  auto v = base::semver::Parse(version);
  if (!v) {
    base::LogError("Error while parsing version (not valid): %q", v.error().Text());
    return true;
  }
  return !v->pre.empty();
}

bool IsBuildUnsigned(std::string_view version) {
  auto v = base::semver::Parse(version);
  if (!v || v->pre.empty()) return false;
  const std::string first = v->pre.front().String();
  return first == "LocalInstaller" || first == "TestDeviceConnections";
}

std::string SingleInstanceLockName(const ConfigI& config) {
  return config.IsDevelopmentEnv() ? "kelvaradrevon-CEB37F47-745F-4D56-9870-1885B53D620C"
                                   : "kelvaradrevon-5E45ECD6-B4CD-4FF5-AEA0-C836D321BE6A";
}

bool isInstanceAlreadyRunning(const ConfigI& config) {
  return !singleinstance::Default().IsSingleInstance(SingleInstanceLockName(config));
}

base::Result<std::string> webServerAddress(std::string_view fromEnvironment) {
  std::string address(fromEnvironment);
  if (!address.empty()) {
    // Only loopback: another host would make the core's API listen beyond this machine.
    std::size_t colon = address.rfind(':');
    std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") {
      if (colon == std::string::npos) {
        address.clear();  // a host without a port: reserve one below
      } else {
        address = "127.0.0.1" + address.substr(colon);
      }
    }
  }
  if (address.empty()) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Fail("could not reserve a local port for the core's address");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    ::close(fd);
    if (!ok) return base::Fail("could not reserve a local port for the core's address");
    address = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  }
  return base::strings::ReplaceAll(address, "localhost", "127.0.0.1");
}

std::string BuiltInDeviceFilePassphrase() {
  // Two stored pieces of 64 characters each; the joined text is the pass phrase of the
  // enciphered device files this suite ships (DEVICE_FILE_PASSPHRASE overrides it).
  static constexpr std::string_view kFirst = "test-device-file-pass-phrase-00000000000000000000000000000000000";
  static constexpr std::string_view kSecond = "0000000000000000000000000000000000000000000000000000000000000000";
  static_assert(kFirst.size() == 64 && kSecond.size() == 64);
  return std::string(kFirst) + std::string(kSecond);
}

std::string ReelmarkVideoOEmbedHost(const ConfigI& config) {
  const auto* c = dynamic_cast<const Configuration*>(&config);
  if (!c) return std::string(kDefaultVideoOEmbedHost);
  return c->ReelmarkVideoOEmbedHost();
}

PromosBaseUrls ReelmarkPromosBaseUrls(const ConfigI& config) {
  const auto* c = dynamic_cast<const Configuration*>(&config);
  if (!c) return {};
  return {c->ReelmarkPromosTestBaseUrl(), c->ReelmarkPromosBaseUrl()};
}

std::string LeagueClientRootCertificatePath(const ConfigI& config) {
  if (const auto* c = dynamic_cast<const Configuration*>(&config)) return c->LeagueClientRootCertificatePath();
  return base::path::Join(config.InstallDirPath(), std::string(kDefaultLeagueClientRootCertificate));
}

}  // namespace core::config
