// Device poll jobs.
#include "core/models/device/jobs.h"

#include <atomic>

#include "core/device/handler.h"
#include "lib/base/format.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::device {

namespace {
std::atomic<std::shared_ptr<IJobExecutor>> processJobs;
}  // namespace

std::shared_ptr<IJobExecutor> ProcessJobExecutor() { return processJobs.load(); }
void SetProcessJobExecutor(std::shared_ptr<IJobExecutor> executor) { processJobs.store(std::move(executor)); }

DeviceJobExecutor::DeviceJobExecutor(Services services) : services_(std::move(services)) {
  if (!services_.handler) services_.handler = core::device::DeviceHandlerInstance();
  if (!services_.clock) services_.clock = &base::SystemClock();
}

DeviceJobExecutor::~DeviceJobExecutor() { Shutdown(); }

std::optional<DeviceJob> DeviceJobExecutor::createDeviceJob(std::uint32_t pid) {
  auto [value, err] = services_.handler->EvalDeviceFunction(pid, "function_to_poll_on_connect");
  if (err || !value || !value->is_object()) return std::nullopt;
  auto function = value->find("function");
  if (function == value->end() || !function->is_string()) return std::nullopt;
  DeviceJob job{pid, function->get<std::string>(), 0};
  auto interval = value->find("poll_interval");
  if (interval != value->end() && interval->is_number_integer()) job.pollingInterval = interval->get<std::int64_t>();
  return job;
}

void DeviceJobExecutor::RunPoll(const DeviceJob& job) {
  panicprotection::CallWithPanicProtection(
      [&] { (void)services_.handler->EvalDeviceFunction(static_cast<std::uint32_t>(job.connectedProductId), job.pollingFunction); },
      base::Sprintf("Poll function %s for device %d", job.pollingFunction, job.connectedProductId), false);
}

void DeviceJobExecutor::Loop(const std::shared_ptr<Job>& job, std::stop_token stop) {
  std::unique_ptr<base::Ticker> ticker;
  if (job->job.pollingInterval > 0) {
    ticker = std::make_unique<base::Ticker>(std::chrono::seconds(job->job.pollingInterval), *services_.clock);
  }
  for (;;) {
    bool poll = false;
    bool end = false;
    base::Select select;
    select.Recv(job->signals, [&](bool value, bool ok) {
      poll = ok && value;
      end = !ok || !value;
    });
    if (ticker) select.Recv(ticker->C(), [&] { poll = true; });
    select.Stop(stop, [&] { end = true; });
    select.Run();
    if (end) break;
    if (poll) RunPoll(job->job);
  }
  if (ticker) ticker->Stop();
}

void DeviceJobExecutor::DeviceConnected(std::uint32_t pid) {
  if (services_.config && services_.config->AdminApisEnabled()) return;
  panicprotection::CallWithPanicProtection(
      [&] {
        auto made = createDeviceJob(pid);
        if (!made || made->pollingFunction.empty()) return;
        // A job of an earlier connection never runs beside the new one.
        DeviceDisconnected(pid);
        auto job = std::make_shared<Job>();
        job->job = *made;
        {
          std::lock_guard lock(mu_);
          deviceJobsChannels_[pid] = job;
        }
        RunPoll(job->job);
        std::weak_ptr<Job> weak = job;
        job->task = panicprotection::CallWithPanicProtectionInNewTask(
            [this, weak](std::stop_token stop) {
              if (auto j = weak.lock()) Loop(j, stop);
            },
            base::Sprintf("Device Job for %d ", pid), false);
      },
      base::Sprintf("device job executor/ device connection %d", pid), false);
}

void DeviceJobExecutor::Stop(const std::shared_ptr<Job>& job) {
  // Closing the queue ends the job after the poll in progress (it reads as a false signal), and
  // never waits for a job that has stopped taking signals.
  (void)job->signals.Close();
  job->task.Join();
}

void DeviceJobExecutor::DeviceDisconnected(std::uint32_t pid) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    auto it = deviceJobsChannels_.find(pid);
    if (it == deviceJobsChannels_.end()) return;
    job = std::move(it->second);
    deviceJobsChannels_.erase(it);
  }
  Stop(job);
}

void DeviceJobExecutor::SignalDevice(std::uint32_t pid, bool value) {
  if (services_.config && services_.config->AdminApisEnabled()) return;
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    auto it = deviceJobsChannels_.find(pid);
    if (it == deviceJobsChannels_.end()) return;
    job = it->second;
  }
  (void)job->signals.Send(value);  // fails only when the job was stopped meanwhile
}

void DeviceJobExecutor::Shutdown() {
  std::map<std::uint32_t, std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(deviceJobsChannels_);
  }
  for (auto& [pid, job] : jobs) Stop(job);
}

}  // namespace core::models::device
