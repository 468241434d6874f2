// The watch a hosted child keeps on its host. When the host dies (killed outright, it tells
// nobody) the child is handed to another parent; the watch sees its parent process id change and
// says so once, so that the child ends itself within moments instead of serving no one and
// holding the locks, ports and devices that the host's next run needs.
//
// The host names itself in the child's environment (`kHostPidVariable`, set by `Supervise`): a
// host killed while the child was still loading has handed it to another parent before any of
// the child's own code runs, and only the host's own word says whom to watch then.
//
// Threading: one task waits for the host's end (on a pidfd of the host; where the kernel has
// none, it polls the parent id every `step`); `onLost` runs on it, once. The destructor stops
// and joins the task.
#pragma once

#include <chrono>
#include <functional>

#include "lib/base/task.h"

namespace sub_app_process {

// The process id of the host that started this child, as the host wrote it.
inline constexpr const char* kHostPidVariable = "KELVARA_HOST_PID";

class ParentWatch {
 public:
  // Watches the host that started this process (the one its environment names, else the parent
  // it had when it started); one already gone is noticed at once.
  explicit ParentWatch(std::function<void()> onLost, std::chrono::milliseconds step = std::chrono::milliseconds(250));
  ~ParentWatch() = default;
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  int Parent() const { return parent_; }

 private:
  const int parent_;
  base::Task task_;  // last: stopped and joined before the fields above go
};

}  // namespace sub_app_process
