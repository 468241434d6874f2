// The lighting service's process configuration: built once at start from the environment the
// core gives it and a few command-line options, read-only afterwards (getters are safe from any
// task). Nothing here is stored; user-changeable settings live elsewhere.
//
// Options: -dataPath, -installPath, -dbEnv, -enableDebugLog, -sharedDataPath,
// -tovaSharedInstallPath, -glimSyncV2OnlyWhitelistedDevices. Everything else comes from the
// environment. The core API key arrives in ORVANE_API_KEY and is removed from the environment
// when read; it and the hub token are never logged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace glimSync::config {

class ConfigI {
 public:
  virtual ~ConfigI() = default;
  virtual std::string AppVersion() const = 0;
  virtual std::string DBEnvironment() const = 0;
  virtual std::string DataPath() const = 0;
  virtual std::string DatabasePath() const = 0;
  virtual std::string DatabaseFile() const = 0;
  virtual bool DebugLoggingEnabled() const = 0;
  // host:port of the service's own HTTPS API.
  virtual std::string EncryptedServerAddress() const = 0;
  virtual std::string DrevonServerAddress() const = 0;
  virtual std::string DrevonTlsCertText() const = 0;
  virtual std::string DrevonWsEndpoint() const = 0;
  virtual std::string TovaApiAuthToken() const = 0;
  virtual std::string TovaServerAddress() const = 0;
  virtual std::string TovaSharedDataPath() const = 0;
  virtual std::string TovaSharedInstallPath() const = 0;
  virtual std::string TovaTlsCertText() const = 0;
  virtual std::string TovaWsEndpoint() const = 0;
  virtual std::string InstallPath() const = 0;
  virtual bool IsDevelopmentEnv() const = 0;
  virtual bool IsPreReleaseBuild() const = 0;
  virtual bool IsProductionEnv() const = 0;
  virtual bool IsTestEnv() const = 0;
  virtual bool OnlyAllowWhitelistedDevices() const = 0;
  virtual bool ShouldSampleAllErrors() const = 0;
  // The per-run key every call to the core and the core's socket carry.
  virtual std::string CoreApiKey() const = 0;
};

// The configuration as plain values: Build fills them from the environment and the command
// line, tests set them directly (config/fake.h). A version that does not parse counts as a
// pre-release build and is logged.
struct Values : ConfigI {
  std::string appVersion, dbEnv, dataPath, installPath, encryptedAddress, drevonAddress, drevonCert, drevonWs,
      tovaToken, tovaAddress, tovaShared, tovaSharedInstall, tovaCert, tovaWs, coreApiKey;
  bool debug = false, onlyWhitelisted = true, sampleAll = false;

  std::string AppVersion() const override { return appVersion; }
  std::string DBEnvironment() const override { return dbEnv; }
  std::string DataPath() const override { return dataPath; }
  std::string DatabasePath() const override;
  std::string DatabaseFile() const override;
  bool DebugLoggingEnabled() const override { return debug; }
  std::string EncryptedServerAddress() const override { return encryptedAddress; }
  std::string DrevonServerAddress() const override { return drevonAddress; }
  std::string DrevonTlsCertText() const override { return drevonCert; }
  std::string DrevonWsEndpoint() const override { return drevonWs; }
  std::string TovaApiAuthToken() const override { return tovaToken; }
  std::string TovaServerAddress() const override { return tovaAddress; }
  std::string TovaSharedDataPath() const override { return tovaShared; }
  std::string TovaSharedInstallPath() const override { return tovaSharedInstall; }
  std::string TovaTlsCertText() const override { return tovaCert; }
  std::string TovaWsEndpoint() const override { return tovaWs; }
  std::string InstallPath() const override { return installPath; }
  bool IsDevelopmentEnv() const override { return dbEnv == "development"; }
  bool IsPreReleaseBuild() const override;
  bool IsProductionEnv() const override { return dbEnv == "production"; }
  bool IsTestEnv() const override { return dbEnv == "test"; }
  bool OnlyAllowWhitelistedDevices() const override { return onlyWhitelisted; }
  bool ShouldSampleAllErrors() const override { return sampleAll; }
  std::string CoreApiKey() const override { return coreApiKey; }
};

// What the configuration is built from; Init fills it from the process.
struct Inputs {
  std::function<std::optional<std::string>(std::string_view)> Getenv;
  // The running program's folder; empty when unknown.
  std::string ExecutableFolder;
  // The arguments after the program name.
  std::vector<std::string> Args;
  std::string CoreApiKey;
  // Finds a free 127.0.0.1 port; the default opens and closes a listener on 127.0.0.1:0.
  std::function<base::Result<std::string>()> FreeLoopbackAddress;
};

// Errors: "Could not retrieve executable folder"; no free port ("Could not find a free port for
// the API server: %w"); a bad command line (the flag parser's error).
base::Result<std::shared_ptr<ConfigI>> Build(Inputs inputs);

// Reads ORVANE_API_KEY and removes it from the environment. `main` calls it first.
void TakeCoreApiKeyFromEnvironment();
// Builds the process-wide configuration once (later calls do nothing). A bad command line
// prints the usage and ends the process with status 2 (-h: 0).
base::Status Init(int argc, const char* const* argv);
// Null before Init.
std::shared_ptr<ConfigI> Get();

// An environment number: the variable parsed as a 64-bit float, else `def`.
double GetEnvNumber(std::string_view name, double def);
// A frame or sample rate of a full-device effect: the environment's value truncated to a whole
// number, or `def` when it is unset, no number, or below 1 (no valid period).
int64_t GetEnvRate(std::string_view name, int64_t def);

// 127.0.0.1:<a port free at this moment>.
base::Result<std::string> FindFreeLoopbackAddress();

}  // namespace glimSync::config
