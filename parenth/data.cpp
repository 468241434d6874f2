// Value cells: allocation, iterative freeing, constructors and accessors.
#include "parenth/data.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "parenth/callable.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/internal/analysed.h"
#include "parenth/internal/cells.h"
#include "parenth/port.h"

namespace parenth {

using internal::RefCountedAccess;

static_assert(sizeof(Data) <= 24, "a value cell is three words");

// ---------------------------------------------------------------------------------------------
// Freeing. A cell or record whose count drops to zero is queued on its task's graveyard; the
// outermost release drains the queue, so freeing a long list or a deep chain of environments
// takes constant host stack. The graveyard is plain data (no destructor), so a release during
// thread or process exit is still safe.

namespace internal {
namespace {

struct Pending {
  void* ptr;
  bool isData;
};

constexpr std::size_t kInlinePending = 32;

struct Graveyard {
  bool draining;
  std::size_t size;
  std::size_t cap;
  Pending* heap;
  Pending inlineItems[kInlinePending];
};

thread_local Graveyard grave;

Pending* Items() { return grave.heap != nullptr ? grave.heap : grave.inlineItems; }

void Push(void* p, bool isData) {
  if (grave.size == (grave.heap != nullptr ? grave.cap : kInlinePending)) {
    std::size_t cap = grave.size * 2;
    auto* heap = static_cast<Pending*>(std::malloc(cap * sizeof(Pending)));
    if (heap == nullptr) std::abort();
    const Pending* old = Items();
    for (std::size_t i = 0; i < grave.size; ++i) heap[i] = old[i];
    std::free(grave.heap);
    grave.heap = heap;
    grave.cap = cap;
  }
  Items()[grave.size++] = Pending{p, isData};
}

void FreeOneCell(Data* d, Data*& next);

// Gives up one reference to the list cell `c`; true when it was the last, and `c` is then the
// caller's to free.
inline bool ReleaseLastListCell(Data* c) {
  return !c->Immortal() && RefCountedAccess::Refs(c).fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Frees `d`, and with it the spine of the list it starts where its cells were held only by the
// cell before: those are freed here in turn rather than queued one by one (a list's cells are
// most of what an evaluation drops).
void FreeCell(Data* d) {
  while (d != nullptr) {
    Data* next = nullptr;
    FreeOneCell(d, next);
    d = next;
  }
}

// Frees a list cell that was an element of a list being freed: its halves are released as
// usual (a list among them is queued), so this goes no deeper.
void FreeElementCell(Data* e) {
  if (Data* car = RefCountedAccess::CarOf(e)) car->Release();
  if (Data* cdr = RefCountedAccess::CdrOf(e)) cdr->Release();
  RefCountedAccess::Free(e);
}

void FreeOneCell(Data* d, Data*& next) {
  switch (d->Type) {
    case ConsCellType:
    case AlistType:
    case AlistCellType:
      if (Data* car = RefCountedAccess::CarOf(d)) {
        // An element that is itself a pair held only here (an association list's pairs, the rows
        // of a list of lists) is freed beside its spine cell rather than queued: the allocator,
        // which hands freed blocks out last-freed first, then lays the next list built the same
        // way out as this one was, each pair beside its spine cell, and a long list does not
        // fill the queue.
        if (!IsConsKind(car)) {
          car->Release();
        } else if (ReleaseLastListCell(car)) {
          FreeElementCell(car);
        }
      }
      if (Data* cdr = RefCountedAccess::CdrOf(d)) {
        if (IsConsKind(cdr)) {
          if (ReleaseLastListCell(cdr)) next = cdr;
        } else {
          cdr->Release();
        }
      }
      break;
    case StringType:
      delete RefCountedAccess::Str(d);
      break;
    case SymbolType:
      delete RefCountedAccess::Sym(d);  // an uninterned one: interned symbols are immortal
      break;
    case FunctionType:
    case MacroType:
    case PrimitiveType:
    case BoxedObjectType:
    case FrameType:
    case EnvironmentType:
    case PortType:
      if (RefCountedBase* r = RefCountedAccess::Record(d)) r->Release();
      break;
    default:
      break;
  }
  RefCountedAccess::Free(d);
}

// Frees what the outermost release queued while it freed its own cell or record (with
// `grave.draining` set by the caller), then ends the drain.
void Drain() {
  while (grave.size > 0) {
    Pending p = Items()[--grave.size];
    if (p.isData) {
      FreeCell(static_cast<Data*>(p.ptr));
    } else {
      RefCountedAccess::Delete(static_cast<const RefCountedBase*>(p.ptr));
    }
  }
  if (grave.heap != nullptr) [[unlikely]] {
    std::free(grave.heap);
    grave.heap = nullptr;
    grave.cap = 0;
  }
  grave.draining = false;
}

}  // namespace

void DestroyData(Data* d) noexcept {
  // Numbers hold nothing else: freed at once, without the queue (most cells an evaluation drops).
  if (d->Type == IntegerType || d->Type == FloatType) {
    RefCountedAccess::Free(d);
    return;
  }
  if (grave.draining) {
    Push(d, true);
    return;
  }
  // The outermost release frees its own cell at once: only what that frees in turn is queued.
  grave.draining = true;
  FreeCell(d);
  Drain();
}

void DestroyObject(const RefCountedBase* o) noexcept {
  if (grave.draining) {
    Push(const_cast<RefCountedBase*>(o), false);
    return;
  }
  grave.draining = true;
  RefCountedAccess::Delete(o);
  Drain();
}

namespace {
bool ShortcutHeadName(std::string_view n) {
  if (n.size() >= 2 && (n.starts_with("<-") || n.ends_with("<-"))) return true;
  return n.ends_with(":") || n.ends_with(":!") || n.ends_with(":?") || n.ends_with(":>") || n.ends_with(":^");
}
}  // namespace

Data* NewSymbolCell(std::string name) {
  Data* d = NewUninternedSymbolCell(std::move(name));
  RefCountedAccess::SetImmortal(d);
  return d;
}

Data* NewUninternedSymbolCell(std::string name) {
  Data* d = RefCountedAccess::New(SymbolType);
  // Filter bits in order of making, so that the names of one environment rarely share one.
  static std::atomic<std::uint32_t> made{0};
  std::uint8_t bits = static_cast<std::uint8_t>(made.fetch_add(1, std::memory_order_relaxed) & kSymbolFilterIndex);
  if (!name.empty() && name.back() == ':') bits |= kSymbolNaked;
  if (ShortcutHeadName(name)) bits |= kSymbolShortcutHead;
  RefCountedAccess::SetSymbolBits(d, bits);
  auto* sym = new SymbolPayload;
  sym->name = std::move(name);
  RefCountedAccess::Payload(d) = sym;
  return d;
}

}  // namespace internal

Data* MakeImmortal(DataPtr cell) {
  Data* d = cell.release();
  if (d == nullptr) return d;
  RefCountedAccess::SetImmortal(d);
  // Held for the process: a host constant or built-in bound again replaces its binding, but
  // code read before may still point at the cell.
  static std::mutex heldMu;
  static std::vector<Data*>* const held = new std::vector<Data*>;
  std::lock_guard g(heldMu);
  held->push_back(d);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Nil, truth and kinds.


bool BooleanValue(const Data* d) noexcept {
  if (NilP(d)) return false;
  if (d->Type == BooleanType) return RefCountedAccess::BoolOf(d);
  return true;
}

std::string_view TypeName(const Data* d) noexcept {
  if (d == nullptr) return "Nil";
  switch (d->Type) {
    case NilType: return "Nil";
    case ConsCellType: return "List";
    case AlistType: return "Association List";
    case AlistCellType: return "Association List Cell";
    case IntegerType: return "Integer";
    case FloatType: return "Float";
    case BooleanType: return "Boolean";
    case StringType: return "String";
    case SymbolType: return "Symbol";
    case FunctionType: return "Function";
    case MacroType: return "Macro";
    case PrimitiveType: return "Primitive";
    case BoxedObjectType: return "Host Object";
    case FrameType: return "Frame";
    case EnvironmentType: return "Environment";
    case PortType: return "Port";
    default: return "Unknown";
  }
}

// ---------------------------------------------------------------------------------------------
// Pairs.

Data* Caar(const Data* d) noexcept { return Car(Car(d)); }
Data* Cadr(const Data* d) noexcept { return Car(Cdr(d)); }
Data* Cdar(const Data* d) noexcept { return Cdr(Car(d)); }
Data* Cddr(const Data* d) noexcept { return Cdr(Cdr(d)); }
Data* Caddr(const Data* d) noexcept { return Car(Cdr(Cdr(d))); }
Data* Cdddr(const Data* d) noexcept { return Cdr(Cdr(Cdr(d))); }

namespace {
void ReplaceHalf(Data*& slot, DataPtr value) {
  Data* old = std::exchange(slot, value.release());
  if (old != nullptr) old->Release();
}

DataPtr NewPair(std::uint8_t type, DataPtr car, DataPtr cdr) {
  Data* d = RefCountedAccess::New(type);
  RefCountedAccess::CarRef(d) = car.release();
  RefCountedAccess::CdrRef(d) = cdr.release();
  return DataPtr::Adopt(d);
}

DataPtr NewRecordCell(std::uint8_t type, RefCountedBase* record) {
  Data* d = RefCountedAccess::New(type);
  if (record != nullptr) record->Retain();
  RefCountedAccess::Payload(d) = record;
  return DataPtr::Adopt(d);
}

template <class T>
T* RecordOf(const Data* d, std::uint8_t type) {
  if (d == nullptr || d->Type != type) return nullptr;
  return static_cast<T*>(RefCountedAccess::Record(d));
}
}  // namespace

bool SetCar(Data* cell, DataPtr value) noexcept {
  if (!IsConsKind(cell)) return false;
  ReplaceHalf(RefCountedAccess::CarRef(cell), std::move(value));
  if (RefCountedAccess::IsCode(cell)) [[unlikely]] internal::CodeChanged();
  return true;
}

bool SetCdr(Data* cell, DataPtr value) noexcept {
  if (!IsConsKind(cell)) return false;
  ReplaceHalf(RefCountedAccess::CdrRef(cell), std::move(value));
  if (RefCountedAccess::IsCode(cell)) [[unlikely]] internal::CodeChanged();
  return true;
}

DataPtr Cons(DataPtr car, DataPtr cdr) { return NewPair(ConsCellType, std::move(car), std::move(cdr)); }
DataPtr AlistCons(DataPtr pair, DataPtr rest) { return NewPair(AlistType, std::move(pair), std::move(rest)); }
DataPtr AlistCellCons(DataPtr key, DataPtr value) {
  return NewPair(AlistCellType, std::move(key), std::move(value));
}
DataPtr EmptyCons() { return NewPair(ConsCellType, nullptr, nullptr); }

// ---------------------------------------------------------------------------------------------
// Atoms.

namespace {
Data* NewIntegerCell(std::int64_t v) {
  Data* d = RefCountedAccess::New(IntegerType);
  RefCountedAccess::Int(d) = v;
  return d;
}

// Integers never change after they are made and compare by value, so the small ones (loop
// counters, indices, sizes, the literals of most code) are one shared immortal cell each: making,
// binding and dropping them allocates nothing and writes no shared reference count.
constexpr std::int64_t kSmallIntegerMin = -1024;
constexpr std::int64_t kSmallIntegerMax = 1023;

Data* const* SmallIntegers() {
  static Data* const* const table = [] {
    auto* cells = new Data*[kSmallIntegerMax - kSmallIntegerMin + 1];
    for (std::int64_t v = kSmallIntegerMin; v <= kSmallIntegerMax; ++v) {
      Data* d = NewIntegerCell(v);
      RefCountedAccess::SetImmortal(d);
      cells[v - kSmallIntegerMin] = d;
    }
    return cells;
  }();
  return table;
}
}  // namespace

DataPtr IntegerWithValue(std::int64_t v) {
  if (v >= kSmallIntegerMin && v <= kSmallIntegerMax) return DataPtr::Adopt(SmallIntegers()[v - kSmallIntegerMin]);
  return DataPtr::Adopt(NewIntegerCell(v));
}

DataPtr FloatWithValue(float v) {
  Data* d = RefCountedAccess::New(FloatType);
  RefCountedAccess::Float(d) = v;
  return DataPtr::Adopt(d);
}

namespace {
Data* MakeBooleanCell(bool v) {
  Data* d = RefCountedAccess::New(BooleanType);
  RefCountedAccess::Bool(d) = v;
  RefCountedAccess::SetImmortal(d);
  return d;
}
}  // namespace

Data* LispTrue() noexcept {
  static Data* const cell = MakeBooleanCell(true);
  return cell;
}

Data* LispFalse() noexcept {
  static Data* const cell = MakeBooleanCell(false);
  return cell;
}

// Booleans are immutable, so the shared cells serve every caller; a separately made cell could
// only differ by identity, which no operation of the language observes.
Data* BooleanWithValue(bool v) noexcept { return v ? LispTrue() : LispFalse(); }

DataPtr StringWithValue(std::string text) {
  Data* d = RefCountedAccess::New(StringType);
  auto* s = new internal::StringPayload;
  s->text = std::move(text);
  RefCountedAccess::Payload(d) = s;
  return DataPtr::Adopt(d);
}

std::int64_t IntegerValue(const Data* d) noexcept {
  if (d == nullptr) return 0;
  if (d->Type == IntegerType) return RefCountedAccess::IntOf(d);
  if (d->Type == FloatType) {
    // Truncation toward zero; out-of-range values saturate instead of being undefined.
    const float f = RefCountedAccess::FloatOf(d);
    if (std::isnan(f)) return 0;
    if (f >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
  }
  return 0;
}

float FloatValue(const Data* d) noexcept {
  if (d == nullptr) return 0;
  if (d->Type == FloatType) return RefCountedAccess::FloatOf(d);
  if (d->Type == IntegerType) return static_cast<float>(RefCountedAccess::IntOf(d));
  return 0;
}

std::string StringValue(const Data* d) {
  if (d == nullptr) return {};
  if (d->Type == SymbolType) return RefCountedAccess::Sym(d)->name;
  if (d->Type == StringType) {
    const auto* s = RefCountedAccess::Str(d);
    std::lock_guard g(s->lock);
    return s->text;
  }
  return {};
}

void AppendStringValue(std::string& out, const Data* d) {
  if (d == nullptr || d->Type != StringType) {
    out += StringValue(d);
    return;
  }
  const auto* s = RefCountedAccess::Str(d);
  std::lock_guard g(s->lock);
  out += s->text;
}

bool StringCellIs(const Data* d, std::string_view text) noexcept {
  if (d == nullptr || d->Type != StringType) return false;
  const auto* s = RefCountedAccess::Str(d);
  std::lock_guard g(s->lock);
  return s->text == text;
}

const std::string& SymbolName(const Data* d) noexcept {
  static const std::string empty;
  if (d == nullptr || d->Type != SymbolType) return empty;
  return RefCountedAccess::Sym(d)->name;
}

bool SetStringValue(Data* d, std::string text) {
  if (d == nullptr || d->Type != StringType) return false;
  auto* s = RefCountedAccess::Str(d);
  {
    std::lock_guard g(s->lock);
    s->text.swap(text);
  }
  return true;  // the old text is freed here, outside the lock
}

// ---------------------------------------------------------------------------------------------
// Records.

DataPtr FunctionWithValue(Ref<Function> f) { return NewRecordCell(FunctionType, f.get()); }
DataPtr MacroWithValue(Ref<Macro> m) { return NewRecordCell(MacroType, m.get()); }
DataPtr PrimitiveWithValue(Ref<PrimitiveFunction> p) { return NewRecordCell(PrimitiveType, p.get()); }
DataPtr FrameWithValue(Ref<FrameMap> f) { return NewRecordCell(FrameType, f.get()); }
DataPtr EnvironmentWithValue(Ref<SymbolTableFrame> e) { return NewRecordCell(EnvironmentType, e.get()); }
DataPtr PortWithValue(Ref<Port> p) { return NewRecordCell(PortType, p.get()); }

Function* FunctionValue(const Data* d) noexcept { return RecordOf<Function>(d, FunctionType); }
Macro* MacroValue(const Data* d) noexcept { return RecordOf<Macro>(d, MacroType); }
PrimitiveFunction* PrimitiveValue(const Data* d) noexcept { return RecordOf<PrimitiveFunction>(d, PrimitiveType); }
FrameMap* FrameValue(const Data* d) noexcept { return RecordOf<FrameMap>(d, FrameType); }
SymbolTableFrame* EnvironmentValue(const Data* d) noexcept { return RecordOf<SymbolTableFrame>(d, EnvironmentType); }
Port* PortValue(const Data* d) noexcept { return RecordOf<Port>(d, PortType); }

DataPtr ObjectWithTypeAndValue(std::string type, std::shared_ptr<void> obj) {
  return NewRecordCell(BoxedObjectType, new BoxedObject(std::move(type), std::move(obj)));
}

BoxedObject* BoxedObjectValue(const Data* d) noexcept { return RecordOf<BoxedObject>(d, BoxedObjectType); }

std::string_view ObjectType(const Data* d) noexcept {
  const BoxedObject* b = BoxedObjectValue(d);
  return b != nullptr ? std::string_view(b->ObjType) : std::string_view();
}

std::shared_ptr<void> ObjectValue(const Data* d) {
  const BoxedObject* b = BoxedObjectValue(d);
  return b != nullptr ? b->Obj : nullptr;
}

std::vector<std::uint8_t> ByteArray::Bytes() const {
  std::lock_guard g(mu_);
  return bytes_;
}

std::size_t ByteArray::Size() const {
  std::lock_guard g(mu_);
  return bytes_.size();
}

DataPtr ByteArrayWithValue(std::vector<std::uint8_t> bytes) {
  return ObjectWithTypeAndValue(std::string(ByteArrayTag), std::make_shared<ByteArray>(std::move(bytes)));
}

bool ByteArrayP(const Data* d) noexcept { return ObjectType(d) == ByteArrayTag; }

ByteArray* ByteArrayValue(const Data* d) noexcept {
  const BoxedObject* b = BoxedObjectValue(d);
  if (b == nullptr || b->ObjType != ByteArrayTag) return nullptr;
  return static_cast<ByteArray*>(b->Obj.get());
}

}  // namespace parenth
