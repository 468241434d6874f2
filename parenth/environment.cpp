// Environments and symbols: the symbol table, the top-level registry, bindings, lookup,
// dumps and the interpreter's start-up.
#include "parenth/environment.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "parenth/callable.h"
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

struct Registry {
  RWMutex mu;
  std::unordered_map<std::string, Ref<SymbolTableFrame>, SlotNameHash, std::equal_to<>> map;
};

Registry& TopLevel() {
  static Registry* const registry = new Registry;
  return *registry;
}

std::atomic<SymbolTableFrame*> globalEnvironment{nullptr};

void Register(const Ref<SymbolTableFrame>& env) {
  Ref<SymbolTableFrame> replaced;
  {
    std::unique_lock g(TopLevel().mu);
    auto it = TopLevel().map.find(env->Name);
    if (it != TopLevel().map.end()) {
      replaced = std::exchange(it->second, env);
    } else {
      TopLevel().map.emplace(env->Name, env);
    }
  }
  // `replaced` may be the last reference to an old call environment: freed outside the lock.
}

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

void MarkSlotFunction(const Data* value, std::int32_t mark) {
  if (Function* f = FunctionValue(value)) {
    // Skip the write when it would not change anything: the record is shared by every task
    // that calls the function.
    if (f->SlotFunction.load(std::memory_order_relaxed) != mark) f->SlotFunction.exchange(mark);
  }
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

SymbolTableFrame::SymbolTableFrame(std::string name, Ref<SymbolTableFrame> parent, Ref<FrameMap> frame,
                                   bool restricted, std::size_t room)
    : Name(std::move(name)), Parent(std::move(parent)), Frame(std::move(frame)), IsRestricted(restricted) {
  if (room > kSmallLimit) {
    index_ = std::make_unique<std::unordered_map<const Data*, Ref<Binding>>>();
    index_->reserve(room);
  } else if (room > 0) {
    small_.reserve(room);
  }
}

SymbolTableFrame::~SymbolTableFrame() = default;

Binding* SymbolTableFrame::FindLocked(const Data* sym) const {
  if (index_) {
    auto it = index_->find(sym);
    return it != index_->end() ? it->second.get() : nullptr;
  }
  for (const auto& b : small_) {
    if (b->Sym == sym) return b.get();
  }
  return nullptr;
}

void SymbolTableFrame::InsertLocked(Ref<Binding> b) {
  if (!index_ && small_.size() < kSmallLimit) {
    small_.push_back(std::move(b));
    return;
  }
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<const Data*, Ref<Binding>>>();
    index_->reserve(kSmallLimit * 4);
    for (auto& old : small_) {
      const Data* key = old->Sym;
      index_->emplace(key, std::move(old));
    }
    small_.clear();
    small_.shrink_to_fit();
  }
  const Data* key = b->Sym;
  (*index_)[key] = std::move(b);
}

Ref<Binding> SymbolTableFrame::EraseLocked(const Data* sym) {
  Ref<Binding> removed;
  if (index_) {
    auto it = index_->find(sym);
    if (it != index_->end()) {
      removed = std::move(it->second);
      index_->erase(it);
    }
    return removed;
  }
  for (auto it = small_.begin(); it != small_.end(); ++it) {
    if ((*it)->Sym == sym) {
      removed = std::move(*it);
      small_.erase(it);
      break;
    }
  }
  return removed;
}

std::size_t SymbolTableFrame::BindingCount() const {
  std::shared_lock g(Mutex);
  return index_ ? index_->size() : small_.size();
}

Ref<Binding> SymbolTableFrame::BindingFor(const Data* symbol) const {
  if (symbol == nullptr) return nullptr;
  std::shared_lock g(Mutex);
  return Ref<Binding>(FindLocked(symbol));
}

bool SymbolTableFrame::LocalValue(const Data* sym, DataPtr& out) const {
  std::shared_lock g(Mutex);
  const Binding* b = FindLocked(sym);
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
    if (binding) InsertLocked(std::move(binding));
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
    InsertLocked(ProtectedBindingWithSymbolAndValue(sym, value));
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
    InsertLocked(BindingWithSymbolAndValue(sym, value));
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

std::int64_t SymbolTableFrame::Depth() const {
  std::int64_t depth = 0;
  for (const SymbolTableFrame* env = this; env != nullptr; env = env->Previous.get()) ++depth;
  return depth;
}

void SymbolTableFrame::PushCurrentCode(std::string text) {
  std::lock_guard g(codeMu_);
  currentCode_.push_back(std::move(text));
}

void SymbolTableFrame::PopCurrentCode() {
  std::lock_guard g(codeMu_);
  if (!currentCode_.empty()) currentCode_.pop_back();
}

void SymbolTableFrame::ResetCurrentCode() {
  std::lock_guard g(codeMu_);
  currentCode_.clear();
}

std::string SymbolTableFrame::CurrentCodeString() const {
  std::lock_guard g(codeMu_);
  return currentCode_.empty() ? std::string("Unknown code") : currentCode_.back();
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
  if (parent == nullptr || parent == GlobalEnvironment()) Register(env);
  return env;
}

Ref<SymbolTableFrame> NewSymbolTableFrameBelow(SymbolTableFrame* parent, std::string name) {
  return NewSymbolTableFrameBelowWithFrame(parent, nullptr, std::move(name));
}

SymbolTableFrame* GlobalEnvironment() { return globalEnvironment.load(std::memory_order_acquire); }

Ref<SymbolTableFrame> FindTopLevelEnvironment(std::string_view name) {
  std::shared_lock g(TopLevel().mu);
  auto it = TopLevel().map.find(name);
  return it != TopLevel().map.end() ? it->second : nullptr;
}

std::vector<std::string> TopLevelEnvironmentNames() {
  std::vector<std::string> out;
  std::shared_lock g(TopLevel().mu);
  for (const auto& [name, env] : TopLevel().map) out.push_back(name);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Start-up.

void InitEnvironments() {
  Ref<SymbolTableFrame> global = NewSymbolTableFrameBelow(nullptr, "SystemGlobal");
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
