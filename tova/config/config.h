// The hub's configuration: 51 typed settings (36 of them command-line flags) and everything
// derived from them: paths, environment tests, endpoints, keys, the version and build kind, and
// the command lines of child processes.
//
// One ConfigStruct per process, built and published by Init; read-only afterwards, so every
// operation may be called from any task. Derived operations compute their result on each call;
// the version file is read afresh each time it is needed.
//
// Entries without a flag take their values only from the environment (or are computed), so a
// flag such as -environment is undefined and ends the process with status 2.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/time.h"
#include "shared/dbconfig/types/types.h"
#include "shared/ioutils/ioutils.h"
#include "shared/singleinstance/singleinstance.h"

namespace base {
class FormatState;
}

namespace tova::config {

using dbconfig::types::ConfigurationBool;
using dbconfig::types::ConfigurationString;
using dbconfig::types::TypedSetting;

// The content of coreProps.json, keys in this order.
struct CoreProperties {
  std::string EncryptedAddress;      // "encryptedAddress": the core's HTTPS address
  std::string TovaEncryptedAddress;  // "tovaEncryptedAddress": the hub's TLS address
  std::string TovaVyrelAddress;      // "address": the public game-event address
  static base::JsonFields JsonDecl();
  bool operator==(const CoreProperties&) const = default;
};

class ConfigI {
 public:
  virtual ~ConfigI() = default;

  // Entries as they are.
  virtual std::string DataPath() const = 0;
  virtual std::string InstallPath() const = 0;
  virtual bool AdminApisEnabled() const = 0;
  virtual std::string ExecutablePath() const = 0;
  virtual std::string DBEnvironment() const = 0;
  virtual std::string DeepLinkUrl() const = 0;
  virtual std::string EncryptedServerAddress() const = 0;
  virtual bool IsAutoStartup() const = 0;
  virtual bool DebugLoggingEnabled() const = 0;
  virtual bool ForceStagingServerForAppUpdate() const = 0;
  virtual bool ReelmarkTracingEnabled() const = 0;
  virtual bool IsReelmarkStandalone() const = 0;
  virtual std::string GetReelmarkRecordingMode() const = 0;
  virtual std::string VyrelServerAddress() const = 0;
  virtual std::string Campaign() const = 0;
  virtual bool SkipFrontendOnStartup() const = 0;
  virtual bool SkipOpenWelcomePage() const = 0;
  virtual bool IsSilentInstallerUpdate() const = 0;
  virtual bool UseHomepageTestData() const = 0;
  virtual bool UseGiveawaysTestData() const = 0;
  virtual bool UseDrevonTestData() const = 0;
  virtual bool UseWhatsNewTestData() const = 0;
  virtual bool IsApiAuthEnforced() const = 0;
  virtual bool UseAudioXpFutureDevices() const = 0;
  virtual bool UsePivraAutoConfigCreate() const = 0;
  virtual std::string WindowsClientExe() const = 0;
  virtual std::string DarwinClientApp() const = 0;
  virtual bool IsElectronHardwareAccelerationDisabled() const = 0;
  virtual bool UseContentfulPreview() const = 0;
  virtual bool IsHosted() const = 0;
  virtual std::string HaldenServerAddress() const = 0;
  virtual std::string HaldenTlsCertText() const = 0;
  // A secret: never log it.
  virtual std::string HaldenApiAuthToken() const = 0;

  // Derived.
  virtual std::string Environment() const = 0;
  virtual bool IsProductionEnv() const = 0;
  virtual bool IsStagingEnv() const = 0;
  virtual bool IsTestEnv() const = 0;
  virtual bool IsDevelopmentEnv() const = 0;
  virtual bool IsInstall() const = 0;
  virtual bool IsPreReleaseBuild() const = 0;
  virtual bool IsLocalInstallerInstall() const = 0;
  virtual bool IsTestDeviceConnectionsInstall() const = 0;
  // True when another hub holds the single-instance lock. The hub that holds it publishes its
  // addresses in coreProps.json (not in hosted mode); a failure to write them is returned.
  virtual base::Result<bool> IsDuplicateInstance() = 0;
  virtual std::string DatabasePath() const = 0;
  virtual std::string LogPath() const = 0;
  virtual std::string UpdateDir() const = 0;
  virtual std::string LocalizationPath() const = 0;
  virtual std::string LinkedAccountAuthHtml() const = 0;
  // The linked YouTube account's OAuth client, as the provider's client document for installed
  // applications (empty when no client id is set), its scopes, the user-information address,
  // the video service's data API and upload addresses and the watch pages' base.
  virtual std::string YoutubeClientDocument() const { return {}; }
  virtual std::vector<std::string> YoutubeScopes() const { return {}; }
  virtual std::string YoutubeUserInfoURL() const { return {}; }
  virtual std::string YoutubeVideoAPIURL() const { return {}; }
  virtual std::string YoutubeUploadURL() const { return {}; }
  virtual std::string YoutubeWatchURL() const { return {}; }
  virtual std::string SharedDataPath() const = 0;
  virtual std::string SharedInstallPath() const = 0;
  virtual std::string ApplicationIconsDirectory() const = 0;
  virtual std::string CoreDataPath() const = 0;
  virtual std::string CoreInstallPath() const = 0;
  virtual std::string CoreExecutableFolderPath() const = 0;
  virtual std::string ReelmarkDataPath() const = 0;
  virtual std::string ReelmarkInstallPath() const = 0;
  // The folder of a sub-application, from the last element of `name`; an empty, "." or ".."
  // element is refused.
  virtual base::Result<std::string> SubAppInstallPath(std::string_view name) const = 0;
  virtual base::Result<std::string> SubAppDataPath(std::string_view name) const = 0;
  virtual std::string CorePropertiesFile() const = 0;
  virtual std::string CorePropsFileAbsolutePath() const = 0;
  // The folders of coreProps.json's shared copies: "$XDG_DATA_HOME/kelvara-tova/" and the
  // user's runtime folder ($XDG_RUNTIME_DIR); empty when the user has no such folder.
  virtual std::string DefaultDataPath() const = 0;
  virtual std::string LegacyCorePropsPath() const = 0;
  virtual std::string MacStartupPlistFile() const = 0;
  virtual std::string WelcomePageURL() const = 0;
  // The content-delivery bases of the client's remote pages (each ends where "staging/v1/" or
  // "production/v1/" follows), the what's-new hosts, and the deep links into the web site.
  virtual std::string HomepageContentBaseURL() const = 0;
  virtual std::string GiveawaysContentBaseURL() const = 0;
  virtual std::string DrevonContentBaseURL() const = 0;
  virtual std::string WhatsNewTestBaseURL() const = 0;
  virtual std::string WhatsNewProductionBaseURL() const = 0;
  // The web site followed by "/deeplink/tova".
  virtual std::string DeepLinkBaseURL() const = 0;
  virtual std::string AnonymousAnalyticsEndpoint() const = 0;
  virtual std::string IdentifiedAnalyticsEndpoint() const = 0;
  virtual std::string AnonymousAnalyticsWriteKey() const = 0;
  virtual std::string IdentifiedAnalyticsWriteKey() const = 0;
  virtual std::string AppUpdateCheckInterval() const = 0;
  virtual base::Duration AppUpdateCheckScheduleAccuracy() const = 0;
  // The self-update's release-check endpoints; empty unless set.
  virtual std::string ProductionCheckVersionURL() const = 0;
  virtual std::string StagingCheckVersionURL() const = 0;
  virtual std::string TokenRefreshPercentageRemainingThreshold() const = 0;
  virtual bool ShouldSampleAllErrors() const = 0;
  virtual std::vector<std::string> VyaiEnabledGames() const = 0;
  virtual std::string VyaiLogFilePath() const = 0;
  virtual std::string VyaiExePath() const = 0;
  virtual bool VyaiVoiceDetectEnable() const = 0;
  virtual bool IsCVVyrelEnabled() const = 0;
  virtual std::vector<std::string> CoreCommandLineParams() const = 0;
  virtual std::vector<std::string> SubAppCommandLineParams() const = 0;
  virtual base::Result<std::string> GetVersion() const = 0;

  // coreProps.json: the data copy only / every copy (serialised by one lock).
  virtual base::Status GetCoreProps(CoreProperties& out) const = 0;
  virtual base::Status StoreCoreProps(const CoreProperties& props) = 0;
};

// Environment variables as the builder reads them: unset and empty are both "".
using EnvLookup = std::function<std::string(std::string_view name)>;
EnvLookup ProcessEnv();

// What the builder needs besides the environment.
struct BuildInputs {
  // The build-time development marker: "1" makes the environment "development".
  std::string developmentMarker;
  // Set only by our own test programs (the automated test harness): "test" unless "1" above.
  bool testHarness = false;
  // The running program's folder; found from /proc/self/exe when empty.
  std::string executableFolder;
  // The hub's two reserved addresses.
  std::string tlsAddress;
  std::string publicAddress;
  EnvLookup env;  // ProcessEnv() when empty
  ioutils::IUtils* utils = nullptr;                         // ioutils::Default() when null
  singleinstance::ISingleInstance* singleInstance = nullptr;  // singleinstance::Default() when null
  // Where the shared copies of coreProps.json go (the user's shared folders when empty).
  std::string defaultDataPath;
  std::string legacyCorePropsPath;
};

class ConfigStruct final : public ConfigI {
 public:
  // Builds the record; fails with "Could not retrieve executable folder" when the folder is
  // not given and cannot be found.
  static base::Result<std::unique_ptr<ConfigStruct>> Build(BuildInputs inputs);

  // Every typed setting, in declaration order (for ParseFlags).
  std::vector<TypedSetting*> TypedSettings();

  std::string DataPath() const override { return AppDataPath.Value(); }
  std::string InstallPath() const override { return AppInstallPath.Value(); }
  bool AdminApisEnabled() const override { return AreAdminApisEnabled.Value(); }
  std::string ExecutablePath() const override { return AppExecutablePath.Value(); }
  std::string DBEnvironment() const override { return DatabaseEnvironmentString.Value(); }
  std::string DeepLinkUrl() const override { return DeepLink.Value(); }
  std::string EncryptedServerAddress() const override { return EncryptedWebServerAddressString.Value(); }
  bool IsAutoStartup() const override { return IsAutoStart.Value(); }
  bool DebugLoggingEnabled() const override { return IsDebugLoggingEnabled.Value(); }
  bool ForceStagingServerForAppUpdate() const override { return IsForceAppUpdateStagingServer.Value(); }
  bool ReelmarkTracingEnabled() const override { return IsReelmarkTracingEnabled.Value(); }
  bool IsReelmarkStandalone() const override { return IsReelmarkStandaloneEnabled.Value(); }
  std::string GetReelmarkRecordingMode() const override { return ReelmarkRecordingMode.Value(); }
  std::string VyrelServerAddress() const override { return VyrelServerAddressString.Value(); }
  std::string Campaign() const override { return LaunchCampaign.Value(); }
  bool SkipFrontendOnStartup() const override { return SkipFrontend.Value(); }
  bool SkipOpenWelcomePage() const override { return SkipWelcomePage.Value(); }
  bool IsSilentInstallerUpdate() const override { return SilentInstallerUpdate.Value(); }
  bool UseHomepageTestData() const override { return UseHomepageTestDataEnabled.Value(); }
  bool UseGiveawaysTestData() const override { return UseGiveawaysTestDataEnabled.Value(); }
  bool UseDrevonTestData() const override { return UseDrevonTestDataEnabled.Value(); }
  bool UseWhatsNewTestData() const override { return UseWhatsNewTestDataEnabled.Value(); }
  bool IsApiAuthEnforced() const override { return IsApiAuthenticationEnforced.Value(); }
  bool UseAudioXpFutureDevices() const override { return IsAudioXpFutureEnabled.Value(); }
  bool UsePivraAutoConfigCreate() const override { return IsPivraAutoConfigEnabled.Value(); }
  std::string WindowsClientExe() const override { return WindowsClientExecutable.Value(); }
  std::string DarwinClientApp() const override { return DarwinClientApplication.Value(); }
  bool IsElectronHardwareAccelerationDisabled() const override { return DisableElectronHardwareAcceleration.Value(); }
  bool UseContentfulPreview() const override { return UseContentfulPreviewEnabled.Value(); }
  bool IsHosted() const override { return Hosted.Value(); }
  std::string HaldenServerAddress() const override { return HaldenServerAddressString.Value(); }
  std::string HaldenTlsCertText() const override { return HaldenServerTlsCertText.Value(); }
  std::string HaldenApiAuthToken() const override { return HaldenApiAuthenticationToken.Value(); }

  std::string Environment() const override;
  bool IsProductionEnv() const override { return Environment() == "production"; }
  bool IsStagingEnv() const override { return Environment() == "staging"; }
  bool IsTestEnv() const override { return Environment() == "test"; }
  bool IsDevelopmentEnv() const override { return Environment() == "development"; }
  bool IsInstall() const override;
  bool IsPreReleaseBuild() const override;
  bool IsLocalInstallerInstall() const override;
  bool IsTestDeviceConnectionsInstall() const override;
  base::Result<bool> IsDuplicateInstance() override;
  std::string DatabasePath() const override;
  std::string LogPath() const override;
  std::string UpdateDir() const override;
  std::string LocalizationPath() const override;
  std::string LinkedAccountAuthHtml() const override;
  std::string YoutubeClientDocument() const override;
  std::vector<std::string> YoutubeScopes() const override;
  std::string YoutubeUserInfoURL() const override { return YoutubeUserInfoURLString.Value(); }
  std::string YoutubeVideoAPIURL() const override { return YoutubeVideoAPIURLString.Value(); }
  std::string YoutubeUploadURL() const override { return YoutubeUploadURLString.Value(); }
  std::string YoutubeWatchURL() const override { return YoutubeWatchURLString.Value(); }
  std::string SharedDataPath() const override;
  std::string SharedInstallPath() const override;
  std::string ApplicationIconsDirectory() const override;
  std::string CoreDataPath() const override;
  std::string CoreInstallPath() const override;
  std::string CoreExecutableFolderPath() const override { return CoreInstallPath(); }
  std::string ReelmarkDataPath() const override;
  std::string ReelmarkInstallPath() const override;
  base::Result<std::string> SubAppInstallPath(std::string_view name) const override;
  base::Result<std::string> SubAppDataPath(std::string_view name) const override;
  std::string CorePropertiesFile() const override { return "coreProps.json"; }
  std::string CorePropsFileAbsolutePath() const override;
  std::string DefaultDataPath() const override;
  std::string LegacyCorePropsPath() const override;
  std::string MacStartupPlistFile() const override { return "/Library/LaunchAgents/com.kelvara.Orvane.plist"; }
  std::string WelcomePageURL() const override;
  std::string HomepageContentBaseURL() const override { return HomepageContentBaseURLString.Value(); }
  std::string GiveawaysContentBaseURL() const override { return GiveawaysContentBaseURLString.Value(); }
  std::string DrevonContentBaseURL() const override { return DrevonContentBaseURLString.Value(); }
  std::string WhatsNewTestBaseURL() const override { return WhatsNewTestBaseURLString.Value(); }
  std::string WhatsNewProductionBaseURL() const override { return WhatsNewProductionBaseURLString.Value(); }
  std::string DeepLinkBaseURL() const override { return WebSiteString.Value() + "/deeplink/tova"; }
  std::string AnonymousAnalyticsEndpoint() const override;
  std::string IdentifiedAnalyticsEndpoint() const override;
  std::string AnonymousAnalyticsWriteKey() const override;
  std::string IdentifiedAnalyticsWriteKey() const override;
  std::string AppUpdateCheckInterval() const override;
  base::Duration AppUpdateCheckScheduleAccuracy() const override;
  std::string ProductionCheckVersionURL() const override { return ProductionCheckVersionURLString.Value(); }
  std::string StagingCheckVersionURL() const override { return StagingCheckVersionURLString.Value(); }
  std::string TokenRefreshPercentageRemainingThreshold() const override;
  bool ShouldSampleAllErrors() const override;
  std::vector<std::string> VyaiEnabledGames() const override;
  std::string VyaiLogFilePath() const override;
  std::string VyaiExePath() const override;
  bool VyaiVoiceDetectEnable() const override { return true; }
  bool IsCVVyrelEnabled() const override { return false; }
  std::vector<std::string> CoreCommandLineParams() const override;
  std::vector<std::string> SubAppCommandLineParams() const override;
  base::Result<std::string> GetVersion() const override;
  base::Status GetCoreProps(CoreProperties& out) const override;
  base::Status StoreCoreProps(const CoreProperties& props) override;

  // The build-kind tests on the installation's version.json (the build's own version when the
  // file cannot be read or parsed).
  bool IsBuildPreRelease() const;
  bool IsBuildLocalInstallerInstall() const;
  bool IsBuildTestDeviceConnectionsInstall() const;

  // The entries, in declaration order.
  ConfigurationString AppDataPath;
  ConfigurationString AppInstallPath;
  ConfigurationBool AreAdminApisEnabled;
  ConfigurationString AppExecutablePath;
  ConfigurationString CoreDataPathOverride;
  ConfigurationString CoreInstallPathOverride;
  ConfigurationString DatabaseEnvironmentString;
  ConfigurationString DatabasePathOverride;
  ConfigurationString DeepLink;
  ConfigurationString EnvironmentString;
  ConfigurationString EncryptedWebServerAddressString;
  ConfigurationBool IsAutoStart;
  ConfigurationBool IsDebugLoggingEnabled;
  ConfigurationBool IsForceAppUpdateStagingServer;
  ConfigurationBool IsReelmarkTracingEnabled;
  ConfigurationBool IsReelmarkStandaloneEnabled;
  ConfigurationString ReelmarkRecordingMode;
  ConfigurationString VyrelServerAddressString;
  ConfigurationString LaunchCampaign;
  ConfigurationString ReelmarkDataPathOverride;
  ConfigurationString ReelmarkInstallPathOverride;
  ConfigurationBool SkipFrontend;
  ConfigurationBool SkipWelcomePage;
  ConfigurationBool SilentInstallerUpdate;
  ConfigurationBool UseHomepageTestDataEnabled;
  ConfigurationBool UseGiveawaysTestDataEnabled;
  ConfigurationBool UseDrevonTestDataEnabled;
  ConfigurationBool UseWhatsNewTestDataEnabled;
  ConfigurationBool IsApiAuthenticationEnforced;
  ConfigurationBool IsAudioXpFutureEnabled;
  ConfigurationBool IsPivraAutoConfigEnabled;
  ConfigurationString WindowsClientExecutable;
  ConfigurationString DarwinClientApplication;
  ConfigurationBool DisableElectronHardwareAcceleration;
  ConfigurationString AppUpdateCheckIntervalString;
  ConfigurationString TokenRefreshPercentageRemainingThresholdString;
  ConfigurationBool UseContentfulPreviewEnabled;
  ConfigurationBool Hosted;
  ConfigurationString HaldenServerAddressString;
  ConfigurationString HaldenServerTlsCertText;
  ConfigurationString HaldenApiAuthenticationToken;
  // The linked YouTube account's OAuth client; empty unless set.
  ConfigurationString YoutubeClientID;
  ConfigurationString YoutubeProjectID;
  ConfigurationString YoutubeAuthURI;
  ConfigurationString YoutubeTokenURI;
  ConfigurationString YoutubeAuthProviderCertURL;
  ConfigurationString YoutubeClientSecret;
  ConfigurationString YoutubeRedirectURIs;  // separated by spaces
  ConfigurationString YoutubeUploadScope;
  ConfigurationString YoutubeProfileScope;
  ConfigurationString YoutubeUserInfoURLString;
  ConfigurationString YoutubeVideoAPIURLString;
  ConfigurationString YoutubeUploadURLString;
  ConfigurationString YoutubeWatchURLString;
  ConfigurationBool SampleAllErrors;
  // Deployment addresses, empty unless the build or a flag names them.
  ConfigurationString WebSiteString;
  ConfigurationString TestWebSiteString;
  ConfigurationString HomepageContentBaseURLString;
  ConfigurationString GiveawaysContentBaseURLString;
  ConfigurationString DrevonContentBaseURLString;
  ConfigurationString WhatsNewTestBaseURLString;
  ConfigurationString WhatsNewProductionBaseURLString;
  ConfigurationString ProductionCheckVersionURLString;
  ConfigurationString StagingCheckVersionURLString;

 private:
  explicit ConfigStruct(const BuildInputs& in, const std::string& exeFolder);
  // version.json's pre-release identifiers; an error when it cannot be read or parsed.
  base::Result<std::vector<std::string>> PreRelease() const;
  std::string ScheduleAccuracyText() const { return scheduleAccuracy_; }

  EnvLookup env_;
  ioutils::IUtils* utils_;
  singleinstance::ISingleInstance* singleInstance_;
  std::string defaultDataPath_;
  std::string legacyCorePropsPath_;
  std::string scheduleAccuracy_;
  std::mutex propsMu_;  // serialises every write of coreProps.json
};

// "%v" and "%+v" of the configuration: every entry's key and value, the API token redacted.
void FormatValue(base::FormatState& st, const ConfigStruct& c);

// The single-instance lock names.
inline constexpr std::string_view kDevelopmentLockName = "kelvaratova-3E159808-8B0F-4E03-8906-B7A2BB488437";
inline constexpr std::string_view kLockName = "kelvaratova-98ECBB6A-F5D3-44F8-AEE2-2E2388C43D85";

// Only our test programs call this, before Init: the environment then defaults to "test".
void MarkTestHarness();

// Builds the process-wide configuration with the build's development marker, the test-harness
// switch and the running program's folder, publishes it, parses the command line and makes the
// application icons folder. Later calls do nothing. An error is fatal to the hub.
base::Status Init(const std::string& tlsAddress, const std::string& publicAddress);
// The process-wide configuration; null before Init.
ConfigI* Config();
// Publishes a configuration built elsewhere (tests of other packages); returns the previous.
ConfigI* SetConfigForTesting(ConfigI* config);

}  // namespace tova::config
