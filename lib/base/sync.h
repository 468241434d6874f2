// Synchronisation helpers with Go's semantics: WaitGroup, Once and a writer-preferring RWMutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base {

// Counts outstanding work; Wait blocks until the count is back to zero. Add before starting the
// work it counts. A count below zero is a bug and throws std::logic_error.
class WaitGroup {
 public:
  void Add(int64_t n = 1);
  void Done() { Add(-1); }
  void Wait();
  // False when the count was still above zero after `timeout`.
  bool WaitFor(std::chrono::nanoseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable zero_;  // with mu_
  int64_t count_ = 0;             // guarded by mu_
};

// Runs a function once. Callers that arrive while it runs wait for it to finish. As in Go, a
// function that throws still counts as done: the exception reaches the caller that ran it and
// later calls do nothing. Calling Do on the same Once from inside the function deadlocks.
class Once {
 public:
  template <class F>
  void Do(F&& fn) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.load(std::memory_order_relaxed)) return;
    struct MarkDone {
      std::atomic<bool>& done;
      ~MarkDone() { done.store(true, std::memory_order_release); }
    } mark{done_};
    fn();
  }
  bool Done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  std::atomic<bool> done_{false};
};

// A reader-writer lock that prefers writers: once a writer waits, new readers wait too, and when
// that writer unlocks, the readers that queued behind it are let in before the next writer, so
// neither side starves. Meets the SharedMutex requirements (std::unique_lock, std::shared_lock).
// Not recursive.
class RWMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mu_;
  std::condition_variable readerCv_;  // with mu_
  std::condition_variable writerCv_;  // with mu_
  int64_t readers_ = 0;               // readers holding the lock; guarded by mu_
  bool writer_ = false;               // a writer holds the lock; guarded by mu_
  int64_t waitingWriters_ = 0;        // guarded by mu_
  int64_t waitingReaders_ = 0;        // guarded by mu_
  uint64_t readerRelease_ = 0;        // bumped when a writer lets the waiting readers in; guarded by mu_
};

}  // namespace base
