// Helpers of the list families (see lists_util.h).
#include "parenth/lists_util.h"

#include "parenth/eval.h"
#include "parenth/internal/cycle.h"

namespace parenth::lists {

std::vector<DataPtr> Elements(const Data* list, bool* circular) {
  std::vector<DataPtr> out;
  const Data* c = list;
  internal::CdrCycleCheck cycle(list);
  while (IsConsKind(c) && NotNilP(c)) {
    out.emplace_back(Car(c));
    c = Cdr(c);
    if (cycle.Looped(c)) [[unlikely]] {
      // By the time a loop is noticed some cells may have been collected twice, so the vector is
      // cut back to one entry per distinct cell.
      out.resize(static_cast<std::size_t>(internal::CircularCellCount(list)));
      if (circular != nullptr) *circular = true;
      return out;
    }
  }
  // For (1 2 . 3) the walk stops at 3, which becomes the third element.
  if (NotNilP(c)) out.emplace_back(const_cast<Data*>(c));
  return out;
}

base::Result<DataPtr> ApplyToValues(Data* fn, Data* args, SymbolTableFrame* env) {
  return ApplyWithoutEval(fn, args, env);
}

}  // namespace parenth::lists
