// The core's configuration: one process-wide value built once at start-up from built-in
// defaults, the environment the hub set, the command line and the saved rows of the key/value
// table "application_settings". Every part of the core reads paths, addresses, environment
// tests and user preferences through `ConfigI`.
//
// Life cycle: `Init` builds the record on the start-up task before any other service exists;
// `InitializeDatabaseSettings` binds the saved settings once the database is open (and again
// after a reset). After `Init` the record never changes: getters are safe from any task, and
// saved settings read the table on every call through the interactor, which serialises its own
// statements.
//
// Secrets: `TovaApiAuthToken`, `CoreApiKey` and `DeviceFilePassphrase` are never logged or
// printed; nothing here formats the record.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"

namespace core::config {

class ConfigI {
 public:
  virtual ~ConfigI() = default;

  virtual bool AdminApisEnabled() const = 0;
  virtual bool AnalyticsOptedIn() const = 0;
  // "sendPingData": whether the installation report may be sent.
  virtual bool SendPingData() const = 0;
  virtual std::string AppVersion() const = 0;
  // "externalAppIcons" under the data folder in development, else under the shared data folder.
  virtual std::string ApplicationIconsDirectory() const = 0;
  virtual std::string BootstrapAppDataPath() const = 0;
  virtual std::string ConfigurationMigrationsPath() const = 0;
  virtual std::string CustomGameBindingsPath() const = 0;
  virtual std::string DBEnvironment() const = 0;
  // The external program that writes library types 10 and 11; empty on this platform.
  virtual std::string DTSExecutorPath() const = 0;
  virtual std::string DataPath() const = 0;
  // The folder of the core database and its dbconf.yml.
  virtual std::string DatabasePath() const = 0;
  // The setting behind the command-line flag enableDebugLog.
  virtual bool DebugLoggingEnabled() const = 0;
  virtual std::string DeviceSpecificationsPath() const = 0;
  virtual bool DownloadBeforeNotifyPreference() const = 0;
  // Host and port of the core's own HTTPS API, without a scheme.
  virtual std::string EncryptedServerAddress() const = 0;
  virtual std::string DrevonAppsBasePath() const = 0;
  virtual std::string TovaApiAuthToken() const = 0;
  virtual std::string TovaVyrelServerAddress() const = 0;
  virtual std::string TovaServerAddress() const = 0;
  virtual std::string TovaTlsCertText() const = 0;
  virtual std::string TovaWsEndpoint() const = 0;
  virtual std::string GetMyCHID() const = 0;
  virtual std::string ParenthLogFilePath() const = 0;
  // A folder: the GUID file inside it is named by the version-file code.
  virtual std::string GuidPath() const = 0;
  virtual std::string Hax0rBindingsPath() const = 0;
  virtual bool InitOnly() const = 0;
  virtual std::string InstallDirPath() const = 0;
  virtual bool IsAllVyrelUnrestricted() const = 0;
  // The bounds of game handler code, as given: a number of megabytes and a number of steps.
  virtual std::string VyrelMemoryBudgetMB() const = 0;
  virtual std::string VyrelTaskStepBudget() const = 0;
  virtual bool IsAutoStartup() const = 0;
  virtual bool IsDevelopmentEnv() const = 0;
  virtual bool IsInstall() const = 0;
  // Whether the clip service runs: the recorder's capture probe, asked once per configuration
  // (the first ask probes; a no logs one INFO line with the reason).
  virtual bool IsReelmarkSupported() const = 0;
  virtual bool IsOptedIntoBetaFirmware() const = 0;
  virtual bool IsPlayLowBatterySoundEnabled() const = 0;
  virtual bool IsPreReleaseBuild() const = 0;
  virtual bool IsProductionEnv() const = 0;
  virtual bool IsTestEnv() const = 0;
  virtual std::string LibPath() const = 0;
  virtual std::string LogPath() const = 0;
  virtual bool NotificationsDisabled() const = 0;
  virtual bool OnUninstall() const = 0;
  virtual bool OverrideWindowsCPISettingsEnabled() const = 0;
  // The lighting service's arguments, in their fixed order.
  virtual std::vector<std::string> GlimSyncCommandLineParams() const = 0;
  virtual std::string GlimSyncDataPath() const = 0;
  virtual std::string GlimSyncExecutableFolderPath() const = 0;
  virtual std::string GlimSyncInstallPath() const = 0;
  virtual bool GlimSyncV2OnlyAllowsWhitelistedDevices() const = 0;
  virtual std::string SharedDataPath() const = 0;
  virtual bool ShouldSampleAllErrors() const = 0;
  virtual bool StartRepl() const = 0;
  virtual std::string SupportLispPath() const = 0;
  virtual bool UseAudioXpFutureDevices() const = 0;
  virtual bool UseGiveawaysTestData() const = 0;

  // Outside the saved settings. The per-run key the hub hands the core (ORVANE_API_KEY, read
  // and removed from the environment before any task starts): every request to the core's API
  // must carry it, and the core sends it to its own routes and its lighting service.
  virtual std::string CoreApiKey() const = 0;
  // The pass phrase of the enciphered device files.
  virtual std::string DeviceFilePassphrase() const = 0;
};

// What the configuration is built from. `Init` fills it from the process; tests give their own.
struct Inputs {
  // Environment look-up: the value and whether the variable is set.
  std::function<std::optional<std::string>(std::string_view)> Getenv;
  // The running program's folder; empty when it cannot be determined.
  std::string ExecutablePath;
  // The folder relative paths are taken against (the process's working folder).
  std::string WorkingFolder;
  // The command-line arguments after the program name.
  std::vector<std::string> Args;
  std::string CoreApiKey;
  // Whether the clip recorder can capture here, and why not; null: it cannot.
  std::function<base::Status()> CaptureProbe;
};

// Reads the per-run core API key from ORVANE_API_KEY and removes the variable, so that no child
// process or environment look-up sees it. `main` calls it first, before any task starts; `Init`
// takes the key from here.
void TakeCoreApiKeyFromEnvironment();

// Builds the process-wide configuration from the process once; later calls after a success do
// nothing. Parses the command line (flags that are not settings end the process with status 2).
base::Status Init();
// Builds a configuration from `inputs` with a flag set of its own (errors are returned, the
// process is never ended). For tests and tools; does not touch the process-wide value.
base::Result<std::shared_ptr<ConfigI>> Build(Inputs inputs);

// The process-wide value; null before `Init`.
std::shared_ptr<ConfigI> Get();
// Installs a value as the process-wide configuration (tests of code that reads Get()).
void SetForTesting(std::shared_ptr<ConfigI> config);

// Binds every saved setting of `config` (the process-wide one when null) to `table`, the
// interactor of "application_settings". Each call replaces the bindings.
void InitializeDatabaseSettings(std::shared_ptr<dbconfig::table_interactors::IKeyValueTableInteractor> table,
                                ConfigI* config = nullptr);
// Whether InitializeDatabaseSettings has bound `config`'s settings (the process-wide one when
// null). Bound settings read their rows on every call, so there is no need to bind them again.
bool DatabaseSettingsBound(ConfigI* config = nullptr);

// The setter of one saved setting, for the route that changes settings by key.
class SettingSetter {
 public:
  virtual ~SettingSetter() = default;
  virtual base::Status SetValueFromString(std::string_view text) = 0;
};
// "Key not found: <key>" when no setting has the key (exact case); "Key is not valid for DB
// settings" when it is not saved or not yet bound.
base::Result<SettingSetter*> GetAppSettingStringSetterByKey(std::string_view key, ConfigI* config = nullptr);

// Every saved and bound setting's table value (its default without a row); the command line
// plays no part.
using SettingValue = std::variant<bool, std::string>;
std::map<std::string, SettingValue> GetAppSettingValues(ConfigI* config = nullptr);

// Strict semantic version with a pre-release part; an empty or malformed text counts as a
// pre-release (and logs the parse error).
bool IsBuildPreRelease(std::string_view version);

// Builds made on a developer's machine, which are never signed: the version's first pre-release
// identifier is "LocalInstaller" or "TestDeviceConnections" (the hub starts such a core unsigned,
// and hands it its own version). An empty or malformed version is no such build, so a core whose
// version is unknown still verifies what it starts.
bool IsBuildUnsigned(std::string_view version);

// Whether another core of the same environment holds the single-instance lock.
bool isInstanceAlreadyRunning(const ConfigI& config);
// The lock names, development and otherwise.
std::string SingleInstanceLockName(const ConfigI& config);

// The default of encryptedWebServerAddress: ENCRYPTED_WEB_SERVER_ADDRESS when set (a host other
// than 127.0.0.1 or localhost is replaced by 127.0.0.1, the port kept), else a free port of
// 127.0.0.1 reserved by listening once; "localhost" becomes "127.0.0.1".
base::Result<std::string> webServerAddress(std::string_view fromEnvironment);

// The built-in pass phrase of our own enciphered device files (two stored pieces joined).
std::string BuiltInDeviceFilePassphrase();

}  // namespace core::config
