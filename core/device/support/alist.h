// Walking association lists built by the device language.
#pragma once

#include <utility>
#include <vector>

#include "parenth/parenth.h"

namespace core::device::support {

// Pairs of an association list as (key, value), skipping anything that is not a pair.
inline std::vector<std::pair<parenth::Data*, parenth::Data*>> AlistPairs(parenth::Data* alist) {
  std::vector<std::pair<parenth::Data*, parenth::Data*>> out;
  for (parenth::Data* l = alist; parenth::IsConsKind(l) && !parenth::NilP(l); l = parenth::Cdr(l)) {
    parenth::Data* pair = parenth::Car(l);
    if (parenth::IsConsKind(pair)) out.emplace_back(parenth::Car(pair), parenth::Cdr(pair));
  }
  return out;
}

}  // namespace core::device::support
