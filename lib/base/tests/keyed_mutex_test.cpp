// KeyedMutex: one lock per key, others independent, entries kept; TransientKeyedMutex: the same,
// entries dropped once nobody holds or waits for them.
#include "lib/base/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/task.h"

namespace base {
namespace keyed_mutex_test {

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

TEST(TransientKeyedMutexTest, OneKeyIsExclusiveOthersStayFreeAndNothingIsKeptAfterwards) {
  TransientKeyedMutex<std::string> locks;
  int counters[2] = {0, 0};  // plain ints: only the key's lock guards each
  {
    std::optional<TransientKeyedMutex<std::string>::Guard> held(locks.Lock("A"));
    bool otherFree = false;
    std::atomic<bool> sameTaken{false};
    Task same = StartTask("same", [&] {
      auto g = locks.Lock("A");
      sameTaken = true;
    });
    StartTask("other", [&] {
      auto g = locks.Lock("B");
      otherFree = true;
    }).Join();
    EXPECT_TRUE(otherFree);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sameTaken.load());  // waits for the holder of "A"
    EXPECT_EQ(locks.Size(), 1u);     // "A", held and waited for; "B" is gone
    held.reset();
    same.Join();
    EXPECT_TRUE(sameTaken.load());
  }
  std::vector<Task> tasks;
  for (int t = 0; t < 8; t++) {
    tasks.push_back(StartTask("rmw", [&, t] {
      for (int i = 0; i < 2000; i++) {
        auto g = locks.Lock(t % 2 ? "odd" : "even");
        int v = counters[t % 2];
        counters[t % 2] = v + 1;
      }
    }));
  }
  for (auto& task : tasks) task.Join();
  EXPECT_EQ(counters[0], 8000);
  EXPECT_EQ(counters[1], 8000);
  // Thousands of keys came and went: none stays.
  for (int i = 0; i < 1000; i++) auto g = locks.Lock("game-" + std::to_string(i));
  EXPECT_EQ(locks.Size(), 0u);
}

}  // namespace keyed_mutex_test
}  // namespace base
