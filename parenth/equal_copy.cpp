// Structural equality and deep copy of value cells.
//
// Both walk list spines in a loop (only `Car`s recurse), and both keep track of the frames
// they are inside of, so a frame that reaches itself again (directly, through a list, or
// through another frame) ends the walk instead of recursing forever. Slot values are read as
// a snapshot under each frame's read lock; no lock is held while they are compared or copied.
// A circular list, or data nested deeper than the task's stack allows (a list that holds itself
// as an element), stops the walk as failed.
#include <algorithm>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "parenth/data.h"
#include "parenth/eval.h"
#include "parenth/frame.h"
#include "parenth/internal/cells.h"
#include "parenth/internal/cycle.h"

namespace parenth {

namespace {

using internal::RefCountedAccess;

// The elements of a list in walking order; the improper tail yields one null element.
class ElementCursor {
 public:
  explicit ElementCursor(const Data* list) : c_(list) {}
  // False at the end.
  bool Next(const Data*& element) {
    if (done_) return false;
    if (IsConsKind(c_) && NotNilP(c_)) {
      element = Car(c_);
      c_ = Cdr(c_);
      return true;
    }
    done_ = true;
    if (NotNilP(c_)) {
      element = nullptr;
      return true;
    }
    return false;
  }

 private:
  const Data* c_;
  bool done_ = false;
};

// Why a walk stopped short.
enum class Failure { kNone, kCircular, kTooDeep };

std::string FailureText(Failure f, std::string_view name) {
  if (f == Failure::kCircular) return internal::CircularListText(name);
  return std::string(name) + ": data nested too deeply";
}

struct Equality {
  // Pairs of frames being compared further up; meeting one again counts as equal, which is
  // the only consistent answer for structures that repeat themselves forever.
  std::vector<std::pair<const FrameMap*, const FrameMap*>> frames;
  Failure failed = Failure::kNone;

  // Both lengths, or false with `failed` set when a list is circular.
  bool SameLength(const Data* a, const Data* b) {
    const std::int64_t la = Length(a);
    const std::int64_t lb = Length(b);
    if (la == kCircularLength || lb == kCircularLength) [[unlikely]] {
      failed = Failure::kCircular;
      return false;
    }
    return la == lb;
  }

  bool Frames(const FrameMap* a, const FrameMap* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    for (const auto& [x, y] : frames) {
      if (x == a && y == b) return true;
    }
    FrameMapData as;
    FrameMapData bs;
    {
      std::shared_lock g(a->Mutex);
      as = a->Data;
    }
    {
      std::shared_lock g(b->Mutex);
      bs = b->Data;
    }
    if (as.size() != bs.size()) return false;
    frames.emplace_back(a, b);
    bool equal = true;
    for (const auto& [name, value] : as) {
      auto it = bs.find(name);
      const Data* other = it != bs.end() ? it->second.get() : nullptr;
      if (!Equal(value, other)) {
        equal = false;
        break;
      }
    }
    frames.pop_back();
    return equal;
  }

  bool Equal(const Data* a, const Data* b) {
    if (a == b && !(a != nullptr && a->Type == FloatType)) return true;
    if (NilP(a)) return NilP(b);
    if (a == nullptr || b == nullptr) return false;
    if (failed != Failure::kNone) return false;
    if (PrintStackLow()) [[unlikely]] {
      failed = Failure::kTooDeep;
      return false;
    }
    switch (a->Type) {
      case AlistType:
        if (b->Type != AlistType && b->Type != ConsCellType) return false;
        break;
      case AlistCellType:
        if (b->Type != ConsCellType && b->Type != AlistCellType) return false;
        break;
      default:
        if (a->Type != b->Type) return false;
    }
    switch (a->Type) {
      case AlistType: {
        if (!SameLength(a, b)) return false;
        for (const Data* c = a; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
          const Data* pair = Car(c);
          auto found = Assoc(Car(pair), b);
          if (!found || NilP(*found)) return false;
          if (!Equal(Cdr(pair), Cdr(*found))) return false;
        }
        return true;
      }
      case AlistCellType:
        return Equal(Car(a), Car(b)) && Equal(Cdr(a), Cdr(b));
      case ConsCellType: {
        if (!SameLength(a, b)) return false;
        ElementCursor ca(a);
        ElementCursor cb(b);
        const Data* ea = nullptr;
        const Data* eb = nullptr;
        while (ca.Next(ea)) {
          if (!cb.Next(eb)) eb = nullptr;
          if (!Equal(ea, eb)) return false;
        }
        return true;
      }
      case FrameType:
        return Frames(FrameValue(a), FrameValue(b));
      case BoxedObjectType: {
        const ByteArray* ba = ByteArrayValue(a);
        const ByteArray* bb = ByteArrayValue(b);
        if (ba != nullptr && bb != nullptr) return ba == bb || ba->Bytes() == bb->Bytes();
        const BoxedObject* oa = BoxedObjectValue(a);
        const BoxedObject* ob = BoxedObjectValue(b);
        return oa->ObjType == ob->ObjType && oa->Obj.get() == ob->Obj.get();
      }
      case IntegerType:
        return RefCountedAccess::IntOf(a) == RefCountedAccess::IntOf(b);
      case FloatType:
        return RefCountedAccess::FloatOf(a) == RefCountedAccess::FloatOf(b);
      case BooleanType:
        return RefCountedAccess::BoolOf(a) == RefCountedAccess::BoolOf(b);
      case StringType:
        // One text is copied and the other compared in place: never both locks at once.
        return StringCellIs(b, StringValue(a));
      case SymbolType:
        return SymbolName(a) == SymbolName(b);
      default:
        // Functions, macros, built-ins, environments, ports: the same record.
        return RefCountedAccess::PayloadOf(a) == RefCountedAccess::PayloadOf(b);
    }
  }
};

struct Copier {
  // Frames being copied further up, with their copies: a slot that leads back to one of them
  // gets the copy, so the copy has the source's shape.
  std::vector<std::pair<const FrameMap*, Ref<FrameMap>>> frames;
  Failure failed = Failure::kNone;

  DataPtr Frame(const Data* cell) {
    const FrameMap* f = FrameValue(cell);
    if (f == nullptr) return FrameWithValue(nullptr);
    for (const auto& [source, copy] : frames) {
      if (source == f) return FrameWithValue(copy);
    }
    std::vector<std::pair<std::string, DataPtr>> slots;
    {
      std::shared_lock g(f->Mutex);
      slots.assign(f->Data.begin(), f->Data.end());
    }
    auto copy = MakeRef<FrameMap>();
    frames.emplace_back(f, copy);
    for (auto& [name, value] : slots) copy->Set(name, Copy(value));
    frames.pop_back();
    return FrameWithValue(copy);
  }

  DataPtr Alist(const Data* d) {
    const Data* first = Car(d);
    DataPtr result = Acons(Copy(Car(first)), Copy(Cdr(first)), nullptr);
    internal::CdrCycleCheck cycle(d);
    for (const Data* c = Cdr(d); IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      if (cycle.Looped(c) || failed != Failure::kNone) [[unlikely]] {
        if (failed == Failure::kNone) failed = Failure::kCircular;
        return nullptr;
      }
      const Data* pair = Car(c);
      result = Acons(Copy(Car(pair)), Copy(Cdr(pair)), std::move(result));
    }
    return result;
  }

  DataPtr List(const Data* d) {
    DataPtr head = Cons(Copy(Car(d)), nullptr);
    Data* last = head;
    const Data* c = Cdr(d);
    internal::CdrCycleCheck cycle(d);
    while (c != nullptr && c->Type == ConsCellType && NotNilP(c)) {
      if (cycle.Looped(c) || failed != Failure::kNone) [[unlikely]] {
        if (failed == Failure::kNone) failed = Failure::kCircular;
        return nullptr;
      }
      DataPtr next = Cons(Copy(Car(c)), nullptr);
      Data* raw = next;
      SetCdr(last, std::move(next));
      last = raw;
      c = Cdr(c);
    }
    SetCdr(last, Copy(c));
    return head;
  }

  DataPtr Copy(const Data* d) {
    if (d == nullptr || failed != Failure::kNone) return nullptr;
    if (IsConsKind(d) && PrintStackLow()) [[unlikely]] {
      failed = Failure::kTooDeep;
      return nullptr;
    }
    switch (d->Type) {
      case ConsCellType:
        if (NilP(d)) break;
        return List(d);
      case AlistType:
        if (NilP(d)) break;
        return Alist(d);
      case BoxedObjectType:
        if (const ByteArray* b = ByteArrayValue(d)) return ByteArrayWithValue(b->Bytes());
        break;
      case FrameType:
        return Frame(d);
      default:
        break;
    }
    return const_cast<Data*>(d);
  }
};

}  // namespace

bool IsEqual(const Data* a, const Data* b) {
  Equality e;
  return e.Equal(a, b);
}

DataPtr Copy(const Data* d) {
  Copier c;
  DataPtr copy = c.Copy(d);
  return c.failed == Failure::kNone ? copy : nullptr;
}

namespace internal {

base::Result<bool> EqualChecked(const Data* a, const Data* b, std::string_view name) {
  Equality e;
  const bool equal = e.Equal(a, b);
  if (e.failed != Failure::kNone) return base::Fail(FailureText(e.failed, name));
  return equal;
}

base::Result<DataPtr> CopyChecked(const Data* d, std::string_view name) {
  Copier c;
  DataPtr copy = c.Copy(d);
  if (c.failed != Failure::kNone) return base::Fail(FailureText(c.failed, name));
  return copy;
}

}  // namespace internal

}  // namespace parenth
