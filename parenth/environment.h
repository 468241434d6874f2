// Environments and symbols: `SymbolTableFrame`, bindings, the symbol table (`Intern`), the
// registry of top-level environments, the lookup order and the interpreter's start-up.
//
// Lookup order of a symbol in an environment: its own binding, then a slot of its frame object
// named by the symbol's naked form, then the nearest binding up the `Parent` chain; an unbound
// symbol reads as a fresh empty list.
//
// Locking. Each environment's `Mutex` guards its bindings map; a binding's value has a small
// lock of its own, so a task that replaces a value never tears a reader's reference. The
// symbol table and the registry each have one read/write lock. Every one of these locks is
// held for a single map access: a lookup that climbs the `Parent` chain takes and releases
// each environment's read lock in turn, and no lock is held while a value is evaluated,
// printed or freed.
//
// Lifetime. Interned symbols, the global environment and the registry live for the process. An
// environment lives while anything refers to it: a closure's `Env`, a child's `Parent` or
// `Previous`, a registry entry, an Environment cell.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"
#include "parenth/frame.h"
#include "parenth/internal/cells.h"
#include "parenth/internal/pool.h"
#include "parenth/internal/spinlock.h"
#include "parenth/rwmutex.h"

namespace parenth {

// ---------------------------------------------------------------------------------------------
// Symbols.

// The one symbol cell of `name`, made on first use. Safe from any number of tasks: two tasks
// interning the same new name at once get the same cell. Symbols are immortal.
Data* Intern(std::string_view name);
// The symbol cell of `name` when it was interned before, else null; never makes one.
Data* FindSymbol(std::string_view name);
// The end-of-file object `__EOF__`.
Data* EofSymbol();

// ---------------------------------------------------------------------------------------------
// Bindings.

class SymbolTableFrame;

class Binding : public RefCountedBase, public internal::PoolAllocated {
 public:
  Binding(Data* sym, DataPtr val, bool isProtected) : protected_(isProtected), Sym(sym) {
    if (Sym != nullptr) Sym->Retain();
    raw_.store(Encode(val.release()), std::memory_order_relaxed);
  }
  // A binding that lies inside the record of the environment `owner` (a call's parameters):
  // a reference to it is a reference to that environment, which destroys it with itself.
  Binding(Data* sym, DataPtr val, SymbolTableFrame* owner) : protected_(false), Sym(sym), owner_(owner) {
    if (Sym != nullptr) Sym->Retain();
    raw_.store(Encode(val.release()), std::memory_order_relaxed);
  }
  ~Binding() override {
    DataPtr::Adopt(Decode(raw_.load(std::memory_order_relaxed)));
    if (Sym != nullptr) Sym->Release();
  }

  // First, so that they fill the space left after the record's count (40 bytes in all).
 private:
  mutable internal::SpinLock lock_;
  std::atomic<bool> protected_;

 public:
  // These hide the record's own counting, so that `Ref<Binding>` counts on the owner of a
  // binding that lies inside an environment.
  void Retain() const noexcept;
  void Release() const noexcept;
  // The environment whose record holds this binding, or null for a binding of its own.
  SymbolTableFrame* Owner() const noexcept { return owner_; }

  // The symbol cell, held by the binding (interned symbols are immortal; gensym's are not).
  Data* const Sym;

  // The value. A process-lifetime value (a built-in, a symbol, a Boolean) is read without the
  // lock, so the many tasks looking up the same built-in never write a shared cache line.
  DataPtr Val() const {
    const std::uintptr_t r = raw_.load(std::memory_order_acquire);
    if (r & kImmortalBit) return DataPtr(Decode(r));
    std::lock_guard g(lock_);
    return DataPtr(Decode(raw_.load(std::memory_order_relaxed)));
  }
  void SetVal(DataPtr v) { ExchangeVal(std::move(v)); }
  // Stores `v` and gives back the previous value, so that the caller can drop it after
  // releasing its own locks (dropping may free a large structure).
  DataPtr ExchangeVal(DataPtr v) {
    const std::uintptr_t next = Encode(v.release());
    std::uintptr_t prev;
    {
      std::lock_guard g(lock_);
      prev = raw_.exchange(next, std::memory_order_acq_rel);
    }
    return DataPtr::Adopt(Decode(prev));
  }
  bool Protected() const { return protected_.load(std::memory_order_acquire); }
  void SetProtected(bool p) { protected_.store(p, std::memory_order_release); }

  // "   name => value\n" to standard output.
  void Dump() const;

  // The value without taking a reference: valid only while nothing can replace it.
  Data* PeekVal() const { return Decode(raw_.load(std::memory_order_acquire)); }
  // The same, and whether it is a process-lifetime cell (valid for ever).
  Data* PeekVal(bool* immortal) const {
    const std::uintptr_t r = raw_.load(std::memory_order_acquire);
    *immortal = (r & kImmortalBit) != 0;
    return Decode(r);
  }

 private:
  static constexpr std::uintptr_t kImmortalBit = 1;
  static std::uintptr_t Encode(Data* d) {
    auto r = reinterpret_cast<std::uintptr_t>(d);
    return d != nullptr && d->Immortal() ? r | kImmortalBit : r;
  }
  static Data* Decode(std::uintptr_t r) { return reinterpret_cast<Data*>(r & ~kImmortalBit); }

  SymbolTableFrame* const owner_ = nullptr;
  // The owned reference to the value, tagged with `kImmortalBit` for process-lifetime cells.
  std::atomic<std::uintptr_t> raw_{0};
};

Ref<Binding> BindingWithSymbolAndValue(Data* sym, DataPtr val);
Ref<Binding> ProtectedBindingWithSymbolAndValue(Data* sym, DataPtr val);

// ---------------------------------------------------------------------------------------------
// Environments.

class SymbolTableFrame : public RefCountedBase, public internal::PoolAllocated {
 public:
  // The link to the enclosing environment, fixed at creation. It owns a reference, except in a
  // call environment while its call runs: the call's function, which the caller holds, keeps
  // its own environment alive, so the call borrows it and takes a reference only when the call
  // environment outlives the call (`FinishLocalEnvironment`). Calls thus write nothing into the
  // shared defining environment.
  class ParentLink {
   public:
    explicit ParentLink(Ref<SymbolTableFrame> p) : p_(p.release()), owned_(true) {}
    struct Borrow {};
    ParentLink(SymbolTableFrame* p, Borrow) : p_(p), owned_(false) {}
    ParentLink(const ParentLink&) = delete;
    ParentLink& operator=(const ParentLink&) = delete;
    ~ParentLink();

    SymbolTableFrame* get() const noexcept { return p_; }
    SymbolTableFrame* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    operator Ref<SymbolTableFrame>() const { return Ref<SymbolTableFrame>(p_); }
    friend bool operator==(const ParentLink& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
    // Takes the reference a borrowing link lacks; by the call environment's own task only.
    void Own() noexcept;

   private:
    SymbolTableFrame* const p_;
    bool owned_;
  };

  // Use `NewSymbolTableFrameBelow` or `NewSymbolTableFrameBelowWithFrame`.
  SymbolTableFrame(std::string name, Ref<SymbolTableFrame> parent, Ref<FrameMap> frame, bool restricted,
                   std::size_t room);
  // A call environment that borrows `parent` while its call runs (see `ParentLink`).
  SymbolTableFrame(std::string name, SymbolTableFrame* parent, ParentLink::Borrow, Ref<FrameMap> frame,
                   bool restricted, std::size_t room);
  ~SymbolTableFrame() override;

  // Fixed at creation.
  const std::string Name;
  ParentLink Parent;
  const Ref<FrameMap> Frame;
  // The environment that was current when this one was entered. Set by its maker right after
  // creation, before the environment is shared with another task.
  Ref<SymbolTableFrame> Previous;
  // Set once by restrict-environment, never cleared; children copy it when they are made.
  std::atomic<bool> IsRestricted{false};

  // This environment only, under the read lock.
  Ref<Binding> BindingNamed(std::string_view name) const;
  Ref<Binding> BindingFor(const Data* symbol) const;
  void SetBindingAt(std::string_view name, Ref<Binding> binding);
  void DeleteBinding(std::string_view name);
  Ref<Binding> findBindingInLocalFrameFor(const Data* symbol) const;
  // This environment, then each `Parent` in turn.
  Ref<Binding> FindBindingFor(const Data* symbol) const;

  DataPtr BindToProtected(const Data* symbol, DataPtr value);
  base::Result<DataPtr> BindLocallyTo(const Data* symbol, DataPtr value);
  base::Result<DataPtr> SetTo(const Data* symbol, DataPtr value);
  DataPtr ValueOfWithFunctionSlotCheck(const Data* symbol, bool needFunction) const;
  DataPtr ValueOf(const Data* symbol) const { return ValueOfWithFunctionSlotCheck(symbol, false); }
  // The evaluator's lookup of a Symbol cell: the same order and result as
  // `ValueOfWithFunctionSlotCheck`, and `*slot` tells how this lookup found the value (1 as a
  // local binding or a frame slot, 0 up the parent chain or unbound). `remember` also notes the
  // finding for this task (`SlotMarkForThisTask`) when the value is a user function.
  // `ownMark` is the mark of a value found in this environment itself (or its frame object): 0
  // for the lookup of an environment below this one that binds nothing of its own yet (the
  // call environment an analysed body has not made, see analysed.cpp).
  DataPtr LookupSymbol(const Data* sym, bool needFunction, std::int32_t* slot, bool remember,
                       std::int32_t ownMark = 1) const;
  // The binding the evaluator's lookup of a head symbol finds, with `*slot` as `LookupSymbol`
  // gives it, when that lookup involves no frame slot and the binding stays valid for as long
  // as this environment does (any binding but a frame slot); null otherwise,
  // and then the caller asks `LookupSymbol`. Takes no lock and writes nothing shared.
  const Binding* HeadBinding(const Data* sym, std::int32_t* slot, std::int32_t ownMark = 1) const;
  // The same when that lookup goes straight to the global binding (a name bound nowhere on the
  // way, see `GlobalOnly`); null otherwise, also when the name is not bound there. No lock.
  const Binding* GlobalOnlyBinding(const Data* sym, std::int32_t* slot, std::int32_t ownMark = 1) const {
    if (!GlobalOnly(sym)) return nullptr;
    auto* b = static_cast<const Binding*>(internal::RefCountedAccess::Sym(sym)->global.load(std::memory_order_acquire));
    if (b != nullptr) *slot = global_ ? ownMark : 0;
    return b;
  }
  // Binds in an environment that no other task can see yet (a call environment while its
  // parameters are bound): no lock, same result as `BindLocallyTo`.
  void BindUnshared(Data* sym, DataPtr value);

  // This environment's own binding of `sym` while it keeps its bindings in the small table
  // (which keeps every binding alive until the environment goes, and where nothing has been
  // unbound); null otherwise. No lock.
  const Binding* SmallBinding(const Data* sym) const {
    return indexed_.load(std::memory_order_acquire) ? nullptr : FindSmall(sym);
  }
  // Whether the bindings are still in the small table (see `SmallBinding`).
  bool SmallTable() const { return !indexed_.load(std::memory_order_acquire); }

  bool HasFrame() const { return Frame != nullptr; }
  std::int64_t Depth() const;

  // The console's stack of what is being evaluated here. The evaluator pushes the expression
  // cell itself; its text ("Eval <expr>") is made only when a dump or the debugger asks for it.
  // The cell is borrowed while it is being evaluated (its evaluator keeps it alive and pops or
  // keeps the entry before it returns): `PushCurrentExpression` gives the entry's place; an
  // evaluation that fails, whose entry stays for the dumps, calls `KeepCurrentExpression`, after
  // which the entry holds a reference of its own. A successful one pops the top entry with
  // `PopCurrentCode(place, expr)`, which also keeps its own entry when that is not the one on
  // top (an inner evaluation failed and left its entry).
  void PushCurrentCode(std::string text);
  std::size_t PushCurrentExpression(Data* expr);
  void KeepCurrentExpression(std::size_t place, Data* expr);
  void PopCurrentCode();
  void PopCurrentCode(std::size_t place, Data* expr);
  void ResetCurrentCode();
  std::string CurrentCodeString() const;

  // Frees the cycles that closures bound here make with this environment, when nothing else
  // can reach either: the caller holds `self` as its only outside reference, and every other
  // reference to this environment comes from user functions bound here (directly or through
  // environments below it that only they hold) that nothing else holds. Their bindings are
  // then emptied so that everything is released. Does nothing otherwise.
  void BreakClosureCycles();

  // Drops the value of every binding here (the bindings stay, bound to nothing), and the
  // console's stack of what is evaluated here. What a host does to an environment it gives up
  // (see `ReleaseTopLevelEnvironment`): the cycles that closures and frame objects bound here
  // make with it are broken, whoever else still holds it.
  void DropBoundValues();

  // Dumps for the console and the debugger (standard output).
  void Dump() const;
  void InternalDump(std::int64_t depth) const;
  void DumpSingleFrame(std::int64_t n) const;
  void DumpHeaders() const;
  void InternalDumpHeaders(std::int64_t depth) const;
  void DumpHeader() const;

  // Calls `fn(const Binding&)` for every binding of this environment, under the read lock.
  // `fn` must not take this environment's lock or evaluate.
  template <class F>
  void ForEachBinding(F&& fn) const {
    std::shared_lock g(Mutex);
    if (indexed_.load(std::memory_order_relaxed)) {
      for (const auto& [sym, b] : IndexMap()) fn(*b);
    } else {
      const std::uint32_t n = smallCount_.load(std::memory_order_relaxed);
      for (std::uint32_t i = 0; i < n; ++i) fn(*smallItems_[i].load(std::memory_order_relaxed));
    }
  }
  std::size_t BindingCount() const;

  mutable RWMutex Mutex;

 private:
  // Bindings keyed by symbol cell (one cell per name): a short vector scanned by pointer for
  // the small environments of calls, a hash map once an environment grows.
  static constexpr std::size_t kSmallLimit = 12;
  Binding* FindLocked(const Data* sym) const;
  // The value of this environment's own binding of `sym`, read under the read lock without
  // taking a reference to the binding record (the lookup path).
  bool LocalValue(const Data* sym, DataPtr& out) const;
  // Takes over one reference to `b`, or `b` lies inside this record.
  void InsertLocked(Binding* b);
  Ref<Binding> EraseLocked(const Data* sym);
  Ref<Binding> EraseFromMapLocked(const Data* sym);
  // Gives up the hash map's reference to `b`, which left the map, keeping `b` alive until the
  // environment goes (see `FindIndexed`).
  void Retire(Binding* b);

  // Set for the global environment only: its bindings are also reachable from their symbols,
  // so lookups of global names take no lock and search no map.
  bool global_ = false;
  // Whether the `Parent` chain ends at the global environment (or this is it); fixed with the
  // chain. Lookups of a symbol bound nowhere else then go to its global binding directly.
  bool reachesGlobal_ = false;
  bool GlobalOnly(const Data* sym) const {
    return reachesGlobal_ && Frame == nullptr &&
           !internal::RefCountedAccess::Sym(sym)->boundBelowGlobal.load(std::memory_order_acquire);
  }
  friend void InitEnvironments();

  // Until `indexed_` is set: up to kSmallLimit bindings in `smallItems_` (appended under the
  // write lock and published by `smallCount_`, so lookups read them without the lock).
  // Afterwards the bindings are in `index_`, under the lock. Both tables own a reference to
  // each binding, except to the ones inside this record (`inline_`).
  Binding* FindSmall(const Data* sym) const;
  void IndexLocked();
  const std::unordered_map<const Data*, Binding*>& IndexMap() const;
  bool Inside(const Binding* b) const noexcept { return b->Owner() == this; }
  // Gives up a table's reference.
  void Drop(Binding* b) const noexcept {
    if (!Inside(b)) b->Release();
  }
  std::atomic<Binding*> smallItems_[kSmallLimit] = {};
  // The filter bits of every symbol ever bound here (set before the binding is published,
  // never cleared): a lookup whose bit is missing passes this environment without a search.
  std::atomic<std::uint64_t> filter_{0};
  bool MayHold(const Data* sym) const {
    return (filter_.load(std::memory_order_acquire) & internal::RefCountedAccess::FilterBit(sym)) != 0;
  }
  std::atomic<std::uint32_t> smallCount_{0};
  std::atomic<bool> indexed_{false};
  // The bindings of a hash-mapped environment: the map (under the lock), and for lookups an
  // open-addressed copy of it read without the lock (a game's sandbox is searched at almost
  // every step of its code). Made before `indexed_` is set, kept until the environment goes.
  struct Index;
  std::unique_ptr<Index> index_;
  // This hash-mapped environment's own binding of `sym`, without the lock. A binding it returns
  // stays valid for as long as the environment does: one that is replaced or unbound is kept
  // until then.
  const Binding* FindIndexed(const Data* sym) const;

  // The first bindings made by `BindUnshared` (a call's parameters) lie here, in the record.
  static constexpr std::size_t kInlineBindings = 3;
  alignas(Binding) unsigned char inline_[kInlineBindings][sizeof(Binding)];
  std::uint8_t inlineCount_ = 0;

  // An expression pushed by the evaluator (borrowed, or held by `kept`), or a text pushed as it
  // is (expr null).
  struct CodeEntry {
    Data* expr = nullptr;
    DataPtr kept;
    std::string text;
  };
  void KeepLocked(std::size_t place, Data* expr);
  mutable internal::SpinLock codeMu_;
  std::vector<CodeEntry> currentCode_;  // most recent last
};

inline void Binding::Retain() const noexcept {
  if (owner_ != nullptr) {
    owner_->Retain();
  } else {
    RefCountedBase::Retain();
  }
}
inline void Binding::Release() const noexcept {
  if (owner_ != nullptr) {
    owner_->Release();
  } else {
    RefCountedBase::Release();
  }
}

inline SymbolTableFrame::ParentLink::~ParentLink() {
  if (owned_ && p_ != nullptr) p_->Release();
}
inline void SymbolTableFrame::ParentLink::Own() noexcept {
  // The global environment lives for the process: links to it need no reference, and taking
  // one would make every call of a global function write its shared count.
  if (owned_ || p_ == nullptr || p_->global_) return;
  p_->Retain();
  owned_ = true;
}

// A fresh environment below `parent` (which may be null), inheriting its frame object and its
// restricted flag. Made directly below the global environment, or without a parent, it is
// also entered in the top-level registry under its name.
Ref<SymbolTableFrame> NewSymbolTableFrameBelow(SymbolTableFrame* parent, std::string name);
// As above, with `frame` as the frame object when it is given, else the parent's.
Ref<SymbolTableFrame> NewSymbolTableFrameBelowWithFrame(SymbolTableFrame* parent, Ref<FrameMap> frame,
                                                        std::string name);

// Enters `env` in the top-level registry under its name, replacing the one there. For an
// environment made with the constructor; `NewSymbolTableFrameBelow` does this itself.
void RegisterTopLevelEnvironment(const Ref<SymbolTableFrame>& env);
// The same for the call environments of one function, which all have its name: `cache` (kept
// with the function, null at first) remembers the registry's entry for the name, so that later
// calls replace the entry without searching the registry or taking its lock.
void RegisterTopLevelEnvironment(const Ref<SymbolTableFrame>& env, std::atomic<void*>& cache);

// Gives up a top-level environment whose host is done with it (a removed game's sandbox): it
// leaves the registry when it is the one registered under its name, and its bound values are
// dropped (`DropBoundValues`), so that it and everything made in it are freed once the last
// outside holder lets go. Code still running in it finds its names unbound from then on. Does
// nothing for the global environment.
void ReleaseTopLevelEnvironment(SymbolTableFrame* env);

// The value of a head symbol, held while the application it heads runs. The evaluator's hot
// path: a function calling itself, or any function called while a call of it is still running
// in this task, is lent from a small per-task table that holds one reference for all those
// calls, so a recursion writes no shared reference count and takes no binding lock. Other
// values are held with a reference of their own, as `LookupSymbol` gives them. The value and
// the slot mark are those of `LookupSymbol(sym, true, &slot, false)`.
class HeadValue {
 public:
  // `ownMark` as for `LookupSymbol`.
  HeadValue(const SymbolTableFrame* env, const Data* sym, std::int32_t ownMark = 1);
  ~HeadValue();
  HeadValue(const HeadValue&) = delete;
  HeadValue& operator=(const HeadValue&) = delete;

  Data* get() const noexcept { return value_; }
  std::int32_t Slot() const noexcept { return slot_; }

 private:
  Data* value_ = nullptr;
  DataPtr owned_;
  void* lent_ = nullptr;  // the table entry this value is lent from
  std::int32_t slot_ = 0;
};

// How the most recent lookups in this task found a user function: 1 as a local binding or a
// frame slot, 0 up the parent chain, -1 when this task has not looked it up lately. Kept per
// task, so one task's lookups never decide whether another task's call is a method call.
std::int32_t SlotMarkForThisTask(const Function* f);
// What a lookup that found `value` with this mark notes when the value is a user function (the
// record's `SlotFunction`, and with `remember` this task's record of it).
void MarkSlotFunction(const Data* value, std::int32_t mark, bool remember = true);
void RememberSlotMark(const Function* f, std::int32_t mark);

// The environment named "SystemGlobal"; null before `InitLisp`.
SymbolTableFrame* GlobalEnvironment();
// The registry of top-level environments.
Ref<SymbolTableFrame> FindTopLevelEnvironment(std::string_view name);
std::vector<std::string> TopLevelEnvironmentNames();

// Start-up, once per process, before any host code: `InitEnvironments`, then `InitBuiltins`.
// Later calls do nothing.
void InitLisp();
void InitEnvironments();
// Registers the interpreter's built-in families in their fixed order.
void InitBuiltins();

}  // namespace parenth
