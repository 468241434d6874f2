// The hand-off of a verified package to the update service program, and the notifications to
// the client (events to "FrontendGroup") and the user (desktop notifications whose click asks
// for the next step).
#include <sys/stat.h>

#include <cerrno>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "tova/app_update/app_update.h"
#include "tova/logger/logger.h"

namespace tova::app_update {

base::Status appUpdateService::installUpdateWithFlags(bool skipOpenFrontend, bool silentInstallerUpdate, bool silent,
                                                      const AppUpdateMetadata& m) {
  if (!m.UpdateAvailable) return {};
  auto [path, valid] = getInstallerFullPath(m);
  if (!valid) {
    return base::Fail("appUpdateService - installUpdateWithFlags: Local file path invalid in installUpdate from AppUpdateMetadata");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto ok = verifyInstaller(m); !ok) {
      base::LogError("installUpdateWithFlags: %s", ok.error());
      handleValidationFailed(m);
      return ok;
    }
    if (silent) {
      return base::Fail("appUpdateService - launchInstallerWithFlags: Silent installer update not supported on this platform");
    }
    return launchInstallerWithUpdateService(path, m.Checksum, skipOpenFrontend, silentInstallerUpdate);
  }
  base::LogInfo("Restarting download. data.Version: %s, err: %v", m.Version, base::PathError("stat", path, errno));
  return startDownload(m);
}

base::Status appUpdateService::launchInstallerWithUpdateService(const std::string& installerPath,
                                                                const std::string& checksum, bool, bool) {
  std::string service = base::path::Join(tovaConfig_->ExecutablePath(), kUpdateServiceName);
  struct stat st {};
  if (::stat(service.c_str(), &st) != 0) {
    return base::Fail("Could not locate update service executable at: " + service);
  }
  if (auto ok = verifyExecutable_->VerifyExecutable(service, false); !ok) {
    return base::Fail(base::Sprintf("%s : Failed to verify update service: [%s]", tova::logger::Trace(), ok.error()));
  }
  std::vector<std::string> args = {"--installPath",        base::path::Clean(serviceConfig_.installPath),
                                   "--dataPath",           base::path::Clean(tovaConfig_->DataPath()),
                                   "--installPackageName", base::path::Base(installerPath),
                                   "--checksum",           checksum};
  base::LogDebug("launchInstallerWithUpdateService: exec cmd args: %v", args);
  auto cmd = exec_->Command(service, args);
  // A group of its own: signals to the hub's group must not reach the update service.
  cmd->Setpgid = true;
  if (auto started = cmd->Start(); !started) {
    return base::Fail("Error launching update service: " + started.error().Text());
  }
  return cmd->Wait();
}

std::string appUpdateService::replacePlaceholders(std::string text, const AppUpdateMetadata& m) const {
  std::string app = m.ApplicationName.empty() ? std::string(kDefaultApplicationName) : m.ApplicationName;
  text = base::strings::ReplaceAll(text, "#VERSION#", m.Version);
  return base::strings::ReplaceAll(text, "#APP#", app);
}

std::string appUpdateService::localized(std::string_view key) {
  auto text = localization_->GetLocalizedText(key);
  return text ? *text : std::string();
}

void appUpdateService::notifyDownloadAndInstallReady(const AppUpdateMetadata& m) {
  eventDistributor_->BroadcastToGroup(kFrontendGroup, "EVENT_APP_UPDATE_DOWNLOAD_READY", base::JsonAny());
  notifyToInstall(m);
}

void appUpdateService::notifyToInstall(const AppUpdateMetadata& m) {
  eventDistributor_->BroadcastToGroup(kFrontendGroup, "EVENT_APP_UPDATE_INSTALL_READY",
                                      base::JsonAny(UpdateInstallReady{m.Version, m.UpdateAvailable}));
  std::string title = localized("main.update.inAppUpdate.installNotification.title");
  std::string text = replacePlaceholders(localized("main.update.inAppUpdate.installNotification.text"), m);
  (void)taskbar_->DisplayNotification(title, text, OnClickInstallUpdate, "");
}

void appUpdateService::notifyFailure(const AppUpdateMetadata& m, std::string_view debugLine, std::string_view event,
                                     std::string_view titleKey, std::string_view text1Key, std::string_view text2Key,
                                     TaskBarOnClickMode firstMode) {
  // A download broken off by the service's own teardown is nothing to tell the user about.
  if (shuttingDown_) return;
  // The count changes before the event and the notification, so both tell the same count.
  int count = incrementUpdateFailureCount();
  base::LogDebug(debugLine, count);
  eventDistributor_->BroadcastToGroup(kFrontendGroup, event, base::JsonAny(UpdateFailure{count}));
  std::string title = localized(titleKey);
  bool first = count < 2;
  std::string text = replacePlaceholders(localized(first ? text1Key : text2Key), m);
  (void)taskbar_->DisplayNotification(title, text, first ? firstMode : OnClickAbortDownload, "");
}

void appUpdateService::notifyDownloadFailed(const AppUpdateMetadata& m) {
  notifyFailure(m, "app_update: notifying download error with failure count: %v", "EVENT_APP_UPDATE_DOWNLOAD_ERROR",
                "main.update.inAppUpdate.downloadFailureNotification.title",
                "main.update.inAppUpdate.downloadFailureNotification.text1",
                "main.update.inAppUpdate.downloadFailureNotification.text2", OnClickResumeDownload);
}

void appUpdateService::notifyValidationFailed(const AppUpdateMetadata& m) {
  notifyFailure(m, "app_update: notifying validation error with failure count: %v", "EVENT_APP_UPDATE_VALIDATION_ERROR",
                "main.update.inAppUpdate.verificationFailureNotification.title",
                "main.update.inAppUpdate.verificationFailureNotification.text1",
                "main.update.inAppUpdate.verificationFailureNotification.text2", OnClickRestartDownload);
}

void appUpdateService::handleValidationFailed(const AppUpdateMetadata& m) {
  notifyValidationFailed(m);
  cleanUpdateDir();
}

}  // namespace tova::app_update
