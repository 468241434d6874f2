#include "tova/process_manager/process_manager.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tova::process_manager {

void processManager::KillChildProcess(executils::Cmd& child) {
  if (child.Pid() <= 0 || child.Exited()) return;
  (void)child.Kill();
}

void processManager::KillChildProcessAfter(executils::Cmd& child, std::chrono::nanoseconds grace) {
  if (child.Pid() <= 0 || child.Exited()) return;
  std::mutex mu;
  std::condition_variable_any cv;
  // The one-shot timer: kills unless the wait below ended first (the stop request).
  std::jthread timer([&](std::stop_token stop) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, stop, grace, [] { return false; }) && !stop.stop_requested()) (void)child.Kill();
  });
  (void)child.Wait();
  timer.request_stop();
}

}  // namespace tova::process_manager
