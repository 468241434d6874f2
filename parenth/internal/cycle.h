// Noticing circular lists on walks along `Cdr`s.
//
// A list whose `Cdr` chain comes back to one of its own cells has no end, so every walk that
// must reach the end checks for it. The check is Floyd's: a second cursor follows the walk at
// half its speed, and the two meet only when the chain loops. On a proper list it costs a
// compare per step and a `Cdr` every other step, on cells the walk has just visited.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth::internal {

class CdrCycleCheck {
 public:
  explicit CdrCycleCheck(const Data* start) noexcept : slow_(start) {}
  // Called with each cell the walk moves to (not with the start); true once the walk has come
  // back to a cell it passed before. Never true on a chain that ends.
  bool Looped(const Data* cell) noexcept {
    if ((++steps_ & 1) == 0) slow_ = Cdr(slow_);
    return cell == slow_;
  }

 private:
  const Data* slow_;
  std::uint64_t steps_ = 0;
};

// The number of distinct cells of a circular chain starting at `list` (those before the loop
// and those on it), so a walk can visit each exactly once. For a chain known to loop.
std::int64_t CircularCellCount(const Data* list) noexcept;

// The error text of a built-in given a circular list where the list must end.
std::string CircularListText(std::string_view name);

// `IsEqual` and `Copy` for the built-ins: a circular list, or data nested too deeply to walk,
// is an error naming the built-in instead of a quiet false or null.
base::Result<bool> EqualChecked(const Data* a, const Data* b, std::string_view name);
base::Result<DataPtr> CopyChecked(const Data* d, std::string_view name);

}  // namespace parenth::internal
