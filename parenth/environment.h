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
// Lifetime. Symbols, the global environment and the registry live for the process. An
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

class Binding : public RefCountedBase {
 public:
  Binding(Data* sym, DataPtr val, bool isProtected)
      : Sym(sym), val_(std::move(val)), protected_(isProtected) {}

  // The symbol cell (immortal).
  Data* const Sym;

  DataPtr Val() const {
    std::lock_guard g(lock_);
    return val_;
  }
  void SetVal(DataPtr v) { ExchangeVal(std::move(v)); }
  // Stores `v` and gives back the previous value, so that the caller can drop it after
  // releasing its own locks (dropping may free a large structure).
  DataPtr ExchangeVal(DataPtr v) {
    std::lock_guard g(lock_);
    std::swap(val_, v);
    return v;
  }
  bool Protected() const { return protected_.load(std::memory_order_acquire); }
  void SetProtected(bool p) { protected_.store(p, std::memory_order_release); }

  // "   name => value\n" to standard output.
  void Dump() const;

 private:
  mutable internal::SpinLock lock_;
  DataPtr val_;
  std::atomic<bool> protected_;
};

Ref<Binding> BindingWithSymbolAndValue(Data* sym, DataPtr val);
Ref<Binding> ProtectedBindingWithSymbolAndValue(Data* sym, DataPtr val);

// ---------------------------------------------------------------------------------------------
// Environments.

class SymbolTableFrame : public RefCountedBase {
 public:
  // Use `NewSymbolTableFrameBelow` or `NewSymbolTableFrameBelowWithFrame`.
  SymbolTableFrame(std::string name, Ref<SymbolTableFrame> parent, Ref<FrameMap> frame, bool restricted,
                   std::size_t room);
  ~SymbolTableFrame() override;

  // Fixed at creation.
  const std::string Name;
  const Ref<SymbolTableFrame> Parent;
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

  bool HasFrame() const { return Frame != nullptr; }
  std::int64_t Depth() const;

  // The console's stack of texts describing the expressions being evaluated here.
  void PushCurrentCode(std::string text);
  void PopCurrentCode();
  void ResetCurrentCode();
  std::string CurrentCodeString() const;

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
    if (index_) {
      for (const auto& [sym, b] : *index_) fn(*b);
    } else {
      for (const auto& b : small_) fn(*b);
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
  void InsertLocked(Ref<Binding> b);
  Ref<Binding> EraseLocked(const Data* sym);

  std::vector<Ref<Binding>> small_;
  std::unique_ptr<std::unordered_map<const Data*, Ref<Binding>>> index_;

  mutable std::mutex codeMu_;
  std::vector<std::string> currentCode_;  // most recent last
};

// A fresh environment below `parent` (which may be null), inheriting its frame object and its
// restricted flag. Made directly below the global environment, or without a parent, it is
// also entered in the top-level registry under its name.
Ref<SymbolTableFrame> NewSymbolTableFrameBelow(SymbolTableFrame* parent, std::string name);
// As above, with `frame` as the frame object when it is given, else the parent's.
Ref<SymbolTableFrame> NewSymbolTableFrameBelowWithFrame(SymbolTableFrame* parent, Ref<FrameMap> frame,
                                                        std::string name);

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
