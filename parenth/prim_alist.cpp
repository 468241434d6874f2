// Built-ins: association lists (acons, pairlis, the assoc family, dissoc, rassoc, alist).
//
// The list operations underneath (`Acons`, `Alist`, `Assoc`, `Dissoc`) live with the value
// cells; this file adds the Lisp-level argument orders, checks and messages.
#include <vector>

#include "parenth/internal/cycle.h"
#include "parenth/builtins.h"
#include "parenth/frames_util.h"
#include "parenth/primitives.h"

namespace parenth {

namespace {

bool ListKind(const Data* d) { return d != nullptr && d->Type == ConsCellType; }
bool ListOrAlist(const Data* d) { return d != nullptr && (d->Type == ConsCellType || d->Type == AlistType); }
// The tail a new pair is put in front of: nothing for an empty list, so that the result ends
// cleanly.
DataPtr TailOf(Data* d) { return NilP(d) ? DataPtr() : DataPtr(d); }
DataPtr OrEmpty(DataPtr d) { return d != nullptr ? std::move(d) : EmptyCons(); }

// Read from an array: a loop that builds an association list calls it at every step, and the
// list of its arguments would put three more cells between the pairs it makes.
base::Result<DataPtr> AconsImpl(PrimitiveArgs args, SymbolTableFrame* env) {
  Data* key = args[0];
  if (key == nullptr || key->Type == ConsCellType) return PrimError("Alist key can not be a list", env);
  return Acons(key, args[1], TailOf(args[2]));
}

base::Result<DataPtr> PairlisImpl(Data* args, SymbolTableFrame* env) {
  Data* keys = Car(args);
  Data* values = Cadr(args);
  const bool hasThird = NotNilP(Cddr(args));
  Data* third = Caddr(args);
  if (NotNilP(keys) && !ListKind(keys)) return PrimError("First arg of pairlis must be a list", env);
  if (NotNilP(values) && !ListKind(values)) return PrimError("Second arg of Pairlis must be a list", env);
  if (Length(keys) != Length(values)) return PrimError("Pairlis requires the same number of keys and values", env);
  if (hasThird && NotNilP(third) && !ListOrAlist(third)) {
    return PrimError("Third arg of pairlis must be an association list (if provided)", env, third);
  }
  DataPtr result = TailOf(third);
  bool nilKey = false;
  const Data* v = values;
  for (const Data* k = keys; IsConsKind(k) && NotNilP(k); k = Cdr(k), v = Cdr(v)) {
    Data* key = Car(k);
    if (NilP(key)) nilKey = true;  // noted; the walk still completes the result
    result = Acons(key != nullptr ? DataPtr(key) : EmptyCons(), Car(v), std::move(result));
  }
  if (nilKey) return PrimError("Assoc list keys can not be nil", env, OrEmpty(result));
  return OrEmpty(std::move(result));
}

base::Result<DataPtr> AssocImpl(PrimitiveArgs args, SymbolTableFrame*) {
  Data* list = args[1];
  if (!ListOrAlist(list)) return EmptyCons();
  auto found = Assoc(args[0], list);
  if (!found) return std::unexpected(found.error());
  return OrEmpty(*found);
}

base::Result<DataPtr> RassocImpl(Data* args, SymbolTableFrame* env) {
  Data* value = Car(args);
  Data* list = Cadr(args);
  if (!ListOrAlist(list)) return EmptyCons();
  internal::CdrCycleCheck cycle(list);
  for (const Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    if (c != list && cycle.Looped(c)) [[unlikely]] return PrimError(internal::CircularListText("rassoc"), env);
    Data* pair = Car(c);
    if (pair == nullptr) continue;
    if (pair->Type != ConsCellType && pair->Type != AlistCellType) {
      return PrimError("Assoc list must consist of dotted pairs", env);
    }
    if (IsEqual(Cdr(pair), value)) return DataPtr(pair);
  }
  return EmptyCons();
}

base::Result<DataPtr> DissocImpl(Data* args, SymbolTableFrame*) {
  Data* list = Cadr(args);
  if (!ListOrAlist(list)) return EmptyCons();
  auto result = Dissoc(Car(args), list);
  if (!result) return std::unexpected(result.error());
  return OrEmpty(std::move(*result));
}

base::Result<DataPtr> AlistImpl(Data* args, SymbolTableFrame*) { return OrEmpty(Alist(Car(args))); }

}  // namespace

void RegisterAssociationListBuiltins() {
  MakeArrayPrimitiveFunction("acons", "2|3", AconsImpl);
  MakePrimitiveFunction("pairlis", "2|3", PairlisImpl);
  MakeArrayPrimitiveFunction("assq", "2", AssocImpl);
  MakeArrayPrimitiveFunction("assv", "2", AssocImpl);
  MakeArrayPrimitiveFunction("assoc", "2", AssocImpl);
  MakePrimitiveFunction("dissoc", "2", DissocImpl);
  MakePrimitiveFunction("rassoc", "2", RassocImpl);
  MakePrimitiveFunction("alist", "1", AlistImpl);
}

}  // namespace parenth
