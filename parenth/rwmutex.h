// The read/write lock of environments, frames, the symbol table and the registry.
//
// Every evaluation takes these read locks many times (each symbol lookup climbs environments),
// from many tasks at once, so a read lock is one atomic add on the lock word and its release
// one atomic subtract; waiting, which only happens around a writer, sleeps on the word
// (futex). Writer-preferring: once a writer waits, new readers wait behind it, so a task
// binding in the global environment is not starved by the many tasks looking names up there.
// Not recursive; no code path of the interpreter holds two of these locks at once (a task that
// holds a read lock and asks for it again could wait behind a queued writer for ever).
#pragma once

#include <atomic>
#include <cstdint>

namespace parenth {

class RWMutex {
 public:
  RWMutex() = default;
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void lock_shared() noexcept {
    // Optimistic: one add; undone when a writer holds or awaits the lock.
    std::uint64_t s = state_.fetch_add(kReader, std::memory_order_acquire);
    if ((s & (kWriter | kWaitingWriters)) == 0) [[likely]] return;
    unlock_shared();
    SlowLockShared();
  }
  bool try_lock_shared() noexcept {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kWaitingWriters)) == 0) {
      if (state_.compare_exchange_weak(s, s + kReader, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock_shared() noexcept {
    const std::uint64_t s = state_.fetch_sub(kReader, std::memory_order_seq_cst);
    // The last reader out wakes a waiting writer.
    if ((s & kReaders) == kReader && (s & kWaitingWriters) != 0) Wake();
  }

  void lock() noexcept {
    state_.fetch_add(kWaitingWriter, std::memory_order_relaxed);
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & (kWriter | kReaders)) == 0) {
        if (state_.compare_exchange_weak(s, s - kWaitingWriter + kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      Wait(s);
      s = state_.load(std::memory_order_relaxed);
    }
  }
  bool try_lock() noexcept {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kReaders)) == 0) {
      if (state_.compare_exchange_weak(s, s + kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock() noexcept {
    state_.fetch_sub(kWriter, std::memory_order_seq_cst);
    Wake();
  }

 private:
  // Layout of the word: readers holding the lock in the low 32 bits, the writer bit, then the
  // number of waiting writers.
  static constexpr std::uint64_t kReader = 1;
  static constexpr std::uint64_t kReaders = 0xffffffffull;
  static constexpr std::uint64_t kWriter = 1ull << 32;
  static constexpr std::uint64_t kWaitingWriter = 1ull << 33;
  static constexpr std::uint64_t kWaitingWriters = ~0ull << 33;

  void SlowLockShared() noexcept {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & (kWriter | kWaitingWriters)) == 0) {
        if (state_.compare_exchange_weak(s, s + kReader, std::memory_order_acquire, std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      Wait(s);
      s = state_.load(std::memory_order_relaxed);
    }
  }

  // Sleeps while the word still equals `seen`. Waiters are counted so that releases with
  // nobody waiting skip the wake-up call.
  void Wait(std::uint64_t seen) noexcept {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    // Spin briefly first: writers hold the lock for one map access only.
    for (int i = 0; i < 64; ++i) {
      if (state_.load(std::memory_order_relaxed) != seen) {
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        return;
      }
    }
    state_.wait(seen, std::memory_order_relaxed);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  void Wake() noexcept {
    if (sleepers_.load(std::memory_order_seq_cst) != 0) state_.notify_all();
  }

  std::atomic<std::uint64_t> state_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace parenth
