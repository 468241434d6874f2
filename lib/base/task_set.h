// TaskSet: tasks that own themselves, counted by the set that started them.
//
// Some work runs for as long as its peer wants (a connection, a socket pump, an event handler)
// and must not be waited for by whoever started it. A TaskSet starts such tasks; each task keeps
// its own handle and releases it when its function returns, so no finished thread is left
// behind. WaitFor waits until every task of the set has returned. Destroying the set does not
// wait: tasks still running go on with what they hold (they must not use the set's owner).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace base {

class TaskSet {
 public:
  TaskSet();
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Runs fn on a new task named `name` (see StartTask; a failure escaping fn reaches the panic
  // handler). Safe from any thread, the set's own tasks included.
  void Start(std::string name, std::function<void()> fn);
  // Tasks started and not yet returned.
  int64_t Running() const;
  // False when tasks were still running after `timeout`.
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base
