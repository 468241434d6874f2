// Building the hub's configuration record and its derived operations.
#include "tova/config/config.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "lib/base/build_version.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/semver.h"
#include "lib/base/strings.h"

#ifndef TOVA_DEVELOPMENT_MARKER
#define TOVA_DEVELOPMENT_MARKER ""
#endif
#ifndef TOVA_ANALYTICS_INGEST_ENDPOINT
#define TOVA_ANALYTICS_INGEST_ENDPOINT ""
#endif
#ifndef TOVA_ANALYTICS_RELAY_ENDPOINT
#define TOVA_ANALYTICS_RELAY_ENDPOINT ""
#endif
#ifndef TOVA_WEBSITE
#define TOVA_WEBSITE ""
#endif
#ifndef TOVA_TEST_WEBSITE
#define TOVA_TEST_WEBSITE ""
#endif
#ifndef TOVA_ANON_WRITE_KEY_STAGING
#define TOVA_ANON_WRITE_KEY_STAGING "Zq7Rb2Lm9Xc4Vn8Tw1Hy6Pk3Sd5Gf0Ju"
#endif
#ifndef TOVA_ANON_WRITE_KEY
#define TOVA_ANON_WRITE_KEY "Mw4Ta8Qe2Yr6Ui0Op3As7Df1Gh5Jk9Lz"
#endif
#ifndef TOVA_ID_WRITE_KEY_DEV
#define TOVA_ID_WRITE_KEY_DEV "Wn5Eb1Rv9Tc3Yx7Uz2Iq6Oa0Ps4Dl8Fk"
#endif
#ifndef TOVA_ID_WRITE_KEY_STAGING
#define TOVA_ID_WRITE_KEY_STAGING "Bx9Cv3Nm7Qw1Er5Ty8Ui2Op6As4Df0Gh"
#endif
#ifndef TOVA_ID_WRITE_KEY
#define TOVA_ID_WRITE_KEY "Kj2Hg6Fd0Sa4Lp8Ok1Ij5Uh9Yg3Tf7Rd"
#endif

namespace tova::config {

namespace {

std::string Or(const std::string& v, std::string fallback) { return v.empty() ? std::move(fallback) : v; }

// A shared folder as the copies' table writes it, with its final slash; empty stays empty (no
// copy is written then).
std::string SharedFolder(const std::string& folder) { return folder.empty() ? folder : folder + "/"; }

std::string RuntimeFolderOrNone(const EnvLookup& env) {
  auto folder = base::RuntimeFolder(env);
  return folder ? *folder : std::string();
}

base::Result<std::string> ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::Fail("Could not retrieve executable folder");
  return base::path::Dir(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

base::JsonFields CoreProperties::JsonDecl() {
  return {"CoreProperties",
          {base::JsonField<&CoreProperties::EncryptedAddress>("encryptedAddress"),
           base::JsonField<&CoreProperties::TovaEncryptedAddress>("tovaEncryptedAddress"),
           base::JsonField<&CoreProperties::TovaVyrelAddress>("address")}};
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
}

// The table of entries: key, default, description, flag. None is saved in a database table.
ConfigStruct::ConfigStruct(const BuildInputs& in, const std::string& exe)
    // The user's own data folder, not the program's: an installed program's folder is not the
    // user's to write.
    : AppDataPath("dataPath", Or(in.env("APP_DATA_PATH"), Or(base::SuiteDataFolder(in.env), exe)),
                  "The path to application data directory to use", true, false),
      AppInstallPath("installPath", Or(in.env("APP_INSTALL_PATH"), exe), "The path to the program install directory", true, false),
      AreAdminApisEnabled("adminApisEnabled", in.env("ENABLE_ADMIN_APIS") == "true", "Used to expose Admin Apis. Defaults to false.", true, false),
      AppExecutablePath("executableFolder", exe, "This is the root folder of the Tova executable", false, false),
      CoreDataPathOverride("coreDataPath", in.env("CORE_DATA_PATH"), "The path that contains the app data for core", false, false),
      CoreInstallPathOverride("coreInstallPath", in.env("CORE_INSTALL_PATH"), "The path that contains the core app", false, false),
      DatabaseEnvironmentString("dbEnv", Or(in.env("DBENV"), "production"), "Which database environment to use", true, false),
      DatabasePathOverride("dbPath", in.env("TOVA_DATABASE_PATH"), "The path that contains the database files", false, false),
      DeepLink("deepLink", "", "Path to go to when the frontend opens", true, false),
      EnvironmentString("environment",
                        in.developmentMarker == "1" ? "development"
                        : in.testHarness            ? "test"
                                                    : Or(in.env("ENVIRONMENT"), "production"),
                        "The environment of the current Tova build. Default is production.", false, false),
      EncryptedWebServerAddressString("encryptedWebServerAddress", in.tlsAddress,
                                      "Web server address on which tova runs its encrypted server", false, false),
      IsAutoStart("auto", false, "Whether this launch of the app was known to be automatic from startup", true, false),
      IsDebugLoggingEnabled("enableDebugLog", false, "Whether extra debug logging is enabled.  Defaults to false.", true, false),
      IsForceAppUpdateStagingServer("forceAppUpdateStagingServer", !in.env("FORCE_APP_UPDATE_STAGING_SERVER").empty(),
                                    "Force test mode staging server for app update", false, false),
      IsReelmarkTracingEnabled("reelmarkTrace", false, "Turns on extra tracing for Reelmark.", true, false),
      IsReelmarkStandaloneEnabled("reelmarkStandalone", in.env("REELMARK_STANDALONE") == "true", "Launch reelmark executable.", true, false),
      ReelmarkRecordingMode("recordingMode", "", "Recording mode in Reelmark (screen or window)", true, false),
      VyrelServerAddressString("vyrelServerAddress", in.publicAddress, "Public unencrypted Vyrel API server address", false, false),
      LaunchCampaign("campaign", "", "Specify what launched Tova (i.e. Epic Games Store)", true, false),
      ReelmarkDataPathOverride("reelmarkDataPath", in.env("REELMARK_DATA_PATH"), "The path that contains the app data for reelmark", true, false),
      ReelmarkInstallPathOverride("reelmarkInstallPath", in.env("REELMARK_INSTALL_PATH"), "The path that contains the reelmark app", false, false),
      SkipFrontend("skipOpenFrontend", false, "Whether to skip automatically opening the frontend on startup", true, false),
      SkipWelcomePage("skipWelcomePage", false, "Don't open welcome page on first run", true, false),
      SilentInstallerUpdate("silentInstallerUpdate", false, "Whether this is a silent install from an update", true, false),
      UseHomepageTestDataEnabled("useHomepageTestData", false, "Use test homepage data", true, false),
      UseGiveawaysTestDataEnabled("useGiveawaysTestData", false, "Use test giveaways data", true, false),
      UseDrevonTestDataEnabled("useDrevonTestData", false, "Use test Drevon data", true, false),
      UseWhatsNewTestDataEnabled("useWhatsNewTestData", false, "Use test whats new data", true, false),
      // On unless the user turns it off: the main API is reachable by every local program.
      IsApiAuthenticationEnforced("enforceApiAuthentication", true, "Whether API authentication is enforced", true, false),
      IsAudioXpFutureEnabled("enableAudioXpFutureDevices", false,
                             "Whether devices for which the new audio XP is still in development are shown with that experience", true, false),
      IsPivraAutoConfigEnabled("usePivraAutoConfigCreate", false,
                               "Whether Pivra will automatically create Drevon device configs on profile creation", true, false),
      WindowsClientExecutable("clientExe", "KelvaraTovaClient.exe", "Name of the front-end executable on Windows", false, false),
      DarwinClientApplication("darwinClientApp", "Kelvara Tova Client.app", "Name of the front-end app on Mac", false, false),
      DisableElectronHardwareAcceleration("disableElectronHardwareAcceleration", false,
                                          "Use for testing if disabling the GPU for electron will resolve issues", true, false),
      AppUpdateCheckIntervalString("appUpdateCheckInterval", Or(in.env("TOVA_APP_UPDATE_CHECK_INTERVAL"), "24h"),
                                   "The interval at which Tova app update checks will happen while Tova is running", true, false),
      TokenRefreshPercentageRemainingThresholdString("tokenRefreshPercentageRemainingThreshold",
                                                     Or(in.env("TOVA_USER_TOKEN_PERCENTAGE_REMAINING_THRESHOLD"), "25"),
                                                     "The percentage of the lifetime of the user token remaining when a refresh is triggered", false, false),
      UseContentfulPreviewEnabled("useContentfulPreview", false, "Whether to use preview of contentful. Defaults to false.", true, false),
      Hosted("hosted", false, "Set if this instance is hosted via Halden", true, false),
      HaldenServerAddressString("tovaServerAddress", in.env("TOVA_SERVER_ADDRESS"), "New Tova webserver address", false, false),
      HaldenServerTlsCertText("tovaTlsCertText", in.env("TOVA_CERT_TEXT"), "New Tova webserver certificate encoded text", false, false),
      HaldenApiAuthenticationToken("tovaApiAuthToken", in.env("TOVA_API_AUTH_TOKEN"), "New Tova Api Auth Token", false, false),
      YoutubeClientID("youtubeClientId", in.env("YOUTUBE_CLIENT_ID"), "The linked YouTube account's OAuth client id", false, false),
      YoutubeProjectID("youtubeProjectId", in.env("YOUTUBE_PROJECT_ID"), "The linked YouTube account's OAuth project id", false, false),
      YoutubeAuthURI("youtubeAuthUri", in.env("YOUTUBE_AUTH_URI"), "The OAuth authorisation endpoint", false, false),
      YoutubeTokenURI("youtubeTokenUri", in.env("YOUTUBE_TOKEN_URI"), "The OAuth token endpoint", false, false),
      YoutubeAuthProviderCertURL("youtubeAuthProviderCertUrl", in.env("YOUTUBE_AUTH_PROVIDER_CERT_URL"), "The OAuth provider's certificates", false, false),
      YoutubeClientSecret("youtubeClientSecret", in.env("YOUTUBE_CLIENT_SECRET"), "The linked YouTube account's OAuth client secret", false, false),
      YoutubeRedirectURIs("youtubeRedirectUris", in.env("YOUTUBE_REDIRECT_URIS"), "The OAuth client's redirect addresses, separated by spaces", false, false),
      YoutubeUploadScope("youtubeUploadScope", in.env("YOUTUBE_UPLOAD_SCOPE"), "The OAuth scope of video uploads", false, false),
      YoutubeProfileScope("youtubeProfileScope", in.env("YOUTUBE_PROFILE_SCOPE"), "The OAuth scope of the basic profile", false, false),
      YoutubeUserInfoURLString("youtubeUserInfoUrl", in.env("YOUTUBE_USER_INFO_URL"), "The identity provider's user information", false, false),
      YoutubeVideoAPIURLString("youtubeVideoApiUrl", in.env("YOUTUBE_VIDEO_API_URL"), "The video service's data API", false, false),
      YoutubeUploadURLString("youtubeUploadUrl", in.env("YOUTUBE_UPLOAD_URL"), "Where the video service's uploads start", false, false),
      YoutubeWatchURLString("youtubeWatchUrl", in.env("YOUTUBE_WATCH_URL"), "The base of the video service's watch pages", false, false),
      SampleAllErrors("sampleAllErrors", false,
                      "Set Sentry sample rate to 100 percent.  Valid only for prerelease builds and development", true, false),
      WebSiteString("webSite", TOVA_WEBSITE, "The maker's web site", true, false),
      TestWebSiteString("testWebSite", TOVA_TEST_WEBSITE, "The maker's test web site", true, false),
      HomepageContentBaseURLString("homepageContentBaseURL", "", "The content-delivery base address of the home page", true, false),
      GiveawaysContentBaseURLString("giveawaysContentBaseURL", "", "The content-delivery base address of the giveaways page",
                                    true, false),
      DrevonContentBaseURLString("drevonContentBaseURL", "", "The content-delivery base address of the Drevon page", true, false),
      WhatsNewTestBaseURLString("whatsNewTestBaseURL", "", "The test host of the whats new notes", true, false),
      WhatsNewProductionBaseURLString("whatsNewProductionBaseURL", "", "The production host of the whats new notes", true,
                                      false),
      ProductionCheckVersionURLString("productionCheckVersionURL", "",
                                      "The release-check URL of the production release host", true, false),
      StagingCheckVersionURLString("stagingCheckVersionURL", "", "The release-check URL of the staging release host",
                                   true, false),
      env_(in.env),
      utils_(in.utils ? in.utils : &ioutils::Default()),
      singleInstance_(in.singleInstance ? in.singleInstance : &singleinstance::Default()),
      // The shared copies of coreProps.json where games on this system look: the user's data
      // folder of the suite, and the user's runtime folder (where the address of this run
      // belongs; it exists as long as the user is logged in), found when first asked for.
      defaultDataPath_(Or(in.defaultDataPath, SharedFolder(base::SuiteDataFolder(in.env)))),
      legacyCorePropsPath_(in.legacyCorePropsPath),
      scheduleAccuracy_(in.env("TOVA_APP_UPDATE_SCHEDULE_ACCURACY")) {}

base::Result<std::unique_ptr<ConfigStruct>> ConfigStruct::Build(BuildInputs inputs) {
  if (!inputs.env) inputs.env = ProcessEnv();
  std::string exe = inputs.executableFolder;
  if (exe.empty()) {
    auto found = ExecutableFolder();
    if (!found) return base::Fail(found.error());
    exe = *found;
  }
  return std::unique_ptr<ConfigStruct>(new ConfigStruct(inputs, exe));
}

std::vector<TypedSetting*> ConfigStruct::TypedSettings() {
  return {&AppDataPath, &AppInstallPath, &AreAdminApisEnabled, &AppExecutablePath, &CoreDataPathOverride,
          &CoreInstallPathOverride, &DatabaseEnvironmentString, &DatabasePathOverride, &DeepLink, &EnvironmentString,
          &EncryptedWebServerAddressString, &IsAutoStart, &IsDebugLoggingEnabled, &IsForceAppUpdateStagingServer,
          &IsReelmarkTracingEnabled, &IsReelmarkStandaloneEnabled, &ReelmarkRecordingMode, &VyrelServerAddressString,
          &LaunchCampaign, &ReelmarkDataPathOverride, &ReelmarkInstallPathOverride, &SkipFrontend, &SkipWelcomePage,
          &SilentInstallerUpdate, &UseHomepageTestDataEnabled, &UseGiveawaysTestDataEnabled, &UseDrevonTestDataEnabled,
          &UseWhatsNewTestDataEnabled, &IsApiAuthenticationEnforced, &IsAudioXpFutureEnabled, &IsPivraAutoConfigEnabled,
          &WindowsClientExecutable, &DarwinClientApplication, &DisableElectronHardwareAcceleration,
          &AppUpdateCheckIntervalString, &TokenRefreshPercentageRemainingThresholdString, &UseContentfulPreviewEnabled,
          &Hosted, &HaldenServerAddressString, &HaldenServerTlsCertText, &HaldenApiAuthenticationToken, &YoutubeClientID, &YoutubeProjectID,
          &YoutubeAuthURI, &YoutubeTokenURI, &YoutubeAuthProviderCertURL, &YoutubeClientSecret, &YoutubeRedirectURIs,
          &YoutubeUploadScope, &YoutubeProfileScope, &YoutubeUserInfoURLString, &YoutubeVideoAPIURLString,
          &YoutubeUploadURLString, &YoutubeWatchURLString, &SampleAllErrors,
          &WebSiteString, &TestWebSiteString, &HomepageContentBaseURLString, &GiveawaysContentBaseURLString,
          &DrevonContentBaseURLString, &WhatsNewTestBaseURLString, &WhatsNewProductionBaseURLString,
          &ProductionCheckVersionURLString, &StagingCheckVersionURLString};
}

// ---- Version and build kind -----------------------------------------------------------------

// The installation's version.json; a file that cannot be read, or whose version is not a
// semantic version, stands for the build's own version, as it does for the core (which the hub
// hands this version): both programs then agree on the build's kind.
base::Result<std::string> ConfigStruct::GetVersion() const {
  const std::string path = base::path::Join(InstallPath(), "version.json");
  auto text = utils_->ReadFile(path);
  std::map<std::string, std::string> fields;
  base::Status read = text ? base::JsonUnmarshal(*text, fields) : base::Status(std::unexpected(text.error()));
  if (read) {
    auto it = fields.find("version");
    if (it != fields.end() && base::semver::Parse(it->second)) return it->second;
    read = base::Fail(base::Sprintf("no semantic version in %q", it == fields.end() ? std::string() : it->second));
  }
  base::LogError("error while reading %s (%v): taking the build's version %s", path, read.error(), base::BuildVersion());
  return std::string(base::BuildVersion());
}

base::Result<std::vector<std::string>> ConfigStruct::PreRelease() const {
  auto version = GetVersion();
  if (!version) return base::Fail(base::Sprintf("error while reading version.json: %q", version.error().Text()));
  auto parsed = base::semver::Parse(*version);
  if (!parsed) return base::Fail(base::Sprintf("error while parsing version.json (not valid): %q", parsed.error().Text()));
  std::vector<std::string> ids;
  for (const auto& p : parsed->pre) ids.push_back(p.String());
  return ids;
}

bool ConfigStruct::IsBuildPreRelease() const {
  auto pre = PreRelease();
  if (!pre) {
    base::LogError("%v", pre.error());
    return true;
  }
  return !pre->empty();
}

bool ConfigStruct::IsBuildLocalInstallerInstall() const {
  auto pre = PreRelease();
  if (!pre) {
    base::LogError("%v", pre.error());
    return true;
  }
  return !pre->empty() && (*pre)[0] == "LocalInstaller";
}

bool ConfigStruct::IsBuildTestDeviceConnectionsInstall() const {
  auto pre = PreRelease();
  if (!pre) {
    base::LogError("%v", pre.error());
    return true;
  }
  return !pre->empty() && (*pre)[0] == "TestDeviceConnections";
}

bool ConfigStruct::IsPreReleaseBuild() const { return IsBuildPreRelease(); }
bool ConfigStruct::IsLocalInstallerInstall() const { return IsBuildLocalInstallerInstall(); }
bool ConfigStruct::IsTestDeviceConnectionsInstall() const { return IsBuildTestDeviceConnectionsInstall(); }

// ---- Environment ----------------------------------------------------------------------------

std::string ConfigStruct::Environment() const {
  std::string env = EnvironmentString.Value();
  // A pre-release build installed as production behaves as staging everywhere.
  if (env == "production" && IsBuildPreRelease()) return "staging";
  return env;
}

bool ConfigStruct::IsInstall() const {
  std::string env = Environment();
  return env == "production" || env == "staging";
}

// ---- Paths ----------------------------------------------------------------------------------

std::string ConfigStruct::DatabasePath() const {
  std::string p = DatabasePathOverride.Value();
  return p.empty() ? base::path::Join(DataPath(), "db") : p;
}
std::string ConfigStruct::LogPath() const { return base::path::Join(DataPath(), "Logs"); }
std::string ConfigStruct::UpdateDir() const { return base::path::Join(DataPath(), "updates"); }
std::string ConfigStruct::LocalizationPath() const { return base::path::Join(InstallPath(), "localization"); }
std::string ConfigStruct::LinkedAccountAuthHtml() const { return base::path::Join(InstallPath(), "html"); }

std::string ConfigStruct::YoutubeClientDocument() const {
  if (YoutubeClientID.Value().empty()) return {};
  nlohmann::json redirects = nlohmann::json::array();
  for (auto uri : base::strings::Fields(YoutubeRedirectURIs.Value())) redirects.push_back(std::string(uri));
  nlohmann::json installed = {{"client_id", YoutubeClientID.Value()},
                              {"project_id", YoutubeProjectID.Value()},
                              {"auth_uri", YoutubeAuthURI.Value()},
                              {"token_uri", YoutubeTokenURI.Value()},
                              {"auth_provider_x509_cert_url", YoutubeAuthProviderCertURL.Value()},
                              {"client_secret", YoutubeClientSecret.Value()},
                              {"redirect_uris", redirects}};
  return base::NlohmannDump(nlohmann::json{{"installed", installed}});
}

std::vector<std::string> ConfigStruct::YoutubeScopes() const {
  std::vector<std::string> scopes;
  for (const auto* scope : {&YoutubeUploadScope, &YoutubeProfileScope})
    if (!scope->Value().empty()) scopes.push_back(scope->Value());
  return scopes;
}

std::string ConfigStruct::SharedDataPath() const {
  return IsDevelopmentEnv() ? base::path::Join(DataPath(), "sharedData") : base::path::Join(DataPath(), "shared", "data");
}
std::string ConfigStruct::SharedInstallPath() const {
  return IsDevelopmentEnv() ? base::path::Join(InstallPath(), "sharedInstall")
                            : base::path::Join(InstallPath(), "shared", "install");
}
std::string ConfigStruct::ApplicationIconsDirectory() const {
  return IsDevelopmentEnv() ? base::path::Join(DataPath(), "externalAppIcons")
                            : base::path::Join(SharedDataPath(), "externalAppIcons");
}

std::string ConfigStruct::CoreDataPath() const {
  std::string p = CoreDataPathOverride.Value();
  if (!p.empty()) return p;
  return IsDevelopmentEnv() ? DataPath() : base::path::Join(DataPath(), "apps", "drevon", "data");
}
std::string ConfigStruct::CoreInstallPath() const {
  std::string p = CoreInstallPathOverride.Value();
  if (!p.empty()) return p;
  return IsDevelopmentEnv() ? InstallPath() : base::path::Join(DataPath(), "apps", "drevon", "install");
}
std::string ConfigStruct::ReelmarkDataPath() const {
  std::string p = ReelmarkDataPathOverride.Value();
  if (!p.empty()) return p;
  return IsDevelopmentEnv() ? DataPath() : base::path::Join(DataPath(), "apps", "reelmark");
}
std::string ConfigStruct::ReelmarkInstallPath() const {
  std::string p = ReelmarkInstallPathOverride.Value();
  if (!p.empty()) return p;
  return IsDevelopmentEnv() ? base::path::Join(CoreInstallPath(), "reelmark")
                            : base::path::Join(InstallPath(), "apps", "reelmark");
}

base::Result<std::string> ConfigStruct::SubAppInstallPath(std::string_view name) const {
  std::string folder = IsDevelopmentEnv() ? base::path::Join(InstallPath(), "..") : base::path::Join(InstallPath(), "apps");
  return base::path::JoinWithin(folder, name.empty() ? std::string() : base::path::Base(name),
                                base::path::NameRule::kSingleElement);
}
base::Result<std::string> ConfigStruct::SubAppDataPath(std::string_view name) const {
  std::string folder = IsDevelopmentEnv() ? base::path::Join(DataPath(), "..") : base::path::Join(DataPath(), "apps");
  return base::path::JoinWithin(folder, name.empty() ? std::string() : base::path::Base(name),
                                base::path::NameRule::kSingleElement);
}

std::string ConfigStruct::CorePropsFileAbsolutePath() const { return base::path::Join(DataPath(), CorePropertiesFile()); }
std::string ConfigStruct::DefaultDataPath() const { return defaultDataPath_; }
// Looked up when asked, not when the configuration is made: finding the runtime folder may make
// it, and nothing is made before the command line is read (--help changes nothing).
std::string ConfigStruct::LegacyCorePropsPath() const {
  return legacyCorePropsPath_.empty() ? SharedFolder(RuntimeFolderOrNone(env_)) : legacyCorePropsPath_;
}

// ---- Endpoints, keys, intervals -------------------------------------------------------------

std::string ConfigStruct::WelcomePageURL() const {
  // No web site set, no welcome page.
  const std::string site = IsInstall() ? WebSiteString.Value() : TestWebSiteString.Value();
  return site.empty() ? std::string() : site + "/tova/welcome";
}
std::string ConfigStruct::AnonymousAnalyticsEndpoint() const {
  std::string env = Environment();
  if (env == "development" || env == "test" || env == "staging") return TOVA_ANALYTICS_INGEST_ENDPOINT;
  return TOVA_ANALYTICS_RELAY_ENDPOINT;
}
std::string ConfigStruct::IdentifiedAnalyticsEndpoint() const { return TOVA_ANALYTICS_INGEST_ENDPOINT; }
std::string ConfigStruct::AnonymousAnalyticsWriteKey() const {
  return IsStagingEnv() ? TOVA_ANON_WRITE_KEY_STAGING : TOVA_ANON_WRITE_KEY;
}
std::string ConfigStruct::IdentifiedAnalyticsWriteKey() const {
  std::string env = Environment();
  if (env == "development" || env == "test") return TOVA_ID_WRITE_KEY_DEV;
  if (env == "staging") return TOVA_ID_WRITE_KEY_STAGING;
  return TOVA_ID_WRITE_KEY;
}
std::string ConfigStruct::AppUpdateCheckInterval() const {
  if (IsDevelopmentEnv() || IsTestEnv() || IsBuildPreRelease()) return AppUpdateCheckIntervalString.Value();
  return "24h";
}
base::Duration ConfigStruct::AppUpdateCheckScheduleAccuracy() const {
  if (scheduleAccuracy_.empty()) return base::kHour;
  auto d = base::ParseDuration(scheduleAccuracy_);
  return d ? *d : base::kHour;
}
std::string ConfigStruct::TokenRefreshPercentageRemainingThreshold() const {
  return IsProductionEnv() ? "25" : TokenRefreshPercentageRemainingThresholdString.Value();
}
bool ConfigStruct::ShouldSampleAllErrors() const {
  return SampleAllErrors.Value() && (IsBuildPreRelease() || IsDevelopmentEnv());
}

std::vector<std::string> ConfigStruct::VyaiEnabledGames() const {
  return {"VALORANT",     "FORTNITE",        "APEX_LEGENDS",  "GENSHIN_IMPACT",     "BRAWLHALLA",
          "ROCKET_LEAGUE", "FALL_GUYS",      "OVERWATCH",     "CALL_OF_DUTY",       "DESTINY_2",
          "DIABLO_IV",    "VOICE_DETECT",    "ESCAPE_FROM_TARKOV", "RAINBOW_SIX_SIEGE", "HELLDIVERS_2",
          "PUBG",         "POE2",            "MARVEL_RIVALS", "BATTLEFIELD_6",      "STREET_FIGHTER_6"};
}
std::string ConfigStruct::VyaiLogFilePath() const { return base::path::Join(LogPath(), "cvvyrel-log.txt"); }
std::string ConfigStruct::VyaiExePath() const { return base::path::Join(InstallPath(), "cvvyrel", "KelvaraCVVyrel.exe"); }

std::vector<std::string> ConfigStruct::CoreCommandLineParams() const {
  std::vector<std::string> out;
  for (std::string arg : {IsAutoStart.FormatForCommandLine(), DatabaseEnvironmentString.FormatForCommandLine(),
                          IsDebugLoggingEnabled.FormatForCommandLine(), SkipFrontend.FormatForCommandLine(),
                          SilentInstallerUpdate.FormatForCommandLine(), AreAdminApisEnabled.FormatForCommandLine(),
                          IsReelmarkTracingEnabled.FormatForCommandLine(), UseGiveawaysTestDataEnabled.FormatForCommandLine(),
                          IsAudioXpFutureEnabled.FormatForCommandLine()}) {
    if (!arg.empty()) out.push_back(std::move(arg));
  }
  return out;
}

std::vector<std::string> ConfigStruct::SubAppCommandLineParams() const {
  std::vector<std::string> out;
  for (std::string arg : {IsDebugLoggingEnabled.FormatForCommandLine(), UseContentfulPreviewEnabled.FormatForCommandLine()}) {
    if (!arg.empty()) out.push_back(std::move(arg));
  }
  return out;
}

void FormatValue(base::FormatState& st, const ConfigStruct& c) {
  auto& self = const_cast<ConfigStruct&>(c);  // TypedSettings hands out pointers; nothing is changed
  st.Write("{");
  bool first = true;
  for (TypedSetting* s : self.TypedSettings()) {
    if (!first) st.Write(" ");
    first = false;
    if (st.Plus()) {
      st.Write(s->GetKey());
      st.Write(":");
    }
    if (s == &self.HaldenApiAuthenticationToken) {
      st.Write(c.HaldenApiAuthenticationToken.Value().empty() ? "" : "<redacted>");
    } else if (s == &self.YoutubeClientSecret) {
      st.Write(c.YoutubeClientSecret.Value().empty() ? "" : "<redacted>");
    } else if (auto* b = dynamic_cast<ConfigurationBool*>(s)) {
      st.Write(b->Value() ? "true" : "false");
    } else if (auto* t = dynamic_cast<ConfigurationString*>(s)) {
      st.Write(t->Value());
    }
  }
  st.Write("}");
}

// ---- Process-wide instance ------------------------------------------------------------------

namespace {
bool gTestHarness = false;
ConfigI* gConfig = nullptr;
bool gInitDone = false;
}  // namespace

void MarkTestHarness() { gTestHarness = true; }

base::Status Init(const std::string& tlsAddress, const std::string& publicAddress) {
  if (gInitDone) return {};
  BuildInputs in;
  in.developmentMarker = TOVA_DEVELOPMENT_MARKER;
  in.testHarness = gTestHarness;
  in.tlsAddress = tlsAddress;
  in.publicAddress = publicAddress;
  auto built = ConfigStruct::Build(std::move(in));
  if (!built) return base::Fail(built.error());
  ConfigStruct* config = built->release();  // lives until the process ends
  gConfig = config;
  dbconfig::types::ParseFlags(*config);
  // A folder of the data folder (the user's alone); a failure is of no consequence here.
  (void)base::MakePrivateFolders(config->ApplicationIconsDirectory());
  gInitDone = true;
  return {};
}

ConfigI* Config() { return gConfig; }

ConfigI* SetConfigForTesting(ConfigI* config) {
  ConfigI* old = gConfig;
  gConfig = config;
  return old;
}

}  // namespace tova::config
