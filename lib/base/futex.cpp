/*
 * Puts threads to sleep on a 32-bit atomic word and wakes them through the raw futex system call;
 * Wait and WakeAll share no state but the caller's word, which neither changes.
 */
#include "lib/base/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace base::futex {

// The kernel works on a plain 32-bit integer, so the pointer casts below rely on this layout.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

bool Wait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::steady_clock::time_point deadline) {
  // An absolute CLOCK_MONOTONIC time, the steady clock's own.
  timespec at{};
  const timespec* until = nullptr;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (ns <= 0) return false;
    at = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    until = &at;
  }
  // The bitset form takes an absolute deadline, where plain FUTEX_WAIT takes a relative one; a
  // null `until` sleeps without limit.
  const long r = ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected, until,
                           nullptr, FUTEX_BITSET_MATCH_ANY);
  return r == 0 || errno == EINTR || errno == EAGAIN;
}

void WakeAll(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace base::futex
