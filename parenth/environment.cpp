// Environments and symbols: the symbol table, the top-level registry, bindings, lookup,
// dumps and the interpreter's start-up.
#include "parenth/environment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "parenth/callable.h"
#include "parenth/internal/analysed.h"
#include "parenth/internal/cells.h"

namespace parenth {

namespace {

// Process-wide state. Allocated once and never freed: symbols and the global environment are
// referenced from everywhere until the very end of the process, static destructors included.
struct SymbolTable {
  RWMutex mu;
  std::unordered_map<std::string, Data*, SlotNameHash, std::equal_to<>> map;
  SymbolTable() { map.reserve(256); }
};

SymbolTable& Symbols() {
  static SymbolTable* const table = new SymbolTable;
  return *table;
}

// One entry per name, never removed, so an entry's address stays valid for the process and a
// function's calls can keep it. The map's lock guards the map; each entry's own lock guards
// its environment reference and the stamp of when it was stored (lock order: map, then entry).
struct RegistryEntry {
  explicit RegistryEntry(std::string n) : name(std::move(n)) {}
  const std::string name;
  mutable internal::SpinLock lock;
  Ref<SymbolTableFrame> env;
  std::uint64_t stamp = 0;
};

struct Registry {
  RWMutex mu;
  std::unordered_map<std::string_view, std::unique_ptr<RegistryEntry>, SlotNameHash, std::equal_to<>> map;
};

Registry& TopLevel() {
  static Registry* const registry = new Registry;
  return *registry;
}

std::atomic<SymbolTableFrame*> globalEnvironment{nullptr};

// When a registration happened. Strictly increasing within a task; across tasks the clock
// orders registrations that one task made after hearing of another's. The processor's time
// stamp counter where there is one (a clock read through the system costs several times more,
// and calls register at every call).
std::uint64_t RegistrationStamp() {
  thread_local std::uint64_t last = 0;
#if defined(__x86_64__)
  const auto now = static_cast<std::uint64_t>(__builtin_ia32_rdtsc());
#else
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  last = now > last ? now : last + 1;
  return last;
}

// Call environments of functions and macros defined at top level are registered at every call.
// So that tasks calling the same function do not all write its one shared entry, each task
// keeps its latest call environment per entry in a table of its own; a lookup takes the most
// recent of the shared entry and every task's table. A task's table goes into the shared entries
// when a slot is needed for another entry and when the task ends.
struct PendingRegistration {
  RegistryEntry* entry = nullptr;
  Ref<SymbolTableFrame> env;
  std::uint64_t stamp = 0;
};

constexpr std::size_t kPendingSlots = 16;

// On cache lines of its own: the owning task writes it at every call.
struct alignas(64) TaskRegistrations {
  internal::SpinLock lock;  // the owning task when it changes a slot, and lookups
  PendingRegistration slots[kPendingSlots];
};

struct TaskRegistrationList {
  std::mutex mu;
  std::vector<TaskRegistrations*> tasks;
};

TaskRegistrationList& TaskRegistrationsOfAllTasks() {
  static TaskRegistrationList* const list = new TaskRegistrationList;
  return *list;
}

// Stores `env` in the shared entry unless the entry holds a more recent one.
void Store(RegistryEntry* entry, Ref<SymbolTableFrame> env, std::uint64_t stamp) {
  {
    std::lock_guard g(entry->lock);
    if (stamp >= entry->stamp) {
      std::swap(entry->env, env);
      entry->stamp = stamp;
    }
  }
  // `env` now holds the environment that lost, which may be the last reference to an old call
  // environment: freed outside the lock, together with the closures that only it held.
  if (env) env->BreakClosureCycles();
}

struct TaskRegistrationsReaper {
  TaskRegistrations* table = nullptr;
  ~TaskRegistrationsReaper() {
    if (table == nullptr) return;
    for (PendingRegistration& slot : table->slots) {
      // Into the shared entry before it leaves the table, so that a lookup meanwhile finds it
      // in one of the two.
      if (slot.entry != nullptr) Store(slot.entry, slot.env, slot.stamp);
      PendingRegistration taken;
      {
        std::lock_guard g(table->lock);
        std::swap(taken, slot);
      }
    }
    TaskRegistrationList& all = TaskRegistrationsOfAllTasks();
    {
      std::lock_guard g(all.mu);
      std::erase(all.tasks, table);
    }
    delete table;
  }
};

// Plain data, so that reaching it costs no guard; the reaper is made with the table.
thread_local TaskRegistrations* taskRegistrations = nullptr;

TaskRegistrations* ThisTaskRegistrations() {
  if (taskRegistrations != nullptr) [[likely]] return taskRegistrations;
  auto* table = new TaskRegistrations;
  {
    TaskRegistrationList& all = TaskRegistrationsOfAllTasks();
    std::lock_guard g(all.mu);
    all.tasks.push_back(table);
  }
  static thread_local TaskRegistrationsReaper reaper;
  reaper.table = table;
  taskRegistrations = table;
  return table;
}

}  // namespace

namespace {

RegistryEntry* RegistryEntryFor(const std::string& name) {
  Registry& r = TopLevel();
  {
    std::shared_lock g(r.mu);
    auto it = r.map.find(std::string_view(name));
    if (it != r.map.end()) return it->second.get();
  }
  std::unique_lock g(r.mu);
  auto it = r.map.find(std::string_view(name));
  if (it != r.map.end()) return it->second.get();
  auto entry = std::make_unique<RegistryEntry>(name);
  RegistryEntry* raw = entry.get();
  r.map.emplace(std::string_view(raw->name), std::move(entry));
  return raw;
}

// The most recent environment registered under the entry: the shared one or a task's.
Ref<SymbolTableFrame> MostRecent(const RegistryEntry* entry) {
  Ref<SymbolTableFrame> best;
  std::uint64_t bestStamp = 0;
  {
    std::lock_guard g(entry->lock);
    best = entry->env;
    bestStamp = entry->stamp;
  }
  TaskRegistrationList& all = TaskRegistrationsOfAllTasks();
  std::lock_guard g(all.mu);
  for (TaskRegistrations* table : all.tasks) {
    std::lock_guard t(table->lock);
    for (const PendingRegistration& slot : table->slots) {
      if (slot.entry == entry && slot.stamp > bestStamp) {
        best = Ref<SymbolTableFrame>(slot.env);
        bestStamp = slot.stamp;
      }
    }
  }
  return best;
}

}  // namespace

void RegisterTopLevelEnvironment(const Ref<SymbolTableFrame>& env) {
  Store(RegistryEntryFor(env->Name), env, RegistrationStamp());
}

void RegisterTopLevelEnvironment(const Ref<SymbolTableFrame>& env, std::atomic<void*>& cache) {
  auto* entry = static_cast<RegistryEntry*>(cache.load(std::memory_order_acquire));
  if (entry == nullptr || entry->name != env->Name) [[unlikely]] {
    entry = RegistryEntryFor(env->Name);
    cache.store(entry, std::memory_order_release);
  }
  TaskRegistrations* table = ThisTaskRegistrations();
  const auto h = reinterpret_cast<std::uintptr_t>(entry);
  PendingRegistration& slot = table->slots[(h >> 4 ^ h >> 10) % kPendingSlots];
  // Another entry's registration that this one takes the slot of goes into its shared entry
  // first, so that a lookup meanwhile finds it in one of the two. (Only this task writes its
  // slots, so reading one needs no lock.)
  if (slot.entry != nullptr && slot.entry != entry) [[unlikely]] Store(slot.entry, slot.env, slot.stamp);
  PendingRegistration replaced{entry, env, RegistrationStamp()};
  {
    std::lock_guard g(table->lock);
    std::swap(slot, replaced);
  }
  if (replaced.entry == entry) {
    // This task's previous call environment of the same entry, now superseded.
    replaced.env->BreakClosureCycles();
  }
}

void ReleaseTopLevelEnvironment(SymbolTableFrame* env) {
  if (env == nullptr || env == GlobalEnvironment()) return;
  Ref<SymbolTableFrame> unregistered;  // dropped after the locks
  {
    Registry& r = TopLevel();
    std::shared_lock g(r.mu);
    auto it = r.map.find(std::string_view(env->Name));
    if (it != r.map.end()) {
      RegistryEntry* entry = it->second.get();
      std::lock_guard e(entry->lock);
      if (entry->env.get() == env) std::swap(unregistered, entry->env);
    }
  }
  env->DropBoundValues();
}

namespace {

// The symbol cell a binding operation works with: a Symbol as it is, the symbol of a String's
// text, the symbol with the empty name for anything else.
Data* SymbolFor(const Data* d) {
  if (d != nullptr && d->Type == SymbolType) return const_cast<Data*>(d);
  return Intern(StringValue(d));
}

// As `SymbolFor` for lookups, without making symbols: null when there is no such symbol.
const Data* ExistingSymbolFor(const Data* d) {
  if (d != nullptr && d->Type == SymbolType) return d;
  return FindSymbol(StringValue(d));
}

}  // namespace

void MarkSlotFunction(const Data* value, std::int32_t mark, bool remember) {
  if (Function* f = FunctionValue(value)) {
    // Skip the write when it would not change anything: the record is shared by every task
    // that calls the function.
    if (f->SlotFunction.load(std::memory_order_relaxed) != mark) f->SlotFunction.exchange(mark);
    if (remember) RememberSlotMark(f, mark);
  }
}

namespace {

// How this task last found each user function it looked up: a small direct-mapped cache, so
// a built-in that calls a function value (map, for-each, ...) learns whether this task found
// it as a slot without another task's lookups having a say. Entries name a record by address
// and serial, so a freed record whose address is reused never matches.
struct SlotMarkEntry {
  const Function* fn = nullptr;
  std::uint64_t serial = 0;
  std::int32_t mark = 0;
};
constexpr std::size_t kSlotMarks = 64;
thread_local SlotMarkEntry slotMarks[kSlotMarks];

inline SlotMarkEntry& SlotMarkFor(const Function* f) {
  const auto h = reinterpret_cast<std::uintptr_t>(f);
  return slotMarks[(h >> 4 ^ h >> 10) % kSlotMarks];
}

void WriteOut(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Bindings of one environment for a dump: read under the lock, printed after it is released.
std::vector<std::pair<Data*, DataPtr>> SnapshotBindings(const SymbolTableFrame& env) {
  std::vector<std::pair<Data*, DataPtr>> out;
  env.ForEachBinding([&](const Binding& b) { out.emplace_back(b.Sym, b.Val()); });
  return out;
}

void DumpBindings(const SymbolTableFrame& env) {
  for (const auto& [sym, val] : SnapshotBindings(env)) {
    if (val != nullptr && val->Type == PrimitiveType) continue;
    WriteOut("   " + SymbolName(sym) + " => " + String(val) + "\n");
  }
}

}  // namespace

std::int32_t SlotMarkForThisTask(const Function* f) {
  if (f == nullptr) return -1;
  const SlotMarkEntry& e = SlotMarkFor(f);
  return e.fn == f && e.serial == f->Serial ? e.mark : -1;
}

void RememberSlotMark(const Function* f, std::int32_t mark) {
  SlotMarkEntry& e = SlotMarkFor(f);
  if (e.fn == f && e.serial == f->Serial && e.mark == mark) return;
  e = {f, f->Serial, mark};
}

// ---------------------------------------------------------------------------------------------
// Symbols.

Data* Intern(std::string_view name) {
  SymbolTable& t = Symbols();
  {
    std::shared_lock g(t.mu);
    auto it = t.map.find(name);
    if (it != t.map.end()) return it->second;
  }
  std::unique_lock g(t.mu);
  // Another task may have made the symbol between the two locks.
  auto it = t.map.find(name);
  if (it != t.map.end()) return it->second;
  Data* sym = internal::NewSymbolCell(std::string(name));
  t.map.emplace(std::string(name), sym);
  return sym;
}

Data* FindSymbol(std::string_view name) {
  SymbolTable& t = Symbols();
  std::shared_lock g(t.mu);
  auto it = t.map.find(name);
  return it != t.map.end() ? it->second : nullptr;
}

Data* EofSymbol() {
  static Data* const eof = Intern("__EOF__");
  return eof;
}

Data* NakedSymbolWithName(std::string_view name) {
  std::string n(name);
  n += ':';
  return Intern(n);
}

Data* NakedSymbolFrom(const Data* d) {
  if (d != nullptr && d->Type == SymbolType) {
    auto* payload = internal::RefCountedAccess::Sym(d);
    Data* naked = payload->naked.load(std::memory_order_acquire);
    if (naked == nullptr) {
      naked = NakedSymbolWithName(payload->name);
      payload->naked.store(naked, std::memory_order_release);
    }
    return naked;
  }
  if (d != nullptr && d->Type == StringType) return NakedSymbolWithName(StringValue(d));
  return Intern(":");
}

// ---------------------------------------------------------------------------------------------
// Bindings.

void Binding::Dump() const { WriteOut("   " + SymbolName(Sym) + " => " + String(Val()) + "\n"); }

Ref<Binding> BindingWithSymbolAndValue(Data* sym, DataPtr val) { return MakeRef<Binding>(sym, std::move(val), false); }

Ref<Binding> ProtectedBindingWithSymbolAndValue(Data* sym, DataPtr val) {
  return MakeRef<Binding>(sym, std::move(val), true);
}

// ---------------------------------------------------------------------------------------------
// Environments.

// The map owns one reference to each binding it holds (none to one inside the record). The
// probe table holds the same bindings, at most half full, so a search always ends at an empty
// slot; it is written under the environment's write lock and read without any lock. A binding
// that leaves the map and a probe table that is replaced by a larger one are kept (`retired`,
// `oldTables`) until the environment goes, so a reader that found them never sees them freed.
// A removed binding's slot is marked removed, not emptied, so that the searches for the
// bindings after it still reach them; marks count as used until the next rebuild.
struct SymbolTableFrame::Index {
  struct Table {
    explicit Table(std::size_t n) : mask(n - 1), slots(new std::atomic<const Binding*>[n]) {
      for (std::size_t i = 0; i < n; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
    }
    const std::size_t mask;
    const std::unique_ptr<std::atomic<const Binding*>[]> slots;
  };

  std::unordered_map<const Data*, Binding*> map;
  std::atomic<const Table*> probe{nullptr};
  std::unique_ptr<Table> table;
  std::vector<std::unique_ptr<Table>> oldTables;
  std::vector<Ref<Binding>> retired;
  std::size_t removedMarks = 0;

  // The mark of a removed binding: no symbol matches it, so a search goes past it.
  static const Binding* RemovedMark() {
    static const Binding mark(nullptr, DataPtr(), false);
    return &mark;
  }

  static std::size_t Slot(const Data* sym, std::size_t mask) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(sym) >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask;
  }
  const Binding* Find(const Data* sym) const {
    const Table* t = probe.load(std::memory_order_acquire);
    for (std::size_t i = Slot(sym, t->mask);; i = (i + 1) & t->mask) {
      const Binding* b = t->slots[i].load(std::memory_order_acquire);
      if (b == nullptr || b->Sym == sym) return b;
    }
  }
  // Under the write lock, from here on.
  static void Put(const Table& t, const Binding* b) {
    std::size_t i = Slot(b->Sym, t.mask);
    for (;; i = (i + 1) & t.mask) {
      const Binding* there = t.slots[i].load(std::memory_order_relaxed);
      if (there == nullptr || there->Sym == b->Sym) break;
    }
    t.slots[i].store(b, std::memory_order_release);
  }
  // A fresh probe table of the map, with room for `extra` more bindings.
  void Rebuild(std::size_t extra) {
    std::size_t n = 16;
    while (n < 2 * (map.size() + extra)) n *= 2;
    auto fresh = std::make_unique<Table>(n);
    for (const auto& [sym, b] : map) Put(*fresh, b);
    probe.store(fresh.get(), std::memory_order_release);
    if (table) oldTables.push_back(std::move(table));
    table = std::move(fresh);
    removedMarks = 0;
  }
  // After `map` lost the binding of `sym`.
  void Removed(const Data* sym) {
    const Table& t = *table;
    for (std::size_t i = Slot(sym, t.mask);; i = (i + 1) & t.mask) {
      const Binding* there = t.slots[i].load(std::memory_order_relaxed);
      if (there == nullptr) return;
      if (there->Sym == sym) {
        t.slots[i].store(RemovedMark(), std::memory_order_release);
        ++removedMarks;
        return;
      }
    }
  }
  // After `map` gained or replaced the binding `b`.
  void Added(const Binding* b, bool replacing) {
    if (!replacing && 2 * (map.size() + removedMarks) > table->mask + 1) {
      Rebuild(map.size());
      return;
    }
    Put(*table, b);
  }
};

const Binding* SymbolTableFrame::FindIndexed(const Data* sym) const { return index_->Find(sym); }

const std::unordered_map<const Data*, Binding*>& SymbolTableFrame::IndexMap() const { return index_->map; }

SymbolTableFrame::SymbolTableFrame(std::string name, Ref<SymbolTableFrame> parent, Ref<FrameMap> frame,
                                   bool restricted, std::size_t room)
    : Name(std::move(name)), Parent(std::move(parent)), Frame(std::move(frame)), IsRestricted(restricted) {
  reachesGlobal_ = Parent && (Parent->global_ || Parent->reachesGlobal_);
  if (room > kSmallLimit) {
    index_ = std::make_unique<Index>();
    index_->map.reserve(room);
    index_->Rebuild(room);
    indexed_.store(true, std::memory_order_relaxed);
  }
}

SymbolTableFrame::SymbolTableFrame(std::string name, SymbolTableFrame* parent, ParentLink::Borrow borrow,
                                   Ref<FrameMap> frame, bool restricted, std::size_t room)
    : Name(std::move(name)), Parent(parent, borrow), Frame(std::move(frame)), IsRestricted(restricted) {
  reachesGlobal_ = Parent && (Parent->global_ || Parent->reachesGlobal_);
  if (room > kSmallLimit) {
    index_ = std::make_unique<Index>();
    index_->map.reserve(room);
    index_->Rebuild(room);
    indexed_.store(true, std::memory_order_relaxed);
  }
}

// Call environments come and go with every call: they must fit the block caches.
static_assert(sizeof(SymbolTableFrame) <= internal::kPoolMaxBlock);
static_assert(sizeof(Binding) <= 40);

SymbolTableFrame::~SymbolTableFrame() {
  if (index_) {
    for (const auto& [sym, b] : index_->map) Drop(b);
  }
  const std::uint32_t n = smallCount_.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < n; ++i) Drop(smallItems_[i].load(std::memory_order_relaxed));
  for (std::uint8_t i = 0; i < inlineCount_; ++i) std::launder(reinterpret_cast<Binding*>(inline_[i]))->~Binding();
}

Binding* SymbolTableFrame::FindSmall(const Data* sym) const {
  const std::uint32_t n = smallCount_.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < n; ++i) {
    Binding* b = smallItems_[i].load(std::memory_order_relaxed);
    if (b->Sym == sym) return b;
  }
  return nullptr;
}

Binding* SymbolTableFrame::FindLocked(const Data* sym) const {
  if (indexed_.load(std::memory_order_relaxed)) {
    auto it = index_->map.find(sym);
    return it != index_->map.end() ? it->second : nullptr;
  }
  return FindSmall(sym);
}

namespace {

std::atomic<RefCountedBase*>& GlobalSlot(const Data* sym) { return internal::RefCountedAccess::Sym(sym)->global; }

// Global bindings that were removed: kept for the process, because a lookup may still hold the
// pointer it read from the symbol. Only unbinding or rebinding a global name lands here.
void RetireGlobalBinding(Ref<Binding> b) {
  static std::mutex mu;
  static auto* retired = new std::vector<Ref<Binding>>;
  std::lock_guard g(mu);
  retired->push_back(std::move(b));
}

}  // namespace

// Moves to the hash map. The small slots keep their references until the environment dies,
// so a lookup that read them without the lock never sees a freed binding.
void SymbolTableFrame::IndexLocked() {
  index_ = std::make_unique<Index>();
  index_->map.reserve(kSmallLimit * 4);
  const std::uint32_t n = smallCount_.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < n; ++i) {
    Binding* b = smallItems_[i].load(std::memory_order_relaxed);
    if (!Inside(b)) b->Retain();
    index_->map.emplace(b->Sym, b);
  }
  index_->Rebuild(kSmallLimit);
  indexed_.store(true, std::memory_order_release);
}

void SymbolTableFrame::InsertLocked(Binding* b) {
  // One writer at a time (the write lock, or an environment no other task sees yet).
  filter_.store(filter_.load(std::memory_order_relaxed) | internal::RefCountedAccess::FilterBit(b->Sym),
                std::memory_order_release);
  if (global_) {
    GlobalSlot(b->Sym).store(b, std::memory_order_release);
  } else {
    // Before the binding is published: a lookup that can see it also sees the mark.
    std::atomic<bool>& below = internal::RefCountedAccess::Sym(b->Sym)->boundBelowGlobal;
    if (!below.load(std::memory_order_relaxed)) below.store(true, std::memory_order_release);
  }
  if (!indexed_.load(std::memory_order_relaxed)) {
    const std::uint32_t n = smallCount_.load(std::memory_order_relaxed);
    if (n < kSmallLimit) {
      smallItems_[n].store(b, std::memory_order_relaxed);
      smallCount_.store(n + 1, std::memory_order_release);
      return;
    }
    IndexLocked();
  }
  const Data* key = b->Sym;
  Binding*& slot = index_->map[key];
  Binding* replaced = std::exchange(slot, b);
  index_->Added(b, replaced != nullptr);
  if (replaced != nullptr) {
    if (global_) RetireGlobalBinding(Ref<Binding>(replaced));
    Retire(replaced);
  }
}

void SymbolTableFrame::Retire(Binding* b) {
  // The map's reference moves to the retired list (a binding inside the record needs none).
  if (Inside(b)) return;
  index_->retired.emplace_back(b);
  b->Release();
}

Ref<Binding> SymbolTableFrame::EraseLocked(const Data* sym) {
  Ref<Binding> removed = EraseFromMapLocked(sym);
  if (global_ && removed) {
    GlobalSlot(sym).store(nullptr, std::memory_order_release);
    RetireGlobalBinding(removed);
  }
  return removed;
}

Ref<Binding> SymbolTableFrame::EraseFromMapLocked(const Data* sym) {
  if (!indexed_.load(std::memory_order_relaxed)) {
    if (FindSmall(sym) == nullptr) return nullptr;
    IndexLocked();
  }
  Ref<Binding> removed;
  auto it = index_->map.find(sym);
  if (it != index_->map.end()) {
    Binding* b = it->second;
    index_->map.erase(it);
    index_->Removed(sym);
    removed = Ref<Binding>(b);
    Retire(b);
  }
  return removed;
}

std::size_t SymbolTableFrame::BindingCount() const {
  std::shared_lock g(Mutex);
  return indexed_.load(std::memory_order_relaxed) ? index_->map.size() : smallCount_.load(std::memory_order_relaxed);
}

Ref<Binding> SymbolTableFrame::BindingFor(const Data* symbol) const {
  if (symbol == nullptr || (!global_ && !MayHold(symbol))) return nullptr;
  std::shared_lock g(Mutex);
  return Ref<Binding>(FindLocked(symbol));
}

bool SymbolTableFrame::LocalValue(const Data* sym, DataPtr& out) const {
  if (global_) {
    auto* b = static_cast<Binding*>(GlobalSlot(sym).load(std::memory_order_acquire));
    if (b == nullptr) return false;
    out = b->Val();
    return true;
  }
  if (!MayHold(sym)) return false;
  // Read without the lock: the small environments of calls fill their slots once and publish
  // them by the count, hash-mapped ones keep a probe table for readers, and both keep every
  // binding they held alive until the environment goes.
  const Binding* b = indexed_.load(std::memory_order_acquire) ? FindIndexed(sym) : FindSmall(sym);
  if (b == nullptr) return false;
  out = b->Val();
  return true;
}

Ref<Binding> SymbolTableFrame::BindingNamed(std::string_view name) const {
  const Data* sym = FindSymbol(name);
  return sym != nullptr ? BindingFor(sym) : nullptr;
}

void SymbolTableFrame::SetBindingAt(std::string_view name, Ref<Binding> binding) {
  Data* sym = Intern(name);
  Ref<Binding> replaced;
  {
    std::unique_lock g(Mutex);
    replaced = EraseLocked(sym);
    if (binding) {
      // A binding inside this record is held by the tables without a reference (the one given
      // here is dropped with `binding`, after the lock).
      InsertLocked(Inside(binding.get()) ? binding.get() : binding.release());
    }
  }
}

void SymbolTableFrame::DeleteBinding(std::string_view name) {
  const Data* sym = FindSymbol(name);
  if (sym == nullptr) return;
  Ref<Binding> removed;
  std::unique_lock g(Mutex);
  removed = EraseLocked(sym);
  g.unlock();
}

Ref<Binding> SymbolTableFrame::findBindingInLocalFrameFor(const Data* symbol) const {
  return BindingFor(ExistingSymbolFor(symbol));
}

Ref<Binding> SymbolTableFrame::FindBindingFor(const Data* symbol) const {
  const Data* sym = ExistingSymbolFor(symbol);
  if (sym == nullptr) return nullptr;
  for (const SymbolTableFrame* env = this; env != nullptr; env = env->Parent.get()) {
    if (Ref<Binding> b = env->BindingFor(sym)) return b;
  }
  return nullptr;
}

DataPtr SymbolTableFrame::BindToProtected(const Data* symbol, DataPtr value) {
  Data* sym = SymbolFor(symbol);
  DataPtr old;
  if (Ref<Binding> b = FindBindingFor(sym)) {
    old = b->ExchangeVal(value);
    b->SetProtected(true);
    return value;
  }
  std::unique_lock g(Mutex);
  if (Binding* b = FindLocked(sym)) {  // bound here by another task meanwhile
    old = b->ExchangeVal(value);
    b->SetProtected(true);
  } else {
    InsertLocked(ProtectedBindingWithSymbolAndValue(sym, value).release());
  }
  g.unlock();
  return value;
}

base::Result<DataPtr> SymbolTableFrame::BindLocallyTo(const Data* symbol, DataPtr value) {
  Data* sym = SymbolFor(symbol);
  DataPtr old;
  std::unique_lock g(Mutex);
  if (Binding* b = FindLocked(sym)) {
    if (b->Protected()) return base::Fail(SymbolName(sym) + " is a protected binding");
    old = b->ExchangeVal(value);
  } else {
    InsertLocked(BindingWithSymbolAndValue(sym, value).release());
  }
  g.unlock();
  return value;
}

base::Result<DataPtr> SymbolTableFrame::SetTo(const Data* symbol, DataPtr value) {
  Data* sym = SymbolFor(symbol);
  const std::string& name = SymbolName(sym);
  DataPtr old;
  if (Ref<Binding> b = BindingFor(sym)) {
    if (b->Protected()) return base::Fail(name + " is a protected binding");
    old = b->ExchangeVal(value);
    return value;
  }
  if (Frame) {
    const std::string& slot = SymbolName(NakedSymbolFrom(sym));
    if (Frame->HasSlot(slot)) {
      Frame->Set(slot, value);
      return value;
    }
  }
  for (const SymbolTableFrame* env = Parent.get(); env != nullptr; env = env->Parent.get()) {
    if (Ref<Binding> b = env->BindingFor(sym)) {
      if (b->Protected()) return base::Fail(name + " is a protected binding");
      old = b->ExchangeVal(value);
      return value;
    }
  }
  return base::Fail(name + " is undefined");
}

DataPtr SymbolTableFrame::ValueOfWithFunctionSlotCheck(const Data* symbol, bool needFunction) const {
  const Data* sym = ExistingSymbolFor(symbol);
  DataPtr v;
  if (sym != nullptr && LocalValue(sym, v)) {
    MarkSlotFunction(v, 1);
    return v;
  }
  if (Frame) {
    const Data* naked = sym != nullptr ? NakedSymbolFrom(sym) : NakedSymbolFrom(symbol);
    auto [found, slot] = Frame->Lookup(SymbolName(naked));
    if (found) {
      if (FunctionValue(slot) != nullptr) {
        MarkSlotFunction(slot, 1);
        return slot;
      }
      if (!needFunction) return slot;
    }
  }
  if (sym != nullptr) {
    // This environment's own bindings were searched above; climb from the parent.
    for (const SymbolTableFrame* env = Parent.get(); env != nullptr; env = env->Parent.get()) {
      if (env->LocalValue(sym, v)) {
        MarkSlotFunction(v, 0);
        return v;
      }
    }
  }
  return EmptyCons();
}

namespace {
// `MarkSlotFunction` for a lookup's value, called only for the user functions it marks.
inline void MarkIfFunction(const Data* v, std::int32_t mark, bool remember) {
  if (v != nullptr && v->Type == FunctionType) MarkSlotFunction(v, mark, remember);
}
}  // namespace

DataPtr SymbolTableFrame::LookupSymbol(const Data* sym, bool needFunction, std::int32_t* slot, bool remember,
                                       std::int32_t ownMark) const {
  DataPtr v;
  if (GlobalOnly(sym)) {
    const Binding* b = static_cast<const Binding*>(GlobalSlot(sym).load(std::memory_order_acquire));
    *slot = 0;
    if (b == nullptr) return EmptyCons();
    if (global_) *slot = ownMark;
    v = b->Val();
    MarkIfFunction(v, *slot, remember);
    return v;
  }
  // An environment whose filter rules the symbol out is passed without a call.
  if ((global_ || MayHold(sym)) && LocalValue(sym, v)) {
    *slot = ownMark;
    MarkIfFunction(v, ownMark, remember);
    return v;
  }
  if (Frame) {
    auto [found, value] = Frame->Lookup(SymbolName(NakedSymbolFrom(sym)));
    if (found) {
      if (FunctionValue(value) != nullptr) {
        *slot = ownMark;
        MarkIfFunction(value, ownMark, remember);
        return value;
      }
      if (!needFunction) {
        *slot = ownMark;
        return value;
      }
    }
  }
  for (const SymbolTableFrame* env = Parent.get(); env != nullptr; env = env->Parent.get()) {
    if (!env->global_ && !env->MayHold(sym)) continue;
    if (env->LocalValue(sym, v)) {
      *slot = 0;
      MarkIfFunction(v, 0, remember);
      return v;
    }
  }
  *slot = 0;
  return EmptyCons();
}

const Binding* SymbolTableFrame::HeadBinding(const Data* sym, std::int32_t* slot, std::int32_t ownMark) const {
  if (GlobalOnly(sym)) {
    auto* b = static_cast<const Binding*>(GlobalSlot(sym).load(std::memory_order_acquire));
    if (b != nullptr) *slot = global_ ? ownMark : 0;
    return b;
  }
  std::int32_t mark = ownMark;
  for (const SymbolTableFrame* env = this; env != nullptr; env = env->Parent.get(), mark = 0) {
    if (env->global_) {
      auto* b = static_cast<const Binding*>(GlobalSlot(sym).load(std::memory_order_acquire));
      if (b == nullptr) return nullptr;
      *slot = mark;
      return b;
    }
    if (env->MayHold(sym)) {
      const Binding* b = env->indexed_.load(std::memory_order_acquire) ? env->FindIndexed(sym) : env->FindSmall(sym);
      if (b != nullptr) {
        *slot = mark;
        return b;
      }
    }
    // The frame object's slots come after this environment's own bindings.
    if (env == this && Frame) return nullptr;
  }
  return nullptr;
}

namespace {

// The per-task table of lent head values: direct-mapped by binding, one owned reference per
// entry for as long as any application in this task holds the value. Plain data, so that it
// needs no guard; an entry is only in use while `pins` is non-zero, so nothing is left in it
// when the task ends.
struct LentValue {
  const Binding* binding;
  Data* cell;
  std::uint32_t pins;
};
constexpr std::size_t kLentValues = 64;
thread_local LentValue lentValues[kLentValues];

inline LentValue& LentFor(const Binding* b) {
  const auto h = reinterpret_cast<std::uintptr_t>(b);
  return lentValues[(h >> 4 ^ h >> 10) % kLentValues];
}

}  // namespace

HeadValue::HeadValue(const SymbolTableFrame* env, const Data* sym, std::int32_t ownMark) {
  const Binding* b = env->HeadBinding(sym, &slot_, ownMark);
  if (b == nullptr) {
    owned_ = env->LookupSymbol(sym, true, &slot_, false, ownMark);
    value_ = owned_.get();
    return;
  }
  bool immortal = false;
  Data* raw = b->PeekVal(&immortal);
  if (immortal) {
    value_ = raw;  // built-ins, symbols: valid for ever
  } else {
    LentValue& e = LentFor(b);
    if (e.pins > 0 && e.binding == b && e.cell == raw) {
      // The entry's reference keeps the cell alive, and it is still the binding's value.
      ++e.pins;
      value_ = raw;
      lent_ = &e;
    } else if (e.pins == 0) {
      DataPtr v = b->Val();
      if (v == nullptr || v->Immortal()) {
        owned_ = std::move(v);
        value_ = owned_.get();
      } else {
        value_ = v.release();
        e = {b, value_, 1};
        lent_ = &e;
      }
    } else {
      owned_ = b->Val();  // the entry is lent for another binding
      value_ = owned_.get();
    }
  }
  if (value_ != nullptr && value_->Type == FunctionType) MarkSlotFunction(value_, slot_, false);
}

HeadValue::~HeadValue() {
  if (lent_ == nullptr) return;
  auto* e = static_cast<LentValue*>(lent_);
  if (--e->pins == 0) {
    Data* cell = e->cell;
    e->binding = nullptr;
    e->cell = nullptr;
    cell->Release();  // last, since it may free a whole structure
  }
}

void SymbolTableFrame::BindUnshared(Data* sym, DataPtr value) {
  if (Binding* b = FindLocked(sym)) {
    DataPtr old = b->ExchangeVal(std::move(value));
    return;
  }
  if (inlineCount_ < kInlineBindings && !indexed_.load(std::memory_order_relaxed)) {
    InsertLocked(::new (inline_[inlineCount_++]) Binding(sym, std::move(value), this));
    return;
  }
  InsertLocked(BindingWithSymbolAndValue(sym, std::move(value)).release());
}

namespace {

// Whether `value` is a closure (a function or a macro) whose only holder is the binding, whose record only that cell
// holds, and whose environment is `env` or lies below it through environments held only by the
// closure (or the one below them on the way).
bool ClosureOnlyHeldHere(const Data* value, const SymbolTableFrame* env) {
  if (value == nullptr || (value->Type != FunctionType && value->Type != MacroType) || value->Immortal()) return false;
  if (internal::RefCountedAccess::Refs(const_cast<Data*>(value)).load(std::memory_order_acquire) != 1) return false;
  // A macro keeps the environment it was defined in as a function does.
  const LambdaRecord* f = value->Type == FunctionType ? static_cast<const LambdaRecord*>(FunctionValue(value))
                                                      : static_cast<const LambdaRecord*>(MacroValue(value));
  if (f == nullptr || f->RefCount() != 1) return false;
  for (const SymbolTableFrame* e = f->Env.get(); e != nullptr; e = e->Parent.get()) {
    if (e == env) return true;
    if (e->RefCount() != 1 || e->Previous) return false;
  }
  return false;
}

}  // namespace

void SymbolTableFrame::BreakClosureCycles() {
  if (global_ || indexed_.load(std::memory_order_acquire)) return;
  const std::uint32_t total = RefCount();
  const std::uint32_t n = smallCount_.load(std::memory_order_acquire);
  std::uint32_t internalRefs = 0;
  Binding* held[kSmallLimit];
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    Binding* b = smallItems_[i].load(std::memory_order_relaxed);
    // Held from outside? (Outside references to a binding inside this record count on it.)
    if (!Inside(b) && b->RefCount() != 1) continue;
    if (ClosureOnlyHeldHere(b->PeekVal(), this)) {
      held[k++] = b;
      ++internalRefs;
    }
  }
  if (k == 0 || total != 1 + internalRefs) return;
  std::vector<DataPtr> dropped;
  dropped.reserve(k);
  for (std::uint32_t i = 0; i < k; ++i) dropped.push_back(held[i]->ExchangeVal(nullptr));
  // `dropped` frees the closures (and with them this environment's cycle) on return.
}

void SymbolTableFrame::DropBoundValues() {
  if (global_) return;
  std::vector<Ref<Binding>> bindings;
  {
    std::shared_lock g(Mutex);
    if (indexed_.load(std::memory_order_relaxed)) {
      bindings.reserve(index_->map.size());
      for (const auto& [sym, b] : index_->map) bindings.emplace_back(b);
    } else {
      const std::uint32_t n = smallCount_.load(std::memory_order_relaxed);
      for (std::uint32_t i = 0; i < n; ++i) bindings.emplace_back(smallItems_[i].load(std::memory_order_relaxed));
    }
  }
  // Freed outside every lock, after the bindings let go of them: dropping a value may free a
  // large structure, or the last closure that holds this environment.
  std::vector<DataPtr> dropped;
  dropped.reserve(bindings.size());
  for (const Ref<Binding>& b : bindings) dropped.push_back(b->ExchangeVal(nullptr));
  ResetCurrentCode();
}

std::int64_t SymbolTableFrame::Depth() const {
  std::int64_t depth = 0;
  for (const SymbolTableFrame* env = this; env != nullptr; env = env->Previous.get()) ++depth;
  return depth;
}

void SymbolTableFrame::PushCurrentCode(std::string text) {
  std::lock_guard g(codeMu_);
  currentCode_.push_back({nullptr, nullptr, std::move(text)});
}

std::size_t SymbolTableFrame::PushCurrentExpression(Data* expr) {
  if (expr == nullptr) {
    PushCurrentCode("Eval " + String(expr));
    return SIZE_MAX;
  }
  std::lock_guard g(codeMu_);
  if (currentCode_.capacity() == 0) currentCode_.reserve(8);
  currentCode_.push_back({expr, nullptr, std::string()});
  return currentCode_.size() - 1;
}

void SymbolTableFrame::KeepCurrentExpression(std::size_t place, Data* expr) {
  std::lock_guard g(codeMu_);
  KeepLocked(place, expr);
}

void SymbolTableFrame::KeepLocked(std::size_t place, Data* expr) {
  if (place < currentCode_.size()) {
    CodeEntry& e = currentCode_[place];
    if (e.expr == expr && e.kept == nullptr) e.kept = DataPtr(expr);
  }
}

void SymbolTableFrame::PopCurrentCode(std::size_t place, Data* expr) {
  CodeEntry popped;  // released after the lock: the expression may be the last holder of code
  std::lock_guard g(codeMu_);
  if (!currentCode_.empty()) {
    popped = std::move(currentCode_.back());
    currentCode_.pop_back();
  }
  KeepLocked(place, expr);
}

void SymbolTableFrame::PopCurrentCode() {
  CodeEntry popped;  // released after the lock: the expression may be the last holder of code
  std::lock_guard g(codeMu_);
  if (!currentCode_.empty()) {
    popped = std::move(currentCode_.back());
    currentCode_.pop_back();
  }
}

void SymbolTableFrame::ResetCurrentCode() {
  std::vector<CodeEntry> dropped;
  std::lock_guard g(codeMu_);
  dropped.swap(currentCode_);
}

std::string SymbolTableFrame::CurrentCodeString() const {
  // The stacks hold what analysed code on this task noted only once it is written there.
  internal::FlushConsoleListing();
  DataPtr expr;  // taken under the lock, while the entry keeps the cell alive
  std::string text;
  {
    std::lock_guard g(codeMu_);
    if (currentCode_.empty()) return "Unknown code";
    const CodeEntry& top = currentCode_.back();
    if (top.expr == nullptr) {
      text = top.text;
    } else {
      expr = DataPtr(top.expr);
    }
  }
  if (expr == nullptr) return text;
  return "Eval " + String(expr);
}

void SymbolTableFrame::InternalDump(std::int64_t depth) const {
  for (const SymbolTableFrame* env = this; env != nullptr; env = env->Previous.get(), ++depth) {
    WriteOut("Frame " + std::to_string(depth) + ": " + env->CurrentCodeString() + "\n");
    DumpBindings(*env);
    WriteOut("\n");
  }
}

void SymbolTableFrame::Dump() const {
  std::fputs("\n", stderr);
  InternalDump(0);
}

void SymbolTableFrame::DumpSingleFrame(std::int64_t n) const {
  const SymbolTableFrame* env = this;
  for (; n > 0; --n) {
    env = env->Previous.get();
    if (env == nullptr) {
      WriteOut("Invalid frame selected.\n");
      return;
    }
  }
  WriteOut(env->CurrentCodeString() + "\n");
  DumpBindings(*env);
  WriteOut("\n");
}

void SymbolTableFrame::InternalDumpHeaders(std::int64_t depth) const {
  for (const SymbolTableFrame* env = this; env != nullptr; env = env->Previous.get(), ++depth) {
    WriteOut("Frame " + std::to_string(depth) + ": " + env->CurrentCodeString() + "\n");
  }
}

void SymbolTableFrame::DumpHeaders() const { InternalDumpHeaders(0); }

void SymbolTableFrame::DumpHeader() const { WriteOut(CurrentCodeString() + "\n"); }

// ---------------------------------------------------------------------------------------------
// Making environments and the registry.

Ref<SymbolTableFrame> NewSymbolTableFrameBelowWithFrame(SymbolTableFrame* parent, Ref<FrameMap> frame,
                                                        std::string name) {
  if (!frame && parent != nullptr) frame = parent->Frame;
  const bool restricted = parent != nullptr && parent->IsRestricted.load(std::memory_order_acquire);
  auto env = MakeRef<SymbolTableFrame>(std::move(name), Ref<SymbolTableFrame>(parent), std::move(frame), restricted,
                                       std::size_t{0});
  if (parent == nullptr || parent == GlobalEnvironment()) RegisterTopLevelEnvironment(env);
  return env;
}

Ref<SymbolTableFrame> NewSymbolTableFrameBelow(SymbolTableFrame* parent, std::string name) {
  return NewSymbolTableFrameBelowWithFrame(parent, nullptr, std::move(name));
}

SymbolTableFrame* GlobalEnvironment() { return globalEnvironment.load(std::memory_order_acquire); }

Ref<SymbolTableFrame> FindTopLevelEnvironment(std::string_view name) {
  const RegistryEntry* entry = nullptr;
  {
    std::shared_lock g(TopLevel().mu);
    auto it = TopLevel().map.find(name);
    if (it == TopLevel().map.end()) return nullptr;
    entry = it->second.get();
  }
  return MostRecent(entry);
}

std::vector<std::string> TopLevelEnvironmentNames() {
  std::vector<std::string> out;
  std::shared_lock g(TopLevel().mu);
  for (const auto& [name, entry] : TopLevel().map) out.emplace_back(name);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Start-up.

void InitEnvironments() {
  Ref<SymbolTableFrame> global = NewSymbolTableFrameBelow(nullptr, "SystemGlobal");
  global->global_ = true;
  global->reachesGlobal_ = true;
  global->Retain();  // the global environment lives for the process
  globalEnvironment.store(global.get(), std::memory_order_release);
  global->BindToProtected(Intern("nil"), EmptyCons());
  global->BindToProtected(Intern("system-global-environment"), EnvironmentWithValue(global));
}

void InitLisp() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Package state first: the symbol table and the registry exist from their first use;
    // the end-of-file object is made here so that it is interned before any host reads.
    EofSymbol();
    InitEnvironments();
    InitBuiltins();
  });
}

}  // namespace parenth
