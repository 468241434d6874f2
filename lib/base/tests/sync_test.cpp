// WaitGroup, Once and RWMutex.
#include "lib/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace base {
namespace sync_test {

using namespace std::chrono_literals;

TEST(WaitGroupTest, WaitsForAllDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  Channel<int> release;
  std::vector<Task> tasks;
  wg.Add(3);
  for (int i = 0; i < 3; i++) {
    tasks.push_back(StartTask("wg", [&] {
      (void)release.Receive();
      done++;
      wg.Done();
    }));
  }
  EXPECT_FALSE(wg.WaitFor(10ms));  // nobody is released yet
  ASSERT_TRUE(release.Close().has_value());
  wg.Wait();
  EXPECT_EQ(done.load(), 3);
  EXPECT_TRUE(wg.WaitFor(0ms));
}

TEST(WaitGroupTest, NegativeCounterThrows) {
  WaitGroup wg;
  wg.Add(1);
  wg.Done();
  EXPECT_THROW(wg.Done(), std::logic_error);
  EXPECT_TRUE(wg.WaitFor(0ms));  // the failed Done changed nothing
}

TEST(OnceTest, ConcurrentCallersRunItOnceAndWaitForIt) {
  Once once;
  std::atomic<int> runs{0};
  std::atomic<int> sawDone{0};
  {
    std::vector<Task> tasks;
    for (int i = 0; i < 8; i++) {
      tasks.push_back(StartTask("once", [&] {
        once.Do([&] {
          std::this_thread::sleep_for(5ms);  // widen the window for the others to pile up
          runs++;
        });
        // Do returned: the function has finished, whoever ran it.
        if (runs.load() == 1) sawDone++;
      }));
    }
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sawDone.load(), 8);
  EXPECT_TRUE(once.Done());
}

TEST(OnceTest, ThrowingFunctionStillCountsAsDone) {
  Once once;
  EXPECT_THROW(once.Do([] { throw std::runtime_error("first"); }), std::runtime_error);
  bool ran = false;
  once.Do([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(once.Done());
}

TEST(RWMutexTest, ReadersShareWritersExclude) {
  RWMutex mu;
  {
    std::shared_lock<RWMutex> r1(mu);
    std::shared_lock<RWMutex> r2(mu, std::try_to_lock);
    EXPECT_TRUE(r2.owns_lock());
    EXPECT_FALSE(mu.try_lock());
  }
  {
    std::unique_lock<RWMutex> w(mu);
    EXPECT_FALSE(mu.try_lock_shared());
    EXPECT_FALSE(mu.try_lock());
  }
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(RWMutexTest, WaitingWriterBlocksNewReaders) {
  RWMutex mu;
  mu.lock_shared();  // reader 1 holds the lock
  std::atomic<bool> writerDone{false};
  std::atomic<bool> readerSawWriterFirst{false};
  Task writer = StartTask("writer", [&] {
    std::unique_lock<RWMutex> w(mu);
    writerDone = true;
  });
  // Once the writer waits, a new reader is refused...
  bool refused = false;
  for (auto giveUp = std::chrono::steady_clock::now() + 10s; !refused && std::chrono::steady_clock::now() < giveUp;) {
    if (!mu.try_lock_shared()) {
      refused = true;
    } else {
      mu.unlock_shared();
      std::this_thread::yield();
    }
  }
  if (!refused) {
    mu.unlock_shared();
    FAIL() << "a reader got in while a writer was waiting";
  }
  // ...and a blocking reader queues behind the writer instead of joining reader 1.
  std::atomic<bool> readerStarted{false};
  Task reader = StartTask("reader", [&] {
    readerStarted = true;
    std::shared_lock<RWMutex> r(mu);
    readerSawWriterFirst = writerDone.load();
  });
  while (!readerStarted) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);  // let it block; a reader-preferring lock would let it in now
  mu.unlock_shared();
  writer.Join();
  reader.Join();
  EXPECT_TRUE(readerSawWriterFirst.load());
}

TEST(RWMutexTest, StressKeepsInvariant) {
  RWMutex mu;
  int64_t a = 0, b = 0;  // writers keep a == b; readers check it
  std::atomic<int> violations{0};
  {
    std::vector<Task> tasks;
    for (int w = 0; w < 2; w++) {
      tasks.push_back(StartTask("w", [&] {
        for (int i = 0; i < 2000; i++) {
          std::unique_lock<RWMutex> lock(mu);
          a++;
          b++;
        }
      }));
    }
    for (int r = 0; r < 4; r++) {
      tasks.push_back(StartTask("r", [&] {
        for (int i = 0; i < 2000; i++) {
          std::shared_lock<RWMutex> lock(mu);
          if (a != b) violations++;
        }
      }));
    }
  }
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(a, 4000);
}

}  // namespace sync_test
}  // namespace base
