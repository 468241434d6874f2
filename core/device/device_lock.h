// The per-device lock of the device handler facade: one `Mutex` per combined product id, made
// free on the first use of the id and kept for the life of the process.
//
// A `Mutex` is a queue of capacity one that holds a token while the lock is free. It has no
// owner, is not re-entrant (work under a pid's lock must not take it again), is waited for
// without a time limit, and hands the token to waiters in the order in which they began to wait
// (the channel gives a returned token to its first parked receiver). std::mutex has none of
// these properties that matter here (FIFO order, IsLocked) and an owner that this lock must not
// have: one task may lock and another unlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/base/channel.h"

namespace core::device {

class Mutex {
 public:
  Mutex();
  void Lock();
  void Unlock();
  bool IsLocked() const;
  // Tasks waiting in Lock now; they get the lock in the order in which they began to wait.
  size_t Waiters() const;

 private:
  struct Token {};
  base::Channel<Token> slot_{1};
};

// The lock of `pid`, made on first use. The table's own lock is held only for the look-up and
// never while a device lock is waited for; two first uses at once get the same lock.
std::shared_ptr<Mutex> GetPidLock(std::int64_t pid);
// The lock of `pid` when it exists; never makes one.
std::shared_ptr<Mutex> FindPidLock(std::int64_t pid);

}  // namespace core::device
