// Private layout of value cells: the payload records behind `Data::payload_` and the one
// friend through which the interpreter's own files make and read cells.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "parenth/data.h"
#include "parenth/internal/pool.h"
#include "parenth/internal/spinlock.h"

namespace parenth::internal {

// Payload of a String cell: the text changes in place, so readers copy it under the lock.
struct StringPayload {
  mutable SpinLock lock;
  std::string text;
};

// Payload of a Symbol cell. Interned symbols are immortal, so the naked twin (the same name followed by
// ":") is cached here once it is first asked for; lookups in environments with a frame object
// ask for it on every miss.
struct SymbolPayload {
  std::string name;
  std::atomic<Data*> naked{nullptr};
  // The symbol's binding in the global environment, kept by that environment under its write
  // lock. A binding record once cached here is never freed, so a reader may use the pointer
  // without a reference.
  std::atomic<RefCountedBase*> global{nullptr};
  // Set once the symbol is bound in any environment but the global one, never cleared: until
  // then a lookup of it from an environment below the global one can only end at `global`.
  std::atomic<bool> boundBelowGlobal{false};
};

// Facts about a symbol's name, kept in its cell: the evaluator asks them at every step.
// The low six bits pick the symbol's bit in an environment's filter of bound names.
inline constexpr std::uint8_t kSymbolFilterIndex = 63;
// The name ends in ':' (a naked symbol, which evaluates to itself).
inline constexpr std::uint8_t kSymbolNaked = 64;
// A list with this head is rewritten before it is applied (`postProcessShortcuts`).
inline constexpr std::uint8_t kSymbolShortcutHead = 128;

// List cells only, in the same byte: the cell is part of code that an analysed body was made
// from, so changing it in place makes analysed bodies stale (see analysed.cpp).
inline constexpr std::uint8_t kCodeCell = 1;

class RefCountedAccess {
 public:
  // Cells come and go with every evaluation step: they live in the per-task block caches.
  static Data* New(std::uint8_t type) { return new (PoolAllocate(sizeof(Data))) Data(type); }
  static void Free(Data* d) {
    d->~Data();
    PoolFree(d, sizeof(Data));
  }
  static void Delete(const RefCountedBase* r) { delete r; }
  static void SetImmortal(Data* d) { d->immortal_ = true; }
  static std::atomic<std::uint32_t>& Refs(Data* d) { return d->refs_; }

  static Data*& CarRef(Data* d) { return d->cons_.car; }
  static Data*& CdrRef(Data* d) { return d->cons_.cdr; }
  static Data* CarOf(const Data* d) { return d->cons_.car; }
  static Data* CdrOf(const Data* d) { return d->cons_.cdr; }
  static std::int64_t& Int(Data* d) { return d->int_; }
  static std::int64_t IntOf(const Data* d) { return d->int_; }
  static float& Float(Data* d) { return d->float_; }
  static float FloatOf(const Data* d) { return d->float_; }
  static bool& Bool(Data* d) { return d->bool_; }
  static bool BoolOf(const Data* d) { return d->bool_; }
  static void*& Payload(Data* d) { return d->payload_; }
  static void* PayloadOf(const Data* d) { return d->payload_; }

  static std::uint8_t SymbolBits(const Data* d) { return d->symbolBits_; }
  // The code mark of a list cell; marked by one task while another may be changing the cell.
  static void MarkCode(Data* d) { std::atomic_ref<std::uint8_t>(d->symbolBits_).store(kCodeCell, std::memory_order_relaxed); }
  static bool IsCode(Data* d) {
    return std::atomic_ref<std::uint8_t>(d->symbolBits_).load(std::memory_order_relaxed) != 0;
  }
  static void SetSymbolBits(Data* d, std::uint8_t bits) { d->symbolBits_ = bits; }
  // The bit of a symbol in an environment's filter of bound names.
  static std::uint64_t FilterBit(const Data* sym) {
    return std::uint64_t{1} << (sym->symbolBits_ & kSymbolFilterIndex);
  }

  static StringPayload* Str(const Data* d) { return static_cast<StringPayload*>(d->payload_); }
  static SymbolPayload* Sym(const Data* d) { return static_cast<SymbolPayload*>(d->payload_); }
  static RefCountedBase* Record(const Data* d) { return static_cast<RefCountedBase*>(d->payload_); }
};

// A fresh list collected value by value, a null value as a fresh empty list (argument lists of
// built-ins, rest parameters); an empty list when nothing was added.
class ListBuilder {
 public:
  void Add(DataPtr v) {
    DataPtr cell = Cons(v != nullptr ? std::move(v) : EmptyCons(), nullptr);
    Data* c = cell.get();
    if (tail_ == nullptr) {
      head_ = std::move(cell);
    } else {
      // The list is still private to its maker: link the fresh cell in without the
      // reference traffic of SetCdr.
      RefCountedAccess::CdrRef(tail_) = cell.release();
    }
    tail_ = c;
  }
  DataPtr Take() { return head_ != nullptr ? std::move(head_) : EmptyCons(); }

 private:
  DataPtr head_;
  Data* tail_ = nullptr;
};

// A fresh Symbol cell, immortal. Only the symbol table calls this.
Data* NewSymbolCell(std::string name);
// A fresh Symbol cell outside the symbol table (gensym's), counted like any other cell and
// freed with its last holder; a binding named by it holds it.
Data* NewUninternedSymbolCell(std::string name);

}  // namespace parenth::internal
