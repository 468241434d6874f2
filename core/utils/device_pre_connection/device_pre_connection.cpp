// The pre-connection notices.
#include "core/utils/device_pre_connection/device_pre_connection.h"

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/module_ipc/types.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils::device_pre_connection {

service::service(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> tovaApi, base::Clock& clock)
    : tovaApi_(std::move(tovaApi)), clock_(clock) {}

service::~service() { Shutdown(); }

base::Status service::PreConnectDevice(const models::device_connector::Device& device) {
  module_ipc::DevicePreConnectData data;
  data.DeviceId = device.Id;
  data.DeviceName = device.Name;
  auto r = tovaApi_->PostJson("drevon/device/preConnect", data);
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

void service::PreConnectFinishedCallback() {
  std::lock_guard g(mu_);
  tasks_.push_back(panicprotection::CallWithPanicProtectionInNewTask(
      [this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          auto r = tovaApi_->Post("drevon/device/preConnectionsComplete", std::string("null"));
          if (!r.Err) return;
          base::LogDebug("Error posting to /drevon/device/preConnectionsComplete: %s", r.Err->Text());
          if (!clock_.SleepFor(500 * base::kMillisecond, stop)) return;
        }
      },
      "pre-connect completely callback", false));
}

void service::Shutdown() {
  std::vector<base::Task> tasks;
  {
    std::lock_guard g(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    t.RequestStop();
    t.Join();
  }
}

}  // namespace core::utils::device_pre_connection
