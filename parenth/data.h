// Value cells: `Data`, the references that own them, and the list, association-list,
// equality, copy and printing operations every part of the interpreter and its hosts use.
//
// Ownership. Every cell carries an intrusive atomic reference count. `DataPtr` owns one
// reference; a plain `Data*` is a borrowed reference that is valid while some owner keeps the
// cell (the structure it was read from, a binding, a `DataPtr` on the stack). Interned symbols,
// the two Booleans and the cells a host marks with `MakeImmortal` live for the process and skip
// counting. Nothing is freed while it is reachable; cycles (a frame holding itself, a closure
// bound in its own environment) stay alive. Freeing is iterative, so dropping a list of a
// million elements or a deep chain of environments does not recurse on the host stack.
//
// Nil. There is no nil object: a reference is nil when it is null or a list-kind cell (kinds 1
// to 3) whose halves are both null. `EmptyCons` makes a fresh empty list, which set-car! may
// later fill, so empty lists are never shared by the operations here unless stated.
//
// Concurrency. Cells carry no lock. The in-place list operations (`SetCar`, `SetCdr`,
// `AppendBang`, `AppendBangList`, `RemoveFromListBang`, `Acons` on an existing key, `SetNth`)
// change shared pairs without a lock; code that shares such a list between tasks serialises its
// own changes. String texts and byte arrays, which the language changes in place, are guarded
// by a small lock of their own, and frames by their read/write lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "parenth/internal/spinlock.h"

namespace parenth {

class Data;
class FrameMap;
class SymbolTableFrame;
class Function;
class Macro;
class PrimitiveFunction;
class Port;
class BoxedObject;
class ByteArray;
class RefCountedBase;
template <class T>
class Ref;
template <class T, class... A>
Ref<T> MakeRef(A&&... args);

// Kinds of cells (`Data::Type`).
inline constexpr std::uint8_t NilType = 0;  // never made; the kind of a null reference
inline constexpr std::uint8_t ConsCellType = 1;
inline constexpr std::uint8_t AlistType = 2;
inline constexpr std::uint8_t AlistCellType = 3;
inline constexpr std::uint8_t IntegerType = 4;
inline constexpr std::uint8_t FloatType = 5;
inline constexpr std::uint8_t BooleanType = 6;
inline constexpr std::uint8_t StringType = 7;
inline constexpr std::uint8_t SymbolType = 8;
inline constexpr std::uint8_t FunctionType = 9;
inline constexpr std::uint8_t MacroType = 10;
inline constexpr std::uint8_t PrimitiveType = 11;
inline constexpr std::uint8_t BoxedObjectType = 12;
inline constexpr std::uint8_t FrameType = 13;
inline constexpr std::uint8_t EnvironmentType = 14;
inline constexpr std::uint8_t PortType = 15;

// The tag of byte-array host objects.
inline constexpr std::string_view ByteArrayTag = "[]byte";

namespace internal {
class RefCountedAccess;
void DestroyData(Data* d) noexcept;
void DestroyObject(const RefCountedBase* o) noexcept;
}  // namespace internal

// Base of the reference-counted payload records (frames, environments, functions, macros,
// built-ins, ports, host-object boxes, bindings). Held through `Ref<T>`.
class RefCountedBase {
 public:
  RefCountedBase() = default;
  RefCountedBase(const RefCountedBase&) = delete;
  RefCountedBase& operator=(const RefCountedBase&) = delete;

  void Retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) internal::DestroyObject(this);
  }
  std::uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  virtual ~RefCountedBase() = default;

 private:
  friend class internal::RefCountedAccess;
  template <class T, class... A>
  friend Ref<T> MakeRef(A&&... args);
  mutable std::atomic<std::uint32_t> refs_{0};
};

// An owning reference to a `RefCountedBase` record.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* p) noexcept : p_(p) {
    if (p_) p_->Retain();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  // Gives up ownership without releasing.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  template <class U, class... A>
  friend Ref<U> MakeRef(A&&... args);
  struct AdoptTag {};
  Ref(T* p, AdoptTag) noexcept : p_(p) {}
  T* p_ = nullptr;
};

// A fresh record and its first reference. No other task can see the record yet, so the count
// is set rather than added to.
template <class T, class... A>
Ref<T> MakeRef(A&&... args) {
  T* p = new T(std::forward<A>(args)...);
  p->RefCountedBase::refs_.store(1, std::memory_order_relaxed);
  return Ref<T>(p, typename Ref<T>::AdoptTag{});
}

// An owning reference to a cell. Converts implicitly to a borrowed `Data*` and is made
// implicitly from one (taking a new reference), so borrowed and owned references mix freely.
// Beware the one trap this allows: a `Data*` taken from a temporary `DataPtr` dangles once the
// full expression ends.
class DataPtr {
 public:
  DataPtr() noexcept = default;
  DataPtr(std::nullptr_t) noexcept {}
  DataPtr(Data* p) noexcept;
  DataPtr(const DataPtr& o) noexcept : DataPtr(o.p_) {}
  DataPtr(DataPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~DataPtr();
  DataPtr& operator=(DataPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Takes over a reference the caller already owns (a fresh cell's first reference).
  static DataPtr Adopt(Data* p) noexcept {
    DataPtr r;
    r.p_ = p;
    return r;
  }
  Data* get() const noexcept { return p_; }
  operator Data*() const noexcept { return p_; }
  Data* operator->() const noexcept { return p_; }
  // Gives up ownership without releasing.
  Data* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  Data* p_ = nullptr;
};

// One value cell. Its kind never changes after it is made; for list kinds the two halves can
// be replaced in place, for strings the text; every other payload is fixed at birth.
class Data {
 public:
  const std::uint8_t Type;

  bool Immortal() const noexcept { return immortal_; }
  void Retain() const noexcept {
    if (!immortal_) refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() const noexcept {
    if (!immortal_ && refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      internal::DestroyData(const_cast<Data*>(this));
    }
  }

  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

 private:
  friend class internal::RefCountedAccess;
  // Inline below: every evaluation step uses them.
  friend Data* Car(const Data* d) noexcept;
  friend Data* Cdr(const Data* d) noexcept;
  friend bool NilP(const Data* d) noexcept;
  explicit Data(std::uint8_t type) noexcept : Type(type) {}
  ~Data() = default;

  // In this order, so that a cell takes 24 bytes.
  bool immortal_ = false;
  // Symbol cells only: what the evaluator asks of a name at every step (see cells.h).
  std::uint8_t symbolBits_ = 0;
  mutable std::atomic<std::uint32_t> refs_{1};
  union {
    struct {
      Data* car;
      Data* cdr;
    } cons_;
    std::int64_t int_;
    float float_;
    bool bool_;
    void* payload_;  // the kind's record; see data.cpp
  };
};

inline DataPtr::DataPtr(Data* p) noexcept : p_(p) {
  if (p_) p_->Retain();
}
inline DataPtr::~DataPtr() {
  if (p_) p_->Release();
}

// Process-lifetime cells: the reference count is ignored from now on, and the cell is held for
// the process. For built-in cells and host constants that are bound for the life of the process.
Data* MakeImmortal(DataPtr cell);

// ---------------------------------------------------------------------------------------------
// Nil, truth and kinds.

inline bool IsConsKind(const Data* d) noexcept {
  return d != nullptr && d->Type >= ConsCellType && d->Type <= AlistCellType;
}
inline bool NilP(const Data* d) noexcept {
  return d == nullptr || (IsConsKind(d) && d->cons_.car == nullptr && d->cons_.cdr == nullptr);
}
inline bool NotNilP(const Data* d) noexcept { return !NilP(d); }
// False for nil and for a false Boolean, true for every other value.
bool BooleanValue(const Data* d) noexcept;
// "Nil", "List", ..., "Port", "Unknown".
std::string_view TypeName(const Data* d) noexcept;

// ---------------------------------------------------------------------------------------------
// Pairs.

// The halves of a list-kind cell; null for any other cell and for null.
inline Data* Car(const Data* d) noexcept { return IsConsKind(d) ? d->cons_.car : nullptr; }
inline Data* Cdr(const Data* d) noexcept { return IsConsKind(d) ? d->cons_.cdr : nullptr; }
Data* Caar(const Data* d) noexcept;
Data* Cadr(const Data* d) noexcept;
Data* Cdar(const Data* d) noexcept;
Data* Cddr(const Data* d) noexcept;
Data* Caddr(const Data* d) noexcept;
Data* Cdddr(const Data* d) noexcept;
// Replace a half of a list-kind cell in place (an empty list becomes a one-element list).
// False, and nothing changed, for any other cell.
bool SetCar(Data* cell, DataPtr value) noexcept;
bool SetCdr(Data* cell, DataPtr value) noexcept;

// A fresh kind-1 cell.
DataPtr Cons(DataPtr car, DataPtr cdr);
// A fresh kind-2 cell (association list link) and a fresh kind-3 pair.
DataPtr AlistCons(DataPtr pair, DataPtr rest);
DataPtr AlistCellCons(DataPtr key, DataPtr value);
// A fresh empty list.
DataPtr EmptyCons();

// ---------------------------------------------------------------------------------------------
// Atoms.

DataPtr IntegerWithValue(std::int64_t v);
DataPtr FloatWithValue(float v);
// The shared true or false cell.
Data* BooleanWithValue(bool v) noexcept;
Data* LispTrue() noexcept;
Data* LispFalse() noexcept;
DataPtr StringWithValue(std::string text);

// Integer of an Integer cell, a Float truncated toward zero (saturating at the int64 range,
// NaN as 0), else 0.
std::int64_t IntegerValue(const Data* d) noexcept;
// Float of a Float cell, an Integer converted, else 0.
float FloatValue(const Data* d) noexcept;
// Text of a String or Symbol cell (a copy: strings change in place), else the empty text.
std::string StringValue(const Data* d);
// Whether `d` is a String cell holding exactly `text`; compared in place, without a copy.
bool StringCellIs(const Data* d, std::string_view text) noexcept;
// Appends the text of a String cell to `out` (what `StringValue` gives, without a copy of its own).
void AppendStringValue(std::string& out, const Data* d);
// Name of a Symbol cell; the empty text for anything else. Symbols live for the process, so
// the reference stays valid.
const std::string& SymbolName(const Data* d) noexcept;
// Replaces the text of a String cell in place; every holder of the cell sees it. False for
// other cells.
bool SetStringValue(Data* d, std::string text);

// ---------------------------------------------------------------------------------------------
// Records held by cells. Each `...WithValue` makes a fresh cell referring to the record; the
// matching `...Value` gives the record or null when the cell is of another kind.

DataPtr FunctionWithValue(Ref<Function> f);
DataPtr MacroWithValue(Ref<Macro> m);
DataPtr PrimitiveWithValue(Ref<PrimitiveFunction> p);
DataPtr FrameWithValue(Ref<FrameMap> f);
DataPtr EnvironmentWithValue(Ref<SymbolTableFrame> e);
DataPtr PortWithValue(Ref<Port> p);
Function* FunctionValue(const Data* d) noexcept;
Macro* MacroValue(const Data* d) noexcept;
PrimitiveFunction* PrimitiveValue(const Data* d) noexcept;
FrameMap* FrameValue(const Data* d) noexcept;
SymbolTableFrame* EnvironmentValue(const Data* d) noexcept;
Port* PortValue(const Data* d) noexcept;

// A host object: a text tag (compared as text) and an opaque reference. Copies of the cell
// share the box; the interpreter only prints, compares and copies it.
class BoxedObject : public RefCountedBase {
 public:
  BoxedObject(std::string type, std::shared_ptr<void> obj) : ObjType(std::move(type)), Obj(std::move(obj)) {}
  const std::string ObjType;
  const std::shared_ptr<void> Obj;
};

DataPtr ObjectWithTypeAndValue(std::string type, std::shared_ptr<void> obj);
// Tag of a host-object cell, else empty. Valid while the cell is.
std::string_view ObjectType(const Data* d) noexcept;
// Reference of a host-object cell, else null.
std::shared_ptr<void> ObjectValue(const Data* d);
template <class T>
std::shared_ptr<T> ObjectValueAs(const Data* d, std::string_view tag) {
  if (ObjectType(d) != tag) return nullptr;
  return std::static_pointer_cast<T>(ObjectValue(d));
}
BoxedObject* BoxedObjectValue(const Data* d) noexcept;

// The growable byte sequence of a "[]byte" host object. Guarded by a small lock of its own, so
// tasks that share a byte array never see a torn vector.
class ByteArray {
 public:
  ByteArray() = default;
  explicit ByteArray(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> Bytes() const;
  std::size_t Size() const;
  // Runs `fn(std::vector<uint8_t>&)` under the lock; `fn` must not touch other cells.
  template <class F>
  decltype(auto) Mutate(F&& fn) {
    std::lock_guard g(mu_);
    return fn(bytes_);
  }

 private:
  mutable internal::SpinLock mu_;
  std::vector<std::uint8_t> bytes_;
};

DataPtr ByteArrayWithValue(std::vector<std::uint8_t> bytes);
bool ByteArrayP(const Data* d) noexcept;
// The byte array of a "[]byte" host-object cell, else null.
ByteArray* ByteArrayValue(const Data* d) noexcept;

// ---------------------------------------------------------------------------------------------
// Lists and association lists. "list" means any chain of list-kind cells.
//
// Circular lists (a `Cdr` chain that comes back to one of its cells, made with set-cdr! or
// append!) have no end. The operations here notice them and stop: `Length` gives
// `kCircularLength`, `ToArray` gives each element once (one trip round), `AppendBang` and
// `AppendBangList` leave the list as it is, `Append` and `Reverse` give null, `IsEqual` is false
// (unless both are the same cell) and `Copy` gives null. The built-ins report an error for them.

inline constexpr std::int64_t kCircularLength = -1;
// True when the list's `Cdr` chain comes back to one of its cells.
bool CircularP(const Data* list) noexcept;
std::int64_t Length(const Data* d);
DataPtr Append(Data* list, DataPtr value);
DataPtr AppendBang(Data* list, DataPtr value);
DataPtr AppendBangList(Data* list, DataPtr tail);
DataPtr RemoveFromListBang(Data* list, const Data* value);
DataPtr Acons(DataPtr key, DataPtr value, DataPtr alist);
DataPtr Alist(Data* list);
// The first element whose key is `IsEqual` to `key`; null when none.
base::Result<Data*> Assoc(const Data* key, const Data* alist);
base::Result<DataPtr> Dissoc(const Data* key, const Data* alist);
DataPtr Reverse(Data* list);
base::Result<DataPtr> Flatten(Data* list);
base::Result<DataPtr> RecursiveFlatten(Data* list);
DataPtr QuoteIt(DataPtr value);
DataPtr QuoteAll(const Data* list);
Data* WalkList(const Data* list, std::string_view path) noexcept;
Data* Nth(const Data* list, std::int64_t n);
DataPtr SetNth(Data* list, std::int64_t n, DataPtr value);
DataPtr ArrayToList(std::span<const DataPtr> items);
DataPtr ArrayToListWithTail(std::span<const DataPtr> items, DataPtr tail);
std::vector<DataPtr> ToArray(const Data* list);
template <class... A>
DataPtr InternalMakeList(A&&... items) {
  const DataPtr array[] = {DataPtr(std::forward<A>(items))...};
  return ArrayToList(array);
}
inline DataPtr InternalMakeList() { return ArrayToList({}); }

bool NakedP(const Data* d) noexcept;
Data* NakedSymbolWithName(std::string_view name);
Data* NakedSymbolFrom(const Data* d);

// ---------------------------------------------------------------------------------------------
// Equality, copy and printing.

// Structural equality. Terminates on frames that reach themselves.
bool IsEqual(const Data* a, const Data* b);
// Deep copy. Frames that reach themselves are copied with the same shape.
DataPtr Copy(const Data* d);
// The printed form: "()" for null, strings quoted, floats as "1e+06.0".
std::string String(const Data* d);
// The bare text of a String cell; `String` of anything else.
std::string PrintString(const Data* d);
// The printed form of a 32-bit float: "1.5", "3.0", "1e-05.0", "+inf", "nan".
std::string FloatString(float f);

}  // namespace parenth
