// Registration of built-ins. Each operation makes the `PrimitiveFunction` record, parses the
// argument-count specification ("0", "1|2", ">=1", "(1,3)", "*"), interns the name and binds it,
// protected, in the global environment. Registering a name again replaces the earlier built-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parenth/callable.h"

namespace parenth {

void MakePrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveBody body);
void MakeRestrictedPrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveBody body);
void MakeSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveBody body);
void MakeRestrictedSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveBody body);
// A built-in function whose body reads its argument values from an array (see
// `PrimitiveArrayBody`); the same built-in as one registered with a list body.
void MakeArrayPrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveArrayBody body);
// A restricted special form that first evaluates every argument, in order, in the calling
// environment, and then works on their values alone: `body` gets them as they came (a null
// value as null). Analysed bodies evaluate such a form's arguments from their own nodes.
void MakeRestrictedEvaluatingSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveArrayBody body);

// Notes that the built-in function or evaluating form bound globally to `name` uses its call
// environment only to check the restriction and to report errors, so that analysed code calls
// it without making the environment of its own call first. For a host's built-ins, once, right
// after registering them; the interpreter's own are noted at start-up.
void MarkCallEnvironmentUnused(std::string_view name);

// The restrictions of a specification; parts that are not understood are skipped.
std::vector<ArgRestriction> parseNumArgs(std::string_view spec);

// The profiler. `StartProfiling` with an empty path writes to standard output; it fails (and
// leaves the profiler off) when the file cannot be opened, with "Profiler: %s could not be opened.".
base::Status StartProfiling(const std::string& path);
void EndProfiling();
namespace internal {
extern std::atomic<bool> profilingSwitch;
}  // namespace internal
// Read at every call, so inline.
inline bool ProfilingOn() { return internal::profilingSwitch.load(std::memory_order_relaxed); }
// kind: "func", "prim" or "form".
void ProfileEnter(std::string_view kind, std::string_view name, std::int64_t number);
void ProfileExit(std::string_view kind, std::string_view name, std::int64_t number);
// The next call number (the counter before its increment).
std::int64_t NextCallNumber();

}  // namespace parenth
