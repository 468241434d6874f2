// The memory meter's chunks and refusals, and the process's `operator new` and `operator delete`:
// plain malloc and free, with what a task allocates and frees counted while a meter is installed
// on it. A task without a meter pays one thread-local load per call.
#include "parenth/internal/memory_meter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace parenth::internal {

constinit thread_local MemoryMeter* currentMeter = nullptr;

void FlushMeter(MemoryMeter& m) noexcept {
  const std::int64_t delta = m.local;
  m.local = 0;
  m.flushed += delta;
  const std::int64_t used = m.used->fetch_add(delta, std::memory_order_relaxed) + delta;
  if (used > m.limit && !m.over) {
    m.over = true;
    if (m.quick != nullptr) *m.quick = 0;  // the bound decides at its next check
  }
}

bool MeterRefuses(MemoryMeter& m, std::size_t n, bool cacheBlock) noexcept {
  if (!m.over) return false;
  if (n >= kLargeAllocation) return true;
  if (cacheBlock && !m.thrown) {
    m.thrown = true;
    return true;
  }
  return false;
}

}  // namespace parenth::internal

namespace {

using parenth::internal::currentMeter;

// Everything but an unmetered allocation that succeeds at once.
[[gnu::noinline]] void* AllocateSlowly(std::size_t n, bool cacheBlock) {
  if (parenth::internal::MemoryMeter* m = currentMeter) {
    parenth::internal::MeterCharge(*m, n);
    if ((cacheBlock || n >= parenth::internal::kLargeAllocation) &&
        parenth::internal::MeterRefuses(*m, n, cacheBlock)) {
      parenth::internal::MeterCredit(*m, n);
      throw std::bad_alloc();
    }
  }
  for (;;) {
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (parenth::internal::MemoryMeter* m = currentMeter) parenth::internal::MeterCredit(*m, n);
      throw std::bad_alloc();
    }
    handler();
  }
}

inline void* Allocate(std::size_t n) {
  // A metered allocation that keeps its task's count within the chunk is counted here; the
  // rest (a flush, a large buffer that may be refused, a failed malloc) takes the slow way.
  parenth::internal::MemoryMeter* m = currentMeter;
  if (m != nullptr) [[unlikely]] {
    const std::int64_t next = m->local + static_cast<std::int64_t>(n);
    if (n >= parenth::internal::kLargeAllocation || next > parenth::internal::kMeterChunk) [[unlikely]] {
      return AllocateSlowly(n, false);
    }
    if (void* p = std::malloc(n != 0 ? n : 1)) [[likely]] {
      m->local = next;
      return p;
    }
    return AllocateSlowly(n, false);
  }
  if (void* p = std::malloc(n != 0 ? n : 1)) [[likely]] return p;
  return AllocateSlowly(n, false);
}

inline void Free(void* p, std::size_t n) noexcept {
  if (parenth::internal::MemoryMeter* m = currentMeter; m != nullptr && p != nullptr) [[unlikely]] {
    parenth::internal::MeterCredit(*m, n != 0 ? n : ::malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

void* parenth::internal::AllocateBlock(std::size_t n) {
  if (currentMeter != nullptr) [[unlikely]] return AllocateSlowly(n, true);
  return Allocate(n);
}

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p, 0); }
void operator delete[](void* p) noexcept { Free(p, 0); }
void operator delete(void* p, std::size_t n) noexcept { Free(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { Free(p, n); }
