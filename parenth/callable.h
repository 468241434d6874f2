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
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "parenth/data.h"
#include "parenth/internal/spinlock.h"

namespace parenth {

class SymbolTableFrame;
class FrameMap;
namespace internal {
class AnalysedBody;
}

// What a user function and a macro are made of: the parameter list as written (a symbol in
// the tail position takes the rest), the count it requires, the body and the defining
// environment.
class LambdaRecord : public RefCountedBase {
 public:
  std::string Name;
  DataPtr Params;
  bool VarArgs = false;
  std::int64_t RequiredArgCount = 0;
  DataPtr Body;
  Ref<SymbolTableFrame> Env;
};

// A user function (kind 9).
class Function : public LambdaRecord {
 public:
  // 1 when the value was last found as a local binding or a frame slot, 0 when found in an
  // enclosing environment.
  std::atomic<std::int32_t> SlotFunction{0};
  // The process record of the task that `fork` or `schedule` started with this function.
  // Guarded by a spin lock rather than std::atomic<std::shared_ptr>, whose load in libstdc++ 12
  // releases its internal lock with relaxed order and so races with a following store.
  class ProcessSlot {
   public:
    std::shared_ptr<void> load(std::memory_order = std::memory_order_seq_cst) const {
      // Most functions never start a task: their calls read the flag and leave the lock alone.
      if (!everSet_.load(std::memory_order_acquire)) return nullptr;
      std::lock_guard g(lock_);
      return value_;
    }
    void store(std::shared_ptr<void> v, std::memory_order = std::memory_order_seq_cst) {
      {
        std::lock_guard g(lock_);
        std::swap(value_, v);
        everSet_.store(true, std::memory_order_release);
      }
      // The previous process (if this was its last holder) is released outside the lock.
    }

   private:
    mutable internal::SpinLock lock_;
    std::shared_ptr<void> value_;
    std::atomic<bool> everSet_{false};
  };
  ProcessSlot ParentProcess;
  // The top-level registry's entry for this function's name, once a call environment of it
  // was registered (see `RegisterTopLevelEnvironment`).
  std::atomic<void*> RegistryEntry{nullptr};
  // Unique for the life of the process; tells records apart that reuse an address.
  const std::uint64_t Serial = NextSerial();

  // The body analysed into nodes once the function has been called a few times, or from its
  // making when a lambda of an analysed body made it (analysed.cpp): the newest analysis, linked
  // to the ones it replaced (a running call may still use them), released with the record. `AnalysisCalls` counts calls until then; `AnalysisGivenUp` is set when the body
  // stays on the tree walk for good.
  std::atomic<internal::AnalysedBody*> Analysed{nullptr};
  std::atomic<std::uint32_t> AnalysisCalls{0};
  std::atomic<bool> AnalysisGivenUp{false};
  ~Function() override;

  // Calls (eval.cpp). `args` are expressions evaluated in `env` unless the name says
  // WithoutEval; `frame`, when given, makes the call a method of that frame object (`self`).
  base::Result<DataPtr> internalApply(Data* args, SymbolTableFrame* env, FrameMap* frame, bool evalArgs);
  base::Result<DataPtr> Apply(Data* args, SymbolTableFrame* env) { return internalApply(args, env, nullptr, true); }
  base::Result<DataPtr> ApplyWithFrame(Data* args, SymbolTableFrame* env, FrameMap* frame) {
    return internalApply(args, env, frame, true);
  }
  base::Result<DataPtr> ApplyWithoutEval(Data* args, SymbolTableFrame* env) {
    return internalApply(args, env, nullptr, false);
  }
  base::Result<DataPtr> ApplyWithoutEvalWithFrame(Data* args, SymbolTableFrame* env, FrameMap* frame) {
    return internalApply(args, env, frame, false);
  }
  // Runs the body in a new environment below `env` (not below `Env`); `args` are evaluated in `env`.
  base::Result<DataPtr> ApplyOveriddingEnvironment(Data* args, SymbolTableFrame* env);

 private:
  // Serials are handed to each task in blocks, so making closures does not contend on one
  // shared counter.
  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> blocks{1};
    thread_local std::uint64_t next = 0, end = 0;
    if (next == end) {
      next = blocks.fetch_add(1024, std::memory_order_relaxed);
      end = next + 1024;
    }
    return next++;
  }
};

// A macro (kind 10); `Body` is the single template expression.
class Macro : public LambdaRecord {
 public:
  // The expansion of a use with these (unevaluated) arguments (eval.cpp).
  base::Result<DataPtr> Expand(Data* args, SymbolTableFrame* env);
  // Expands, then evaluates the expansion in `env`.
  base::Result<DataPtr> internalApply(Data* args, SymbolTableFrame* env);
  base::Result<DataPtr> Apply(Data* args, SymbolTableFrame* env) { return internalApply(args, env); }
  base::Result<DataPtr> ApplyWithoutEval(Data* args, SymbolTableFrame* env) { return internalApply(args, env); }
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

// The argument values of a built-in that reads them from an array: what the argument list would
// hold, in order. Reading past the end gives null, as the `Car` of the list's end does.
class PrimitiveArgs {
 public:
  PrimitiveArgs(Data* const* values, std::size_t count) noexcept : values_(values), count_(count) {}
  std::size_t size() const noexcept { return count_; }
  Data* operator[](std::size_t i) const noexcept { return i < count_ ? values_[i] : nullptr; }
  Data* const* begin() const noexcept { return values_; }
  Data* const* end() const noexcept { return values_ + count_; }

 private:
  Data* const* values_;
  std::size_t count_;
};

// The body of a built-in function that only reads its argument values and keeps nothing of the
// argument list: a call with few arguments then evaluates them into an array on the host stack
// and builds no list.
using PrimitiveArrayBody = std::function<base::Result<DataPtr>(PrimitiveArgs args, SymbolTableFrame* env)>;

// A built-in (kind 11). Never changed after registration.
class PrimitiveFunction : public RefCountedBase {
 public:
  std::string Name;
  bool Special = false;
  std::vector<ArgRestriction> ArgRestrictions;
  PrimitiveBody Body;
  // Set for built-ins registered with an array body; `Body` then hands its list to this one.
  PrimitiveArrayBody ArrayBody;
  // Set for the special forms that evaluate all their arguments before anything else
  // (`MakeRestrictedEvaluatingSpecialForm`); `Body` evaluates them and hands their values to it.
  PrimitiveArrayBody FormValuesBody;
  bool IsRestricted = false;
  // Cleared for the interpreter's own built-in functions whose bodies use their call environment
  // only for the restriction check and error reports: an analysed call then calls them without
  // making its environment (analysed.cpp).
  std::atomic<bool> UsesCallEnvironment{true};

  // Restriction check, count check, argument evaluation (not for special forms), profiling,
  // call (primitives.cpp).
  base::Result<DataPtr> Apply(Data* args, SymbolTableFrame* env);
  // The same with arguments that are already values.
  base::Result<DataPtr> ApplyWithoutEval(Data* args, SymbolTableFrame* env);
  // The argument-count specification rebuilt from `ArgRestrictions`: "1|2", ">=1", "*".
  std::string argsString() const;
  bool checkArgumentCount(std::int64_t n) const;
  // Bit n set when n arguments pass `checkArgumentCount` (n below 64), set at registration.
  std::uint64_t AcceptedCounts = 0;
  bool AcceptsCount(std::int64_t n) const {
    if (n >= 0 && n < 64 && ((AcceptedCounts >> n) & 1) != 0) return true;
    return checkArgumentCount(n);
  }
  // The array body called with values already checked and evaluated, under the out-of-memory
  // guard; no restriction check, no profiling (the caller's part).
  base::Result<DataPtr> CallArrayBody(Data* const* values, std::size_t n, SymbolTableFrame* env);
  // The same for the list body, with the list of argument values (as `Apply` collects them).
  base::Result<DataPtr> CallListBody(Data* values, SymbolTableFrame* env);
  // The same for `FormValuesBody`, with the values of the form's arguments.
  base::Result<DataPtr> CallFormValuesBody(Data* const* values, std::size_t n, SymbolTableFrame* env);
  // The error of a call with `n` arguments that the count does not accept.
  base::Result<DataPtr> WrongCount(std::int64_t n, SymbolTableFrame* env) const;

 private:
  base::Result<DataPtr> CallBody(Data* args, SymbolTableFrame* env);
  base::Result<DataPtr> ApplyArray(Data* args, std::int64_t n, SymbolTableFrame* env);
};

}  // namespace parenth
