// Helpers shared by the system-facing built-in families (higher-order lists, system,
// processes, channels, environments, ports): how they report errors, apply user functions to
// values, and refuse what restricted code may not do.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/timer.h"
#include "parenth/data.h"

namespace parenth {

class SymbolTableFrame;

// The error result of a built-in's failed check, through `ProcessError` (so debug-on-error in
// the console can take it; the built-in then yields the empty list).
base::Result<DataPtr> BuiltinFail(std::string text, SymbolTableFrame* env);

// Applies `fn` (a user function or a built-in) to already computed values in `env`, the caller's
// environment; the values are not evaluated again.
base::Result<DataPtr> ApplyToValues(Data* fn, Data* args, SymbolTableFrame* env);

// A delay in milliseconds from Lisp as a duration: 0 for 0 or less, saturated where the
// nanosecond count would overflow.
std::chrono::nanoseconds MillisDelay(std::int64_t ms);

// True when `env` is a sandbox (restricted).
bool RestrictedEnv(const SymbolTableFrame* env);
// The restriction error of the built-in `name`, as the registry reports it.
base::Result<DataPtr> RestrictedFail(std::string_view name);

// The fault raised by `panic!`: not an error value, so no `on-error` stops it; only the guards
// of the console, of forked and scheduled processes and of the service's own calls catch it.
class LispPanic : public std::runtime_error {
 public:
  explicit LispPanic(const std::string& description) : std::runtime_error(description) {}
};

// The body of `write-log`, which the device-support runtime also calls directly: logs the
// joined text of the values; never fails. Code in a sandbox, or running bounded on its behalf,
// writes each line escaped and cut to kSandboxLogLineRunes, and at most
// kSandboxLogLinesPerSecond lines in a second per owner (the task group of the bound or of the
// environment: one game); the lines over that are not written but counted, and the count is one
// line written at the owner's next line after its second.
base::Result<DataPtr> WriteLogImpl(Data* args, SymbolTableFrame* env);
inline constexpr int kSandboxLogLinesPerSecond = 100;
inline constexpr std::size_t kSandboxLogLineRunes = 4096;
// The clock of the line budget; null: the real one (tests).
void SetSandboxLogClockForTesting(const base::Clock* clock);

// The joined text of `write-line`, `write-log` and `str`: "()" for no values, else each
// value's bare text (strings unquoted) without separators.
std::string concatStringForms(Data* args);

}  // namespace parenth
