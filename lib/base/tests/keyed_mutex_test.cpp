// KeyedMutex: one lock per key, others independent, entries kept.
#include "lib/base/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/base/task.h"

namespace base {
namespace {

TEST(KeyedMutexTest, OneKeyIsExclusiveAndOtherKeysStayFree) {
  KeyedMutex<int64_t> locks;
  auto held = locks.Lock(7);
  bool sameKeyFree = true, otherKeyFree = false;
  StartTask("probe", [&] {
    sameKeyFree = locks.Get(7).try_lock();
    if (sameKeyFree) locks.Get(7).unlock();
    otherKeyFree = locks.Get(8).try_lock();
    if (otherKeyFree) locks.Get(8).unlock();
  }).Join();
  EXPECT_FALSE(sameKeyFree);
  EXPECT_TRUE(otherKeyFree);
  EXPECT_EQ(&locks.Get(7), &locks.Get(7));
  EXPECT_EQ(locks.Size(), 2u);
}

TEST(KeyedMutexTest, ReadModifyWriteUnderTheKeyLosesNoUpdate) {
  KeyedMutex<int> locks;
  int counters[2] = {0, 0};  // plain ints: only the key's lock guards each
  std::vector<Task> tasks;
  for (int t = 0; t < 8; t++) {
    tasks.push_back(StartTask("rmw", [&, t] {
      for (int i = 0; i < 2000; i++) {
        auto g = locks.Lock(t % 2);
        int v = counters[t % 2];
        counters[t % 2] = v + 1;
      }
    }));
  }
  for (auto& task : tasks) task.Join();
  EXPECT_EQ(counters[0], 8000);
  EXPECT_EQ(counters[1], 8000);
}

}  // namespace
}  // namespace base
