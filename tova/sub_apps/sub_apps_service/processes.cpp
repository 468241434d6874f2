// Launch descriptions, supervision with restarts, and stopping of the hub's children.
#include "tova/sub_apps/sub_apps_service/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

extern char** environ;

namespace tova::sub_apps {
namespace {

std::string BoolText(bool b) { return b ? "true" : "false"; }

base::JsonAny NamePayload(const std::string& name) { return base::JsonAny(nlohmann::json{{"subAppName", name}}); }

// Copies one output pipe of a child into its log stream, on a task of its own. The reader owns
// a duplicate of the pipe's read end, so the command closing its own copy after Wait cannot
// pull the descriptor away from under a read.
class PipeReader {
 public:
  PipeReader(int fd, buffer_logger::Stream& stream, const std::string& name) : stream_(stream) {
    fd_ = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd_ < 0) {
      done_ = true;
      return;
    }
    task_ = base::StartTask("subapp-pipe-" + name, [this](std::stop_token stop) { Run(stop); });
  }
  ~PipeReader() { Drain(std::chrono::milliseconds(0)); }

  // Waits until the pipe reached its end or `limit` passed, then stops reading.
  void Drain(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, limit, [&] { return done_; });
    }
    task_.RequestStop();
    task_.Join();
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  void Run(const std::stop_token& stop) {
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      stream_.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

  buffer_logger::Stream& stream_;
  int fd_ = -1;
  std::mutex mu_;  // guards done_
  std::condition_variable cv_;
  bool done_ = false;
  base::Task task_;
};

}  // namespace

std::vector<std::string> subAppProcessesService::MergeEnvironment(const std::vector<std::string>& inherited,
                                                                  const Added& added) {
  std::vector<std::string> out;
  std::map<std::string, size_t> at;  // name -> index in out
  auto put = [&](std::string name, std::string entry) {
    if (auto it = at.find(name); it != at.end()) {
      out[it->second] = std::move(entry);
    } else {
      at.emplace(std::move(name), out.size());
      out.push_back(std::move(entry));
    }
  };
  for (const auto& entry : inherited) {
    size_t eq = entry.find('=');
    put(entry.substr(0, eq), entry);
  }
  for (const auto& [name, value] : added) put(name, name + "=" + value);
  return out;
}

void subAppProcessesService::TrackError(const std::string& name, const std::string& message, const std::string& source,
                                        const std::string& type) {
  d_.tracker->Track(Event{"Sub App Error", "",
                          {{"error_message", message}, {"error_source", source}, {"sub_app", name}, {"error_type", type}}});
}

void subAppProcessesService::RequestStop(const std::shared_ptr<Signal>& signal) {
  // Never blocks: a monitor that has ended, or ends meanwhile, simply never looks at the flag.
  std::lock_guard lock(signal->mu);
  signal->stop = true;
  signal->cv.notify_all();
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
  const bool stagingAccounts = base::strings::HasSuffix(accounts, environment::StagingAccountsDomainSuffix());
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

  auto signal = std::make_shared<Signal>();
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
                                                     const std::shared_ptr<Signal>& signal) {
  const SubAppsConfigI& c = *d_.config;
  const std::string& name = app.Name;
  std::vector<std::function<void()>> endSteps;  // run latest first when supervision ends
  auto finish = [&](base::Status result) {
    for (auto it = endSteps.rbegin(); it != endSteps.rend(); ++it) (*it)();
    return result;
  };
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  const std::vector<std::string> env = MergeEnvironment(inherited, added);
  const bool verified = c.IsInstall() && !c.IsLocalInstallerInstall() && !c.IsTestDeviceConnectionsInstall();

  int counter = 3;
  while (true) {
    if (!(counter == 3 || (counter > 0 && app.ShouldAutoStart))) {
      std::string msg = base::Sprintf("reached max restart retries for %s", name);
      TrackError(name, msg, "tova_process_manager", "max_restarts");
      return finish(base::Fail(msg));
    }
    {
      // A stop that arrived between two starts ends supervision without another start.
      std::lock_guard lock(signal->mu);
      if (signal->stop) return finish({});
    }
    auto cmd = d_.exec->Command(exePath, args);
    cmd->Dir = workDir;
    cmd->Env = env;
    cmd->Stdout = executils::Stream::Pipe;
    cmd->Stderr = executils::Stream::Pipe;
    base::LogDebug("Starting sub app %s with processCmd.Args: %#v", name, cmd->Args);

    std::string color = d_.registry->assignSubAppConsoleColor(name);
    endSteps.push_back([this, name] { d_.registry->removeSubAppConsoleColor(name); });
    auto out = tova::logger::NewStream(name, color, false, c.IsInstall(), d_.childLog);
    auto err = tova::logger::NewStream(name, color, true, c.IsInstall(), d_.childLog);

    base::Status started = verified ? d_.verifier->VerifyExecutableAndStart(*cmd, exePath, false) : cmd->Start();

    d_.registry->markSubAppRunning(name);
    d_.registry->setSubAppExitCode(name, 0);
    d_.broadcaster->BroadcastToAllGroups("EVENT_SUB_APP_STARTING", NamePayload(name));
    endSteps.push_back([this, name] {
      d_.registry->markSubAppNotRunning(name);
      d_.broadcaster->BroadcastToAllGroups("EVENT_SUB_APP_SHUTDOWN", NamePayload(name));
    });
    if (!app.ShouldAutoStart) endSteps.push_back([this, name] { (void)d_.registry->disableSubApp(name); });

    if (!started) {
      base::LogDebug("sub_apps_service: Error starting sub app: %v", started.error());
      if (verify_executable::IsVerificationError(started.error())) {
        std::string msg = base::Sprintf("verification error for %s: %v", name, started.error());
        TrackError(name, msg, "tova_process_manager", "verification");
        return finish(base::Fail(msg));
      }
      std::string msg = base::Sprintf("cannot start %s, err: %s", name, started.error());
      TrackError(name, msg, "tova_process_manager", "starting");
      return finish(base::Fail(msg));
    }

    PipeReader outReader(cmd->StdoutFd(), *out, name);
    PipeReader errReader(cmd->StderrFd(), *err, name);
    {
      std::lock_guard lock(signal->mu);
      signal->ended = false;
    }
    executils::Cmd* child = cmd.get();
    base::Task waiter = base::StartTask("subapp-wait-" + name, [child, signal] {
      base::Status r = child->Wait();
      std::lock_guard lock(signal->mu);
      signal->result = std::move(r);
      signal->ended = true;
      signal->cv.notify_all();
    });

    bool stopped = false;
    {
      std::unique_lock lock(signal->mu);
      signal->cv.wait(lock, [&] { return signal->ended || signal->stop; });
      stopped = !signal->ended;
    }
    // Reads both pipes to their end (bounded) before their streams close, so the last lines
    // are logged too.
    auto closeStreams = [&] {
      outReader.Drain(d_.drainLimit);
      errReader.Drain(d_.drainLimit);
      out->Close();
      err->Close();
    };

    if (stopped) {
      bool endedInTime;
      {
        std::unique_lock lock(signal->mu);
        endedInTime = signal->cv.wait_for(lock, d_.stopGrace, [&] { return signal->ended; });
      }
      if (endedInTime) {
        waiter.Join();
        closeStreams();
        return finish({});
      }
      (void)child->Kill();
      waiter.Join();
      closeStreams();
      std::string msg = base::Sprintf("forceably killed the sub application: %v", name);
      TrackError(name, msg, "tova_process_manager", "force_kill");
      return finish(base::Fail(msg));
    }

    waiter.Join();
    closeStreams();
    base::Status result;
    {
      std::lock_guard lock(signal->mu);
      result = signal->result;
    }
    if (result) return finish({});
    const executils::ExitError* exit = result.error().As<executils::ExitError>();
    if (exit == nullptr) {
      std::string msg = base::Sprintf("Non-ExitError received from %s during Wait(): %s", name, result.error());
      TrackError(name, msg, name, "exit_error");
      return finish(base::Fail(msg));
    }
    const std::int64_t code = exit->code;  // -1 when a signal ended the child
    if (code == kForceTerminatedExitCode) {
      base::LogInfo("The sub application %s was force terminated with 0x40010004. Process will not be restarted.",
                    name);
      return finish({});
    }
    d_.registry->setSubAppExitCode(name, code);
    base::LogError("got an exit error from %s: %s", name, result.error());
    TrackError(name, result.error().Text(), name, "exit_error");
    --counter;
  }
}

void subAppProcessesService::disableAndShutdownProcess(const std::string& name) {
  std::shared_lock lock(mapMu_);
  auto it = shutdownProcessMap_.find(name);
  if (it == shutdownProcessMap_.end()) return;
  d_.broadcaster->BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_SUB_APP_DISABLE", NamePayload(name));
  d_.broadcaster->BroadcastToGroup(event_distribution::FrontendGroup, "EVENT_SUB_APP_DISABLE", NamePayload(name));
  d_.tracker->Track(Event{"Sub App Disable", "", {{"sub_app", name}}});
  RequestStop(it->second);
}

void subAppProcessesService::shutdownSubAppProcesses() {
  {
    std::shared_lock lock(mapMu_);
    d_.broadcaster->BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_SHUTDOWN", base::JsonAny());
    for (const auto& [name, signal] : shutdownProcessMap_) {
      d_.tracker->Track(Event{"Sub App Shutdown", "", {{"sub_app", name}}});
      RequestStop(signal);
    }
  }
  std::lock_guard lock(monitorsMu_);
  monitors_.Wait();
}

}  // namespace tova::sub_apps
