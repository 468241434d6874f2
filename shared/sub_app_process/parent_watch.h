// The watch a hosted child keeps on its host. When the host dies (killed outright, it tells
// nobody) the child is handed to another parent; the watch sees its parent process id change and
// says so once, so that the child ends itself within moments instead of serving no one and
// holding the locks, ports and devices that the host's next run needs.
//
// Threading: one task waits for the parent's end (on a pidfd of the parent; where the kernel
// has none, it polls the parent id every `step`); `onLost` runs on it, once. The destructor
// stops and joins the task.
#pragma once

#include <chrono>
#include <functional>

#include "lib/base/task.h"

namespace sub_app_process {

class ParentWatch {
 public:
  // Watches the parent that started this process; one already gone is noticed at once.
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
