// What the numeric and bitwise built-in families share: walking an argument list and
// reporting a refused argument.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {
class SymbolTableFrame;
}

namespace parenth::internal {

// The elements of an argument list, without copying it. An empty list argument arrives as an
// empty list-kind cell, so an element is never null.
class ArgWalk {
 public:
  explicit ArgWalk(const Data* list) noexcept : cell_(list) {}
  bool Done() const noexcept { return !IsConsKind(cell_) || NilP(cell_); }
  Data* Next() noexcept {
    Data* d = Car(cell_);
    cell_ = Cdr(cell_);
    return d;
  }

 private:
  const Data* cell_;
};

// The error of a built-in of these families; with debug-on-error in the console the debugger
// takes it instead and the built-in answers the empty list.
base::Result<DataPtr> NumRefuse(std::string message, SymbolTableFrame* env);

}  // namespace parenth::internal
