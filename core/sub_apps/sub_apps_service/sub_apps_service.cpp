// The core's sub-application registry, process host and service.
#include "core/sub_apps/sub_apps_service/sub_apps_service.h"

#include <filesystem>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/db/sub_apps.h"
#include "core/logger/logger.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/module_ipc/module_ipc.h"

namespace core::sub_apps::sub_apps_service {

namespace {

constexpr const char* kProcessManager = "drevon_process_manager";

struct DbTable final : SubAppsTable {
  base::Result<std::vector<SubApp>> GetAllSubApps() override { return db::GetAllSubApps(); }
  bool IsSubAppEnabled(const std::string& name) override { return db::IsSubAppEnabled(name); }
};

struct OSFs final : FileSystem {
  std::error_code Stat(const std::string& path) override {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(path, ec))) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return ec;
  }
};

base::JsonAny NamePayload(const std::string& name) { return base::JsonAny(nlohmann::json{{"subAppName", name}}); }

}  // namespace

std::shared_ptr<SubAppsTable> DatabaseTable() { return std::make_shared<DbTable>(); }
std::shared_ptr<FileSystem> OSFileSystem() { return std::make_shared<OSFs>(); }

// ---- registry ----

base::Result<std::shared_ptr<appManagerService>> appManagerService::New(std::shared_ptr<SubAppsTable> table,
                                                                        std::shared_ptr<config::ConfigI> config,
                                                                        PruneFn prune) {
  if (!prune) prune = [](const std::vector<std::string>& texts) { module_ipc::PruneClients(texts); };
  auto rows = table->GetAllSubApps();
  if (!rows) return base::Fail(rows.error());
  std::shared_ptr<appManagerService> m(new appManagerService(std::move(table), std::move(config), std::move(prune)));
  for (SubApp& row : *rows) m->knownSubApps_[row.Name] = row;
  return m;
}

bool appManagerService::isSubAppEnabled(const std::string& name) {
  if (config_->IsDevelopmentEnv()) {
    if (auto forced = sub_app_process::EnvironmentSwitch(name)) return *forced;
  }
  return table_->IsSubAppEnabled(name);
}

base::Result<std::map<std::string, SubApp>> appManagerService::getAllSubAppData(bool hideSecrets) {
  std::shared_lock lock(knownMu_);
  auto rows = table_->GetAllSubApps();
  if (!rows) return base::Fail(rows.error());
  std::map<std::string, SubApp> out;
  for (const SubApp& row : *rows) {
    auto it = knownSubApps_.find(row.Name);
    if (it == knownSubApps_.end()) continue;
    SubApp copy = it->second;
    copy.IsEnabled = isSubAppEnabled(row.Name);
    if (hideSecrets) copy.SecretMetadata = {};
    out[row.Name] = std::move(copy);
  }
  return out;
}

base::Result<SubApp> appManagerService::getSubAppStatusAndMetadata(const std::string& name) {
  std::shared_lock lock(knownMu_);
  auto it = knownSubApps_.find(name);
  if (it == knownSubApps_.end()) return base::Fail(base::Errorf("cannot return status for app: %v", name));
  SubApp copy = it->second;
  copy.IsEnabled = isSubAppEnabled(name);
  return copy;
}

void appManagerService::markSubAppReady(const std::string& name) {
  std::unique_lock lock(knownMu_);
  knownSubApps_[name].IsReady = true;  // a name without a record gets one holding only the mark
}

void appManagerService::markSubAppRunning(const std::string& name) {
  std::unique_lock lock(knownMu_);
  knownSubApps_[name].IsRunning = true;
}

void appManagerService::markSubAppNotRunning(const std::string& name) {
  std::unique_lock lock(knownMu_);
  SubApp& app = knownSubApps_[name];
  app.IsReady = false;
  app.IsRunning = false;
  app.Metadata = {};
  app.SecretMetadata = {};
}

base::Status appManagerService::registerSubApp(const std::string& name, const SubAppMetadata& metadata,
                                               const SubAppSecretMetadata& secretMetadata) {
  std::unique_lock lock(knownMu_);
  auto it = knownSubApps_.find(name);
  if (it == knownSubApps_.end()) return base::Fail(base::Errorf("cannot register for non existant sub app: %v", name));
  it->second.Metadata = metadata;
  it->second.SecretMetadata = secretMetadata;
  if (secretMetadata.EncryptedWebServerAddressCertText.empty()) return {};
  auto rows = table_->GetAllSubApps();
  if (!rows) return base::Fail(rows.error());
  std::vector<std::string> texts;
  for (const SubApp& row : *rows) {
    auto known = knownSubApps_.find(row.Name);
    if (known != knownSubApps_.end() && !known->second.SecretMetadata.EncryptedWebServerAddressCertText.empty()) {
      texts.push_back(known->second.SecretMetadata.EncryptedWebServerAddressCertText);
    }
  }
  // Clients built for certificates of earlier runs of a child are dropped.
  prune_(texts);
  return {};
}

// ---- service ----

base::Result<std::shared_ptr<service>> service::NewService(ServiceDeps deps) {
  auto nil = [](const char* what) {
    return base::Fail(base::Errorf("%s cannot be nil: %w", what, base::Error("nil argument")));
  };
  if (!deps.db) return nil("db");
  if (!deps.config) return nil("config");
  if (!deps.broadcaster) return nil("broadcaster");
  if (!deps.frontendBroadcaster) return nil("frontendBroadcaster");
  if (!deps.fs) return nil("fs");
  if (!deps.tracker) return nil("tracker");
  if (!deps.registry) {
    auto registry = appManagerService::New(deps.db, deps.config);
    if (!registry) return base::Fail(registry.error());
    deps.registry = *registry;
  }
  if (deps.exec == nullptr) deps.exec = &executils::Default();
  if (deps.verifier == nullptr) deps.verifier = &verify_executable::Default();
  return std::shared_ptr<service>(new service(std::move(deps)));
}

service::~service() {
  ShutdownSubApplications();
  hosts_.WaitFor(std::chrono::seconds(10));
}

void service::Broadcast(std::string_view event, const base::JsonAny& payload) {
  d_.broadcaster->BroadcastToGroup(event_distribution::ServiceGroup, event, payload);
}

void service::TrackError(const std::string& name, const std::string& message, const std::string& source,
                         const std::string& type) {
  (void)d_.tracker->Track(Event{"Sub App Error", "",
                                {{"error_message", message}, {"error_source", source}, {"sub_app", name}, {"error_type", type}}});
}

base::Status service::AutoStartSubApplications() {
  auto apps = d_.registry->getAllSubAppData(false);
  if (!apps) return base::Fail(apps.error());
  for (const auto& [name, app] : *apps) {
    if (!app.IsEnabled || !app.ShouldAutoStart) continue;
    if (shuttingDown_.load() != 0) break;
    hosts_.Start("sub app host " + name, [this, app = app] { hostProcess(app); });
  }
  return {};
}

void service::hostProcess(const SubApp& app) {
  if (app.Name != kGlimSyncV2) return;
  if (auto st = hostGlimSync(app); !st) base::LogCritical("Error hosting sub app process: %v", st.error());
}

base::Status service::hostGlimSync(const SubApp& app) {
  const config::ConfigI& c = *d_.config;
  return startAndMonitorSubAppProcess(c.GlimSyncExecutableFolderPath(), c.GlimSyncCommandLineParams(),
                                      c.GlimSyncInstallPath(), app,
                                      {{"APP_DATA_PATH", c.GlimSyncDataPath()}, {"APP_INSTALL_PATH", c.GlimSyncInstallPath()}});
}

base::Status service::startAndMonitorSubAppProcess(const std::string& exeDir, const std::vector<std::string>& args,
                                                   const std::string& workDir, const SubApp& app,
                                                   const std::vector<std::pair<std::string, std::string>>& extra) {
  {
    // Held while the shutdown waits, so a monitor that begins then starts nothing: a child
    // started after the stop would outlive the core.
    std::lock_guard lock(monitorsMu_);
    if (isShuttingDown_.load()) return {};
    monitors_.Add(1);
  }
  struct Lower {
    base::WaitGroup& wg;
    ~Lower() { wg.Done(); }
  } lower{monitors_};

  const config::ConfigI& c = *d_.config;
  const std::string& name = app.Name;
  if ((exeDir.empty() && app.ExecutableName.empty()) || !app.IsSubAppProcessSupported()) {
    return base::Fail(base::Errorf("sub app %s is not supported", name));
  }
  auto absDir = base::path::Abs(exeDir);
  if (!absDir) return base::Fail(base::Errorf("exeDir %s is not a valid path", exeDir));
  const std::string exePath = base::path::Join(*absDir, app.FullExecutableName());
  if (c.IsProductionEnv()) {
    // Whole path elements: "/opt/app-evil" does not lie inside "/opt/app".
    const std::string clean = base::path::Clean(exePath);
    if (!base::path::IsWithin(base::path::Clean(c.InstallDirPath()), clean) &&
        !base::path::IsWithin(base::path::Clean(c.DataPath()), clean)) {
      return base::Fail("sub app cannot live outside of install path");
    }
  }
  if (std::error_code ec = d_.fs->Stat(exePath)) {
    if (ec == std::errc::no_such_file_or_directory) {
      return base::Fail(base::Errorf("sub app %s for %s doesn't exist, not running", exePath, name));
    }
    return base::Fail(base::Errorf("error stat-ing %s for %s: %v", exePath, name, ec.message()));
  }

  auto signal = std::make_shared<std::stop_source>();
  {
    std::unique_lock lock(mapMu_);
    shutdownProcessMap_[name] = signal;
  }

  std::vector<std::pair<std::string, std::string>> added = {
      {"DREVON_SERVER_ADDRESS", "https://" + c.EncryptedServerAddress()},
      {"DREVON_WS_ENDPOINT", "wss://" + c.EncryptedServerAddress() + "/eventing"},
      {"DREVON_CERT_TEXT", d_.certText},
  };
  added.insert(added.end(), extra.begin(), extra.end());
  // The per-run key the core demands on every route and on /eventing.
  added.emplace_back("ORVANE_API_KEY", c.CoreApiKey());

  const bool production = c.IsProductionEnv();
  sub_app_process::Spec spec{
      .name = name,
      .exePath = exePath,
      .args = args,
      .workDir = workDir,
      .env = sub_app_process::MergeEnvironment(sub_app_process::ProcessEnvironment(), added),
      .shouldAutoStart = app.ShouldAutoStart,
      .managerSource = kProcessManager,
      .forceTerminatedFormat =
          "The drevon sub application %s was force terminated with 0x40010004. Process will not be restarted.",
      .stopGrace = d_.stopGrace,
      .restarts = d_.restarts,
      .record = d_.children,
  };
  sub_app_process::Hooks hooks;
  hooks.assignColor = [this, name] { return d_.registry->assignSubAppConsoleColor(name); };
  hooks.releaseColor = [this, name] { d_.registry->removeSubAppConsoleColor(name); };
  hooks.newStream = [this, name, production](const std::string& color, bool isErr) {
    return core::logger::NewStream(name, color, isErr, production, d_.childLog);
  };
  // An installed build proves its children are ours before starting them; a build made on a
  // developer's machine is unsigned throughout and starts them as they are.
  const bool verified = production && !config::IsBuildUnsigned(c.AppVersion());
  hooks.start = [this, verified, exePath](executils::Cmd& cmd) {
    return verified ? d_.verifier->VerifyExecutableAndStart(cmd, exePath, false) : cmd.Start();
  };
  hooks.onStarted = [this, name] {
    d_.registry->markSubAppRunning(name);
    Broadcast("EVENT_DREVON_SUB_APP_STARTING", NamePayload(name));
    (void)d_.frontendBroadcaster->SubAppStarting(name);
  };
  hooks.onEnded = [this, name] {
    d_.registry->markSubAppNotRunning(name);
    Broadcast("EVENT_DREVON_SUB_APP_SHUTDOWN", NamePayload(name));
    (void)d_.frontendBroadcaster->SubAppShutdown(name);
  };
  hooks.track = [this, name](const std::string& message, const std::string& source, const std::string& type) {
    TrackError(name, message, source, type);
  };
  hooks.shuttingDown = [this] { return isShuttingDown_.load(); };
  base::Status result = sub_app_process::Supervise(spec, hooks, *d_.exec, signal->get_token());
  {
    // A newer hosting of the same name may have replaced the entry: only our own is removed.
    std::unique_lock lock(mapMu_);
    auto it = shutdownProcessMap_.find(name);
    if (it != shutdownProcessMap_.end() && it->second == signal) shutdownProcessMap_.erase(it);
  }
  return result;
}

void service::ShutdownSubApplications() {
  shuttingDown_.store(1);
  isShuttingDown_.store(true);
  {
    std::shared_lock lock(mapMu_);
    Broadcast("EVENT_SHUTDOWN", base::JsonAny());
    for (const auto& [name, signal] : shutdownProcessMap_) {
      (void)d_.tracker->Track(Event{"Sub App Shutdown", "", {{"sub_app", name}}});
      // Never blocks, and does nothing once that monitor has ended.
      signal->request_stop();
    }
  }
  std::lock_guard lock(monitorsMu_);
  monitors_.Wait();
}

base::Status service::SetSubAppReady(const std::string& name) {
  if (name.empty()) return {};
  d_.registry->markSubAppReady(name);
  auto app = d_.registry->getSubAppStatusAndMetadata(name);
  if (!app) return base::Fail(app.error());
  const nlohmann::json metadata = {{"encryptedWebServerAddress", app->Metadata.EncryptedWebServerAddress},
                                   {"webServerAddress", app->Metadata.WebServerAddress}};
  Broadcast("EVENT_DREVON_SUB_APP_READY",
            base::JsonAny(nlohmann::json{{"subAppName", name}, {"metadata", metadata}}));
  (void)d_.frontendBroadcaster->SubAppReady(name, base::JsonAny(metadata));
  return {};
}

base::Status service::RegisterSubApp(const std::string& name, const std::string& encryptedAddress,
                                     const std::string& address, const std::string& certText) {
  if (name.empty()) return {};
  SubAppMetadata metadata;
  metadata.EncryptedWebServerAddress = encryptedAddress;
  metadata.WebServerAddress = address;
  return d_.registry->registerSubApp(name, metadata, SubAppSecretMetadata{certText});
}

base::Result<std::map<std::string, SubApp>> service::GetAllSubAppData(bool hideSecrets) {
  return d_.registry->getAllSubAppData(hideSecrets);
}

base::Result<sub_apps_ipc::EncryptedEndpoint> service::GetSubAppEncryptedEndpoint(const std::string& name) {
  auto app = d_.registry->getSubAppStatusAndMetadata(name);
  if (!app) return base::Fail(app.error());
  return sub_apps_ipc::EncryptedEndpoint{app->Metadata.EncryptedWebServerAddress,
                                         app->SecretMetadata.EncryptedWebServerAddressCertText};
}

}  // namespace core::sub_apps::sub_apps_service
