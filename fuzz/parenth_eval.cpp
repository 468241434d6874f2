// Fuzz target: reading and evaluating text in a restricted sandbox, as game handler code is.
//
// Inputs are capped in size and each runs with an evaluation step budget, so that a program
// that loops forever is cut off as the fuzzer's limit would otherwise report it. The built-ins
// that sleep, block or start tasks on purpose, that write to the console, or that allocate by
// a count given to them (make-list, interval) are unbound in the sandbox: they do what they
// are asked, and a fuzzer asking for a week's sleep or a billion elements finds nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parenth/parenth.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr std::int64_t kStepBudget = 20000;

constexpr const char* kUnbound[] = {
    "sleep", "proc-sleep", "fork", "schedule", "wake", "join", "reset-timeout", "abandon",
    "channel-read", "channel-write", "write-line", "write-log", "write-string", "write", "newline",
    "format", "dump", "time", "make-list", "interval", "system-global-environment",
};

parenth::Ref<parenth::SymbolTableFrame>& Sandbox() {
  static parenth::Ref<parenth::SymbolTableFrame> sandbox;
  return sandbox;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parenth::InitLisp();
  auto sandbox = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "fuzz-sandbox");
  for (const char* name : kUnbound) (void)sandbox->BindLocallyTo(parenth::Intern(name), parenth::EmptyCons());
  (void)parenth::ParseAndEvalAllInEnvironment("(restrict-environment)", sandbox.get());
  Sandbox() = sandbox;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each input gets an environment of its own, so definitions do not pile up between inputs.
  auto env = parenth::NewSymbolTableFrameBelow(Sandbox().get(), "fuzz-input");
  parenth::SetEvaluationStepBudget(kStepBudget);
  auto value = parenth::ParseAndEvalAllInEnvironment(text, env.get());
  parenth::SetEvaluationStepBudget(-1);
  if (value) (void)parenth::String(*value);
  return 0;
}
