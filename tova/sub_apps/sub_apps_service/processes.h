// The process host: turns a sub-application record into a supervised child of the hub.
//
// For each child it builds the executable path, command line, working folder and environment,
// checks that the executable may run, starts it, copies its output into the hub's log,
// announces it, restarts it after failures while it is marked auto-start (three starts at once,
// then ever more slowly, until a start runs for a minute), and stops it on request: the child is told over the event sockets and killed when it has not
// ended 6 s later.
//
// Threading: each hosted child is supervised by the task that calls hostProcess; each running
// child adds a task that waits for its end and one reader task per output pipe. The map of stop
// signals has a reader/writer lock (monitors add and remove their entry under the write lock,
// stop requests read it); adding a monitor to the running count and waiting for all monitors
// are serialised by a plain lock. Registry updates go through the registry's own locks.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "shared/executils/executils.h"
#include "shared/sub_app_process/orphans.h"
#include "shared/sub_app_process/sub_app_process.h"
#include "shared/verify_executable/verify_executable.h"
#include "tova/sub_apps/sub_apps_service/app_manager.h"
#include "tova/sub_apps/sub_apps_service/seams.h"
#include "tova/sub_apps/sub_apps_service/types.h"

namespace tova::sub_apps {

// Exit status of a child that was force-terminated by the system; it is not restarted.
inline constexpr std::int64_t kForceTerminatedExitCode = sub_app_process::kForceTerminatedExitCode;

struct ProcessHostDeps {
  AppIDService* appIds = nullptr;
  const SubAppsConfigI* config = nullptr;
  IEventBroadcaster* broadcaster = nullptr;
  appManager* registry = nullptr;
  executils::IExec* exec = nullptr;
  verify_executable::IVerifyExecutable* verifier = nullptr;
  Tracker* tracker = nullptr;
  ITokenIssuer* tokens = nullptr;
  std::string certText;  // the hub's certificate text
  std::string version;   // the hub's version text
  // Where child lines go in installed builds (the process-wide logger when null).
  base::Logger* childLog = nullptr;
  // How long a stopped child has before it is killed.
  std::chrono::milliseconds stopGrace{6000};
  // How long the output pipes are still read after a child ended (a grandchild may hold them).
  std::chrono::milliseconds drainLimit{2000};
  // How crashed children are started again.
  sub_app_process::RestartPolicy restarts;
  // Where started children are recorded for the hub's next run (nothing is recorded when null).
  sub_app_process::ChildRecord* children = nullptr;
};

class subAppProcessesService {
 public:
  explicit subAppProcessesService(ProcessHostDeps deps) : d_(std::move(deps)) {}
  ~subAppProcessesService() = default;

  // Supervises the child in the caller's task until supervision ends; a failure ends as the
  // critical log line "Error hosting sub app process: %v".
  void hostProcess(const std::vector<std::string>& extraArgs, const SubApp& app);
  // Asks the child to end because it was disabled; returns at once.
  void disableAndShutdownProcess(const std::string& name);
  // Asks every child to end because the hub stops; returns when every monitor has ended.
  void shutdownSubAppProcesses();

  // The environment a child gets: the hub's own (`inherited`, "KEY=value" each) followed by
  // `added`, a later occurrence of a name replacing an earlier one.
  static std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                                   const std::vector<std::pair<std::string, std::string>>& added);

 private:
  using Added = std::vector<std::pair<std::string, std::string>>;

  base::Status hostDrevon(const SubApp& app);
  base::Status hostSubApplication(const std::vector<std::string>& extraArgs, const SubApp& app);
  base::Status startAndMonitorSubAppProcess(const std::string& exeDir, const std::vector<std::string>& args,
                                            const std::string& workDir, const SubApp& app, const Added& added);
  base::Status superviseStarts(const std::string& exePath, const std::vector<std::string>& args,
                               const std::string& workDir, const SubApp& app, const Added& added,
                               const std::shared_ptr<std::stop_source>& signal);
  void TrackError(const std::string& name, const std::string& message, const std::string& source,
                  const std::string& type);
  void RequestStop(const std::shared_ptr<std::stop_source>& signal);

  ProcessHostDeps d_;

  base::RWMutex mapMu_;  // guards shutdownProcessMap_
  std::map<std::string, std::shared_ptr<std::stop_source>> shutdownProcessMap_;

  std::mutex monitorsMu_;  // serialises adding to monitors_ and waiting on it
  base::WaitGroup monitors_;
};

}  // namespace tova::sub_apps
