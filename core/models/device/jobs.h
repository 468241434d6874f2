// Device poll jobs: a device file may name a function ("function_to_poll_on_connect" answers
// {"function": name, "poll_interval": seconds}) that the core runs when the device connects,
// then every interval (an interval of 0 or less: only when signalled), until the device
// disconnects or a firmware update starts.
//
// One executor serves the process (ProcessJobExecutor); the connector starts and stops jobs, the
// companion and foreground applications signal them. Each job is a task of its own with a signal
// queue of capacity 0: true polls at once, false (or the queue's close) ends the job.
//
// Lock: mu_ guards the job table only, for a look-up, insertion or removal; it is never held
// while a value is handed to a job or a job is joined. A poll runs the device function through
// the device handler, so it waits for the device's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/config/config.h"
#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"

namespace core::device {
class IDeviceHandler;
}

namespace core::models::device {

class IJobExecutor {
 public:
  virtual ~IJobExecutor() = default;
  virtual void DeviceConnected(std::uint32_t connectedProductId) = 0;
  virtual void DeviceDisconnected(std::uint32_t connectedProductId) = 0;
  virtual void KillJobForDevice(std::uint32_t connectedProductId) = 0;
  // Hands value to the pid's job, waiting until it takes it; nothing without a job.
  virtual void SignalDevice(std::uint32_t connectedProductId, bool value) = 0;
};

struct DeviceJob {
  std::int64_t connectedProductId = 0;
  std::string pollingFunction;
  std::int64_t pollingInterval = 0;  // seconds
};

class DeviceJobExecutor final : public IJobExecutor {
 public:
  struct Services {
    std::shared_ptr<core::device::IDeviceHandler> handler;  // default: the process's facade
    std::shared_ptr<const config::ConfigI> config;          // admin-API mode runs no jobs
    base::Clock* clock = nullptr;                           // default: the system clock
  };
  explicit DeviceJobExecutor(Services services);
  // Stops every job.
  ~DeviceJobExecutor() override;

  // A job stands in the table under pid afterwards when the device file names a function; a job
  // already there is stopped first.
  void DeviceConnected(std::uint32_t connectedProductId) override;
  // Ends the pid's job and waits for it (a poll in progress finishes first).
  void DeviceDisconnected(std::uint32_t connectedProductId) override;
  void KillJobForDevice(std::uint32_t connectedProductId) override { DeviceDisconnected(connectedProductId); }
  void SignalDevice(std::uint32_t connectedProductId, bool value) override;
  // Stops every job (the core's shutdown).
  void Shutdown();

 private:
  struct Job {
    DeviceJob job;
    base::Channel<bool> signals{0};
    base::Task task;
  };
  std::optional<DeviceJob> createDeviceJob(std::uint32_t pid);
  void RunPoll(const DeviceJob& job);
  void Loop(const std::shared_ptr<Job>& job, std::stop_token stop);
  static void Stop(const std::shared_ptr<Job>& job);

  Services services_;
  std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<Job>> deviceJobsChannels_;  // guarded by mu_
};

// The process's executor: set once at start-up; null before (callers then do nothing).
std::shared_ptr<IJobExecutor> ProcessJobExecutor();
void SetProcessJobExecutor(std::shared_ptr<IJobExecutor> executor);

}  // namespace core::models::device
