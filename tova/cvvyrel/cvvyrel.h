// The vision and voice game-event companion: the maker's program at `VyaiExePath`, outside this
// suite, which the hub drives by command line alone. Once per run the hub registers the
// supported games with it ("--register"); it starts one companion for a game with the voice
// package first ("--packages"), stops it ("--stop", then a grace period before it is killed),
// and restarts it for the same game when the voice-clip setting changes.
//
// Every public operation returns at once and does its work on a task of its own; the tasks
// serialise on one lock, held across a whole stop (the "--stop" run and the grace period), so a
// start queued behind a stop begins only when the previous companion is gone. The "--register"
// and "--stop" runs are bounded: one that outlives the bound is killed and counts as failed.
// Every failure ends as a log line; none reaches the caller.
//
// The companion gets the hub's environment without the hub's own secrets (the client launcher's
// rule), and at registration the hub's TLS address and certificate on top.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/task_set.h"
#include "lib/base/time.h"
#include "shared/executils/executils.h"

namespace eventing {
class IEventManager;
}
namespace tova::process_manager {
class processManager;
}

namespace tova::cvvyrel {

inline constexpr std::string_view kVoiceClipChanged = "EVENT_VOICECLIP_CHANGED";
inline constexpr std::string_view kVoiceDetect = "VOICE_DETECT";

// The six configuration values the companion needs.
class Config {
 public:
  virtual ~Config() = default;
  virtual std::vector<std::string> VyaiEnabledGames() const = 0;
  virtual std::string VyaiExePath() const = 0;
  virtual std::string VyaiLogFilePath() const = 0;
  virtual bool VyaiVoiceDetectEnable() const = 0;
  virtual std::string CorePropsFileAbsolutePath() const = 0;
  virtual std::string EncryptedServerAddress() const = 0;
};

// Any configuration with those six operations (the hub's).
template <class C>
class ConfigOf final : public Config {
 public:
  explicit ConfigOf(const C& config) : c_(config) {}
  std::vector<std::string> VyaiEnabledGames() const override { return c_.VyaiEnabledGames(); }
  std::string VyaiExePath() const override { return c_.VyaiExePath(); }
  std::string VyaiLogFilePath() const override { return c_.VyaiLogFilePath(); }
  bool VyaiVoiceDetectEnable() const override { return c_.VyaiVoiceDetectEnable(); }
  std::string CorePropsFileAbsolutePath() const override { return c_.CorePropsFileAbsolutePath(); }
  std::string EncryptedServerAddress() const override { return c_.EncryptedServerAddress(); }

 private:
  const C& c_;
};

struct Options {
  // How long a "--register" or "--stop" run may take before it is killed.
  base::Duration runBound = 30 * base::kSecond;
  // How long a stopped companion may take to end before it is killed.
  base::Duration stopGrace = 3 * base::kSecond;
  // The hub's environment, "KEY=value" each; the process's when empty.
  std::vector<std::string> environment;
};

class cvvyrelService : public std::enable_shared_from_this<cvvyrelService> {
 public:
  // `supportedGames` holds each enabled name upper-cased. The configuration, process manager,
  // runner and event manager outlive the service.
  static std::shared_ptr<cvvyrelService> New(std::shared_ptr<const Config> config,
                                             std::shared_ptr<process_manager::processManager> processManager,
                                             executils::IExec* exec, eventing::IEventManager* eventManager,
                                             std::string tovaCertText, Options options = {});

  // Registers RestartCVVyrel for EVENT_VOICECLIP_CHANGED.
  void InitializeEventListeners();
  // With the hub's TLS address and certificate; once per run on success, skipped while a
  // companion runs.
  void RegisterCVVyrelSupportedGames();
  // Stops a running companion, then starts one for `gameName` ("{}" for empty options).
  void StartCVVyrel(std::string gameName, std::string packageOptions);
  void StopCVVyrel();
  // For the game the running companion was started for, with empty options; else nothing.
  void RestartCVVyrel(const nlohmann::json& data);

  // Waits until every task started so far has ended; false when some still run after `timeout`.
  bool WaitIdle(std::chrono::nanoseconds timeout) const { return tasks_.WaitFor(timeout); }
  // The state, read under the lock.
  int RunningProcPid() const;
  std::string LaunchedGame() const;
  bool GamesRegistered() const;

 private:
  cvvyrelService() = default;
  void syncRegisterCVVyrel(const std::string& address, const std::string& certText);
  void syncStartCVVyrel(const std::string& gameName, const std::string& packageOptions);
  void syncStopCVVyrel();
  // The callers hold lock_.
  void stopLocked();
  std::vector<std::string> environment() const;

  std::shared_ptr<const Config> config_;
  std::shared_ptr<process_manager::processManager> processManager_;
  executils::IExec* exec_ = nullptr;
  eventing::IEventManager* eventManager_ = nullptr;
  std::string tovaCertText_;
  Options options_;
  std::set<std::string> supportedGames_;

  mutable std::mutex lock_;  // serialises start, stop and registration; guards the fields below
  std::unique_ptr<executils::Cmd> running_;  // the running companion (runningProcPid: its pid)
  bool gamesRegistered_ = false;
  std::string launchedGame_;

  base::TaskSet tasks_;
};

}  // namespace tova::cvvyrel
