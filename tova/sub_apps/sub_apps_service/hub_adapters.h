// The hub's own configuration and properties-file services, as the sub-application packages'
// narrow interfaces see them. The start-up code builds these over the process-wide
// configuration and the core_props service and hands them to NewService.
#pragma once

#include <mutex>
#include <string>

#include "tova/appid/appid.h"
#include "tova/config/config.h"
#include "tova/core_props/core_props.h"
#include "tova/sub_apps/sub_apps_service/seams.h"

namespace tova::sub_apps {

// Forwards every question to the hub configuration; holds no state.
class HubConfig final : public SubAppsConfigI {
 public:
  explicit HubConfig(const config::ConfigI& config) : c_(config) {}
  bool IsInstall() const override { return c_.IsInstall(); }
  bool IsPreReleaseBuild() const override { return c_.IsPreReleaseBuild(); }
  bool AdminApisEnabled() const override { return c_.AdminApisEnabled(); }
  std::string SharedDataPath() const override { return c_.SharedDataPath(); }
  bool IsProductionEnv() const override { return c_.IsProductionEnv(); }
  std::string Environment() const override { return c_.Environment(); }
  bool IsDevelopmentEnv() const override { return c_.IsDevelopmentEnv(); }
  bool IsLocalInstallerInstall() const override { return c_.IsLocalInstallerInstall(); }
  bool IsTestDeviceConnectionsInstall() const override { return c_.IsTestDeviceConnectionsInstall(); }
  std::string DataPath() const override { return c_.DataPath(); }
  std::string InstallPath() const override { return c_.InstallPath(); }
  std::string LogPath() const override { return c_.LogPath(); }
  std::string CoreDataPath() const override { return c_.CoreDataPath(); }
  std::string CoreInstallPath() const override { return c_.CoreInstallPath(); }
  std::string ReelmarkDataPath() const override { return c_.ReelmarkDataPath(); }
  std::string ReelmarkInstallPath() const override { return c_.ReelmarkInstallPath(); }
  std::string SharedInstallPath() const override { return c_.SharedInstallPath(); }
  base::Result<std::string> SubAppDataPath(std::string_view name) const override { return c_.SubAppDataPath(name); }
  base::Result<std::string> SubAppInstallPath(std::string_view name) const override {
    return c_.SubAppInstallPath(name);
  }
  std::vector<std::string> CoreCommandLineParams() const override { return c_.CoreCommandLineParams(); }
  std::vector<std::string> SubAppCommandLineParams() const override { return c_.SubAppCommandLineParams(); }
  bool DebugLoggingEnabled() const override { return c_.DebugLoggingEnabled(); }
  bool UseContentfulPreview() const override { return c_.UseContentfulPreview(); }
  bool ShouldSampleAllErrors() const override { return c_.ShouldSampleAllErrors(); }
  std::string GetReelmarkRecordingMode() const override { return c_.GetReelmarkRecordingMode(); }
  std::string EncryptedServerAddress() const override { return c_.EncryptedServerAddress(); }
  std::string VyrelServerAddress() const override { return c_.VyrelServerAddress(); }

 private:
  const config::ConfigI& c_;
};

// The core's registration rewrites every copy of coreProps.json: the stored record with the
// core's address (BuildUpdatedCoreProps), written by the configuration (StoreCoreProps). It
// also writes the launcher app's file (shared/launcher_core_file) in the runtime folder, 0600,
// replaced whole (a link in its place is replaced, never followed), and removed at shutdown
// (RemoveLauncherCoreFile). A
// failure is logged here and does not fail the registration; the key is never logged.
class HubCoreProps final : public ICorePropsService {
 public:
  // `runtimeFolder` empty: base::RuntimeFolder() at each write.
  HubCoreProps(core_props::corePropsService& props, config::ConfigI& config, std::string coreApiKey = {},
               std::string runtimeFolder = {})
      : props_(props), config_(config), coreApiKey_(std::move(coreApiKey)), runtimeFolder_(std::move(runtimeFolder)) {}
  void StoreCoreEncryptedAddress(const std::string& encryptedAddress) override;
  void StoreLauncherCoreFile(const std::string& encryptedAddress, const std::string& certificate) override;
  // Removes the file this object wrote, if any.
  void RemoveLauncherCoreFile();
  // Removes a file an earlier hub left (killed before its shutdown): it names a core that is
  // gone, with that core's key. Called once this hub holds the single-instance lock.
  void RemoveLeftOverLauncherCoreFile();

 private:
  // The file's path in the runtime folder; empty when there is no runtime folder.
  std::string LauncherCoreFilePath() const;

  core_props::corePropsService& props_;
  config::ConfigI& config_;
  const std::string coreApiKey_;
  const std::string runtimeFolder_;
  std::mutex mu_;
  std::string written_;  // the file written last; guarded by mu_
};


// The installation identifiers, as far as the host hands them to its children.
class HubAppIDs final : public AppIDService {
 public:
  explicit HubAppIDs(const appid::AppIDService& ids) : ids_(ids) {}
  std::string DrevonID() override { return ids_.DrevonID(); }

 private:
  const appid::AppIDService& ids_;
};

}  // namespace tova::sub_apps
