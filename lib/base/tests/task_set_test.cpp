/*
 * Shows that a task set counts its running tasks, waits for them with a time limit, and can be
 * destroyed while one still runs.
 */
#include "lib/base/task_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace base {
namespace task_set_test {

TEST(TaskSet, CountsItsTasksAndLetsThemOutliveTheSet) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  auto set = std::make_unique<TaskSet>();
  for (int i = 0; i < 3; ++i) {
    set->Start("worker", [released, &finished] {
      released.wait();
      ++finished;
    });
  }
  EXPECT_EQ(set->Running(), 3);
  // This wait must time out, because the workers are held until the promise is set.
  EXPECT_FALSE(set->WaitFor(std::chrono::milliseconds(20)));
  release.set_value();
  EXPECT_TRUE(set->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(set->Running(), 0);

  // A task still running when the set goes keeps going on what it holds.
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  auto done = std::make_shared<std::promise<void>>();
  auto doneFuture = done->get_future();
  set->Start("late", [going, done] {
    going.wait();
    done->set_value();
  });
  // The set goes before the gate opens, so the late task is bound to finish without it.
  set.reset();
  go.set_value();
  EXPECT_EQ(doneFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace task_set_test
}  // namespace base
