// Launch descriptions, supervision with restarts, and stopping of the hub's children.
#include "tova/sub_apps/sub_apps_service/processes.h"

#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/base/task.h"
#include "shared/environment/environment.h"
#include "tova/logger/logger.h"

namespace tova::sub_apps {
namespace {

std::string BoolText(bool b) { return b ? "true" : "false"; }

base::JsonAny NamePayload(const std::string& name) { return base::JsonAny(nlohmann::json{{"subAppName", name}}); }

}  // namespace

std::vector<std::string> subAppProcessesService::MergeEnvironment(const std::vector<std::string>& inherited,
                                                                  const Added& added) {
  return sub_app_process::MergeEnvironment(inherited, added);
}

void subAppProcessesService::TrackError(const std::string& name, const std::string& message, const std::string& source,
                                        const std::string& type) {
  d_.tracker->Track(Event{"Sub App Error", "",
                          {{"error_message", message}, {"error_source", source}, {"sub_app", name}, {"error_type", type}}});
}

void subAppProcessesService::hostProcess(const std::vector<std::string>& extraArgs, const SubApp& app) {
  {
    // Held while shutdownSubAppProcesses waits, so a monitor that begins then waits for it.
    std::lock_guard lock(monitorsMu_);
    monitors_.Add(1);
  }
  base::Status result = app.Name == kDrevon ? hostDrevon(app) : hostSubApplication(extraArgs, app);
  if (!result) base::LogCritical("Error hosting sub app process: %v", result.error());
  monitors_.Done();
}

base::Status subAppProcessesService::hostDrevon(const SubApp& app) {
  auto token = d_.tokens->GetTokenFor(app.Name);
  if (!token) return base::Fail(token.error());
  auto coreKey = d_.tokens->CoreAPIKey();
  if (!coreKey) return base::Fail(coreKey.error());
  const SubAppsConfigI& c = *d_.config;
  Added added = {
      {"TOVA_SERVER_ADDRESS", "https://" + c.EncryptedServerAddress()},
      {"TOVA_WS_ENDPOINT", "wss://" + c.EncryptedServerAddress() + "/eventing"},
      {"TOVA_CERT_TEXT", d_.certText},
      {"TOVA_VYREL_SERVER_ADDRESS", c.VyrelServerAddress()},
      {"APP_DATA_PATH", c.CoreDataPath()},
      {"APP_INSTALL_PATH", c.CoreInstallPath()},
      {"REELMARK_DATA_PATH", c.ReelmarkDataPath()},
      {"REELMARK_INSTALL_PATH", c.ReelmarkInstallPath()},
      {"TOVA_SHARED_DATA_PATH", c.SharedDataPath()},
      {"TOVA_SHARED_INSTALL_PATH", c.SharedInstallPath()},
      {"LOGPATH", c.LogPath()},
      {"TOVA_VERSION", d_.version},
      {"TOVA_API_AUTH_TOKEN", *token},
      {"USE_CONTENTFUL_PREVIEW", BoolText(c.UseContentfulPreview())},
      {"REELMARK_RECORDING_MODE", c.GetReelmarkRecordingMode()},
      {"TOVA_SAMPLE_ALL_ERRORS", BoolText(c.ShouldSampleAllErrors())},
      // The per-run key the core demands on every route; only the core receives it.
      {"ORVANE_API_KEY", *coreKey},
  };
  return startAndMonitorSubAppProcess(c.CoreInstallPath(), c.CoreCommandLineParams(), c.CoreInstallPath(), app, added);
}

base::Status subAppProcessesService::hostSubApplication(const std::vector<std::string>& extraArgs, const SubApp& app) {
  auto token = d_.tokens->GetTokenFor(app.Name);
  if (!token) return base::Fail(token.error());
  const SubAppsConfigI& c = *d_.config;
  auto dataDir = c.SubAppDataPath(app.Name);
  if (!dataDir) return base::Fail(dataDir.error());
  auto installDir = c.SubAppInstallPath(app.Name);
  if (!installDir) return base::Fail(installDir.error());
  const std::string accounts = environment::GetEnvironmentModel(c).BaseAccountsUrl;
  const std::string_view stagingSuffix = environment::StagingAccountsDomainSuffix();
  const bool stagingAccounts = !stagingSuffix.empty() && base::strings::HasSuffix(accounts, stagingSuffix);
  Added added = {
      {"TOVA_SERVER_ADDRESS", "https://" + c.EncryptedServerAddress()},
      {"TOVA_WS_ENDPOINT", "wss://" + c.EncryptedServerAddress() + "/eventing"},
      {"TOVA_CERT_TEXT", d_.certText},
      {"TOVA_VYREL_SERVER_ADDRESS", c.VyrelServerAddress()},
      {"APP_DATA_PATH", *dataDir},
      {"APP_INSTALL_PATH", *installDir},
      {"ENVIRONMENT", c.Environment()},
      {"IS_DEBUG_LOGGING_ENABLED", BoolText(c.DebugLoggingEnabled())},
      {"TOVA_VERSION", d_.version},
      {"GUID", d_.appIds->DrevonID()},
      {"TOVA_SHARED_INSTALL_PATH", c.SharedInstallPath()},
      {"KELVARA_AUTH_ENVIRONMENT", stagingAccounts ? "staging" : "production"},
      {"TOVA_API_AUTH_TOKEN", *token},
      {"USE_CONTENTFUL_PREVIEW", BoolText(c.UseContentfulPreview())},
      {"TOVA_SAMPLE_ALL_ERRORS", BoolText(c.ShouldSampleAllErrors())},
  };
  std::vector<std::string> args = c.SubAppCommandLineParams();
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return startAndMonitorSubAppProcess(*installDir, args, *installDir, app, added);
}

base::Status subAppProcessesService::startAndMonitorSubAppProcess(const std::string& exeDir,
                                                                  const std::vector<std::string>& args,
                                                                  const std::string& workDir, const SubApp& app,
                                                                  const Added& added) {
  if ((exeDir.empty() && app.ExecutableName.empty()) || !app.IsSubAppProcessSupported()) {
    return base::Fail(base::Errorf("sub app %s is not supported", app.Name));
  }
  auto absDir = base::path::Abs(exeDir);
  if (!absDir) return base::Fail(base::Errorf("exeDir %s is not a valid path", exeDir));
  const std::string exePath = base::path::Join(*absDir, app.FullExecutableName());

  const SubAppsConfigI& c = *d_.config;
  if (c.IsInstall() && !c.IsTestDeviceConnectionsInstall()) {
    // Whole path components: "/opt/app-evil" does not lie inside "/opt/app".
    const std::string clean = base::path::Clean(exePath);
    if (!base::path::IsWithin(base::path::Clean(c.InstallPath()), clean) &&
        !base::path::IsWithin(base::path::Clean(c.DataPath()), clean)) {
      return base::Fail("sub app cannot live outside of install path");
    }
  }
  std::error_code ec;
  (void)std::filesystem::status(exePath, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      return base::Fail(base::Errorf("sub app %s for %s doesn't exist, not running", exePath, app.Name));
    }
    return base::Fail(base::Errorf("error stat-ing %s for %s: %v", exePath, app.Name, ec.message()));
  }

  auto signal = std::make_shared<std::stop_source>();
  {
    std::unique_lock lock(mapMu_);
    shutdownProcessMap_[app.Name] = signal;
  }
  base::Status result = superviseStarts(exePath, args, workDir, app, added, signal);
  {
    // A newer hosting of the same name may have replaced the entry: only our own is removed.
    std::unique_lock lock(mapMu_);
    auto it = shutdownProcessMap_.find(app.Name);
    if (it != shutdownProcessMap_.end() && it->second == signal) shutdownProcessMap_.erase(it);
  }
  return result;
}

base::Status subAppProcessesService::superviseStarts(const std::string& exePath, const std::vector<std::string>& args,
                                                     const std::string& workDir, const SubApp& app, const Added& added,
                                                     const std::shared_ptr<std::stop_source>& signal) {
  const SubAppsConfigI& c = *d_.config;
  const std::string name = app.Name;
  const bool verified = c.IsInstall() && !c.IsLocalInstallerInstall() && !c.IsTestDeviceConnectionsInstall();
  sub_app_process::Spec spec{
      .name = name,
      .exePath = exePath,
      .args = args,
      .workDir = workDir,
      .env = MergeEnvironment(sub_app_process::ProcessEnvironment(), added),
      .shouldAutoStart = app.ShouldAutoStart,
      .managerSource = "tova_process_manager",
      .stopGrace = d_.stopGrace,
      .drainLimit = d_.drainLimit,
      .restarts = d_.restarts,
      .record = d_.children,
  };
  sub_app_process::Hooks hooks;
  hooks.assignColor = [this, name] { return d_.registry->assignSubAppConsoleColor(name); };
  hooks.releaseColor = [this, name] { d_.registry->removeSubAppConsoleColor(name); };
  hooks.newStream = [this, name, &c](const std::string& color, bool isErr) {
    return tova::logger::NewStream(name, color, isErr, c.IsInstall(), d_.childLog);
  };
  hooks.start = [this, verified, exePath](executils::Cmd& cmd) {
    return verified ? d_.verifier->VerifyExecutableAndStart(cmd, exePath, false) : cmd.Start();
  };
  hooks.onStarted = [this, name] {
    d_.registry->markSubAppRunning(name);
    d_.registry->setSubAppExitCode(name, 0);
    d_.broadcaster->BroadcastToAllGroups("EVENT_SUB_APP_STARTING", NamePayload(name));
  };
  const bool disableAtEnd = !app.ShouldAutoStart;
  hooks.onEnded = [this, name, disableAtEnd] {
    if (disableAtEnd) (void)d_.registry->disableSubApp(name);
    d_.registry->markSubAppNotRunning(name);
    d_.broadcaster->BroadcastToAllGroups("EVENT_SUB_APP_SHUTDOWN", NamePayload(name));
  };
  hooks.track = [this, name](const std::string& message, const std::string& source, const std::string& type) {
    TrackError(name, message, source, type);
  };
  hooks.onExitCode = [this, name](std::int64_t code) { d_.registry->setSubAppExitCode(name, code); };
  return sub_app_process::Supervise(spec, hooks, *d_.exec, signal->get_token());
}

void subAppProcessesService::disableAndShutdownProcess(const std::string& name) {
  std::shared_lock lock(mapMu_);
  auto it = shutdownProcessMap_.find(name);
  if (it == shutdownProcessMap_.end()) return;
  d_.broadcaster->BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_SUB_APP_DISABLE", NamePayload(name));
  d_.broadcaster->BroadcastToGroup(event_distribution::FrontendGroup, "EVENT_SUB_APP_DISABLE", NamePayload(name));
  d_.tracker->Track(Event{"Sub App Disable", "", {{"sub_app", name}}});
  it->second->request_stop();
}

void subAppProcessesService::shutdownSubAppProcesses() {
  {
    std::shared_lock lock(mapMu_);
    d_.broadcaster->BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_SHUTDOWN", base::JsonAny());
    for (const auto& [name, signal] : shutdownProcessMap_) {
      d_.tracker->Track(Event{"Sub App Shutdown", "", {{"sub_app", name}}});
      signal->request_stop();
    }
  }
  std::lock_guard lock(monitorsMu_);
  monitors_.Wait();
}

}  // namespace tova::sub_apps
