// The hub's self-update service: the release check (at start-up, on a schedule and on request),
// the download decision, the resumable download into the update folder and its verification
// (MD5, then the package signature), the notifications to the client and the user, and the
// hand-off of a verified package to the update service program.
//
// One instance per hub, built by the start-up code. The update actions and the schedule call
// into it: its destruction ends the action loop and the schedule and waits for both (a download
// in progress is broken off and kept for a later resume) before anything is freed. Lock order: appUpdateMutex, then cacheMutex,
// then the non-blocking try on downloadMutex, then the short-held updateFailureMutex or
// powerStateMutex. A check holds cacheMutex for writing, an update action for reading, so the
// two never overlap; a second download fails at once instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/time.h"
#include "lib/web/http_client/http_client.h"
#include "shared/checksum/checksum.h"
#include "shared/dbconfig/db.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/executils/executils.h"
#include "shared/os_version/os_version.h"
#include "shared/power_events/power_events.h"
#include "shared/scheduler/scheduler.h"
#include "shared/verify_executable/verify_executable.h"
#include "tova/app_update/app_update_channels/app_update_channels.h"
#include "tova/app_update/metadata.h"
#include "tova/appid/appid.h"
#include "tova/localization/localization.h"
#include "tova/taskbar/taskbar.h"

namespace tova::config {
class ConfigI;
}

namespace tova::app_update {

using taskbar::TaskBarOnClickMode;
inline constexpr TaskBarOnClickMode OnClickStartDownload = 0;
inline constexpr TaskBarOnClickMode OnClickInstallUpdate = 1;
inline constexpr TaskBarOnClickMode OnClickRestartDownload = 2;
inline constexpr TaskBarOnClickMode OnClickResumeDownload = 3;
inline constexpr TaskBarOnClickMode OnClickAbortDownload = 4;

inline constexpr std::string_view kFrontendGroup = "FrontendGroup";
inline constexpr std::string_view kUpdateServiceName = "KelvaraTovaUpdateService";
inline constexpr std::string_view kDefaultApplicationName = "Kelvara Tova";

web::HttpRequest NewRequest(std::string method, std::string url, web::HeaderList headers);

// Event payloads.
struct UpdateDownloadProgress {
  std::uint64_t progress = 0;
  static base::JsonFields JsonDecl() { return {"UpdateDownloadProgress", {base::JsonField<&UpdateDownloadProgress::progress>("progress")}}; }
};
struct UpdateFailure {
  int failure_count = 0;
  static base::JsonFields JsonDecl() { return {"UpdateFailure", {base::JsonField<&UpdateFailure::failure_count>("failure_count")}}; }
};
struct UpdateInstallReady {
  std::string new_version;
  bool update_required = false;
  static base::JsonFields JsonDecl() {
    return {"UpdateInstallReady", {base::JsonField<&UpdateInstallReady::new_version>("new_version"),
                                   base::JsonField<&UpdateInstallReady::update_required>("update_required")}};
  }
};

// What the service reads of the hub configuration.
class ConfigI {
 public:
  virtual ~ConfigI() = default;
  virtual bool AdminApisEnabled() const = 0;
  virtual bool ForceStagingServerForAppUpdate() const = 0;
  virtual std::string InstallPath() const = 0;
  virtual std::string DataPath() const = 0;
  virtual std::string ExecutablePath() const = 0;
  virtual bool IsProductionEnv() const = 0;
  virtual bool IsAutoStartup() const = 0;
  virtual std::string UpdateDir() const = 0;
  virtual std::string AppUpdateCheckInterval() const = 0;
  virtual base::Duration AppUpdateCheckScheduleAccuracy() const = 0;
  virtual std::string ProductionCheckVersionURL() const = 0;
  virtual std::string StagingCheckVersionURL() const = 0;
};

// The hub's configuration seen through ConfigI; the configuration outlives it.
class HubConfig final : public ConfigI {
 public:
  explicit HubConfig(const tova::config::ConfigI& c) : c_(c) {}
  bool AdminApisEnabled() const override;
  bool ForceStagingServerForAppUpdate() const override;
  std::string InstallPath() const override;
  std::string DataPath() const override;
  std::string ExecutablePath() const override;
  bool IsProductionEnv() const override;
  bool IsAutoStartup() const override;
  std::string UpdateDir() const override;
  std::string AppUpdateCheckInterval() const override;
  base::Duration AppUpdateCheckScheduleAccuracy() const override;
  std::string ProductionCheckVersionURL() const override;
  std::string StagingCheckVersionURL() const override;

 private:
  const tova::config::ConfigI& c_;
};

// The desktop notification the service shows (the taskbar service in the hub).
class notificationDisplay {
 public:
  virtual ~notificationDisplay() = default;
  virtual base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                           std::string_view gameName) = 0;
};

class TaskbarNotifications final : public notificationDisplay {
 public:
  explicit TaskbarNotifications(std::shared_ptr<taskbar::taskbar> t) : t_(std::move(t)) {}
  base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                   std::string_view gameName) override {
    return t_->DisplayNotification(title, text, mode, gameName);
  }

 private:
  std::shared_ptr<taskbar::taskbar> t_;
};

// Values captured at Init.
struct tovaUpdateServiceConfig {
  bool adminApisEnabled = false;
  bool forceStaging = false;
  bool isProduction = false;
  std::string appVersion;
  std::string architecture;
  std::string installPath;
  std::string osVersion;
  std::string updateDir;
};

struct Params {
  std::string AppVersion;
  std::shared_ptr<const ConfigI> Config;
  std::shared_ptr<const appid::AppIDService> AppID;
  std::shared_ptr<dbconfig::DB> DB;
  std::shared_ptr<scheduler::IScheduler> Task;
  executils::IExec* ExecUtils = nullptr;
  std::shared_ptr<power_events::IPowerEvents> Power;
  std::shared_ptr<notificationDisplay> Taskbar;
  std::shared_ptr<localization::ILocaleUtils> Loc;
  std::shared_ptr<app_update_channels::appUpdateChannelsService> Channels;
  std::shared_ptr<event_distribution::IEventDistributor> EventDistributor;
  // The one certificate the release host is trusted by (test runs); the system's roots when
  // empty.
  std::string TrustedCertificate;
  // Shared services unless given (tests).
  std::shared_ptr<os_version::IVersionModel> OSVersion;
  std::shared_ptr<checksum::IChecksumService> Checksum;
  verify_executable::IVerifyExecutable* VerifyExecutable = nullptr;
  std::optional<base::Duration> DefaultClientTimeout;   // 70 s
  std::optional<base::Duration> DownloadClientTimeout;  // 900 s
};

class appUpdateService {
 public:
  // A missing collaborator is a programming error: throws std::logic_error naming it.
  static std::shared_ptr<appUpdateService> NewAppUpdateService(Params p);
  ~appUpdateService();

  void Init();
  base::Status CheckAndDownloadUpdates();
  base::Status UpdateCheckSchedulerStart();
  void UpdateCheckSchedulerStop();

  // The parts below are the service's own steps, public for its tests.
  std::string appUpdateCheckUrl();
  // The release host's check address this run uses (staging or production); empty: none is set.
  std::string checkBaseUrl() const;
  std::string userAgent(std::string_view method) const;
  base::Result<AppUpdateMetadata> checkForAppUpdate();
  int incrementUpdateFailureCount();
  void resetUpdateFailureCount();
  int updateFailureCount();
  bool shouldInstallSilentUpdateNow();
  void handleVersionIsCurrent();
  void appUpdateCheckScheduleFunc();
  bool isStartupAppUpdateCheck() const { return isStartupAppUpdateCheck_; }
  const tovaUpdateServiceConfig& serviceConfig() const { return serviceConfig_; }

  std::string getFileNameFromMetadata(const AppUpdateMetadata& m) const;
  // The package path and whether it is valid (an empty or unsafe name is not).
  std::pair<std::string, bool> getInstallerFullPath(const AppUpdateMetadata& m) const;
  void cleanUpdateDir();
  base::Status startDownload(const AppUpdateMetadata& m);
  // The restart flag and the outcome.
  std::pair<bool, base::Status> resumeDownload(const std::string& path, std::int64_t currentSize,
                                               const AppUpdateMetadata& m);
  base::Status startOrResumeDownload(const AppUpdateMetadata& m);
  base::Status verifyInstaller(const AppUpdateMetadata& m);

  base::Status installUpdateWithFlags(bool skipOpenFrontend, bool silentInstallerUpdate, bool silent,
                                      const AppUpdateMetadata& m);
  base::Status launchInstallerWithUpdateService(const std::string& installerPath, const std::string& checksum,
                                                bool skipOpenFrontend, bool silentInstallerUpdate);
  void notifyDownloadAndInstallReady(const AppUpdateMetadata& m);
  void notifyToInstall(const AppUpdateMetadata& m);
  void notifyDownloadFailed(const AppUpdateMetadata& m);
  void notifyValidationFailed(const AppUpdateMetadata& m);
  void handleValidationFailed(const AppUpdateMetadata& m);
  std::string replacePlaceholders(std::string text, const AppUpdateMetadata& m) const;

  void downloadAction();
  void retryAction(int kind);
  void installAction(app_update_channels::InstallActionFlags flags);
  void onMonitorOff();
  void onMonitorOn();

 private:
  explicit appUpdateService(Params p);
  base::Status performUpdateCheckAction(const AppUpdateMetadata& cached, const AppUpdateMetadata& fresh);
  base::Result<AppUpdateMetadata> updateCheckRequest(const std::string& url, long& status);
  base::Result<std::int64_t> getFileSize(const std::string& url);
  base::Status afterVerifiedDownload(const AppUpdateMetadata& m);
  void notifyFailure(const AppUpdateMetadata& m, std::string_view debugLine, std::string_view event,
                     std::string_view titleKey, std::string_view text1Key, std::string_view text2Key,
                     TaskBarOnClickMode firstMode);
  std::string localized(std::string_view key);
  void sendProgress(std::uint64_t percent);

  std::atomic<bool> isStartupAppUpdateCheck_{false};
  std::atomic<bool> shuttingDown_{false};  // set by the destructor
  bool isMonitorOff_ = false;      // guarded by powerStateMutex_
  int updateFailureCount_ = 0;     // guarded by updateFailureMutex_
  base::RWMutex appUpdateMutex_;   // first: whole checks
  base::RWMutex updateFailureMutex_;
  base::RWMutex cacheMutex_;       // second: written by checks, read by actions
  std::mutex downloadMutex_;       // third, only ever tried
  base::RWMutex initMutex_;
  base::RWMutex powerStateMutex_;

  std::shared_ptr<const appid::AppIDService> appID_;
  std::shared_ptr<checksum::IChecksumService> checksum_;
  std::unique_ptr<metadataStorage> dbStorage_;
  std::shared_ptr<web::HttpClient> defaultClient_;
  std::shared_ptr<web::HttpClient> downloadClient_;
  executils::IExec* exec_;
  std::shared_ptr<const ConfigI> tovaConfig_;
  std::shared_ptr<power_events::IPowerEvents> powerEvents_;
  tovaUpdateServiceConfig serviceConfig_;
  verify_executable::IVerifyExecutable* verifyExecutable_;
  std::shared_ptr<event_distribution::IEventDistributor> eventDistributor_;
  std::shared_ptr<notificationDisplay> taskbar_;
  std::shared_ptr<localization::ILocaleUtils> localization_;
  std::shared_ptr<os_version::IVersionModel> osVersionModel_;
  std::shared_ptr<app_update_channels::appUpdateChannelsService> updateChannels_;

  // The periodic check (tovaUpdateCheckScheduler).
  struct tovaUpdateCheckScheduler {
    std::shared_ptr<scheduler::IScheduler> scheduler;
    scheduler::CancelFunc schedulerCancelFunc;
    bool schedulerStarted = false;
    std::mutex schedulerStartStopMutex;  // guards the fields above
    std::string updateCheckInterval;
    base::Duration updateCheckAccuracy{0};
  } updateCheckScheduler_;
  std::vector<base::Task> stopTasks_;  // guarded by schedulerStartStopMutex
};

}  // namespace tova::app_update
