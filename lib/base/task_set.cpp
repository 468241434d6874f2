#include "lib/base/task_set.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "lib/base/task.h"

namespace base {

struct TaskSet::State {
  mutable std::mutex mu;
  std::condition_variable_any idle;  // with mu: tasks became empty
  std::map<uint64_t, Task> tasks;    // guarded by mu
  uint64_t next = 0;                 // guarded by mu
};

TaskSet::TaskSet() : state_(std::make_shared<State>()) {}
TaskSet::~TaskSet() = default;

void TaskSet::Start(std::string name, std::function<void()> fn) {
  // The mutex is held while the handle is stored, so the task finds its own entry when it ends.
  std::lock_guard<std::mutex> lock(state_->mu);
  uint64_t id = state_->next++;
  std::shared_ptr<State> state = state_;
  Task task = StartTask(std::move(name), [state, id, fn = std::move(fn)]() mutable {
    struct Release {
      std::shared_ptr<State> state;
      uint64_t id;
      ~Release() {
        Task self;
        {
          std::lock_guard<std::mutex> lock(state->mu);
          auto it = state->tasks.find(id);
          if (it != state->tasks.end()) {
            self = std::move(it->second);
            state->tasks.erase(it);
          }
          if (state->tasks.empty()) state->idle.notify_all();
        }
        // `self` is this thread's own handle: dropping it lets the finished thread go.
      }
    } release{state, id};
    fn();
    fn = nullptr;  // what the function holds is released before the task counts as done
  });
  state_->tasks.emplace(id, std::move(task));
}

int64_t TaskSet::Running() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int64_t>(state_->tasks.size());
}

bool TaskSet::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->idle.wait_for(lock, timeout, [&] { return state_->tasks.empty(); });
}

}  // namespace base
