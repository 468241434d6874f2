// Hosted mode's watch on the host: the host's "health" route is checked every PingInterval;
// after a failed check it is retried at once, then every RetryInterval, and MaxErrorCount failed
// checks in a row call OnFailureCallback (the hub then shuts down). The loop goes on afterwards
// and runs for as long as its owner keeps it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "tova/new_tova_api/new_tova_api.h"

namespace tova::halden_ipc {

class monitorService {
 public:
  // The check, by default a GET of "health" through `api` (no error: healthy).
  using HealthCheck = std::function<bool()>;

  explicit monitorService(std::shared_ptr<new_tova_api::apiInstance> api);
  ~monitorService();  // stops the loop

  // Starts the loop on a task of its own and returns.
  void Start();

  std::chrono::nanoseconds PingInterval = std::chrono::seconds(15);
  std::chrono::nanoseconds RetryInterval = std::chrono::seconds(1);
  int MaxErrorCount = 20;
  std::function<void()> OnFailureCallback;
  base::Clock* clock = &base::SystemClock();
  HealthCheck check;

 private:
  bool isTovaHealthy() const;
  void Loop(std::stop_token stop);

  std::shared_ptr<new_tova_api::apiInstance> api_;
  base::Task task_;
};

}  // namespace tova::halden_ipc
