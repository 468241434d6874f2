// Sleeping on a 32-bit word shared by the threads of this process (a Linux futex): the waiter
// sleeps while the word holds the value it last saw; whoever changes the word wakes it. One
// system call per sleep and per wake, where a condition variable costs a second one on each wake
// (the mutex it takes back after the wait is marked contended, so its unlock always wakes).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace base::futex {

// Sleeps while `word` holds `expected`, until a wake, a signal or `deadline` (steady clock;
// time_point::max(): none). False once the deadline has passed; true otherwise, also when the
// word no longer held `expected` or the wake was spurious, so callers look at the word again.
bool Wait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::steady_clock::time_point deadline);

// Wakes every thread sleeping on `word`; call it after changing the word.
void WakeAll(std::atomic<uint32_t>& word);

}  // namespace base::futex
