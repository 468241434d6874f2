// The records behind Function, Macro and Primitive cells.
//
// These are the shapes the evaluator and the built-in registry work on; their behaviour
// (application, parameter binding, argument checking) lives with the evaluator. A record is
// shared by every cell that refers to it, so `SlotFunction` and `ParentProcess` are properties
// of the record, changed atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace parenth {

class SymbolTableFrame;

// A user function (kind 9).
class Function : public RefCountedBase {
 public:
  std::string Name;
  DataPtr Params;
  bool VarArgs = false;
  std::int64_t RequiredArgCount = 0;
  DataPtr Body;
  Ref<SymbolTableFrame> Env;
  // 1 when the value was last found as a local binding or a frame slot, 0 when found in an
  // enclosing environment.
  std::atomic<std::int32_t> SlotFunction{0};
  // The process record of the task that `fork` or `schedule` started with this function.
  std::atomic<std::shared_ptr<void>> ParentProcess;
};

// A macro (kind 10); `Body` is the single template expression.
class Macro : public RefCountedBase {
 public:
  std::string Name;
  DataPtr Params;
  bool VarArgs = false;
  std::int64_t RequiredArgCount = 0;
  DataPtr Body;
  Ref<SymbolTableFrame> Env;
};

struct RangeRestriction {
  std::int64_t Hi = 0;
  std::int64_t Lo = 0;
};

// One alternative of an argument-count specification.
struct ArgRestriction {
  static constexpr int AnyNumber = 0;
  static constexpr int Exactly = 1;
  static constexpr int AtLeast = 2;
  static constexpr int Range = 3;
  int Type = AnyNumber;
  std::int64_t Restriction = 0;  // n for Exactly and AtLeast
  RangeRestriction Bounds;       // for Range
};

// The body of a built-in: the argument list (values for functions, expressions for special
// forms) and the calling environment.
using PrimitiveBody = std::function<base::Result<DataPtr>(Data* args, SymbolTableFrame* env)>;

// A built-in (kind 11). Never changed after registration.
class PrimitiveFunction : public RefCountedBase {
 public:
  std::string Name;
  bool Special = false;
  std::vector<ArgRestriction> ArgRestrictions;
  PrimitiveBody Body;
  bool IsRestricted = false;
};

}  // namespace parenth
