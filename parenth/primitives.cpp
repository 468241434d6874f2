// Built-in records: registration, the argument-count language, application and the profiler.
#include "parenth/primitives.h"

#include <new>
#include <stdexcept>

#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <mutex>
#include <vector>

#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/internal/analysed.h"
#include "parenth/internal/cells.h"
#include "parenth/internal/cycle.h"

namespace parenth {

namespace internal {
std::atomic<bool> profilingSwitch{false};
}  // namespace internal

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal digits only (checked by the caller); saturates rather than wrapping on absurd input.
std::int64_t Digits(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) {
    if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

void Register(std::string_view name, std::string_view spec, PrimitiveBody body, bool special, bool restricted,
              PrimitiveArrayBody arrayBody = nullptr, PrimitiveArrayBody formValuesBody = nullptr) {
  auto prim = MakeRef<PrimitiveFunction>();
  prim->Name = std::string(name);
  prim->Special = special;
  prim->IsRestricted = restricted;
  prim->ArgRestrictions = parseNumArgs(spec);
  for (std::int64_t n = 0; n < 64; ++n) {
    if (prim->checkArgumentCount(n)) prim->AcceptedCounts |= std::uint64_t{1} << n;
  }
  prim->Body = std::move(body);
  prim->ArrayBody = std::move(arrayBody);
  prim->FormValuesBody = std::move(formValuesBody);
  // A built-in registered again replaces the one before, whose cell stays held for the process
  // (MakeImmortal): code read before may still point at it.
  Data* cell = MakeImmortal(PrimitiveWithValue(prim));
  GlobalEnvironment()->BindToProtected(Intern(name), cell);
}

// Profiler state. The switch is read on every call, so it is a relaxed flag; the file and the
// writing of lines are under the mutex so that concurrent starts, ends and lines cannot tear.
std::atomic<std::int64_t> callCounter{0};
std::mutex profileMu;
std::FILE* profileFile = nullptr;

void ProfileLine(std::string_view mode, std::string_view kind, std::string_view name, std::int64_t number) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string line = base::Sprintf("{time: %d guid: %d mode: '%s type: '%s name: '%s}\n", static_cast<std::int64_t>(now),
                                   number, mode, kind, name);
  std::lock_guard g(profileMu);
  if (!internal::profilingSwitch.load(std::memory_order_relaxed)) return;
  std::FILE* out = profileFile != nullptr ? profileFile : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
}

using internal::ListBuilder;

// Whether `args` (not circular) is already what `ListBuilder` would make of it: a chain of plain
// pairs ending in null, with no null element (the copy would put a fresh empty list there).
bool ProperCodeList(const Data* args) {
  if (!IsConsKind(args) || NilP(args)) return false;
  for (const Data* c = args; c != nullptr; c = Cdr(c)) {
    if (c->Type != ConsCellType || Car(c) == nullptr) return false;
    const Data* next = Cdr(c);
    if (next != nullptr && (next->Type != ConsCellType || NilP(next))) return false;
  }
  return true;
}

// Calls with up to this many arguments give an array body its values from the host stack.
constexpr std::int64_t kArrayArgs = 4;

// `Length` of an argument list, and whether it is a proper code list (`ProperCodeList`), in one
// walk without the cycle check for the short lists of calls; long ones are left to the full walk.
struct ArgumentShape {
  std::int64_t count;
  bool properCode;
};
constexpr std::int64_t kShortList = 32;

ArgumentShape ShapeOf(const Data* args) {
  if (args == nullptr) return {0, false};
  if (args->Type == ConsCellType) {
    std::int64_t n = 0;
    bool proper = NotNilP(args);
    const Data* c = args;
    while (IsConsKind(c) && NotNilP(c)) {
      if (++n > kShortList) break;
      if (c->Type != ConsCellType || Car(c) == nullptr) proper = false;
      c = Cdr(c);
    }
    if (n > kShortList) {
      const std::int64_t length = Length(args);
      return {length, length >= 0 && ProperCodeList(args)};
    }
    if (NotNilP(c)) {
      ++n;  // improper tail
      proper = false;
    } else if (c != nullptr) {
      proper = false;  // ends in an empty list, not in null
    }
    return {n, proper};
  }
  const std::int64_t length = Length(args);
  return {length, length >= 0 && ProperCodeList(args)};
}

bool Accepts(const PrimitiveFunction& p, std::int64_t n) { return p.AcceptsCount(n); }

// An array body called with a list: its elements, in order.
PrimitiveBody ListToArray(PrimitiveArrayBody body) {
  return [body = std::move(body)](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* inlineValues[8];
    std::vector<Data*> more;
    std::size_t n = 0;
    for (Data* c = args; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      if (n < std::size(inlineValues)) {
        inlineValues[n] = Car(c);
      } else {
        if (more.empty()) more.assign(inlineValues, inlineValues + n);
        more.push_back(Car(c));
      }
      ++n;
    }
    return body(PrimitiveArgs(more.empty() ? inlineValues : more.data(), n), env);
  };
}

// Game code reaches built-ins with any argument: a size it asks for that cannot be allocated
// is an evaluation error, not the end of the process. Other exceptions (`panic!`) pass on.
template <class F>
base::Result<DataPtr> Guarded(const std::string& name, SymbolTableFrame* env, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ProcessError(base::Sprintf("%s: out of memory.", name), env);
  } catch (const std::length_error&) {
    return ProcessError(base::Sprintf("%s: out of memory.", name), env);
  }
}

}  // namespace

std::vector<ArgRestriction> parseNumArgs(std::string_view spec) {
  std::vector<ArgRestriction> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = spec.find('|', start);
    std::string_view part = spec.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (part == "*") {
      return {ArgRestriction{ArgRestriction::AnyNumber, 0, {}}};
    }
    if (AllDigits(part)) {
      out.push_back({ArgRestriction::Exactly, Digits(part), {}});
    } else if (part.size() > 2 && part.starts_with(">=") && AllDigits(part.substr(2))) {
      out.push_back({ArgRestriction::AtLeast, Digits(part.substr(2)), {}});
    } else if (part.size() > 4 && part.front() == '(' && part.back() == ')') {
      std::string_view inner = part.substr(1, part.size() - 2);
      const std::size_t comma = inner.find(',');
      if (comma != std::string_view::npos && inner.find(',', comma + 1) == std::string_view::npos) {
        std::string_view lo = inner.substr(0, comma), hi = inner.substr(comma + 1);
        if (AllDigits(lo) && AllDigits(hi)) {
          ArgRestriction r{ArgRestriction::Range, 0, {}};
          r.Bounds.Lo = Digits(lo);
          r.Bounds.Hi = Digits(hi);
          out.push_back(r);
        }
      }
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

void MakePrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveBody body) {
  Register(name, argSpec, std::move(body), false, false);
}
void MakeRestrictedPrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveBody body) {
  Register(name, argSpec, std::move(body), false, true);
}
void MakeArrayPrimitiveFunction(std::string_view name, std::string_view argSpec, PrimitiveArrayBody body) {
  PrimitiveBody listBody = ListToArray(body);
  Register(name, argSpec, std::move(listBody), false, false, std::move(body));
}
void MakeRestrictedEvaluatingSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveArrayBody body) {
  PrimitiveBody listBody = [body](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::vector<DataPtr> values;
    for (const DataPtr& a : ToArray(args)) {
      auto v = evalHelper(a.get(), env, false);
      if (!v) return v;
      values.push_back(std::move(*v));
    }
    std::vector<Data*> raw;
    raw.reserve(values.size());
    for (const DataPtr& v : values) raw.push_back(v.get());
    return body(PrimitiveArgs(raw.data(), raw.size()), env);
  };
  Register(name, argSpec, std::move(listBody), true, true, nullptr, std::move(body));
}
void MakeSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveBody body) {
  Register(name, argSpec, std::move(body), true, false);
}
void MakeRestrictedSpecialForm(std::string_view name, std::string_view argSpec, PrimitiveBody body) {
  Register(name, argSpec, std::move(body), true, true);
}

std::string PrimitiveFunction::argsString() const {
  std::string out;
  for (const ArgRestriction& r : ArgRestrictions) {
    if (r.Type == ArgRestriction::AnyNumber) return "*";
    if (!out.empty()) out += '|';
    switch (r.Type) {
      case ArgRestriction::Exactly:
        out += std::to_string(r.Restriction);
        break;
      case ArgRestriction::AtLeast:
        out += ">=" + std::to_string(r.Restriction);
        break;
      case ArgRestriction::Range:
        out += base::Sprintf("(%d,%d)", r.Bounds.Lo, r.Bounds.Hi);
        break;
    }
  }
  return out;
}

bool PrimitiveFunction::checkArgumentCount(std::int64_t n) const {
  for (const ArgRestriction& r : ArgRestrictions) {
    switch (r.Type) {
      case ArgRestriction::AnyNumber:
        return true;
      case ArgRestriction::Exactly:
        if (n == r.Restriction) return true;
        break;
      case ArgRestriction::AtLeast:
        if (n >= r.Restriction) return true;
        break;
      case ArgRestriction::Range:
        if (r.Bounds.Lo <= n && n <= r.Bounds.Hi) return true;
        break;
    }
  }
  return false;
}

base::Result<DataPtr> PrimitiveFunction::Apply(Data* args, SymbolTableFrame* env) {
  if (IsRestricted && env != nullptr && env->IsRestricted.load(std::memory_order_relaxed)) {
    return base::Fail(base::Sprintf("The %s primitive is restricted from execution in this environment\n", Name));
  }
  const ArgumentShape shape = ShapeOf(args);
  const std::int64_t n = shape.count;
  if (!Accepts(*this, n)) return WrongCount(n, env);
  // Only a built-in that takes any number of arguments gets this far with an argument list
  // that goes round: there is no last argument to collect up to.
  if (n == kCircularLength) [[unlikely]] return ProcessError(internal::CircularListText(Name), env);
  if (ArrayBody != nullptr && !Special && n >= 0 && n <= kArrayArgs) return ApplyArray(args, n, env);
  DataPtr built;
  Data* list = args;
  // A form gets its own argument list when that is what the copy below would be: no form
  // changes a cell of it, and the caller keeps the expression alive while the form runs.
  if (!Special || n == 0 || !shape.properCode) {
    ListBuilder values;
    for (Data* c = args; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      if (Special) {
        values.Add(Car(c));
      } else {
        auto v = evalHelper(Car(c), env, false);
        if (!v) return v;
        values.Add(std::move(*v));
      }
    }
    built = values.Take();
    list = built.get();
  }
  const std::string_view kind = Special ? "form" : "prim";
  if (internal::profilingSwitch.load(std::memory_order_relaxed)) {
    const std::int64_t number = NextCallNumber();
    ProfileEnter(kind, Name, number);
    auto result = CallBody(list, env);
    ProfileExit(kind, Name, number);
    return result;
  }
  return CallBody(list, env);
}

base::Result<DataPtr> PrimitiveFunction::WrongCount(std::int64_t n, SymbolTableFrame* env) const {
  return ProcessError(base::Sprintf("Wrong number of args to %s, expected %s but got %d.", Name, argsString(), n), env);
}

base::Result<DataPtr> PrimitiveFunction::CallArrayBody(Data* const* values, std::size_t n, SymbolTableFrame* env) {
  return Guarded(Name, env, [&] { return ArrayBody(PrimitiveArgs(values, n), env); });
}

base::Result<DataPtr> PrimitiveFunction::CallBody(Data* args, SymbolTableFrame* env) {
  return Guarded(Name, env, [&] { return Body(args, env); });
}

base::Result<DataPtr> PrimitiveFunction::CallListBody(Data* values, SymbolTableFrame* env) { return CallBody(values, env); }

base::Result<DataPtr> PrimitiveFunction::CallFormValuesBody(Data* const* values, std::size_t n, SymbolTableFrame* env) {
  return Guarded(Name, env, [&] { return FormValuesBody(PrimitiveArgs(values, n), env); });
}

// The values as the list path would collect them (a null value as a fresh empty list), kept
// on the host stack for the call.
base::Result<DataPtr> PrimitiveFunction::ApplyArray(Data* args, std::int64_t n, SymbolTableFrame* env) {
  DataPtr held[kArrayArgs];
  Data* values[kArrayArgs];
  std::size_t k = 0;
  for (Data* c = args; static_cast<std::int64_t>(k) < n && IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
    auto v = evalHelper(Car(c), env, false);
    if (!v) return v;
    held[k] = *v != nullptr ? std::move(*v) : EmptyCons();
    values[k] = held[k].get();
    ++k;
  }
  auto call = [&] { return CallArrayBody(values, k, env); };
  if (internal::profilingSwitch.load(std::memory_order_relaxed)) {
    const std::int64_t number = NextCallNumber();
    ProfileEnter("prim", Name, number);
    auto result = call();
    ProfileExit("prim", Name, number);
    return result;
  }
  return call();
}

base::Result<DataPtr> PrimitiveFunction::ApplyWithoutEval(Data* args, SymbolTableFrame* env) {
  if (Special) return Apply(args, env);
  DataPtr quoted = QuoteAll(args);
  return Apply(quoted, env);
}

// ---------------------------------------------------------------------------------------------
// Profiler.

std::int64_t NextCallNumber() { return callCounter.fetch_add(1, std::memory_order_relaxed); }


base::Status StartProfiling(const std::string& path) {
  std::lock_guard g(profileMu);
  if (profileFile != nullptr) {
    std::fclose(profileFile);
    profileFile = nullptr;
  }
  callCounter.store(0, std::memory_order_relaxed);
  if (!path.empty()) {
    profileFile = std::fopen(path.c_str(), "w");
    if (profileFile == nullptr) {
      internal::profilingSwitch.store(false, std::memory_order_relaxed);
      internal::SetWalkBit(internal::kWalkForProfiler, false);
      return base::Fail(base::Sprintf("Profiler: %s could not be opened.", path));
    }
  }
  internal::profilingSwitch.store(true, std::memory_order_relaxed);
  internal::SetWalkBit(internal::kWalkForProfiler, true);
  return {};
}

void EndProfiling() {
  std::lock_guard g(profileMu);
  internal::profilingSwitch.store(false, std::memory_order_relaxed);
  internal::SetWalkBit(internal::kWalkForProfiler, false);
  if (profileFile != nullptr) {
    std::fclose(profileFile);
    profileFile = nullptr;
  }
}

void ProfileEnter(std::string_view kind, std::string_view name, std::int64_t number) {
  if (internal::profilingSwitch.load(std::memory_order_relaxed)) ProfileLine("enter", kind, name, number);
}

void ProfileExit(std::string_view kind, std::string_view name, std::int64_t number) {
  if (internal::profilingSwitch.load(std::memory_order_relaxed)) ProfileLine("exit", kind, name, number);
}

}  // namespace parenth
