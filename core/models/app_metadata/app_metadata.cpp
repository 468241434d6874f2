// The installation identifier and version at start-up, the app info record and the report.
#include "core/models/app_metadata/app_metadata.h"

#include "core/config/config.h"
#include "core/models/user/user.h"
#include "core/utils/version/version.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/scheduler/scheduler.h"

namespace core::models::app_metadata {

namespace kv = core::db::keyvalue_datastore;

// The start-up task uses this object through a plain `this`, so it has to finish before the
// members go away.
AppMetadata::~AppMetadata() { startup_.Join(); }

// Repeated calls start one task between them. Success is returned without waiting for it, so
// failures inside the task show up in the log alone.
base::Status AppMetadata::Initialize() {
  std::call_once(started_, [this] {
    startup_ = panicprotection::CallWithPanicProtectionInNewTask([this] { initAppMetaDataForStartup(); },
                                                                 "app metadata startup", false);
  });
  return {};
}

void AppMetadata::initAppMetaDataForStartup() {
  if (!services_.versions) return;
  auto saved = services_.versions->GuidInfo();
  // An id kept outside the database takes precedence and is written into it, so a new database
  // gets the old installation id. An empty one counts as missing.
  if (saved && !saved->empty()) {
    if (auto st = kv::SetAppUUID(*saved); !st) base::LogError("Error saving the installation id: %s", st.error());
  } else {
    if (auto st = kv::SetAppUUID(base::NewUUIDString()); !st) {
      base::LogError("Error saving the installation id: %s", st.error());
    }
    // What the database holds now is what a database made afresh gets back.
    if (auto stored = kv::GetAppUUID(); stored && !stored->empty()) {
      if (auto st = services_.versions->SaveGuidInfo(*stored); !st) {
        base::LogError("Error saving the installation id outside the database: %s", st.error());
      }
    }
  }
  // Reached even if saving the id failed. When the version cannot be read, the stored one is left
  // as it was.
  auto version = services_.versions->AppVersion();
  if (!version) {
    base::LogError("Error checking for app update: %s", version.error());
    return;
  }
  if (auto st = kv::SetAppVersion(*version); !st) base::LogError("Error updating app version in db: %s", st.error());
}

// Starts from the stored record and adds to it. A current user is required, while missing device
// metadata or config merely leaves those fields as stored; a device lookup that fails, however,
// fails the whole call.
base::Result<AppInfo> AppMetadata::GetAppInfo() {
  auto info = kv::GetAppInfo();
  if (!info) return base::Fail(info.error());
  if (!services_.users) return base::Fail("no user service");
  auto user = services_.users->GetCurrent();
  if (!user) return base::Fail(user.error());
  if (services_.deviceMetadata) {
    auto devices = services_.deviceMetadata(user->Id);
    if (!devices) return base::Fail(devices.error());
    info->Devices = std::move(*devices);
  }
  if (services_.config) {
    info->DBEnv = services_.config->DBEnvironment();
    info->IsPreRelease = services_.config->IsPreReleaseBuild();
    info->IsReelmarkSupported = services_.config->IsReelmarkSupported();
  }
  return info;
}

void AppMetadata::SchedulePostInstallationInfo(const std::shared_ptr<scheduler::IScheduler>& scheduler) {
  if (!scheduler) return;
  // The scheduler holds this job, so a strong pointer would make it keep itself alive. If it is
  // gone when the 15 seconds are up, the daily job is not set up.
  std::weak_ptr<scheduler::IScheduler> weak = scheduler;
  // Needs an object already owned by a shared_ptr, otherwise this throws. The jobs then keep the
  // object alive.
  auto self = shared_from_this();
  auto daily = [weak, self] {
    auto s = weak.lock();
    if (!s) return;
    if (auto st = s->ScheduleEvery([self] { self->postInstallationInfo(); }, "24h"); !st) {
      base::LogError("Error scheduling ping data: %s", st.error());
    }
  };
  if (auto st = scheduler->ScheduleAfter(std::move(daily), "15s"); !st) {
    base::LogError("Error scheduling ping data: %s", st.error());
  }
}

void AppMetadata::postInstallationInfo() {
  if (!services_.installationInfo || !services_.installInfo) {
    base::LogDebug("No installation report: its record or its sender is not built");
    return;
  }
  // A user who opted out of analytics or of usage data sends nothing; read at every run, so a
  // changed setting holds from the next report on.
  if (services_.config && (!services_.config->AnalyticsOptedIn() || !services_.config->SendPingData())) {
    base::LogDebug("No installation report: analytics or usage data is switched off");
    return;
  }
  auto info = services_.installationInfo->GetInstallationInfo();
  if (!info) {
    base::LogError("Error getting installation info for app: %s", info.error());
    return;
  }
  // A failed send is logged and not repeated here; the next daily run reads the info afresh.
  if (auto st = services_.installInfo->SendInstallInfo(*info); !st) {
    base::LogError("Error posting installation info for app: %s", st.error());
  }
}

namespace {
std::mutex instanceMu;
std::shared_ptr<AppMetadata> instance;  // guarded by instanceMu
}  // namespace

// Hands out a shared owner, so a caller can go on using the object after SetInstance replaces it.
// Null until one has been set.
std::shared_ptr<AppMetadata> Instance() {
  std::lock_guard lock(instanceMu);
  return instance;
}

void SetInstance(std::shared_ptr<AppMetadata> metadata) {
  std::lock_guard lock(instanceMu);
  instance = std::move(metadata);
}

}  // namespace core::models::app_metadata
