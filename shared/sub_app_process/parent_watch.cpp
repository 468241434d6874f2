// Polling the parent process id: Linux has no portable notice of a parent's death to a process
// that did not ask for it before its parent forked it.
#include "shared/sub_app_process/parent_watch.h"

#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/base/log.h"

namespace sub_app_process {

namespace {
// The host as the process starts, before any of its own start-up runs: the one the environment
// names, else the parent of the moment. A host killed while its child was still starting has
// already handed the child to another parent by the time the child makes its watch, and a watch
// that took the parent then would watch the adopter for ever.
int StartParent() {
  if (const char* named = std::getenv(kHostPidVariable); named != nullptr) {
    int pid = 0;
    const char* end = named + std::strlen(named);
    if (auto [at, ec] = std::from_chars(named, end, pid); ec == std::errc() && at == end && pid > 0) return pid;
  }
  return static_cast<int>(::getppid());
}
const int startParent = StartParent();
}  // namespace

ParentWatch::ParentWatch(std::function<void()> onLost, std::chrono::milliseconds step) : parent_(startParent) {
  task_ = base::StartTask("parent watch", [parent = parent_, onLost = std::move(onLost), step](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    for (;;) {
      (void)cv.wait_for(lock, stop, step, [] { return false; });
      if (stop.stop_requested()) return;
      if (static_cast<int>(::getppid()) == parent) continue;
      base::LogError("The process that started this one (pid %d) has ended", parent);
      if (onLost) onLost();
      return;
    }
  });
}

}  // namespace sub_app_process
