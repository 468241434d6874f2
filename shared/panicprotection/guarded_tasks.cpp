#include "shared/panicprotection/guarded_tasks.h"

#include <utility>

#include "shared/panicprotection/panicprotection.h"

namespace panicprotection {

GuardedTasks::~GuardedTasks() { Wait(); }

void GuardedTasks::Wait() const {
  while (!tasks_.WaitFor(std::chrono::hours(1))) {
  }
}

void GuardedTasks::Start(std::string name, std::function<void()> work, bool reraise) {
  // The starter's stack, taken here, so that a failure's log shows who fired it.
  ParentStack parent = ParentStack::Capture();
  std::string label = name;
  tasks_.Start(std::move(name), [work = std::move(work), label = std::move(label), parent = std::move(parent), reraise,
                                 reporter = reporter_] {
    detail::Guard(work, label, reraise, parent, nullptr, reporter.get());
  });
}

}  // namespace panicprotection
