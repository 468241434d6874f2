#include "tova/halden_ipc/halden_ipc.h"

#include "lib/base/log.h"

namespace tova::halden_ipc {

monitorService::monitorService(std::shared_ptr<new_tova_api::apiInstance> api) : api_(std::move(api)) {}

monitorService::~monitorService() {
  task_.RequestStop();
  task_.Join();
}

void monitorService::Start() {
  task_ = base::StartTask("halden monitor", [this](std::stop_token stop) { Loop(stop); });
}

bool monitorService::isTovaHealthy() const {
  if (check) return check();
  auto r = api_->Get("health");
  if (r.Err) {
    base::LogError("Error while fetching Halden Health: %s", r.Err->Text());
    return false;
  }
  return true;
}

void monitorService::Loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (isTovaHealthy()) {
      if (!clock->SleepFor(PingInterval, stop)) return;
      continue;
    }
    int count = 1;
    bool recovered = false;
    while (count < MaxErrorCount) {
      // The first retry follows at once, every further one after RetryInterval.
      if (count > 1 && !clock->SleepFor(RetryInterval, stop)) return;
      if (stop.stop_requested()) return;
      if (isTovaHealthy()) {
        recovered = true;
        break;
      }
      ++count;
    }
    if (recovered) {
      if (!clock->SleepFor(PingInterval, stop)) return;
      continue;
    }
    if (!clock->SleepFor(RetryInterval, stop)) return;
    if (OnFailureCallback) OnFailureCallback();
  }
}

}  // namespace tova::halden_ipc
