// The pre-connection notices to the hub: a device is coming (before its connection has finished)
// and, once, every device attached at start has connected.
//
// The completion notice is retried every 500 ms until the hub accepts it; the retry task
// belongs to the service and ends when the service shuts down (destructor or Shutdown), so
// nothing retries after the core has stopped.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/models/device_connector/collaborators.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::utils::device_pre_connection {

class service final : public models::device_connector::devicePreConnectionService {
 public:
  // The retries wait on `clock`.
  explicit service(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> tovaApi, base::Clock& clock = base::SystemClock());
  ~service() override;
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // POST "drevon/device/preConnect" {"deviceId", "deviceName"}; the post's error.
  base::Status PreConnectDevice(const models::device_connector::Device& device) override;
  // Starts the completion notice and returns at once.
  void PreConnectFinishedCallback();
  // Stops a completion notice still retrying and waits for it.
  void Shutdown();

 private:
  std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> tovaApi_;
  base::Clock& clock_;
  std::mutex mu_;  // guards tasks_
  std::vector<base::Task> tasks_;
};

}  // namespace core::utils::device_pre_connection
