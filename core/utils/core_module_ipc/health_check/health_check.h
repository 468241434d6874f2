// Two small tasks that keep the core in step with its hub.
//
// The health monitor watches the hub's /healthCheck for as long as the core runs: after a
// healthy check it waits PingInterval; after a failed one it retries at once and then every
// RetryInterval, and MaxErrorCount failed checks in a row (the first and its retries) call
// OnFailureCallback, after which it starts over. The core's callback asks for shutdown, so a
// core whose hub went away lets go of the devices. Its checks go through a client of its own,
// on its one task, so they keep one connection to the hub open between them.
//
// The ready watchdog tells the hub once that the core and its lighting service are up: it polls
// the core's own lighting route every tick until it answers 200, then posts subApps/ready for
// "drevon"; it gives up (with a Critical line) after its time limit and calls OnGiveUp, with
// which the core ends itself: a core that never got ready serves nobody.
//
// Each runs on one task of its own, owned by its object; destroying the object stops and joins
// the task.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "shared/module_ipc/client_cache.h"
#include "shared/tovahealth/tovahealth.h"

namespace core::utils::core_module_ipc::health_check {

using Duration = base::Clock::Duration;

inline constexpr Duration kDefaultPingInterval = std::chrono::seconds(15);
inline constexpr Duration kDefaultRetryInterval = std::chrono::seconds(1);
inline constexpr int kDefaultMaxErrorCount = 20;

// GET <base>/healthCheck trusting `certText`, without a token, decoded; through `clients` (the
// process-wide cache when null).
base::Result<tovahealth::Response> getTovaHealthData(const std::string& baseAddress, const std::string& certText,
                                                     module_ipc::ClientCache* clients = nullptr);
// True only for an answer without error whose status is true; failures are logged.
bool isTovaHealthy(const std::string& baseAddress, const std::string& certText, module_ipc::ClientCache* clients = nullptr);

class monitorService {
 public:
  // Zero intervals and count take their defaults.
  struct Options {
    std::string HealthCheckServerURL;
    std::string HealthCheckServerCert;
    Duration PingInterval{};
    Duration RetryInterval{};
    int MaxErrorCount = 0;
    std::function<void()> OnFailureCallback;
    base::Clock* Clock = nullptr;  // the real clock when null
  };
  explicit monitorService(Options options);
  ~monitorService();
  monitorService(const monitorService&) = delete;
  monitorService& operator=(const monitorService&) = delete;

  // Starts the loop on a new task and returns at once (a second call does nothing).
  void Start();

  const Options& Settings() const { return o_; }

 private:
  void Loop(std::stop_token stop);
  Options o_;
  base::Clock& clock_;
  module_ipc::ClientCache clients_;  // the loop's own
  base::Task task_;
};

// The core's monitor: the hub address and certificate, default intervals.
std::unique_ptr<monitorService> NewMonitorService(std::string url, std::string cert, std::function<void()> onFailure);

class ReadyWatchdog {
 public:
  struct Options {
    // The core's own API address (host:port), its certificate and the core API key it checks.
    std::string CoreAddress{};
    std::string CoreCertText{};
    std::string CoreApiKey{};
    // Where the ready post goes (the hub registration service's instance).
    std::shared_ptr<tova_api::ApiInstanceI> Hub{};
    Duration Tick = std::chrono::milliseconds(200);
    Duration Limit = std::chrono::seconds(60);
    base::Clock* Clock = nullptr;
    // Called on the watchdog's task when it gives up; none: nothing more happens.
    std::function<void()> OnGiveUp{};
  };
  explicit ReadyWatchdog(Options options);
  ~ReadyWatchdog();  // stops and joins
  ReadyWatchdog(const ReadyWatchdog&) = delete;
  ReadyWatchdog& operator=(const ReadyWatchdog&) = delete;

  void Start();
  // Ends the task at its next wait.
  void Stop();
  // Whether the task has ended by itself (posted, or reached its limit).
  bool Finished() const { return finished_.load(); }

 private:
  void Run(std::stop_token stop);
  Options o_;
  std::atomic<bool> finished_ = false;
  base::Clock& clock_;
  base::Task task_;
};

}  // namespace core::utils::core_module_ipc::health_check
