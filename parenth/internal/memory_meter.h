// The memory meter of a bounded evaluation (see `GroupBounds::memory` in task_bounds.h): every
// allocation and free a task makes while a meter is installed on it counts, through the
// process's `operator new` and `operator delete`, which this file's source replaces (the
// interpreter's block caches take their blocks from there and give them back there). A meter keeps its task's count and adds it to its owner's
// shared count in chunks, so the owner's count is the sum over its evaluations running now,
// within a chunk per task.
//
// Over the owner's limit the meter is `over`: the evaluation's bound trips at its next check,
// and the next allocation that may fail there fails with std::bad_alloc (a block of the
// interpreter's caches, which the built-ins turn into their "out of memory" error, or a large
// buffer, which only a built-in's container asks for); other allocations go on, so that the
// evaluation can end with its error and whatever frees on the way out is counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace parenth::internal {

struct MemoryMeter {
  std::atomic<std::int64_t>* used = nullptr;  // the owner's count
  std::int64_t limit = 0;
  std::int64_t local = 0;    // allocated minus freed on this task since the last flush
  std::int64_t flushed = 0;  // what this meter has added to *used
  std::uint32_t* quick = nullptr;  // the bound's unchecked steps, cleared when over
  bool over = false;
  bool thrown = false;  // the one failure of a cache block has been thrown
};

extern constinit thread_local MemoryMeter* currentMeter;

// Adds `local` to the owner's count; sets `over` past the limit.
void FlushMeter(MemoryMeter& m) noexcept;
// Allocations this large fail as soon as the meter is over.
inline constexpr std::size_t kLargeAllocation = 1 << 20;
// How far a task's count may move before it is added to its owner's.
inline constexpr std::int64_t kMeterChunk = 64 * 1024;

inline void MeterCharge(MemoryMeter& m, std::size_t n) noexcept {
  m.local += static_cast<std::int64_t>(n);
  if (m.local > kMeterChunk) [[unlikely]] FlushMeter(m);
}
inline void MeterCredit(MemoryMeter& m, std::size_t n) noexcept {
  m.local -= static_cast<std::int64_t>(n);
  if (m.local < -kMeterChunk) [[unlikely]] FlushMeter(m);
}

// For an allocation of `n` bytes that may fail here (a cache block, a large buffer): whether
// it must fail because the meter is over.
bool MeterRefuses(MemoryMeter& m, std::size_t n, bool cacheBlock) noexcept;

// `operator new` for the interpreter's block caches: the block that fails once the meter is over.
void* AllocateBlock(std::size_t n);

}  // namespace parenth::internal
