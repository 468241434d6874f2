// Per-task block caches: size classes of 8 bytes, each a bounded free list. The step matches
// the allocator's own: a 24-byte value cell asks it for 24 bytes (one 32-byte chunk) rather
// than 32 (a 48-byte chunk), so a list takes two thirds of the memory, and walks over long
// lists, which are bound by how many cache lines they touch, go faster for it.
#include "parenth/internal/pool.h"

#include <array>
#include <cstdint>
#include <new>

#include "parenth/internal/memory_meter.h"

namespace parenth::internal {
namespace {

constexpr std::size_t kClassStep = 8;
constexpr std::size_t kClasses = kPoolMaxBlock / kClassStep;
// What one class may keep per task; the rest of a burst of frees goes back to the allocator.
constexpr std::size_t kCachedBytesPerClass = 64 * 1024;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARENTH_POOL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PARENTH_POOL_UNDER_ASAN)
// The address checker finds a use after free only when the block really is freed.
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, constant-initialised, so reaching it costs no guard and it outlives every other
// per-task object; `CacheReaper` empties it at the task's end.
struct Cache {
  FreeBlock* head[kClasses];
  std::uint32_t count[kClasses];
  bool reaperSet;
  bool finished;
};

thread_local Cache cache;

constexpr std::size_t ClassOf(std::size_t size) { return (size - 1) / kClassStep; }
constexpr std::size_t ClassSize(std::size_t c) { return (c + 1) * kClassStep; }
// A table, so that a free of a block of any class costs no division.
constexpr auto kClassLimits = [] {
  std::array<std::uint32_t, kClasses> limits{};
  for (std::size_t c = 0; c < kClasses; ++c) limits[c] = static_cast<std::uint32_t>(kCachedBytesPerClass / ClassSize(c));
  return limits;
}();
constexpr std::uint32_t ClassLimit(std::size_t c) { return kClassLimits[c]; }

struct CacheReaper {
  ~CacheReaper() {
    cache.finished = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* b = cache.head[c]) {
        cache.head[c] = b->next;
        ::operator delete(b, ClassSize(c));
      }
      cache.count[c] = 0;
    }
  }
};

void SetReaper() {
  static thread_local CacheReaper reaper;
  (void)reaper;
  cache.reaperSet = true;
}

}  // namespace

void* PoolAllocate(std::size_t size) {
  // Blocks that come from the allocator are counted by a memory meter there; those that only
  // move between the cache and use are not, so a metered task may hold up to its cache's worth
  // (kCachedBytesPerClass a class) more than its count says.
  if (size == 0 || size > kPoolMaxBlock) return AllocateBlock(size);
  const std::size_t c = ClassOf(size);
  if (FreeBlock* b = cache.head[c]) {
    cache.head[c] = b->next;
    --cache.count[c];
    return b;
  }
  return AllocateBlock(ClassSize(c));
}

namespace {

// Everything but a block taken into a cache that is ready for it, apart from the path that
// does that, so that the common free stays short.
[[gnu::noinline]] void FreeSlowly(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size == 0 || size > kPoolMaxBlock) {
    ::operator delete(block);
    return;
  }
  const std::size_t c = ClassOf(size);
  if (!kCaching || cache.finished || cache.count[c] >= ClassLimit(c)) {
    ::operator delete(block, ClassSize(c));
    return;
  }
  if (!cache.reaperSet) SetReaper();
  auto* b = static_cast<FreeBlock*>(block);
  b->next = cache.head[c];
  cache.head[c] = b;
  ++cache.count[c];
}

}  // namespace

void PoolFree(void* block, std::size_t size) noexcept {
  // The slow way is taken with the arguments as they came (size - 1 wraps for 0), so the
  // compiler keeps nothing across it.
  if (!kCaching || block == nullptr || size - 1 >= kPoolMaxBlock) [[unlikely]] return FreeSlowly(block, size);
  const std::size_t c = ClassOf(size);
  if (!cache.reaperSet || cache.finished || cache.count[c] >= ClassLimit(c)) [[unlikely]] {
    return FreeSlowly(block, size);
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = cache.head[c];
  cache.head[c] = b;
  ++cache.count[c];
}

}  // namespace parenth::internal
