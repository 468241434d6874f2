// A configuration whose answers tests set directly.
#pragma once

#include "glimSync/config/config.h"

namespace glimSync::config {

struct FakeConfig final : ConfigI {
  std::string appVersion = "1.0.0", dbEnv = "test", dataPath = "/tmp", installPath = "/tmp", encryptedAddress = "127.0.0.1:1",
              drevonAddress, drevonCert, drevonWs, tovaToken, tovaAddress, tovaShared = "/tmp", tovaSharedInstall = "/tmp",
              tovaCert, tovaWs, coreApiKey;
  bool debug = false, onlyWhitelisted = true, sampleAll = false, preRelease = false;

  std::string AppVersion() const override { return appVersion; }
  std::string DBEnvironment() const override { return dbEnv; }
  std::string DataPath() const override { return dataPath; }
  std::string DatabasePath() const override { return dataPath + "/db"; }
  std::string DatabaseFile() const override { return dataPath + "/db/database.db"; }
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
  bool IsPreReleaseBuild() const override { return preRelease; }
  bool IsProductionEnv() const override { return dbEnv == "production"; }
  bool IsTestEnv() const override { return dbEnv == "test"; }
  bool OnlyAllowWhitelistedDevices() const override { return onlyWhitelisted; }
  bool ShouldSampleAllErrors() const override { return sampleAll; }
  std::string CoreApiKey() const override { return coreApiKey; }
};

}  // namespace glimSync::config
