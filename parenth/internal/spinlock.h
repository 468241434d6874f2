// A one-byte lock for payloads that are held for a handful of instructions (a string's text,
// a binding's value, a byte array's bytes). Never held across a call that can block or take
// another lock.
#pragma once

#include <atomic>
#include <thread>

namespace parenth::internal {

class SpinLock {
 public:
  void lock() noexcept {
    for (int spins = 0; flag_.test_and_set(std::memory_order_acquire); ++spins) {
      if (spins >= 64) std::this_thread::yield();
    }
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

}  // namespace parenth::internal
