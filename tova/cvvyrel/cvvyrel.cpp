// Registering, starting and stopping the vision companion.
#include "tova/cvvyrel/cvvyrel.h"

#include <condition_variable>
#include <filesystem>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/local_event_manager.h"
#include "tova/clientmanagement/clientmanagement.h"
#include "tova/process_manager/process_manager.h"

namespace tova::cvvyrel {

namespace {

// A run to its end, killed when it outlives `bound`: its error, or the bound's.
base::Status runBounded(executils::Cmd& cmd, base::Duration bound) {
  if (auto st = cmd.Start(); !st) return st;
  std::mutex mu;
  std::condition_variable_any cv;
  std::atomic<bool> killed{false};
  std::jthread timer([&](std::stop_token stop) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, stop, bound, [] { return false; }) && !stop.stop_requested()) {
      killed = true;
      (void)cmd.Kill();
    }
  });
  auto st = cmd.Wait();
  timer.request_stop();
  timer.join();
  if (killed) return base::Fail(base::Sprintf("no exit within %s, killed", base::DurationString(bound)));
  return st;
}

}  // namespace

std::shared_ptr<cvvyrelService> cvvyrelService::New(std::shared_ptr<const Config> config,
                                                    std::shared_ptr<process_manager::processManager> processManager,
                                                    executils::IExec* exec, eventing::IEventManager* eventManager,
                                                    std::string tovaCertText, Options options) {
  std::shared_ptr<cvvyrelService> s(new cvvyrelService());
  for (const auto& game : config->VyaiEnabledGames()) s->supportedGames_.insert(base::strings::ToUpper(game));
  s->config_ = std::move(config);
  s->processManager_ = std::move(processManager);
  s->exec_ = exec;
  s->eventManager_ = eventManager;
  s->tovaCertText_ = std::move(tovaCertText);
  s->options_ = std::move(options);
  return s;
}

void cvvyrelService::InitializeEventListeners() {
  std::weak_ptr<cvvyrelService> self = weak_from_this();
  eventManager_->Register(std::string(kVoiceClipChanged), [self](const nlohmann::json& data) {
    if (auto s = self.lock()) s->RestartCVVyrel(data);
  });
}

void cvvyrelService::RegisterCVVyrelSupportedGames() {
  tasks_.Start("cvvyrel register", [self = shared_from_this()] {
    self->syncRegisterCVVyrel(self->config_->EncryptedServerAddress(), self->tovaCertText_);
  });
}

void cvvyrelService::StartCVVyrel(std::string gameName, std::string packageOptions) {
  tasks_.Start("cvvyrel start", [self = shared_from_this(), gameName = std::move(gameName),
                                 packageOptions = std::move(packageOptions)] {
    self->syncStartCVVyrel(gameName, packageOptions);
  });
}

void cvvyrelService::StopCVVyrel() {
  tasks_.Start("cvvyrel stop", [self = shared_from_this()] { self->syncStopCVVyrel(); });
}

void cvvyrelService::RestartCVVyrel(const nlohmann::json&) {
  std::string game;
  {
    std::lock_guard lock(lock_);
    game = launchedGame_;
  }
  if (game.empty()) return;
  base::LogDebug("Restarting CVVyrel for [%s]", game);
  StartCVVyrel(game, "");
}

int cvvyrelService::RunningProcPid() const {
  std::lock_guard lock(lock_);
  return running_ ? running_->Pid() : 0;
}

std::string cvvyrelService::LaunchedGame() const {
  std::lock_guard lock(lock_);
  return launchedGame_;
}

bool cvvyrelService::GamesRegistered() const {
  std::lock_guard lock(lock_);
  return gamesRegistered_;
}

std::vector<std::string> cvvyrelService::environment() const {
  return clientmanagement::WithoutHubSecrets(options_.environment);
}

void cvvyrelService::syncRegisterCVVyrel(const std::string& address, const std::string& certText) {
  std::lock_guard lock(lock_);
  if (gamesRegistered_ || running_) return;
  // std::set keeps them in ascending byte order.
  const std::vector<std::string> games(supportedGames_.begin(), supportedGames_.end());
  base::LogDebug("CVVyrel register %#v in Vyrel", games);
  std::vector<std::string> env = environment();
  env.push_back("DREVON_ENCRYPTED_URL=https://" + address);
  env.push_back("DREVON_CERT_TEXT=" + certText);
  std::vector<std::string> args{"--register"};
  args.insert(args.end(), games.begin(), games.end());
  for (std::string arg : {"--loglevel", "INFO", "--logpath"}) args.push_back(arg);
  args.push_back(config_->VyaiLogFilePath());
  args.push_back("--coreprops-path");
  args.push_back(config_->CorePropsFileAbsolutePath());
  auto cmd = exec_->Command(config_->VyaiExePath(), std::move(args));
  cmd->Env = std::move(env);
  auto st = runBounded(*cmd, options_.runBound);
  if (!st) {
    const base::ExitError* exit = st.error().As<base::ExitError>();
    if (exit != nullptr && exit->code > 0) {
      base::LogDebug("Failed to register supported games in Vyrel.  exitCode: %d", exit->code);
    } else {
      base::LogDebug("Failed to register supported games in Vyrel.  err: %s", st.error());
    }
    return;
  }
  gamesRegistered_ = true;
}

void cvvyrelService::syncStartCVVyrel(const std::string& gameName, const std::string& packageOptions) {
  std::lock_guard lock(lock_);
  stopLocked();
  std::vector<std::string> packages;
  if (config_->VyaiVoiceDetectEnable()) packages.emplace_back(kVoiceDetect);
  if (supportedGames_.contains(base::strings::ToUpper(gameName))) packages.push_back(gameName);
  if (packages.empty()) return;
  // The companion is the maker's and may not be installed: nothing to start then, and nothing the
  // user could mend.
  const std::string exe = config_->VyaiExePath();
  std::error_code ec;
  if (!std::filesystem::exists(exe, ec)) {
    base::LogDebug("The vision companion %s is not installed: it is not started", exe);
    return;
  }
  base::LogDebug("Starting CV Vyrel for: %v", packages);
  std::vector<std::string> args{"--input-audio-mic", "dev://mic", "--input-audio-chat", "dev://chat",
                                "--loglevel",        "INFO",      "--logpath",          config_->VyaiLogFilePath(),
                                "--coreprops-path",  config_->CorePropsFileAbsolutePath(),
                                "--package-options", packageOptions.empty() ? std::string("{}") : packageOptions,
                                "--packages"};
  args.insert(args.end(), packages.begin(), packages.end());
  auto cmd = exec_->Command(exe, std::move(args));
  cmd->Env = environment();
  if (auto st = cmd->Start(); !st) {
    base::LogError("Starting CV Vyrel for: %v, with error: %v", packages, st.error());
    return;
  }
  launchedGame_ = gameName;
  running_ = std::move(cmd);
}

void cvvyrelService::syncStopCVVyrel() {
  std::lock_guard lock(lock_);
  stopLocked();
}

void cvvyrelService::stopLocked() {
  launchedGame_.clear();
  if (!running_) return;
  base::LogDebug("Stopping CV Vyrel");
  auto stop = exec_->Command(config_->VyaiExePath(), {"--stop"});
  stop->Env = environment();
  if (auto st = runBounded(*stop, options_.runBound); !st) {
    base::LogWarn("Failed to stop CV Vyrel, killing it");
    processManager_->KillChildProcess(*running_);
    (void)running_->Wait();
  } else {
    processManager_->KillChildProcessAfter(*running_, options_.stopGrace);
  }
  running_.reset();
}

}  // namespace tova::cvvyrel
