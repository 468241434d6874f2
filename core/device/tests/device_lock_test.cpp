// The per-device lock: serialisation per pid, independence of pids, FIFO hand-over and the
// table's first use.
#include "core/device/device_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace core::device {
namespace device_lock_test {

using namespace std::chrono_literals;

template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(DeviceLock, SamePidWaitsOtherPidDoesNot) {
  auto a = GetPidLock(0x11110001);
  auto b = GetPidLock(0x11110002);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, GetPidLock(0x11110001));
  a->Lock();
  EXPECT_TRUE(a->IsLocked());
  EXPECT_FALSE(b->IsLocked());

  std::atomic<bool> second{false}, other{false};
  std::thread t1([&] {
    GetPidLock(0x11110001)->Lock();
    second = true;
    GetPidLock(0x11110001)->Unlock();
  });
  std::thread t2([&] {
    b->Lock();
    other = true;
    b->Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return other.load(); })) << "another pid is not delayed";
  EXPECT_TRUE(WaitUntil([&] { return a->Waiters() == 1; })) << "the same pid queues";
  EXPECT_FALSE(second.load()) << "the same pid waits";
  // No owner: another thread may release it.
  std::thread([&] { a->Unlock(); }).join();
  t1.join();
  t2.join();
  EXPECT_TRUE(second.load());
  EXPECT_FALSE(a->IsLocked());
}

TEST(DeviceLock, WaitersAreServedInArrivalOrder) {
  Mutex m;
  m.Lock();
  std::mutex orderMu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      m.Lock();
      {
        std::lock_guard g(orderMu);
        order.push_back(i);
      }
      m.Unlock();
    });
    // Each waiter is queued before the next one starts.
    EXPECT_TRUE(WaitUntil([&] { return m.Waiters() == static_cast<size_t>(i + 1); })) << "waiter " << i;
  }
  m.Unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DeviceLock, FirstUsesAtOnceShareOneLock) {
  for (std::int64_t pid = 0x22220000; pid < 0x22220010; ++pid) {
    std::vector<std::shared_ptr<Mutex>> got(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        got[i] = GetPidLock(pid);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (const auto& l : got) EXPECT_EQ(l, got[0]);
  }
  EXPECT_EQ(FindPidLock(0x33330000), nullptr) << "a look-up makes no entry";
}

}  // namespace device_lock_test
}  // namespace core::device
