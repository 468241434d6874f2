// The power manager: turns the system's power notices into calls of named device-file functions
// on every connected interface whose declaration defines them, one notice at a time on the power
// task, so that the notice handlers only queue and return at once.
//
// The handlers run on the device library's power thread (through the power-events listener);
// the device functions run on the power task, without the per-device lock. The task ends when
// the queue is closed; the destructor closes it and joins the task.
#pragma once

#include <memory>
#include <string>

#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace core::device {

namespace driver {
class Driver;
}

struct powerEvent {
  std::string parenthFunctionName;  // the device-file function to run
  std::string handlerFunctionName;  // the notice's name: the task name of each call
};

inline constexpr std::size_t kPowerEventQueueSize = 10;
using PowerEventChannel = base::Channel<powerEvent>;

// The newer lighting sync's executor, as far as a wake-up needs it.
class GlimSyncV2RewriterI {
 public:
  virtual ~GlimSyncV2RewriterI() = default;
  virtual void RewriteAllDevices() = 0;
};

class powerManager {
 public:
  // `glimSyncV2Executor` may be null (no newer lighting sync: nothing to rewrite).
  powerManager(std::shared_ptr<PowerEventChannel> pendingEvents, std::shared_ptr<GlimSyncV2RewriterI> glimSyncV2Executor);
  ~powerManager();
  powerManager(const powerManager&) = delete;
  powerManager& operator=(const powerManager&) = delete;

  void LidDidOpen();
  void LidDidClose();
  // Restarts the older lighting sync and rewrites the newer one's devices (each under panic
  // protection) before it queues.
  void SystemDidResume();
  void SystemWillSuspend();

  // Starts the power task over `drv`'s interface list and the process-wide device support.
  void StartHandlingPowerCallbacks(std::shared_ptr<driver::Driver> drv);

 private:
  void Queue(powerEvent e);
  void Handle(const powerEvent& e, driver::Driver& drv);

  std::shared_ptr<PowerEventChannel> pendingEvents_;
  std::shared_ptr<GlimSyncV2RewriterI> glimSyncV2Executor_;
  base::Task task_;
};

}  // namespace core::device
