// The installation's own facts: its identifier (`UUID`, kept outside the database too, in
// `guid.json`, so that a database made afresh gets it back) and the running version (`VERSION`)
// in the core database's `application_metadata`; the client's "app info" record; and the
// installation report sent 15 s after start-up and then every 24 hours.
//
// Nothing stays in memory: every operation reads what it needs anew. The start-up work runs once
// on a task owned by the record ("app metadata startup"); the report runs on the scheduler's
// tasks. Every failure is logged and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/cloud/installation.h"
#include "core/db/keyvalue_datastore/keyvalue_datastore.h"
#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/task.h"

namespace core::config {
class ConfigI;
}
namespace core::models::user {
class ServiceInterface;
}
namespace core::utils::version {
class IVersionUtils;
}
namespace scheduler {
class IScheduler;
}

namespace core::models::app_metadata {

using AppInfo = core::db::keyvalue_datastore::AppInfo;

// The installation record the report sends.
class InstallationInfoSource {
 public:
  virtual ~InstallationInfoSource() = default;
  virtual base::Result<core::cloud::InstallationInfo> GetInstallationInfo() = 0;
};
// The analytics calls that report it.
class InstallInfoSender {
 public:
  virtual ~InstallInfoSender() = default;
  virtual base::Status SendInstallInfo(const core::cloud::InstallationInfo& info) = 0;
};

struct Services {
  std::shared_ptr<core::utils::version::IVersionUtils> versions;
  std::shared_ptr<core::models::user::ServiceInterface> users;
  // The user's device metadata; an empty list, never an error, for a user without devices.
  std::function<base::Result<std::vector<domains::DeviceMetadata>>(std::int64_t userId)> deviceMetadata;
  // DBEnvironment, IsPreReleaseBuild, IsReelmarkSupported.
  std::shared_ptr<const core::config::ConfigI> config;
  // Absent: the report is skipped with a debug line.
  std::shared_ptr<InstallationInfoSource> installationInfo;
  std::shared_ptr<InstallInfoSender> installInfo;
};

class AppMetadata : public std::enable_shared_from_this<AppMetadata> {
 public:
  explicit AppMetadata(Services services) : services_(std::move(services)) {}
  // Waits for the start-up task.
  ~AppMetadata();

  // Starts the start-up task and returns at once; always succeeds. A second call does nothing.
  base::Status Initialize();
  // The client's record: version, release notes, UUID, the user's devices and build facts.
  base::Result<AppInfo> GetAppInfo();
  // Asks `scheduler` to run the report 15 s from now and then every "24h". The scheduler owns
  // the runs; the record is kept alive by them.
  void SchedulePostInstallationInfo(const std::shared_ptr<scheduler::IScheduler>& scheduler);

  // The start-up work, on the caller's task: the UUID, then the version.
  void initAppMetaDataForStartup();
  // One installation report.
  void postInstallationInfo();

 private:
  Services services_;
  std::once_flag started_;
  base::Task startup_;
};

// The process's record, installed by start-up (null until then), for the client's routes.
std::shared_ptr<AppMetadata> Instance();
void SetInstance(std::shared_ptr<AppMetadata> metadata);

}  // namespace core::models::app_metadata
