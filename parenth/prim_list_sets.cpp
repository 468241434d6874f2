// Built-ins: lists as sets. Elements compare with `IsEqual`; results are fresh lists.
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/format.h"
#include "parenth/builtins.h"
#include "parenth/debug_hooks.h"
#include "parenth/lists_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

using lists::Elements;
using lists::IsListOrAlist;

// `IsEqual` is not symmetric across the association-list kinds (a pair of an association list
// equals a list pair, not the other way round), so the side matters: `union` asks whether an
// element of the result equals the candidate, `intersection` and `complement` whether the
// result's element equals an element of the other list.
bool ResultHolds(const std::vector<DataPtr>& result, const Data* candidate) {
  for (const DataPtr& e : result) {
    if (IsEqual(e, candidate)) return true;
  }
  return false;
}

bool EqualsOneOf(const Data* element, const std::vector<DataPtr>& others) {
  for (const DataPtr& e : others) {
    if (IsEqual(element, e)) return true;
  }
  return false;
}

// The refusal of a non-list argument. With the console's debugger handling the report the
// result built so far is the answer.
base::Result<DataPtr> Refuse(std::string_view name, const Data* arg, DataPtr builtSoFar, SymbolTableFrame* env) {
  auto reported = ProcessError(base::Sprintf("%s needs lists as its arguments, but got %s.", name, String(arg)), env);
  if (!reported) return reported;
  return builtSoFar;
}

base::Result<DataPtr> Union(Data* args, SymbolTableFrame* env) {
  std::vector<DataPtr> result;
  for (const DataPtr& arg : Elements(args)) {
    if (!IsListOrAlist(arg)) return Refuse("union", arg, ArrayToList(result), env);
    for (DataPtr& e : Elements(arg)) {
      if (!ResultHolds(result, e)) result.push_back(std::move(e));
    }
  }
  return ArrayToList(result);
}

// The elements of `items` kept in the kind of list the first argument was: a copy of an
// association list stays an association list.
DataPtr Rebuild(const std::vector<DataPtr>& items, bool alist) {
  if (!alist || items.empty()) return ArrayToList(items);
  DataPtr result;
  for (auto it = items.rbegin(); it != items.rend(); ++it) result = AlistCons(*it, std::move(result));
  return result;
}

// `intersection` (keep == true) and `complement` (keep == false): the elements of a copy of the
// first list that are (or are not) in each further list. Duplicates in the first list stay as
// long as they pass.
base::Result<DataPtr> Filter(std::string_view name, bool keep, Data* args, SymbolTableFrame* env) {
  std::vector<DataPtr> lists = Elements(args);
  if (lists.empty()) return EmptyCons();
  if (!IsListOrAlist(lists[0])) return Refuse(name, lists[0], EmptyCons(), env);
  DataPtr first = Copy(lists[0]);
  bool alist = first != nullptr && first->Type == AlistType;
  std::vector<DataPtr> result = Elements(first);
  for (std::size_t i = 1; i < lists.size(); ++i) {
    if (!IsListOrAlist(lists[i])) return Refuse(name, lists[i], Rebuild(result, alist), env);
    std::vector<DataPtr> other = Elements(lists[i]);
    std::vector<DataPtr> kept;
    for (DataPtr& e : result) {
      if (EqualsOneOf(e, other) == keep) kept.push_back(std::move(e));
    }
    result = std::move(kept);
  }
  return Rebuild(result, alist);
}

}  // namespace

void RegisterListSetBuiltins() {
  MakePrimitiveFunction("union", "*", Union);
  MakePrimitiveFunction("intersection", "*", [](Data* args, SymbolTableFrame* env) {
    return Filter("intersection", true, args, env);
  });
  MakePrimitiveFunction("complement", "*", [](Data* args, SymbolTableFrame* env) {
    return Filter("complement", false, args, env);
  });
}

}  // namespace parenth
