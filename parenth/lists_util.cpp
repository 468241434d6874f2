// Helpers of the list families (see lists_util.h).
#include "parenth/lists_util.h"

#include "parenth/eval.h"

namespace parenth::lists {

std::vector<DataPtr> Elements(const Data* list) {
  std::vector<DataPtr> out;
  const Data* c = list;
  while (IsConsKind(c) && NotNilP(c)) {
    out.emplace_back(Car(c));
    c = Cdr(c);
  }
  if (NotNilP(c)) out.emplace_back(const_cast<Data*>(c));
  return out;
}

base::Result<DataPtr> ApplyToValues(Data* fn, Data* args, SymbolTableFrame* env) {
  return ApplyWithoutEval(fn, args, env);
}

}  // namespace parenth::lists
