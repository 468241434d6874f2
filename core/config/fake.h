// A configuration for tests: every getter answers a public field, so a test sets only what its
// code under test reads.
#pragma once

#include <string>
#include <vector>

#include "core/config/config.h"

namespace core::config {

class FakeConfig : public ConfigI {
 public:
  bool AdminApisEnabled() const override { return AdminApis; }
  bool AnalyticsOptedIn() const override { return AnalyticsOptIn; }
  bool SendPingData() const override { return PingData; }
  std::string AppVersion() const override { return Version; }
  std::string ApplicationIconsDirectory() const override { return DataDir + "/externalAppIcons"; }
  std::string BootstrapAppDataPath() const override { return {}; }
  std::string ConfigurationMigrationsPath() const override { return InstallDir + "/configurationMigrations"; }
  std::string CustomGameBindingsPath() const override { return DataDir + "/games"; }
  std::string DBEnvironment() const override { return DBEnv; }
  std::string DTSExecutorPath() const override { return {}; }
  std::string DataPath() const override { return DataDir; }
  std::string DatabasePath() const override { return DataDir + "/db"; }
  bool DebugLoggingEnabled() const override { return DebugLogging; }
  std::string DeviceSpecificationsPath() const override { return InstallDir + "/deviceSpecifications"; }
  bool DownloadBeforeNotifyPreference() const override { return true; }
  std::string EncryptedServerAddress() const override { return ServerAddress; }
  std::string DrevonAppsBasePath() const override { return DataDir + "/drevonApps"; }
  std::string TovaApiAuthToken() const override { return HubToken; }
  std::string TovaVyrelServerAddress() const override { return HubPublicAddress; }
  std::string TovaServerAddress() const override { return HubAddress; }
  std::string TovaTlsCertText() const override { return HubCert; }
  std::string TovaWsEndpoint() const override { return HubWsEndpoint; }
  std::string GetMyCHID() const override { return MyCHID; }
  std::string ParenthLogFilePath() const override { return DataDir + "/Logs/parenth-log.txt"; }
  std::string GuidPath() const override { return DataDir; }
  std::string Hax0rBindingsPath() const override { return DataDir + "/hax0rBindings"; }
  bool InitOnly() const override { return false; }
  std::string InstallDirPath() const override { return InstallDir; }
  bool IsAllVyrelUnrestricted() const override { return Unrestricted; }
  std::string VyrelMemoryBudgetMB() const override { return MemoryBudgetMB; }
  std::string VyrelTaskStepBudget() const override { return TaskStepBudget; }
  bool IsAutoStartup() const override { return false; }
  bool IsDevelopmentEnv() const override { return DBEnv == "development"; }
  bool IsInstall() const override { return DBEnv == "production"; }
  bool IsReelmarkSupported() const override { return Reelmark; }
  bool IsOptedIntoBetaFirmware() const override { return BetaFirmware; }
  bool IsPlayLowBatterySoundEnabled() const override { return false; }
  bool IsPreReleaseBuild() const override { return PreRelease; }
  bool IsProductionEnv() const override { return DBEnv == "production"; }
  bool IsTestEnv() const override { return DBEnv == "test"; }
  std::string LibPath() const override { return InstallDir; }
  std::string LogPath() const override { return DataDir + "/Logs"; }
  bool NotificationsDisabled() const override { return false; }
  bool OnUninstall() const override { return false; }
  bool OverrideWindowsCPISettingsEnabled() const override { return false; }
  std::vector<std::string> GlimSyncCommandLineParams() const override { return GlimParams; }
  std::string GlimSyncDataPath() const override { return DataDir + "/glim"; }
  std::string GlimSyncExecutableFolderPath() const override { return InstallDir + "/glim"; }
  std::string GlimSyncInstallPath() const override { return InstallDir + "/glim"; }
  bool GlimSyncV2OnlyAllowsWhitelistedDevices() const override { return Whitelisted; }
  std::string SharedDataPath() const override { return DataDir; }
  bool ShouldSampleAllErrors() const override { return false; }
  bool StartRepl() const override { return false; }
  std::string SupportLispPath() const override { return InstallDir + "/lisp"; }
  bool UseAudioXpFutureDevices() const override { return false; }
  bool UseGiveawaysTestData() const override { return false; }
  std::string CoreApiKey() const override { return ApiKey; }
  std::string DeviceFilePassphrase() const override { return Passphrase; }

  std::string InstallDir = "/opt/test";
  std::string DataDir = "/var/test";
  std::string DBEnv = "test";
  std::string Version = "1.0.0";
  std::string ServerAddress = "127.0.0.1:0";
  std::string MemoryBudgetMB = "256", TaskStepBudget = "200000000";
  std::string HubAddress, HubCert, HubToken, HubWsEndpoint, HubPublicAddress, MyCHID, ApiKey, Passphrase;
  std::vector<std::string> GlimParams;
  bool AdminApis = false, AnalyticsOptIn = true, PingData = true, DebugLogging = false, Unrestricted = false, BetaFirmware = false,
       PreRelease = false, Whitelisted = true, Reelmark = false;
};

}  // namespace core::config
