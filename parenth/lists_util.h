// Helpers shared by the list, type-predicate and relational built-in families: the list test
// their argument checks use, element walks that keep an improper tail, and the call of a
// user-supplied procedure on values.
#pragma once

#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth::lists {

// A list or an association list, the empty list (either form) included. Argument passing hands
// an empty list over as an empty list-kind cell, so the null case only serves direct callers.
inline bool IsListOrAlist(const Data* d) noexcept {
  return d == nullptr || d->Type == ConsCellType || d->Type == AlistType;
}

// The elements of a list or association list in order. A non-list tail at the end of an
// improper list is one more element (the element `Length` counts for it). A circular list gives
// each element once and sets `*circular` when it is given.
std::vector<DataPtr> Elements(const Data* list, bool* circular = nullptr);

// `d` itself, or a fresh empty list for a missing value, so that no built-in of these families
// answers "no value" where an empty list is meant.
inline DataPtr OrNil(Data* d) { return d != nullptr ? DataPtr(d) : EmptyCons(); }

// Applies a user function or built-in to already computed values in `env`; the values are not
// evaluated again.
base::Result<DataPtr> ApplyToValues(Data* fn, Data* args, SymbolTableFrame* env);

}  // namespace parenth::lists
