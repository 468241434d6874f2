// Built-ins: list construction and manipulation. Every list they build is a fresh proper list
// of the list kind whose elements are shared with the arguments, except `copy` (deep) and
// `append!` (in place).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/internal/cycle.h"
#include "parenth/lists_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using lists::Elements;
using lists::IsListOrAlist;
using lists::OrNil;

// Shared by `partition` and `sort` to refuse a bad procedure up front, so the refusal comes even
// when the list is empty and the procedure would not be called.
bool IsCallable(const Data* d) { return d != nullptr && (d->Type == FunctionType || d->Type == PrimitiveType); }

// The argument list already is the answer, so it is returned itself instead of being rebuilt;
// `OrNil` covers a call without arguments.
base::Result<DataPtr> List(Data* args, SymbolTableFrame*) { return OrNil(args); }

base::Result<DataPtr> MakeList(Data* args, SymbolTableFrame* env) {
  Data* n = Car(args);
  if (n == nullptr || n->Type != IntegerType) {
    return ProcessError("make-list requires a integer as it's first argument.", env);
  }
  // Must come before the cast to `size_t` below, which would turn a negative count into an
  // enormous one.
  if (IntegerValue(n) < 0) return ProcessError("make-list requires a non-negative integer as it's first argument.", env);
  // Without a fill every element is its own empty list (ArrayToList makes one per null).
  DataPtr fill = Length(args) > 1 ? DataPtr(Cadr(args)) : DataPtr();
  // With a fill, all slots point to the same object, not to copies: after (make-list 3 x), a
  // change made inside one element shows in all three. A count of 0 gives the empty list.
  std::vector<DataPtr> items(static_cast<std::size_t>(IntegerValue(n)), fill);
  return ArrayToList(items);
}

base::Result<DataPtr> LengthOf(PrimitiveArgs args, SymbolTableFrame* env) {
  const std::int64_t n = Length(args[0]);
  // `kCircularLength` is a marker and not a length, so it must be caught before it is wrapped as
  // an Integer.
  if (n == kCircularLength) return ProcessError(internal::CircularListText("length"), env);
  return IntegerWithValue(n);
}

base::Result<DataPtr> ConsPair(PrimitiveArgs args, SymbolTableFrame*) { return Cons(args[0], args[1]); }

// The last argument becomes the tail and the others go in front of it: (cons* 1 2 '(3 4)) gives (1
// 2 3 4), and (cons* 1 2) gives the improper (1 . 2). A single argument is returned as it is.
base::Result<DataPtr> ConsStar(Data* args, SymbolTableFrame*) {
  std::vector<DataPtr> items = Elements(args);
  if (items.empty()) return EmptyCons();
  if (items.size() == 1) return OrNil(items[0]);
  DataPtr tail = items.back();
  items.pop_back();
  return ArrayToListWithTail(items, tail);
}

base::Result<DataPtr> ReverseList(Data* args, SymbolTableFrame* env) {
  Data* list = Car(args);
  DataPtr reversed = Reverse(list);
  // `Reverse` reports a circular list by returning null. An empty argument is excluded first,
  // because null may stand for the empty list there.
  if (reversed == nullptr && NotNilP(list)) return ProcessError(internal::CircularListText("reverse"), env);
  return OrNil(reversed);
}

base::Result<DataPtr> FlattenOnce(Data* args, SymbolTableFrame*) {
  auto r = Flatten(Car(args));
  if (!r) return r;
  return OrNil(*r);
}

base::Result<DataPtr> FlattenAll(Data* args, SymbolTableFrame*) {
  auto r = RecursiveFlatten(Car(args));
  if (!r) return r;
  return OrNil(*r);
}

// Lists contribute their elements and any other value is added as one element: (append '(1 2) 3
// '(4)) gives (1 2 3 4). The cells are new even for the last argument, so changing the result's
// cells leaves the arguments alone.
base::Result<DataPtr> AppendAll(Data* args, SymbolTableFrame* env) {
  std::vector<DataPtr> items;
  for (const DataPtr& arg : Elements(args)) {
    if (IsListOrAlist(arg)) {
      bool circular = false;
      std::vector<DataPtr> elements = Elements(arg, &circular);
      if (circular) return ProcessError(internal::CircularListText("append"), env);
      for (DataPtr& e : elements) items.push_back(std::move(e));
    } else {
      items.push_back(arg);
    }
  }
  return ArrayToList(items);
}

// Only a proper list, or the empty list, may be extended in place: a non-list value or the
// non-list tail of an improper list has no cell to link to, and a circular list has no end.
enum class ListShape { kProper, kImproper, kCircular };
// Walks the cdr links until something other than a non-empty cell turns up, and judges by what
// that is: (1 2) ends in nil and is proper, (1 2 . 3) ends in 3 and is improper. The cycle check
// is what makes the walk end on a circular list.
ListShape ShapeOf(const Data* d) {
  if (NilP(d)) return ListShape::kProper;
  if (!IsListOrAlist(d)) return ListShape::kImproper;
  const Data* c = d;
  internal::CdrCycleCheck cycle(d);
  while (IsConsKind(c) && NotNilP(c)) {
    c = Cdr(c);
    if (cycle.Looped(c)) return ListShape::kCircular;
  }
  return NilP(c) ? ListShape::kProper : ListShape::kImproper;
}

// A special form, so both operands arrive unevaluated. That keeps the first one available as a
// symbol, which can be rebound to the result at the end.
base::Result<DataPtr> AppendInPlace(Data* args, SymbolTableFrame* env) {
  Data* place = Car(args);
  auto first = Eval(place, env);
  if (!first) return first;
  auto second = Eval(Cadr(args), env);
  if (!second) return second;
  // Examined only after both operands have been evaluated, since evaluating the second may itself
  // change the first list. Nothing has been linked yet when a refusal is returned.
  const ListShape shape = ShapeOf(*first);
  if (shape == ListShape::kCircular) return ProcessError(internal::CircularListText("append!"), env);
  if (shape != ListShape::kProper) {
    return ProcessError(base::Sprintf("append! requires a proper list as its first argument, but got %s.", String(*first)),
                        env);
  }
  DataPtr result;
  // A non-list value is appended as one element, while a list is joined on element by element.
  if (*second != nullptr && !IsListOrAlist(*second)) {
    result = AppendBang(*first, *second);
  } else {
    result = OrNil(AppendBangList(*first, *second));
  }
  // Rebinding matters when the list was empty: there was no cell to extend, so the variable would
  // otherwise still hold the empty list. For any other operand expression the result is just
  // returned.
  if (place != nullptr && place->Type == SymbolType) return env->SetTo(place, result);
  return result;
}

base::Result<DataPtr> CopyOf(Data* args, SymbolTableFrame* env) {
  // The failure from `CopyChecked` is raised again through `ProcessError`, so that it takes the
  // same debugger path as the other refusals here.
  auto copy = internal::CopyChecked(Car(args), "copy");
  if (!copy) return ProcessError(copy.error().Text(), env);
  return OrNil(*copy);
}

// An integer cuts the list into runs of that size; a procedure splits it into a two-element list
// of accepted and rejected elements, both in their original order.
base::Result<DataPtr> Partition(Data* args, SymbolTableFrame* env) {
  Data* how = Car(args);
  Data* list = Cadr(args);
  bool bySize = how != nullptr && how->Type == IntegerType;
  if (!bySize && !IsCallable(how)) {
    return ProcessError("partition requires an integer or function as it's first argument.", env);
  }
  if (!IsListOrAlist(list)) return ProcessError("partition requires a list as it's second argument.", env);
  std::vector<DataPtr> elements = Elements(list);
  if (bySize) {
    std::int64_t size = IntegerValue(how);
    // Zero has to be refused as well as negative sizes, because the loop below advances by `size`
    // and would never end.
    if (size < 1) return ProcessError("partition requires a non negative clump size.", env);
    std::vector<DataPtr> clumps;
    for (std::size_t i = 0; i < elements.size(); i += static_cast<std::size_t>(size)) {
      // The last clump may be short: size 2 over (1 2 3 4 5) gives (1 2), (3 4) and (5). The sum
      // cannot wrap, as `size` is at most 2^63-1 and `i` is below the element count.
      std::size_t end = std::min(elements.size(), i + static_cast<std::size_t>(size));
      clumps.push_back(ArrayToList(std::span<const DataPtr>(elements.data() + i, end - i)));
    }
    return ArrayToList(clumps);
  }
  std::vector<DataPtr> accepted, rejected;
  for (DataPtr& e : elements) {
    auto answer = lists::ApplyToValues(how, InternalMakeList(e), env);
    // The first failing call ends the operation, and the elements sorted out so far are dropped.
    if (!answer) return answer;
    (BooleanValue(*answer) ? accepted : rejected).push_back(std::move(e));
  }
  return InternalMakeList(ArrayToList(accepted), ArrayToList(rejected));
}

// Positions count from 1 and `end` is exclusive: (sublist '(a b c d) 2 4) skips position 1, takes
// b and c, and stops at 4. An `end` beyond the list stops at its last element, and a `start` at or
// past `end` gives the empty list.
base::Result<DataPtr> Sublist(Data* args, SymbolTableFrame* env) {
  Data* list = Car(args);
  Data* start = Cadr(args);
  Data* end = Caddr(args);
  if (!IsListOrAlist(list)) return ProcessError("sublist requires a list as it's first argument.", env);
  if (start == nullptr || start->Type != IntegerType) {
    return ProcessError("sublist requires a number as it's second argument (start).", env);
  }
  if (IntegerValue(start) < 1) return ProcessError("sublist requires positive indecies.", env);
  if (end == nullptr || end->Type != IntegerType) {
    return ProcessError("sublist requires a number as it's third argument (end).", env);
  }
  if (IntegerValue(end) < 1) return ProcessError("sublist requires positive indecies.", env);
  std::vector<DataPtr> items;
  std::int64_t position = 1;
  for (Data* c = list; position < IntegerValue(end) && IsConsKind(c) && NotNilP(c); c = Cdr(c), ++position) {
    if (position >= IntegerValue(start)) items.emplace_back(Car(c));
  }
  return ArrayToList(items);
}

// A merge sort: it ends and yields a permutation whatever the procedure answers, where a
// library sort given an inconsistent ordering may misbehave. After the first failed call every
// comparison answers false without calling the procedure again.
class Sorter {
 public:
  // Both pointers are borrowed, so the procedure and the environment must outlive the sorter.
  Sorter(Data* procedure, SymbolTableFrame* env) : procedure_(procedure), env_(env) {}

  void Sort(std::vector<DataPtr>& items) {
    std::vector<DataPtr> scratch(items.size());
    // Merges neighbouring runs of `width`, doubling it each pass. For 3 1 2, width 1 gives 1 3 | 2
    // and width 2 gives 1 2 3. The right element is taken only if it is strictly before the left
    // one, so equal elements keep their order.
    for (std::size_t width = 1; width < items.size(); width *= 2) {
      for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
        std::size_t mid = std::min(items.size(), lo + width);
        std::size_t hi = std::min(items.size(), lo + 2 * width);
        std::size_t i = lo, j = mid, k = lo;
        while (i < mid && j < hi) scratch[k++] = Before(items[j], items[i]) ? items[j++] : items[i++];
        while (i < mid) scratch[k++] = items[i++];
        while (j < hi) scratch[k++] = items[j++];
      }
      // Each pass fills every slot of `scratch`, so the old contents swapped into it are never
      // read.
      items.swap(scratch);
    }
  }

  // To be checked after `Sort`: following a failed call the items are still a permutation, but not
  // a sorted one.
  const base::Status& status() const { return status_; }

 private:
  bool Before(const DataPtr& a, const DataPtr& b) {
    if (!status_) return false;
    auto answer = lists::ApplyToValues(procedure_, InternalMakeList(a, b), env_);
    if (!answer) {
      // Keeps the first error. `Before` can only answer a bool, so the failure has to reach the
      // caller through this field.
      status_ = base::Fail(answer.error());
      return false;
    }
    return BooleanValue(*answer);
  }

  Data* procedure_;
  SymbolTableFrame* env_;
  base::Status status_;
};

base::Result<DataPtr> SortList(Data* args, SymbolTableFrame* env) {
  Data* list = Car(args);
  Data* procedure = Cadr(args);
  if (!IsListOrAlist(list)) return ProcessError("sort requires a list as it's first argument.", env);
  if (!IsCallable(procedure)) return ProcessError("sort requires a function or primitive as it's second argument.", env);
  std::vector<DataPtr> items = Elements(list);
  Sorter sorter(procedure, env);
  sorter.Sort(items);
  if (!sorter.status()) return base::Fail(sorter.status().error());
  return ArrayToList(items);
}

}  // namespace

void RegisterListManipulationBuiltins() {
  MakePrimitiveFunction("list", "*", List);
  MakePrimitiveFunction("make-list", "1|2", MakeList);
  MakeArrayPrimitiveFunction("length", "1", LengthOf);
  MakeArrayPrimitiveFunction("cons", "2", ConsPair);
  MakePrimitiveFunction("cons*", ">=1", ConsStar);
  MakePrimitiveFunction("reverse", "1", ReverseList);
  MakePrimitiveFunction("flatten", "1", FlattenOnce);
  MakePrimitiveFunction("flatten*", "1", FlattenAll);
  MakePrimitiveFunction("append", "*", AppendAll);
  // The one special form here, because it needs the unevaluated name of its first operand.
  MakeSpecialForm("append!", "2", AppendInPlace);
  MakePrimitiveFunction("copy", "1", CopyOf);
  MakePrimitiveFunction("partition", "2", Partition);
  MakePrimitiveFunction("sublist", "3", Sublist);
  MakePrimitiveFunction("sort", "2", SortList);
}

}  // namespace parenth
