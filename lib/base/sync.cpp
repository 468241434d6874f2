// WaitGroup and RWMutex.
#include "lib/base/sync.h"

#include <stdexcept>

namespace base {

void WaitGroup::Add(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ + n < 0) throw std::logic_error("negative WaitGroup counter");
  count_ += n;
  if (count_ == 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  zero_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return zero_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

// RWMutex. Readers that find a writer holding or waiting queue up; the writer's unlock admits
// all of them at once (counting them as holders before anyone else can run), which is what keeps
// a stream of writers from starving readers.

void RWMutex::lock() {
  std::unique_lock<std::mutex> lock(mu_);
  waitingWriters_++;
  writerCv_.wait(lock, [&] { return !writer_ && readers_ == 0; });
  waitingWriters_--;
  writer_ = true;
}

bool RWMutex::try_lock() {
  std::lock_guard<std::mutex> lock(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

void RWMutex::unlock() {
  std::lock_guard<std::mutex> lock(mu_);
  writer_ = false;
  if (waitingReaders_ > 0) {
    readers_ += waitingReaders_;
    waitingReaders_ = 0;
    readerRelease_++;
    readerCv_.notify_all();
  } else if (waitingWriters_ > 0) {
    writerCv_.notify_one();
  }
}

void RWMutex::lock_shared() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!writer_ && waitingWriters_ == 0) {
    readers_++;
    return;
  }
  waitingReaders_++;
  const uint64_t release = readerRelease_;
  // The releasing writer has already counted this reader in readers_.
  readerCv_.wait(lock, [&] { return readerRelease_ != release; });
}

bool RWMutex::try_lock_shared() {
  std::lock_guard<std::mutex> lock(mu_);
  if (writer_ || waitingWriters_ > 0) return false;
  readers_++;
  return true;
}

void RWMutex::unlock_shared() {
  std::lock_guard<std::mutex> lock(mu_);
  readers_--;
  if (readers_ == 0 && waitingWriters_ > 0) writerCv_.notify_one();
}

}  // namespace base
