// The registry of sub-applications: each `sub_apps` row merged with its run state (ready,
// running, last exit code, the addresses and certificate the child reported) and the console
// colour its output lines carry.
//
// Two reader/writer locks, never held together: one over the known entries, one over the
// colours. Reads take the read lock, changes the write lock. Registration holds the entries'
// write lock while it rewrites the shared properties file and reads the table's names (lock
// order: entries, then the database handle's own lock). Safe from any task.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/sub_app_process/sub_app_process.h"
#include "tova/sub_apps/sub_apps_service/seams.h"
#include "tova/sub_apps/sub_apps_service/storage.h"
#include "tova/sub_apps/sub_apps_service/types.h"

namespace tova::sub_apps {

class appManager {
 public:
  virtual ~appManager() = default;
  virtual base::Status enableSubApp(const std::string& name) = 0;
  virtual base::Status disableSubApp(const std::string& name) = 0;
  virtual bool doesSubAppExist(const std::string& name) = 0;
  virtual base::Result<SubApp> createSubApp(const SubApplicationConfiguration& config) = 0;
  virtual bool isSubAppEnabled(const std::string& name) = 0;
  virtual bool isSubAppRunning(const std::string& name) = 0;
  virtual void markSubAppReady(const std::string& name) = 0;
  virtual void markSubAppRunning(const std::string& name) = 0;
  virtual void markSubAppNotRunning(const std::string& name) = 0;
  virtual void setSubAppExitCode(const std::string& name, std::int64_t code) = 0;
  // Names without a row are not listed; when the names cannot be read, an empty map and the error.
  virtual std::pair<std::map<std::string, SubApp>, std::optional<base::Error>> getAllSubAppData() = 0;
  virtual base::Result<SubApp> getSubAppStatusAndMetadata(const std::string& name) = 0;
  virtual base::Status registerSubApp(const std::string& name, const SubAppMetadata& metadata,
                                      const SubAppSecretMetadata& secretMetadata) = 0;
  virtual std::string assignSubAppConsoleColor(const std::string& name) = 0;
  virtual void removeSubAppConsoleColor(const std::string& name) = 0;
};

// The five console colours (ANSI foreground green, yellow, blue, magenta, cyan).
const std::vector<std::string>& ConsoleColors();

class appManagerService final : public appManager {
 public:
  using PruneFn = std::function<void(const std::vector<std::string>&)>;

  base::Status enableSubApp(const std::string& name) override { return storage_->setSubAppEnabled(name); }
  base::Status disableSubApp(const std::string& name) override { return storage_->setSubAppDisabled(name); }
  bool doesSubAppExist(const std::string& name) override { return storage_->doesSubAppExist(name); }
  base::Result<SubApp> createSubApp(const SubApplicationConfiguration& config) override;
  bool isSubAppEnabled(const std::string& name) override;
  bool isSubAppRunning(const std::string& name) override;
  void markSubAppReady(const std::string& name) override;
  void markSubAppRunning(const std::string& name) override;
  void markSubAppNotRunning(const std::string& name) override;
  void setSubAppExitCode(const std::string& name, std::int64_t code) override;
  std::pair<std::map<std::string, SubApp>, std::optional<base::Error>> getAllSubAppData() override;
  base::Result<SubApp> getSubAppStatusAndMetadata(const std::string& name) override;
  base::Status registerSubApp(const std::string& name, const SubAppMetadata& metadata,
                              const SubAppSecretMetadata& secretMetadata) override;
  std::string assignSubAppConsoleColor(const std::string& name) override;
  void removeSubAppConsoleColor(const std::string& name) override;

  // "file://<install folder of the name>/frontend/offline/index.html".
  std::string buildOfflineFrontendAddress(const std::string& name) const;

 private:
  friend base::Result<std::unique_ptr<appManagerService>> newAppManager(std::shared_ptr<subAppsStorage>,
                                                                        const SubAppsConfigI&, ICorePropsService&,
                                                                        PruneFn);
  appManagerService(std::shared_ptr<subAppsStorage> storage, const SubAppsConfigI& config,
                    ICorePropsService& coreProps, PruneFn prune)
      : storage_(std::move(storage)), config_(config), coreProps_(coreProps), prune_(std::move(prune)) {}
  SubAppMetadata EmptyMetadataFor(const SubApp& app) const;

  std::shared_ptr<subAppsStorage> storage_;
  const SubAppsConfigI& config_;
  ICorePropsService& coreProps_;
  PruneFn prune_;

  base::RWMutex knownMu_;  // guards knownSubApps_; never held with the colours' lock
  std::map<std::string, SubApp> knownSubApps_;
  sub_app_process::ConsoleColors consoleColors_;
};

// Builds the registry from the table's rows; fails with the table's error. `prune` defaults
// to the inter-process client cache's PruneClients.
base::Result<std::unique_ptr<appManagerService>> newAppManager(std::shared_ptr<subAppsStorage> storage,
                                                               const SubAppsConfigI& config,
                                                               ICorePropsService& coreProps,
                                                               appManagerService::PruneFn prune = nullptr);

}  // namespace tova::sub_apps
