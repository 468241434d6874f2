// Per-task caches of freed memory blocks for the interpreter's small records that come and go
// with every evaluation step: value cells, bindings, call environments.
//
// A block freed on a task goes to that task's cache for its size class and is handed out again
// by the next allocation of that class on the same task, so a call that makes and drops a few
// cells never reaches the general allocator. Blocks may be freed on another task than the one
// that made them (a cell passed over a channel): every block is a plain allocation of its class
// size, so any task's cache can take it. Each cache holds a bounded number of blocks and hands
// the rest back, so memory stays flat however many cells an evaluation drops at once. A task's
// caches are emptied when the task ends; frees after that go straight to the allocator.
#pragma once

#include <cstddef>

namespace parenth::internal {

// Blocks up to this size are cached; larger ones go to the general allocator directly.
inline constexpr std::size_t kPoolMaxBlock = 384;

// A block of at least `size` bytes, aligned as `operator new` aligns. Throws std::bad_alloc.
void* PoolAllocate(std::size_t size);
// Frees a block of `PoolAllocate(size)` with the same `size`.
void PoolFree(void* block, std::size_t size) noexcept;

// Class-level allocation through the pool, for records made and freed by the evaluator.
// `operator delete` is given the size of the object being deleted (the most derived type), so
// classes below one that uses this stay right.
struct PoolAllocated {
  static void* operator new(std::size_t size) { return PoolAllocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { PoolFree(block, size); }
};

}  // namespace parenth::internal
