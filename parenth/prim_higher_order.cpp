// Built-ins: higher-order list functions (map, for-each, any, every, the reductions and folds,
// filter, remove, the member family and the finders).
#include <string>
#include <vector>

#include "parenth/builtins.h"
#include "parenth/eval.h"
#include "parenth/primitives.h"
#include "parenth/systems_util.h"

namespace parenth {

namespace {

// Runs Lisp functions over lists for mapping, testing, folding, filtering and searching. Bodies
// that take a function check it and their lists first, then call it with elements as ready values,
// and a failing call ends the whole operation with its own error. Related built-ins share one
// body, told apart by an enum or a flag, and the registration at the end supplies that choice and
// the name used in messages. The member family takes no function and compares with IsEqual.
bool FunctionArg(const Data* d) { return d != nullptr && (d->Type == FunctionType || d->Type == PrimitiveType); }

// A list or association list; the empty list counts too.
bool ListOrNilArg(const Data* d) { return NilP(d) || d->Type == ConsCellType || d->Type == AlistType; }

// Selects what AcrossLists does with each answer: collect it, ignore it, stop on the first true,
// or stop on the first false.
enum class Across { kMap, kForEach, kAny, kEvery };

// map, for-each, any and every: f applied across the lists, step by step.
base::Result<DataPtr> AcrossLists(Across mode, std::string_view name, Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  if (!FunctionArg(f)) return BuiltinFail(std::string(name) + " needs a function as its first argument, but got " + String(f) + ".", env);
  // These pointers serve as cursors: each step moves every one of them to its next cell, while the
  // Lisp lists stay unchanged.
  std::vector<Data*> lists;
  bool anyEmpty = false;
  for (Data* rest = Cdr(args); NotNilP(rest); rest = Cdr(rest)) {
    Data* l = Car(rest);
    if (!ListOrNilArg(l)) return BuiltinFail(std::string(name) + " needs lists as its other arguments, but got " + String(l) + ".", env);
    if (NilP(l)) {
      // map stops at the first empty list without looking further; the others check every list.
      if (mode == Across::kMap) return EmptyCons();
      // The scan goes on so that a later argument that is not a list is still reported. With
      // `steps` left at 0, for-each then gives the empty list, any gives false and every gives
      // true.
      anyEmpty = true;
    }
    lists.push_back(l);
  }
  std::int64_t steps = 0;
  if (!anyEmpty && !lists.empty()) {
    steps = Length(lists[0]);
    // The shortest list sets the number of steps, so no cursor runs past its end. Mapping + over
    // (1 2 3) and (10 20) takes 2 steps and gives (11 22).
    for (Data* l : lists) steps = std::min(steps, Length(l));
  }
  std::vector<DataPtr> results;
  // One slot per list, reused in each step; slot j always carries the element of list j, which
  // keeps the argument order of the call.
  std::vector<DataPtr> callArgs(lists.size());
  for (std::int64_t i = 0; i < steps; i++) {
    for (std::size_t j = 0; j < lists.size(); j++) {
      callArgs[j] = Car(lists[j]);
      lists[j] = Cdr(lists[j]);
    }
    auto answer = ApplyWithoutEvalToValues(f, callArgs.data(), callArgs.size(), env);
    if (!answer) return answer;
    switch (mode) {
      case Across::kMap:
        // A null answer is stored as the empty list, so the result has exactly one element per
        // step.
        results.push_back(*answer ? *answer : EmptyCons());
        break;
      case Across::kForEach:
        break;
      case Across::kAny:
        // The result is the plain true value, not the function's own answer, and the remaining
        // elements are not visited.
        if (BooleanValue(*answer)) return DataPtr(LispTrue());
        break;
      case Across::kEvery:
        if (!BooleanValue(*answer)) return DataPtr(LispFalse());
        break;
    }
  }
  // Reached when no answer ended the loop early: any has met no true answer, and every has met no
  // false one.
  switch (mode) {
    case Across::kMap:
      return ArrayToList(results);
    case Across::kForEach:
      return EmptyCons();
    case Across::kAny:
      return DataPtr(LispFalse());
    case Across::kEvery:
      break;
  }
  return DataPtr(LispTrue());
}

// The reductions start from an element of the list, the folds from the initial value; left works
// from the front, right from the back.
enum class Fold { kReduceLeft, kReduceRight, kFoldLeft, kFoldRight };

// The one loop behind the reductions and folds.
base::Result<DataPtr> reduceFoldProc(Fold mode, std::string_view name, Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  Data* initial = Cadr(args);
  Data* list = Caddr(args);
  if (!FunctionArg(f)) return BuiltinFail(std::string(name) + " needs a function as its first argument", env);
  if (!ListOrNilArg(list)) return BuiltinFail(std::string(name) + " needs a list as its third argument", env);
  // Copying into an array gives access by index, which the right-hand modes need to walk
  // backwards.
  std::vector<DataPtr> items = ToArray(list);
  const bool left = mode == Fold::kReduceLeft || mode == Fold::kFoldLeft;
  const bool reduce = mode == Fold::kReduceLeft || mode == Fold::kReduceRight;
  // For an empty list all four modes return the initial value without calling the function. The
  // reductions use it only here, and later code relies on at least one item.
  if (items.empty()) return DataPtr(initial);
  std::ptrdiff_t n = static_cast<std::ptrdiff_t>(items.size());
  DataPtr acc;
  std::ptrdiff_t i, end, step;
  if (left) {
    // With - and (1 2 3 4), reduce-left starts at 1 and goes through -1 and -4 to -8, whatever the
    // initial value is.
    acc = reduce ? items[0] : DataPtr(initial);
    i = reduce ? 1 : 0;
    end = n;
    step = 1;
  } else {
    acc = reduce ? items[n - 1] : DataPtr(initial);
    // The index is signed because it has to reach -1. For a single item a reduction starts at 1 -
    // 2 = -1, which equals `end`, so that item is returned and the function is never called.
    i = reduce ? n - 2 : n - 1;
    end = -1;
    step = -1;
  }
  for (; i != end; i += step) {
    // The accumulator is the first argument when going left and the second when going right. So
    // fold-right with -, 0 and (1 2 3) computes 3-0=3, 2-3=-1 and 1-(-1)=2.
    DataPtr callArgs = left ? InternalMakeList(acc, items[i]) : InternalMakeList(items[i], acc);
    auto answer = ApplyToValues(f, callArgs, env);
    if (!answer) return answer;
    acc = *answer;
  }
  return acc;
}

// filter and remove: the predicate must answer with a Boolean.
base::Result<DataPtr> FilterRemove(bool keep, std::string_view name, Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  Data* list = Cadr(args);
  if (!FunctionArg(f)) return BuiltinFail(std::string(name) + " needs a function as its first argument, but got " + String(f) + ".", env);
  if (!ListOrNilArg(list)) return BuiltinFail(std::string(name) + " needs a list as its second argument, but got " + String(list) + ".", env);
  std::vector<DataPtr> kept;
  for (Data* cell = list; NotNilP(cell); cell = Cdr(cell)) {
    Data* item = Car(cell);
    auto answer = ApplyToValues(f, InternalMakeList(item), env);
    if (!answer) return answer;
    Data* a = *answer;
    // Only a real Boolean is accepted; an answer such as 0 or the empty list ends the call with an
    // error and the items kept so far are dropped.
    if (a == nullptr || a->Type != BooleanType) {
      return BuiltinFail(std::string(name) + " needs a predicate function as its first argument.", env);
    }
    // One comparison serves both built-ins. With a test for even numbers on (1 2 3 4), filter
    // keeps (2 4) and remove keeps (1 3).
    if (BooleanValue(a) == keep) kept.emplace_back(item);
  }
  return ArrayToList(kept);
}

// memq, memv and member: the first tail whose first element is equal to x.
base::Result<DataPtr> Member(PrimitiveArgs args, SymbolTableFrame*) {
  Data* x = args[0];
  Data* list = args[1];
  if (IsConsKind(list) && NilP(list)) return DataPtr(LispFalse());
  // A value that is not a list is looked at once, as a one-element list holding the empty list.
  Data* cell = list;
  do {
    // The matching cell itself is returned, not a copy, so the result shares its structure with
    // the list: looking for 2 in (1 2 3) gives the tail (2 3).
    if (IsEqual(x, Car(cell))) return DataPtr(cell);
    cell = Cdr(cell);
  } while (NotNilP(cell));
  return DataPtr(LispFalse());
}

// find-tail, memp and find. A failing predicate's error is passed on: turning it into a complaint
// about the predicate would hide the real cause.
base::Result<DataPtr> Finder(bool tail, Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  Data* list = Cadr(args);
  const std::string name = tail ? "find-tail" : "find";
  if (!FunctionArg(f)) {
    // The message names both built-ins because find-tail and memp share this path.
    return BuiltinFail(tail ? "find-tail/memp needs a function as its first argument" : "find needs a function as its first argument", env);
  }
  if (!ListOrNilArg(list)) return BuiltinFail(name + " needs a list as its second argument, but got " + String(list) + ".", env);
  for (Data* cell = list; NotNilP(cell); cell = Cdr(cell)) {
    auto answer = ApplyToValues(f, InternalMakeList(Car(cell)), env);
    if (!answer) return answer;
    Data* a = *answer;
    if (a == nullptr || a->Type != BooleanType) return BuiltinFail(name + " needs a predicate function as its first argument.", env);
    // Stops at the first match. For a test of even numbers on (1 2 3), find-tail returns the
    // shared tail (2 3) and find returns 2.
    if (BooleanValue(a)) return tail ? DataPtr(cell) : DataPtr(Car(cell));
  }
  return DataPtr(LispFalse());
}

}  // namespace

// Argument counts are fixed here, so the bodies can fetch their arguments by position without
// counting them.
void RegisterHigherOrderBuiltins() {
  MakePrimitiveFunction("map", ">=2", [](Data* a, SymbolTableFrame* e) { return AcrossLists(Across::kMap, "map", a, e); });
  MakePrimitiveFunction("for-each", ">=2",
                        [](Data* a, SymbolTableFrame* e) { return AcrossLists(Across::kForEach, "foreach", a, e); });
  MakePrimitiveFunction("any", ">=2", [](Data* a, SymbolTableFrame* e) { return AcrossLists(Across::kAny, "any", a, e); });
  MakePrimitiveFunction("every", ">=2",
                        [](Data* a, SymbolTableFrame* e) { return AcrossLists(Across::kEvery, "every", a, e); });
  // One function serves reduce and reduce-left, so errors from either are reported under the name
  // reduce-left.
  auto reduceLeft = [](Data* a, SymbolTableFrame* e) { return reduceFoldProc(Fold::kReduceLeft, "reduce-left", a, e); };
  MakePrimitiveFunction("reduce", "3", reduceLeft);
  MakePrimitiveFunction("reduce-left", "3", reduceLeft);
  MakePrimitiveFunction("reduce-right", "3",
                        [](Data* a, SymbolTableFrame* e) { return reduceFoldProc(Fold::kReduceRight, "reduce-right", a, e); });
  MakePrimitiveFunction("fold-left", "3",
                        [](Data* a, SymbolTableFrame* e) { return reduceFoldProc(Fold::kFoldLeft, "fold-left", a, e); });
  MakePrimitiveFunction("fold-right", "3",
                        [](Data* a, SymbolTableFrame* e) { return reduceFoldProc(Fold::kFoldRight, "fold-right", a, e); });
  MakePrimitiveFunction("filter", "2", [](Data* a, SymbolTableFrame* e) { return FilterRemove(true, "filter", a, e); });
  MakePrimitiveFunction("remove", "2", [](Data* a, SymbolTableFrame* e) { return FilterRemove(false, "remove", a, e); });
  // All three names run the same comparison, so memq and memv find whatever member finds.
  MakeArrayPrimitiveFunction("memq", "2", Member);
  MakeArrayPrimitiveFunction("memv", "2", Member);
  MakeArrayPrimitiveFunction("member", "2", Member);
  auto findTail = [](Data* a, SymbolTableFrame* e) { return Finder(true, a, e); };
  MakePrimitiveFunction("memp", "2", findTail);
  MakePrimitiveFunction("find-tail", "2", findTail);
  MakePrimitiveFunction("find", "2", [](Data* a, SymbolTableFrame* e) { return Finder(false, a, e); });
}

}  // namespace parenth
