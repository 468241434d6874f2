// The core's sub-application host: a registry of the `sub_apps` rows with their run state, the
// process host that starts, restarts and stops the lighting service "glimSyncV2" (the only row
// the core hosts), and the service the start-up and the UI routes use.
//
// The core's children get the core's own environment followed by the core's addresses and
// certificate, their own folders and the core API key (ORVANE_API_KEY), one entry per name.
// Every change of state goes to the sub-applications ("ServiceGroup" of the event relay) and to
// the desktop client.
//
// Threading: the registry's entries and the console colours each have a reader/writer lock;
// the stop sources of the running monitors have a third. Each hosted child is supervised on a
// task of the service's own. Raising the count of running monitors and waiting for it are
// serialised by `monitorsMu_` (so a monitor that begins while the host waits starts nothing);
// lowering it never takes that lock. Every operation is safe from any task.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "core/config/config.h"
#include "core/sub_apps/sub_apps.h"
#include "core/utils/analytics/analytics.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "lib/base/sync.h"
#include "lib/base/task_set.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/executils/executils.h"
#include "shared/sub_app_process/orphans.h"
#include "shared/sub_app_process/sub_app_process.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"
#include "shared/verify_executable/verify_executable.h"

namespace core::sub_apps::sub_apps_service {

// The table as the host reads it (the core database's `sub_apps` operations).
class SubAppsTable {
 public:
  virtual ~SubAppsTable() = default;
  virtual base::Result<std::vector<SubApp>> GetAllSubApps() = 0;
  virtual bool IsSubAppEnabled(const std::string& name) = 0;
};
// The core database's table.
std::shared_ptr<SubAppsTable> DatabaseTable();

// The desktop client's push events about sub-applications.
class FrontendBroadcaster {
 public:
  virtual ~FrontendBroadcaster() = default;
  virtual base::Status SubAppStarting(const std::string& name) = 0;
  virtual base::Status SubAppShutdown(const std::string& name) = 0;
  virtual base::Status SubAppReady(const std::string& name, const base::JsonAny& metadata) = 0;
};

// What the host asks of the file system.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::error_code Stat(const std::string& path) = 0;
};
std::shared_ptr<FileSystem> OSFileSystem();

// Analytics events go through the hub's analytics service.
using Event = utils::analytics::Event;
using Tracker = utils::analytics::Tracker;

// The registry: one record per row, in table order (a later row of a name replaces an earlier).
class appManagerService {
 public:
  using PruneFn = std::function<void(const std::vector<std::string>&)>;
  // Fails with the table's error. `prune` defaults to the inter-process client cache's.
  static base::Result<std::shared_ptr<appManagerService>> New(std::shared_ptr<SubAppsTable> table,
                                                              std::shared_ptr<config::ConfigI> config,
                                                              PruneFn prune = nullptr);

  // ENABLE_/DISABLE_ + the upper-cased name in development, else the table's flag.
  bool isSubAppEnabled(const std::string& name);
  // Known records of the table's rows, keyed by name; secrets emptied when asked.
  base::Result<std::map<std::string, SubApp>> getAllSubAppData(bool hideSecrets);
  base::Result<SubApp> getSubAppStatusAndMetadata(const std::string& name);
  void markSubAppReady(const std::string& name);
  void markSubAppRunning(const std::string& name);
  void markSubAppNotRunning(const std::string& name);
  base::Status registerSubApp(const std::string& name, const SubAppMetadata& metadata,
                              const SubAppSecretMetadata& secretMetadata);
  std::string assignSubAppConsoleColor(const std::string& name) { return colors_.Assign(name); }
  void removeSubAppConsoleColor(const std::string& name) { colors_.Remove(name); }

 private:
  appManagerService(std::shared_ptr<SubAppsTable> table, std::shared_ptr<config::ConfigI> config, PruneFn prune)
      : table_(std::move(table)), config_(std::move(config)), prune_(std::move(prune)) {}

  std::shared_ptr<SubAppsTable> table_;
  std::shared_ptr<config::ConfigI> config_;
  PruneFn prune_;
  base::RWMutex knownMu_;  // guards knownSubApps_; never held with the colours' lock
  std::map<std::string, SubApp> knownSubApps_;
  sub_app_process::ConsoleColors colors_;
};

// What the UI routes ask of the host.
class SubAppsServiceI {
 public:
  virtual ~SubAppsServiceI() = default;
  virtual base::Status SetSubAppReady(const std::string& name) = 0;
  virtual base::Status RegisterSubApp(const std::string& name, const std::string& encryptedAddress,
                                      const std::string& address, const std::string& certText) = 0;
  virtual base::Result<std::map<std::string, SubApp>> GetAllSubAppData(bool hideSecrets) = 0;
};

struct ServiceDeps {
  std::shared_ptr<SubAppsTable> db;
  std::shared_ptr<config::ConfigI> config;
  std::shared_ptr<event_distribution::IEventDistributor> broadcaster;
  std::shared_ptr<FrontendBroadcaster> frontendBroadcaster;
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<appManagerService> registry;  // may be absent: built from the table
  executils::IExec* exec = nullptr;              // the process-wide executor when null
  verify_executable::IVerifyExecutable* verifier = nullptr;  // the process-wide verifier when null
  std::string certText;  // the core's own certificate text
  std::string version;   // the application version (kept, not used)
  std::shared_ptr<Tracker> tracker;
  // Where child lines go (the process-wide logger when null).
  base::Logger* childLog = nullptr;
  // How long a stopped child has before it is killed.
  std::chrono::milliseconds stopGrace{2000};
  // How a crashed child is started again.
  sub_app_process::RestartPolicy restarts;
  // Where started children are recorded for the core's next run (nothing is recorded when null).
  sub_app_process::ChildRecord* children = nullptr;
};

class service final : public SubAppsServiceI, public sub_apps_ipc::ISubAppEndpoints {
 public:
  // Refuses a missing dependency, in the order db, config, broadcaster, frontendBroadcaster,
  // fs, tracker ("<name> cannot be nil: nil argument").
  static base::Result<std::shared_ptr<service>> NewService(ServiceDeps deps);
  ~service() override;

  // Starts every enabled auto-start row on a task of its own; stops at the first one met once
  // the shutdown has begun.
  base::Status AutoStartSubApplications();
  // Tells the children to end (EVENT_SHUTDOWN), stops every monitor and waits for them all.
  void ShutdownSubApplications();
  base::Status SetSubAppReady(const std::string& name) override;
  base::Status RegisterSubApp(const std::string& name, const std::string& encryptedAddress,
                              const std::string& address, const std::string& certText) override;
  base::Result<std::map<std::string, SubApp>> GetAllSubAppData(bool hideSecrets) override;
  base::Result<sub_apps_ipc::EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string& name) override;

  appManagerService& Registry() { return *d_.registry; }

 private:
  explicit service(ServiceDeps deps) : d_(std::move(deps)) {}
  // Supervises one child on the calling task; failures are logged at CRITICAL.
  void hostProcess(const SubApp& app);
  base::Status hostGlimSync(const SubApp& app);
  base::Status startAndMonitorSubAppProcess(const std::string& exeDir, const std::vector<std::string>& args,
                                            const std::string& workDir, const SubApp& app,
                                            const std::vector<std::pair<std::string, std::string>>& extra);
  void TrackError(const std::string& name, const std::string& message, const std::string& source,
                  const std::string& type);
  void Broadcast(std::string_view event, const base::JsonAny& payload);

  ServiceDeps d_;
  std::atomic<uint32_t> shuttingDown_{0};
  std::atomic<bool> isShuttingDown_{false};

  base::RWMutex mapMu_;  // guards shutdownProcessMap_
  std::map<std::string, std::shared_ptr<std::stop_source>> shutdownProcessMap_;
  std::mutex monitorsMu_;  // serialises raising monitors_ against waiting for it
  base::WaitGroup monitors_;
  base::TaskSet hosts_;
};

}  // namespace core::sub_apps::sub_apps_service
