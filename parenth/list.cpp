// List and association-list operations on value cells.
//
// Walking convention: take the `Car` of the current cell while it is a list-kind cell, move to
// its `Cdr`, end at nil. A non-nil cell of another kind in `Cdr` position is an improper tail:
// `Length` counts it as one more element and `ToArray` adds a null element for it. Walks that
// must reach the end of a list check for a circular one on the way (internal/cycle.h).
#include <algorithm>

#include "parenth/data.h"
#include "parenth/environment.h"
#include "parenth/frame.h"
#include "parenth/internal/cells.h"
#include "parenth/internal/cycle.h"

namespace parenth {

namespace {

bool IsListOrAlist(const Data* d) { return d != nullptr && (d->Type == ConsCellType || d->Type == AlistType); }

// The last pair of a list: the first whose `Cdr` is nil; null for a circular list.
Data* LastPair(Data* list) {
  Data* c = list;
  internal::CdrCycleCheck cycle(list);
  while (NotNilP(Cdr(c))) {
    c = Cdr(c);
    if (cycle.Looped(c)) [[unlikely]] return nullptr;
  }
  return c;
}

}  // namespace

namespace internal {

std::int64_t CircularCellCount(const Data* list) noexcept {
  // Meet inside the loop, measure the loop, then find where it starts: a cursor started that
  // many cells ahead meets one started at the head exactly at the loop's first cell.
  const Data* slow = list;
  const Data* fast = list;
  do {
    slow = Cdr(slow);
    fast = Cdr(Cdr(fast));
  } while (slow != fast);
  std::int64_t loop = 1;
  for (const Data* c = Cdr(slow); c != slow; c = Cdr(c)) ++loop;
  const Data* ahead = list;
  for (std::int64_t i = 0; i < loop; ++i) ahead = Cdr(ahead);
  std::int64_t before = 0;
  for (const Data* c = list; c != ahead; c = Cdr(c), ahead = Cdr(ahead)) ++before;
  return before + loop;
}

std::string CircularListText(std::string_view name) {
  return std::string(name) + " requires a list that ends, but got a circular list.";
}

}  // namespace internal

bool CircularP(const Data* list) noexcept {
  internal::CdrCycleCheck cycle(list);
  for (const Data* c = list; IsConsKind(c) && NotNilP(c);) {
    c = Cdr(c);
    if (cycle.Looped(c)) return true;
  }
  return false;
}

std::int64_t Length(const Data* d) {
  if (d == nullptr) return 0;
  switch (d->Type) {
    case ConsCellType:
    case AlistType: {
      std::int64_t n = 0;
      const Data* c = d;
      internal::CdrCycleCheck cycle(d);
      while (IsConsKind(c) && NotNilP(c)) {
        ++n;
        c = Cdr(c);
        if (cycle.Looped(c)) [[unlikely]] return kCircularLength;
      }
      if (NotNilP(c)) ++n;  // improper tail
      return n;
    }
    case BoxedObjectType:
      if (const ByteArray* b = ByteArrayValue(d)) return static_cast<std::int64_t>(b->Size());
      return 0;
    case FrameType:
      if (const FrameMap* f = FrameValue(d)) return static_cast<std::int64_t>(f->Size());
      return 0;
    default:
      return 0;
  }
}

std::vector<DataPtr> ToArray(const Data* list) {
  std::vector<DataPtr> out;
  const Data* c = list;
  internal::CdrCycleCheck cycle(list);
  while (IsConsKind(c) && NotNilP(c)) {
    out.emplace_back(Car(c));
    c = Cdr(c);
    if (cycle.Looped(c)) [[unlikely]] {
      out.resize(static_cast<std::size_t>(internal::CircularCellCount(list)));
      return out;
    }
  }
  if (NotNilP(c)) out.emplace_back(nullptr);  // improper tail
  return out;
}

DataPtr ArrayToListWithTail(std::span<const DataPtr> items, DataPtr tail) {
  DataPtr result = std::move(tail);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // A null element would make a one-element list that tests as nil.
    result = Cons(*it != nullptr ? *it : EmptyCons(), std::move(result));
  }
  return result;
}

DataPtr ArrayToList(std::span<const DataPtr> items) {
  if (items.empty()) return EmptyCons();
  return ArrayToListWithTail(items, nullptr);
}

DataPtr Append(Data* list, DataPtr value) {
  if (NilP(list)) return Cons(std::move(value), nullptr);
  DataPtr copy = Copy(list);
  if (copy == nullptr) return nullptr;  // circular
  return AppendBang(copy, std::move(value));
}

DataPtr AppendBang(Data* list, DataPtr value) {
  if (NilP(list)) return Cons(std::move(value), nullptr);
  if (Data* last = LastPair(list)) SetCdr(last, Cons(std::move(value), nullptr));
  return list;
}

DataPtr AppendBangList(Data* list, DataPtr tail) {
  if (NilP(list)) return tail;
  if (Data* last = LastPair(list)) SetCdr(last, std::move(tail));
  return list;
}

DataPtr RemoveFromListBang(Data* list, const Data* value) {
  Data* prev = nullptr;
  for (Data* c = list; IsConsKind(c) && NotNilP(c); prev = c, c = Cdr(c)) {
    if (!IsEqual(Car(c), value)) continue;
    if (prev == nullptr) return Cdr(c);
    SetCdr(prev, Cdr(c));
    return list;
  }
  return list;
}

base::Result<Data*> Assoc(const Data* key, const Data* alist) {
  using internal::RefCountedAccess;
  // acons searches the whole list before it adds a key, so this loop is what building an
  // association list costs: it reads the cells' halves directly, and an Integer key (equal only
  // to an Integer of its value) is compared here without the general equality's set-up.
  const bool integerKey = key != nullptr && key->Type == IntegerType;
  const std::int64_t wanted = integerKey ? RefCountedAccess::IntOf(key) : 0;
  // A circular list (set-cdr! can make one) has no end: the walk keeps a cell it passed and
  // moves it on at each power of two of steps (Brent's check), so coming back to it is noticed
  // with one compare a step and no reads of cells beyond the walk's own.
  const Data* passed = alist;
  std::uint64_t steps = 0, nextMark = 1;
  for (const Data* c = alist; IsConsKind(c); c = RefCountedAccess::CdrOf(c)) {
    if (c == passed && steps != 0) [[unlikely]] {
      return base::Fail(internal::CircularListText("assoc"));
    }
    if (++steps == nextMark) {
      passed = c;
      nextMark <<= 1;
    }
    Data* pair = RefCountedAccess::CarOf(c);
    if (pair == nullptr) {
      if (RefCountedAccess::CdrOf(c) == nullptr) break;  // an empty list cell ends the list
      continue;
    }
    if (pair->Type != AlistCellType && pair->Type != ConsCellType) {
      return base::Fail("An alist MUST be made of pairs.");
    }
    if (integerKey) {
      const Data* k = RefCountedAccess::CarOf(pair);
      if (k != nullptr && k->Type == IntegerType && RefCountedAccess::IntOf(k) == wanted) return pair;
      continue;
    }
    if (IsEqual(RefCountedAccess::CarOf(pair), key)) return pair;
  }
  return nullptr;
}

DataPtr Acons(DataPtr key, DataPtr value, DataPtr alist) {
  if (auto found = Assoc(key, alist); found && *found != nullptr) {
    SetCdr(*found, std::move(value));
    return alist;
  }
  return AlistCons(AlistCellCons(std::move(key), std::move(value)), std::move(alist));
}

DataPtr Alist(Data* list) {
  if (NilP(list)) return nullptr;
  if (list->Type != ConsCellType) return list;
  // The rest after the first pair is converted first, so the pairs are put on from the last
  // one back; done with an array rather than recursion to keep long lists off the stack.
  std::vector<Data*> pairs;
  Data* c = list;
  while (c != nullptr && c->Type == ConsCellType && NotNilP(c)) {
    pairs.push_back(Car(c));
    c = Cdr(c);
  }
  DataPtr result = NilP(c) ? nullptr : DataPtr(c);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) result = Acons(Car(*it), Cdr(*it), std::move(result));
  return result;
}

base::Result<DataPtr> Dissoc(const Data* key, const Data* alist) {
  DataPtr result;
  internal::CdrCycleCheck cycle(alist);
  for (const Data* c = alist; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    if (c != alist && cycle.Looped(c)) [[unlikely]] return base::Fail(internal::CircularListText("dissoc"));
    Data* pair = Car(c);
    if (pair == nullptr) continue;
    if (pair->Type != AlistCellType && pair->Type != ConsCellType) {
      return base::Fail("An alist MUST be made of pairs.");
    }
    if (!IsEqual(Car(pair), key)) result = Acons(Car(pair), Cdr(pair), std::move(result));
  }
  return result;
}

DataPtr Reverse(Data* list) {
  if (NilP(list)) return nullptr;
  if (!IsListOrAlist(list)) return list;
  DataPtr result;
  internal::CdrCycleCheck cycle(list);
  for (Data* c = list; IsConsKind(c) && NotNilP(c);) {
    result = Cons(Car(c), std::move(result));
    c = Cdr(c);
    if (cycle.Looped(c)) [[unlikely]] return nullptr;
  }
  return result;
}

namespace {

// The elements an element of a list contributes when flattened one level: every `Car` along
// its pairs, so an empty list contributes one null element (made a fresh empty list by
// `ArrayToList`) and a null element contributes nothing.
void AddElementsOf(const Data* inner, std::vector<DataPtr>& out) {
  for (const Data* c = inner; IsConsKind(c); c = Cdr(c)) out.emplace_back(Car(c));
}

void RecursiveFlattenInto(const Data* list, std::vector<DataPtr>& out) {
  for (const Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* e = Car(c);
    if (e == nullptr) continue;
    if (!IsListOrAlist(e)) {
      out.emplace_back(e);
    } else if (NilP(e)) {
      out.emplace_back(nullptr);
    } else {
      RecursiveFlattenInto(e, out);
    }
  }
}

}  // namespace

base::Result<DataPtr> Flatten(Data* list) {
  if (list == nullptr) return DataPtr();
  if (!IsListOrAlist(list)) return DataPtr(list);
  std::vector<DataPtr> items;
  for (Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    Data* e = Car(c);
    if (e != nullptr && !IsListOrAlist(e)) {
      items.emplace_back(e);
    } else {
      AddElementsOf(e, items);
    }
  }
  return ArrayToList(items);
}

base::Result<DataPtr> RecursiveFlatten(Data* list) {
  if (list == nullptr) return DataPtr();
  if (!IsListOrAlist(list)) return DataPtr(list);
  std::vector<DataPtr> items;
  RecursiveFlattenInto(list, items);
  return ArrayToList(items);
}

DataPtr QuoteIt(DataPtr value) {
  if (NilP(value)) value = EmptyCons();
  return InternalMakeList(Intern("quote"), std::move(value));
}

DataPtr QuoteAll(const Data* list) {
  if (NilP(list)) return InternalMakeList(QuoteIt(nullptr));
  std::vector<DataPtr> items;
  for (const Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) items.push_back(QuoteIt(Car(c)));
  return ArrayToList(items);
}

Data* WalkList(const Data* list, std::string_view path) noexcept {
  const Data* c = list;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!IsConsKind(c)) return nullptr;
    if (*it == 'a') {
      c = Car(c);
    } else if (*it == 'd') {
      c = Cdr(c);
    } else {
      return nullptr;
    }
  }
  return const_cast<Data*>(c);
}

Data* Nth(const Data* list, std::int64_t n) {
  if (list == nullptr || n <= 0 || Length(list) < n) return nullptr;
  const Data* c = list;
  for (std::int64_t i = 1; i < n; ++i) c = Cdr(c);
  return IsConsKind(c) ? Car(c) : nullptr;  // the improper tail counts but holds no element
}

DataPtr SetNth(Data* list, std::int64_t n, DataPtr value) {
  Data* c = list;
  for (std::int64_t i = 1; i < n && c != nullptr; ++i) c = Cdr(c);
  if (IsConsKind(c) && NotNilP(c)) SetCar(c, value);
  return value;
}

bool NakedP(const Data* d) noexcept {
  if (d == nullptr || d->Type != SymbolType) return false;
  const std::string& name = SymbolName(d);
  return !name.empty() && name.back() == ':';
}

}  // namespace parenth
