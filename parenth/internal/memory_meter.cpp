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

void* Allocate(std::size_t n) {
  if (parenth::internal::MemoryMeter* m = currentMeter) [[unlikely]] {
    parenth::internal::MeterCharge(*m, n);
    if (n >= parenth::internal::kLargeAllocation && parenth::internal::MeterRefuses(*m, n, false)) {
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

void Free(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (parenth::internal::MemoryMeter* m = currentMeter) [[unlikely]] {
    parenth::internal::MeterCredit(*m, n != 0 ? n : ::malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p, 0); }
void operator delete[](void* p) noexcept { Free(p, 0); }
void operator delete(void* p, std::size_t n) noexcept { Free(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { Free(p, n); }
