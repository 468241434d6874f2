// GuardedTasks: fire-and-forget work under panic protection, owned by the service that starts it.
//
// Event hooks start one task per firing and carry on without waiting. Each task runs its work
// under a guard named by its label (a failure is logged with its stack and the starter's, reported,
// and never raised again), drops its own handle when it returns, and is waited for when the set
// is destroyed, so no hook runs on after its service is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <memory>

#include "lib/base/task_set.h"

namespace panicprotection {

class IPanicReporter;

class GuardedTasks {
 public:
  GuardedTasks() = default;
  // Failures of this set's tasks go to `reporter` instead of the process-wide one.
  explicit GuardedTasks(std::shared_ptr<IPanicReporter> reporter) : reporter_(std::move(reporter)) {}
  // Waits for every task still running.
  ~GuardedTasks();
  GuardedTasks(const GuardedTasks&) = delete;
  GuardedTasks& operator=(const GuardedTasks&) = delete;

  // Runs `work` on a new task labelled `name`. Safe from any thread, the set's own tasks included.
  // With `reraise` a failure is raised again after the guard's delay, which ends the process
  // (nothing above a task's guard catches it).
  void Start(std::string name, std::function<void()> work, bool reraise = false);
  // Tasks started and not yet returned.
  std::int64_t Running() const { return tasks_.Running(); }
  // Waits until no task of the set is running.
  void Wait() const;
  // False when tasks were still running after `timeout`.
  bool WaitFor(std::chrono::nanoseconds timeout) const { return tasks_.WaitFor(timeout); }

 private:
  std::shared_ptr<IPanicReporter> reporter_;
  base::TaskSet tasks_;
};

}  // namespace panicprotection
