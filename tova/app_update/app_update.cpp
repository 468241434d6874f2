// The self-update service: construction, Init, the release check and its decision, the
// periodic check, the failure count and the power callbacks.
#include "tova/app_update/app_update.h"

#include <shared_mutex>
#include <stdexcept>

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "tova/config/config.h"

namespace tova::app_update {

bool HubConfig::AdminApisEnabled() const { return c_.AdminApisEnabled(); }
bool HubConfig::ForceStagingServerForAppUpdate() const { return c_.ForceStagingServerForAppUpdate(); }
std::string HubConfig::InstallPath() const { return c_.InstallPath(); }
std::string HubConfig::DataPath() const { return c_.DataPath(); }
std::string HubConfig::ExecutablePath() const { return c_.ExecutablePath(); }
bool HubConfig::IsProductionEnv() const { return c_.IsProductionEnv(); }
bool HubConfig::IsAutoStartup() const { return c_.IsAutoStartup(); }
std::string HubConfig::UpdateDir() const { return c_.UpdateDir(); }
std::string HubConfig::AppUpdateCheckInterval() const { return c_.AppUpdateCheckInterval(); }
base::Duration HubConfig::AppUpdateCheckScheduleAccuracy() const { return c_.AppUpdateCheckScheduleAccuracy(); }
std::string HubConfig::ProductionCheckVersionURL() const { return c_.ProductionCheckVersionURL(); }
std::string HubConfig::StagingCheckVersionURL() const { return c_.StagingCheckVersionURL(); }

web::HttpRequest NewRequest(std::string method, std::string url, web::HeaderList headers) {
  web::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

namespace {

constexpr std::string_view kZeroGuid = "00000000-0000-0000-0000-000000000000";
// The platform named to the release host, in the query and the User-Agent: the packages it may
// offer are this platform's.
constexpr std::string_view kPlatform = "linux";

web::HttpClientOptions ClientOptions(const std::string& trusted, base::Duration timeout) {
  web::HttpClientOptions o;
  if (!trusted.empty()) o.pinnedPem = trusted;
  o.timeout = timeout;
  return o;
}

std::shared_ptr<web::HttpClient> MakeClient(const std::string& trusted, base::Duration timeout) {
  auto made = web::HttpClient::New(ClientOptions(trusted, timeout));
  if (!made) throw std::logic_error(base::Sprintf("HTTP client can't be made for app update service: %v", made.error()));
  return *made;
}

std::string RequestText(std::string_view method, std::string_view url) {
  return base::Sprintf("%s %s", method, web::RedactUrl(url));
}

}  // namespace

appUpdateService::appUpdateService(Params p)
    : appID_(std::move(p.AppID)),
      checksum_(p.Checksum ? std::move(p.Checksum) : std::make_shared<checksum::ChecksumService>()),
      dbStorage_(std::make_unique<appUpdateDBStorage>(std::move(p.DB))),
      defaultClient_(MakeClient(p.TrustedCertificate, p.DefaultClientTimeout.value_or(70 * base::kSecond))),
      downloadClient_(MakeClient(p.TrustedCertificate, p.DownloadClientTimeout.value_or(900 * base::kSecond))),
      exec_(p.ExecUtils),
      tovaConfig_(std::move(p.Config)),
      powerEvents_(std::move(p.Power)),
      verifyExecutable_(p.VerifyExecutable ? p.VerifyExecutable : &verify_executable::Default()),
      eventDistributor_(std::move(p.EventDistributor)),
      taskbar_(std::move(p.Taskbar)),
      localization_(std::move(p.Loc)),
      osVersionModel_(p.OSVersion ? std::move(p.OSVersion) : std::make_shared<os_version::VersionModel>()),
      updateChannels_(std::move(p.Channels)) {
  serviceConfig_.appVersion = std::move(p.AppVersion);
  updateCheckScheduler_.scheduler = std::move(p.Task);
  updateCheckScheduler_.updateCheckInterval = tovaConfig_->AppUpdateCheckInterval();
  updateCheckScheduler_.updateCheckAccuracy = tovaConfig_->AppUpdateCheckScheduleAccuracy();
}

std::shared_ptr<appUpdateService> appUpdateService::NewAppUpdateService(Params p) {
  auto need = [](bool present, const char* text) {
    if (!present) throw std::logic_error(text);
  };
  need(p.Config != nullptr, "Config can't be nil when creating app update service");
  need(p.AppID != nullptr, "AppID can't be nil when creating app update service");
  need(p.DB != nullptr, "DB can't be nil when creating app update service");
  need(p.ExecUtils != nullptr, "ExecUtils can't be nil when creating app update service");
  need(p.Power != nullptr, "Power can't be nil when creating app update service");
  need(p.Task != nullptr, "Task can't be nil when creating app update service");
  need(p.Taskbar != nullptr, "Taskbar can't be nil when creating app update service");
  need(p.Loc != nullptr, "Loc can't be nil when creating app update service");
  need(p.Channels != nullptr, "Channels can't be nil when creating app update service");
  need(p.EventDistributor != nullptr, "EventDistributor can't be nil when creating app update service");
  return std::shared_ptr<appUpdateService>(new appUpdateService(std::move(p)));
}

appUpdateService::~appUpdateService() {
  // A download in progress ends at its next piece of body, so neither end below waits for it.
  shuttingDown_ = true;
  // The loop calls into this service: it ends first, after the action in progress.
  updateChannels_->Stop();
  // Then the schedule: its cancel returns once a check in progress and the stop callback are
  // done. It is called without schedulerStartStopMutex, which the stop callback takes.
  scheduler::CancelFunc cancel;
  std::vector<base::Task> tasks;
  {
    std::lock_guard<std::mutex> lock(updateCheckScheduler_.schedulerStartStopMutex);
    cancel = updateCheckScheduler_.schedulerCancelFunc;
    tasks.swap(stopTasks_);
  }
  if (cancel) cancel();
  // Stops asked earlier wait for their schedule the same way.
  tasks.clear();
}

void appUpdateService::Init() {
  std::unique_lock<base::RWMutex> lock(initMutex_);
  if (!tovaConfig_) {
    base::LogError("appUpdateService: Init: a.tovaConfig has not been initialized");
    return;
  }
  serviceConfig_.adminApisEnabled = tovaConfig_->AdminApisEnabled();
  serviceConfig_.architecture = "x64";
  serviceConfig_.forceStaging = tovaConfig_->ForceStagingServerForAppUpdate();
  serviceConfig_.installPath = tovaConfig_->InstallPath();
  serviceConfig_.isProduction = tovaConfig_->IsProductionEnv();
  serviceConfig_.updateDir = tovaConfig_->UpdateDir();
  isStartupAppUpdateCheck_ = true;

  auto os = osVersionModel_->GetOSVersion();
  if (!os) {
    base::LogError("appUpdateService: Init: Error in os_version.OSVersionModel.GetOSVersion: %s", os.error());
    return;
  }
  serviceConfig_.osVersion = *os;

  if (auto st = updateChannels_->SetPerformDownloadAction([this] { downloadAction(); }); !st) {
    base::LogError("appUpdateService: Init: Error in updateChannels.SetPerformDownloadAction: %s", st.error());
    return;
  }
  if (auto st = updateChannels_->SetPerformRetryAction([this](int kind) { retryAction(kind); }); !st) {
    base::LogError("appUpdateService: Init: Error in updateChannels.SetPerformRetryAction: %s", st.error());
    return;
  }
  if (auto st = updateChannels_->SetPerformInstallAction(
          [this](app_update_channels::InstallActionFlags f) { installAction(f); });
      !st) {
    base::LogError("appUpdateService: Init: Error in updateChannels.SetPerformInstallAction: %s", st.error());
    return;
  }
  if (auto st = updateChannels_->Start(); !st) {
    base::LogError("appUpdateService: Init: Error in updateChannels.Init: %s", st.error());
    return;
  }
  if (auto st = UpdateCheckSchedulerStart(); !st) {
    base::LogError("appUpdateService: Init: error starting app update check scheduler: %v", st.error());
  }
  // A refusal (no session bus) only means no display-power events come.
  (void)powerEvents_->RegisterPowerEventCallback([this](int code) {
    if (code == 2) onMonitorOff();
    else if (code == 3) onMonitorOn();
  });
}

std::string appUpdateService::userAgent(std::string_view method) const {
  auto orUnknown = [](const std::string& v) { return v.empty() ? std::string("unknown") : v; };
  return base::Sprintf("%s/%s (os=%s; version=%s; arch=%s; method=%s)", "KelvaraTova",
                       orUnknown(serviceConfig_.appVersion), kPlatform, orUnknown(serviceConfig_.osVersion),
                       orUnknown(serviceConfig_.architecture), method);
}

std::string appUpdateService::checkBaseUrl() const {
  bool staging = !serviceConfig_.isProduction || serviceConfig_.adminApisEnabled || serviceConfig_.forceStaging;
  return staging ? tovaConfig_->StagingCheckVersionURL() : tovaConfig_->ProductionCheckVersionURL();
}

std::string appUpdateService::appUpdateCheckUrl() {
  if (serviceConfig_.osVersion.empty()) {
    base::LogError("appUpdateService: appUpdateCheckUrl: Cannot construct URL - missing os version");
    return "";
  }
  if (serviceConfig_.appVersion.empty()) {
    base::LogError("appUpdateService: appUpdateCheckUrl: Cannot construct URL - missing app version");
    return "";
  }
  std::string base = checkBaseUrl();
  std::string guid = appID_->DrevonID();
  if (guid.empty()) guid = std::string(kZeroGuid);
  return base::Sprintf("%s?current_version=%s&platform=%s&platform_version=%s&architecture=%s&app_guid=%s", base,
                       base::url::QueryEscape(serviceConfig_.appVersion), base::url::QueryEscape(kPlatform),
                       base::url::QueryEscape(serviceConfig_.osVersion), base::url::QueryEscape(serviceConfig_.architecture),
                       base::url::QueryEscape(guid));
}

base::Result<AppUpdateMetadata> appUpdateService::updateCheckRequest(const std::string& url, long& status) {
  if (auto st = web::CheckServiceAddress(url); !st) {
    base::LogDebug("appUpdateService: no release check: %v", st.error());
    return base::Fail(st.error());
  }
  // The one header of its own; libcurl's "Accept: */*" is left out too.
  auto resp = defaultClient_->Do(NewRequest("GET", url, {{"Content-Type", "application/json"}, {"Accept:", ""}}));
  if (!resp) return base::Fail(resp.error());
  status = resp->status;
  AppUpdateMetadata m;
  if (resp->status == 200) {
    if (!resp->body.empty()) {
      if (auto st = base::JsonUnmarshal(resp->body, m); !st) return base::Fail(st.error());
    }
    return m;
  }
  if (resp->status == 204) return m;
  if (resp->status < 400) {
    return base::Fail(base::Sprintf("Unexpected HTTP Status - %v %v", resp->status, RequestText("GET", url)));
  }
  std::string body = resp->body.substr(0, 255);
  return base::Fail(base::Sprintf("HTTP Error - %v %v %v", resp->status, body, RequestText("GET", url)));
}

base::Result<std::int64_t> appUpdateService::getFileSize(const std::string& url) {
  if (auto st = web::CheckServiceAddress(url); !st) return base::Fail(st.error());
  auto resp = defaultClient_->Do(NewRequest("HEAD", url, {{"User-Agent", userAgent("GetFileSizeRequest")}}));
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) {
    return base::Fail(base::Sprintf("HTTP status not ok - %v %v", resp->status, RequestText("HEAD", url)));
  }
  // No length given: -1, as an unknown length reads.
  std::string length = resp->Header("Content-Length");
  if (length.empty()) return std::int64_t{-1};
  char* end = nullptr;
  long long v = std::strtoll(length.c_str(), &end, 10);
  if (end == length.c_str() || *end != '\0' || v < 0) return std::int64_t{-1};
  return static_cast<std::int64_t>(v);
}

base::Result<AppUpdateMetadata> appUpdateService::checkForAppUpdate() {
  std::string url = appUpdateCheckUrl();
  base::LogDebug("appUpdateService: Update check URL: %v", url);
  long status = 0;
  auto m = updateCheckRequest(url, status);
  if (!m) return m;
  if (status != 200) {
    base::LogDebug("appUpdateService: checkForAppUpdate: Update server responded with code %d and data %#v", status, *m);
    return AppUpdateMetadata{};
  }
  // Only this platform's package may be installed here: an answer naming another is refused
  // before anything is asked of the package.
  if (!m->Platform.empty() && m->Platform != kPlatform) {
    return base::Fail(base::Sprintf("the release host offered a package for platform %q, not %q", m->Platform,
                                    kPlatform));
  }
  // 200 means a newer version exists, whatever the body says; the size comes from the package.
  m->UpdateAvailable = true;
  auto size = getFileSize(m->Url);
  if (!size) return base::Fail(size.error());
  m->FileSize = *size;
  return m;
}

base::Status appUpdateService::CheckAndDownloadUpdates() {
  // Lock order: appUpdateMutex, then cacheMutex.
  std::unique_lock<base::RWMutex> checks(appUpdateMutex_);
  std::unique_lock<base::RWMutex> cache(cacheMutex_);
  // Nothing is asked of a release host nobody configured: the check is skipped, not failed.
  if (checkBaseUrl().empty()) {
    base::LogDebug("appUpdateService: no release host is set; the update check is skipped");
    return {};
  }
  auto cached = dbStorage_->GetAppUpdateMetadata();
  if (!cached) {
    std::string text = base::Sprintf("Error getting cached app update metadata: %s", cached.error());
    base::LogError("%s", text);
    return base::Fail(text);
  }
  auto fresh = checkForAppUpdate();
  if (!fresh) {
    const auto* transfer = fresh.error().As<web::HttpTransferError>();
    if (transfer && transfer->connectTimedOut) return base::Fail(fresh.error());
    base::LogError("Error checking for app update download: %s", fresh.error());
    return base::Fail(fresh.error());
  }
  if (auto st = dbStorage_->StoreAppUpdateMetadata(*fresh); !st) {
    std::string text = base::Sprintf("Error caching new app update metadata: %v", st.error());
    base::LogError("%s", text);
    return base::Fail(text);
  }
  return performUpdateCheckAction(*cached, *fresh);
}

base::Status appUpdateService::performUpdateCheckAction(const AppUpdateMetadata& cached,
                                                        const AppUpdateMetadata& fresh) {
  if (!fresh.UpdateAvailable) {
    handleVersionIsCurrent();
    return {};
  }
  if (fresh.Version == cached.Version && fresh.FileSize != 0) {
    if (auto st = startOrResumeDownload(fresh); !st) {
      base::LogError("appUpdateService: Error in startOrResumeDownload: %s", st.error());
      notifyDownloadFailed(fresh);
    }
    return {};
  }
  if (fresh.FileSize != 0) {
    if (auto st = startDownload(fresh); !st) {
      base::LogError("appUpdateService: Error in startDownload: %s", st.error());
      notifyDownloadFailed(fresh);
    }
    return {};
  }
  base::LogError("Invalid filesize (0) returned by update metadata check");
  return base::Fail("Invalid filesize (0) returned by update metadata check");
}

void appUpdateService::handleVersionIsCurrent() {
  eventDistributor_->BroadcastToGroup(kFrontendGroup, "EVENT_APP_UPDATE_VERSION_IS_CURRENT", base::JsonAny());
  (void)dbStorage_->ClearDataFromStorage();
  cleanUpdateDir();
}

base::Status appUpdateService::UpdateCheckSchedulerStart() {
  auto& s = updateCheckScheduler_;
  std::lock_guard<std::mutex> lock(s.schedulerStartStopMutex);
  base::LogDebug("app_update_check_scheduler: starting app update check scheduler...");
  if (s.schedulerStarted) {
    base::LogDebug("app_update_check_scheduler: scheduler was already started");
    return base::Fail("the app update check scheduler has already been started");
  }
  base::LogDebug("app_update_check_scheduler: scheduling app update check every %v", s.updateCheckInterval);
  auto cancel = s.scheduler->ScheduleEveryWithCancelAndShutdownCb(
      [this] { appUpdateCheckScheduleFunc(); }, s.updateCheckInterval, s.updateCheckAccuracy, [this] {
        std::lock_guard<std::mutex> stopped(updateCheckScheduler_.schedulerStartStopMutex);
        updateCheckScheduler_.schedulerStarted = false;
        updateCheckScheduler_.schedulerCancelFunc = nullptr;
      });
  if (!cancel) return base::Fail(cancel.error());
  s.schedulerCancelFunc = *cancel;
  s.schedulerStarted = true;
  return {};
}

void appUpdateService::UpdateCheckSchedulerStop() {
  base::LogDebug("app_update_check_scheduler: stopping app update check scheduler");
  auto& s = updateCheckScheduler_;
  std::lock_guard<std::mutex> lock(s.schedulerStartStopMutex);
  if (!s.schedulerCancelFunc) return;
  // On a task of its own: the stop callback takes the lock held here.
  stopTasks_.push_back(base::StartTask("app update check scheduler stop", [cancel = s.schedulerCancelFunc] { cancel(); }));
}

void appUpdateService::appUpdateCheckScheduleFunc() {
  resetUpdateFailureCount();
  (void)CheckAndDownloadUpdates();
  std::unique_lock<base::RWMutex> lock(appUpdateMutex_);
  isStartupAppUpdateCheck_ = false;
}

int appUpdateService::incrementUpdateFailureCount() {
  std::unique_lock<base::RWMutex> lock(updateFailureMutex_);
  return ++updateFailureCount_;
}

void appUpdateService::resetUpdateFailureCount() {
  std::unique_lock<base::RWMutex> lock(updateFailureMutex_);
  updateFailureCount_ = 0;
}

int appUpdateService::updateFailureCount() {
  std::shared_lock<base::RWMutex> lock(updateFailureMutex_);
  return updateFailureCount_;
}

bool appUpdateService::shouldInstallSilentUpdateNow() {
  std::shared_lock<base::RWMutex> lock(powerStateMutex_);
  return isMonitorOff_;
}

void appUpdateService::onMonitorOff() {
  {
    std::unique_lock<base::RWMutex> lock(powerStateMutex_);
    isMonitorOff_ = true;
  }
  base::LogDebug("appUpdateService: onMonitorOff: triggering silent update install");
  if (auto st = updateChannels_->TriggerSilentUpdateInstall(); !st) {
    base::LogError("appUpdateService: onMonitorOff: Error triggering silent update install: %v", st.error());
  }
}

void appUpdateService::onMonitorOn() {
  std::unique_lock<base::RWMutex> lock(powerStateMutex_);
  isMonitorOff_ = false;
}

// The three update actions run on the action loop's task, each under cacheMutex for reading.

void appUpdateService::downloadAction() {
  std::shared_lock<base::RWMutex> lock(cacheMutex_);
  auto m = dbStorage_->GetAppUpdateMetadata();
  if (!m) {
    base::LogError("appUpdateService - downloadAction: Error getting cached app update metadata: %s", m.error());
    return;
  }
  if (auto st = startDownload(*m); !st) {
    base::LogError("appUpdateService: Error in startDownload: %s", st.error());
    notifyDownloadFailed(*m);
  }
}

void appUpdateService::retryAction(int kind) {
  std::shared_lock<base::RWMutex> lock(cacheMutex_);
  auto m = dbStorage_->GetAppUpdateMetadata();
  if (!m) {
    base::LogError("appUpdateService - retryAction: Error getting cached app update metadata: %s", m.error());
    return;
  }
  if (kind == app_update_channels::kRetryRestart) {
    if (auto st = startDownload(*m); !st) {
      base::LogError("appUpdateService: Error in startDownload: %s", st.error());
      notifyDownloadFailed(*m);
    }
  } else if (kind == app_update_channels::kRetryResume) {
    if (auto st = startOrResumeDownload(*m); !st) {
      base::LogError("appUpdateService: Error in startOrResumeDownload: %s", st.error());
      notifyDownloadFailed(*m);
    }
  }
}

void appUpdateService::installAction(app_update_channels::InstallActionFlags flags) {
  std::shared_lock<base::RWMutex> lock(cacheMutex_);
  auto m = dbStorage_->GetAppUpdateMetadata();
  if (!m) {
    base::LogError("Error getting cached app metadata before update installation: %s", m.error());
    return;
  }
  if (!m->UpdateAvailable) return;
  if (auto st = installUpdateWithFlags(flags.SkipOpenFrontend, flags.SilentInstallerUpdate, false, *m); !st) {
    base::LogError("Error in installUpdate: %s", st.error());
  }
}

}  // namespace tova::app_update
