// The sub-application service: the hub's one entry point for its children, combining the
// registry and the process host. The hosted-mode stub (tova/sub_apps/hosted) implements the
// same interface.
//
// Threading: operations are called from the hub's API handlers and service tasks at any time.
// Hosting runs on tasks the service owns (joined when it is destroyed); EnableSubApp,
// CreateSubApp and AutoStartSubApplications return before the children run;
// ShutdownSubApplications blocks until every monitor has ended.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "shared/dbconfig/db.h"
#include "shared/executils/executils.h"
#include "shared/ioutils/ioutils.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"
#include "shared/verify_executable/verify_executable.h"
#include "tova/sub_apps/sub_apps_service/app_manager.h"
#include "tova/sub_apps/sub_apps_service/processes.h"
#include "tova/sub_apps/sub_apps_service/seams.h"
#include "tova/sub_apps/sub_apps_service/types.h"

namespace tova::sub_apps {

class ISubAppsService : public sub_apps_ipc::ISubAppEndpoints {
 public:
  virtual base::Status AutoStartSubApplications() = 0;
  virtual void ShutdownSubApplications() = 0;
  virtual base::Status EnableSubApp(const std::string& name, const std::vector<std::string>& extraArgs) = 0;
  virtual base::Status DisableSubApp(const std::string& name) = 0;
  virtual bool IsSubAppRunning(const std::string& name) = 0;
  virtual base::Status SetSubAppReady(const std::string& name) = 0;
  virtual base::Result<std::map<std::string, SubApp>> GetAllSubAppData() = 0;
  virtual base::Result<SubApp> GetSubAppDataForSubApp(const std::string& name) = 0;
  virtual base::Status RegisterSubApp(const std::string& name, const SubAppMetadata& metadata,
                                      const SubAppSecretMetadata& secretMetadata) = 0;
  virtual base::Status EnableSubAppFeature(const std::string& name, const std::string& feature) = 0;
  virtual base::Status CreateSubApp(const SubApplicationConfiguration& config) = 0;
};

// The construction inputs. The first eight are required, in this order.
struct ServiceParams {
  std::shared_ptr<dbconfig::DB> db;
  AppIDService* appIdService = nullptr;
  const SubAppsConfigI* config = nullptr;
  IEventBroadcaster* broadcaster = nullptr;
  ioutils::IUtils* fs = nullptr;
  ICorePropsService* corePropsService = nullptr;
  Tracker* tracker = nullptr;
  ITokenIssuer* apiAuthenticationService = nullptr;
  // Optional: the process-wide ones, a registry over the table, a client with 10 s.
  executils::IExec* exec = nullptr;
  verify_executable::IVerifyExecutable* verifier = nullptr;
  std::string certText;
  std::string version;
  std::shared_ptr<appManager> registry;
  std::shared_ptr<web::HttpClient> httpClient;
  // Passed on to the process host and registry (null: their defaults).
  base::Logger* childLog = nullptr;
  appManagerService::PruneFn prune;
  std::chrono::milliseconds stopGrace{6000};
  sub_app_process::RestartPolicy restarts;
  // Where started children are recorded for the hub's next run (none when null).
  sub_app_process::ChildRecord* children = nullptr;
};

// CreateSubApp's error for a name that has a row: the error itself, never wrapped, so the API
// can tell it apart by identity.
const base::Error& ErrSubAppAlreadyExists();

// The error every missing construction input wraps (compare with Is).
const base::Error& ErrNilArgument();

class service final : public ISubAppsService {
 public:
  ~service() override;

  base::Status AutoStartSubApplications() override;
  void ShutdownSubApplications() override;
  base::Status EnableSubApp(const std::string& name, const std::vector<std::string>& extraArgs) override;
  base::Status DisableSubApp(const std::string& name) override;
  bool IsSubAppRunning(const std::string& name) override;
  base::Status SetSubAppReady(const std::string& name) override;
  base::Result<std::map<std::string, SubApp>> GetAllSubAppData() override;
  base::Result<SubApp> GetSubAppDataForSubApp(const std::string& name) override;
  base::Result<sub_apps_ipc::EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string& name) override;
  base::Status RegisterSubApp(const std::string& name, const SubAppMetadata& metadata,
                              const SubAppSecretMetadata& secretMetadata) override;
  base::Status EnableSubAppFeature(const std::string& name, const std::string& feature) override;
  base::Status CreateSubApp(const SubApplicationConfiguration& config) override;

 private:
  friend base::Result<std::unique_ptr<service>> NewService(ServiceParams params);

  service() = default;
  // Hosts `app` on a task of the service's own.
  void HostOnTask(const SubApp& app, std::vector<std::string> extraArgs);

  std::shared_ptr<appManager> registry_;
  std::unique_ptr<subAppProcessesService> processes_;
  const SubAppsConfigI* config_ = nullptr;
  IEventBroadcaster* broadcaster_ = nullptr;
  std::shared_ptr<web::HttpClient> httpClient_;
  std::atomic<std::uint32_t> shuttingDown_{0};

  struct HostTask {
    base::Task task;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;  // guards tasks_
  std::vector<HostTask> tasks_;
};

base::Result<std::unique_ptr<service>> NewService(ServiceParams params);

// A child's registration and readiness count only with the token issued to that child's name:
// the main API's two routes pass the caller's client name (from the token middleware) and the
// body's name here before calling RegisterSubApp or SetSubAppReady, and answer 403 with the
// error's text, "token not issued to sub app NAME" (the error Is ErrCallerIsNotSubApp()).
const base::Error& ErrCallerIsNotSubApp();
base::Status CheckCallerIsSubApp(std::string_view callerName, std::string_view name);

}  // namespace tova::sub_apps
