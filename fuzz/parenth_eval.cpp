// Fuzz target: reading and evaluating text in a restricted sandbox, as game handler code is, and
// in an open environment, where user functions called often run from their analysed bodies (as
// they do in the sandbox, which keeps its restrictions there), without the built-ins that the
// sandbox refuses. An input of even length runs in the sandbox, one of odd length in the open
// environment.
//
// Inputs are capped in size and each runs with an evaluation step budget, so that a program
// that loops forever is cut off as the fuzzer's limit would otherwise report it. The built-ins
// that sleep, block or start tasks on purpose, that write to the console, or that allocate by
// a count given to them (make-list, interval) are unbound in both: they do what they are asked,
// and a fuzzer asking for a week's sleep or a billion elements finds nothing. The built-ins that
// restricted code may not call (files, programs, other environments) are removed from this
// process altogether, so that the open environment cannot reach them either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

parenth::Ref<parenth::SymbolTableFrame>& Open() {
  static parenth::Ref<parenth::SymbolTableFrame> open;
  return open;
}

// A fresh environment below the global one with the unbound built-ins bound to nothing.
parenth::Ref<parenth::SymbolTableFrame> Shielded(const char* name) {
  auto env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), name);
  for (const char* unbound : kUnbound) (void)env->BindLocallyTo(parenth::Intern(unbound), parenth::EmptyCons());
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parenth::InitLisp();
  std::vector<std::string> restricted;
  parenth::GlobalEnvironment()->ForEachBinding([&](const parenth::Binding& b) {
    const parenth::PrimitiveFunction* p = parenth::PrimitiveValue(b.PeekVal());
    if (p != nullptr && p->IsRestricted) restricted.push_back(parenth::SymbolName(b.Sym));
  });
  for (const std::string& name : restricted) parenth::GlobalEnvironment()->DeleteBinding(name);
  Sandbox() = Shielded("fuzz-sandbox");
  (void)parenth::ParseAndEvalAllInEnvironment("(restrict-environment)", Sandbox().get());
  Open() = Shielded("fuzz-open");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each input gets an environment of its own, so definitions do not pile up between inputs.
  auto env = parenth::NewSymbolTableFrameBelow(size % 2 == 0 ? Sandbox().get() : Open().get(), "fuzz-input");
  parenth::SetEvaluationStepBudget(kStepBudget);
  auto value = parenth::ParseAndEvalAllInEnvironment(text, env.get());
  parenth::SetEvaluationStepBudget(-1);
  if (value) (void)parenth::String(*value);
  return 0;
}
