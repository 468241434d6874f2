// Error reporting and value application for the system-facing built-in families.
#include "parenth/systems_util.h"

#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"

namespace parenth {

base::Result<DataPtr> BuiltinFail(std::string text, SymbolTableFrame* env) {
  return ProcessError(std::move(text), env);
}

base::Result<DataPtr> ApplyToValues(Data* fn, Data* args, SymbolTableFrame* env) {
  return ApplyWithoutEval(fn, args, env);
}

std::chrono::nanoseconds MillisDelay(std::int64_t ms) {
  constexpr std::int64_t kMax = std::chrono::nanoseconds::max().count() / 1000000;
  if (ms <= 0) return std::chrono::nanoseconds(0);
  return std::chrono::milliseconds(ms < kMax ? ms : kMax);
}

bool RestrictedEnv(const SymbolTableFrame* env) {
  return env != nullptr && env->IsRestricted.load(std::memory_order_acquire);
}

base::Result<DataPtr> RestrictedFail(std::string_view name) {
  return base::Fail("The " + std::string(name) + " primitive is restricted from execution in this environment\n");
}

}  // namespace parenth
