// Built-ins: system (waiting and clocks, console and log output, symbol making, evaluation on
// demand, errors and their handling, leaving the console, profiling, starting programs).
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/timer.h"
#include "parenth/builtins.h"
#include "parenth/callable.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/internal/cells.h"
#include "parenth/primitives.h"
#include "parenth/task_bounds.h"
#include "parenth/reader.h"
#include "parenth/repl.h"
#include "parenth/systems_util.h"
#include "shared/executils/executils.h"

namespace parenth {

std::string concatStringForms(Data* args) {
  if (NilP(args)) return "()";
  std::string out;
  for (Data* cell = args; NotNilP(cell); cell = Cdr(cell)) {
    // What PrintString gives, appended in place for the common texts and integers.
    const Data* d = Car(cell);
    if (d != nullptr && d->Type == StringType) {
      AppendStringValue(out, d);
    } else if (d != nullptr && d->Type == IntegerType) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, IntegerValue(d));
      out.append(buf, r.ptr);
    } else {
      out += PrintString(d);
    }
  }
  return out;
}

namespace {

// The line budget of sandboxed code, per owner: any local game posts handler code, and its lines
// must neither fill the log nor push the other games' lines out of it.
struct LogBudget {
  std::chrono::steady_clock::time_point windowStart;
  int lines = 0;
  std::int64_t over = 0;
};
std::mutex gLogBudgetMu;  // guards gLogBudgets and gLogClock
std::unordered_map<std::string, LogBudget> gLogBudgets;
const base::Clock* gLogClock = nullptr;
// Owners are dropped from the table once it grows past this, those idle for a second first.
constexpr std::size_t kLogBudgetOwners = 256;

struct LogAdmission {
  bool write = false;
  std::int64_t overBefore = 0;  // lines of the owner's last second that were not written
};

LogAdmission AdmitSandboxLine(const std::string& owner) {
  std::lock_guard lock(gLogBudgetMu);
  const auto now = (gLogClock != nullptr ? *gLogClock : base::SystemClock()).Now();
  if (gLogBudgets.size() > kLogBudgetOwners && !gLogBudgets.contains(owner)) {
    std::erase_if(gLogBudgets, [&](const auto& entry) { return now - entry.second.windowStart >= std::chrono::seconds(1); });
  }
  LogBudget& budget = gLogBudgets[owner];
  LogAdmission admission;
  if (budget.lines == 0 || now - budget.windowStart >= std::chrono::seconds(1)) {
    admission.overBefore = budget.over;
    budget = LogBudget{.windowStart = now, .lines = 0, .over = 0};
  }
  if (budget.lines >= kSandboxLogLinesPerSecond) {
    ++budget.over;
    return admission;
  }
  ++budget.lines;
  admission.write = true;
  return admission;
}

}  // namespace

void SetSandboxLogClockForTesting(const base::Clock* clock) {
  std::lock_guard lock(gLogBudgetMu);
  gLogClock = clock;
  gLogBudgets.clear();
}

// Code in a sandbox, or running bounded on its behalf (through the global helpers it calls),
// writes one line per call: its control characters are escaped, so it cannot forge lines.
base::Result<DataPtr> WriteLogImpl(Data* args, SymbolTableFrame* env) {
  if (!EvaluationBounded() && (env == nullptr || !RestrictedEnv(env))) {
    LogPrintf("%s\r\n", concatStringForms(args));
    return EmptyCons();
  }
  std::shared_ptr<TaskGroup> group = CurrentTaskGroup();
  if (!group && env != nullptr) group = FindTaskGroup(env);
  const std::string owner = group ? group->Name() : std::string("sandboxed code");
  const LogAdmission admission = AdmitSandboxLine(owner);
  if (admission.overBefore > 0) {
    LogPrintf("write-log: %s wrote %d more lines in a second than the %d it may write; they were not logged\r\n",
              base::EscapeLogText(owner), admission.overBefore, kSandboxLogLinesPerSecond);
  }
  if (!admission.write) return EmptyCons();
  LogPrintf("%s\r\n", base::EscapeLogText(base::strings::Excerpt(concatStringForms(args), kSandboxLogLineRunes)));
  return EmptyCons();
}

namespace {

base::Result<DataPtr> SleepImpl(Data* args, SymbolTableFrame* env) {
  Data* ms = Car(args);
  if (ms == nullptr || ms->Type != IntegerType) return BuiltinFail("Number expected, received " + String(ms), env);
  if (IntegerValue(ms) <= 0) return EmptyCons();
  if (!EvaluationBounded()) {
    base::SystemClock().SleepFor(MillisDelay(IntegerValue(ms)));
    return EmptyCons();
  }
  // A bounded task's sleep ends with its bound.
  base::Select nothing;
  if (auto slept = BoundedWait(nothing, MillisDelay(IntegerValue(ms))); !slept) return std::unexpected(slept.error());
  return EmptyCons();
}

base::Result<DataPtr> MillisImpl(Data*, SymbolTableFrame*) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return IntegerWithValue(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

base::Result<DataPtr> WriteLineImpl(Data* args, SymbolTableFrame*) {
  static std::mutex mu;  // one line at a time across tasks
  std::string line = concatStringForms(args) + "\n";
  std::lock_guard g(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return EmptyCons();
}

base::Result<DataPtr> MakeStringImpl(Data* args, SymbolTableFrame*) { return StringWithValue(concatStringForms(args)); }

base::Result<DataPtr> InternImpl(Data* args, SymbolTableFrame* env) {
  Data* s = Car(args);
  if (s == nullptr || s->Type != StringType) return BuiltinFail("intern expects a string, but received " + String(s) + ".", env);
  return DataPtr(Intern(StringValue(s)));
}

constexpr const char* kFarewells[] = {"goodbye", "zai jian", "tot ziens", "adieu", "auf Wiedersehen",
                                      "shalom", "arrivederci", "ja mata ne", "anyeonghi gasyeo", "adues",
                                      "do svidan'ya", "farvel", "namárië"};

base::Result<DataPtr> QuitImpl(Data*, SymbolTableFrame*) {
  const auto& state = Debugger();
  if (!state.ConsoleActive() && !state.InDebuggerEval()) return EmptyCons();
  WriteHistoryToFile(HistoryFile());
  static std::mutex mu;
  std::size_t pick;
  {
    std::lock_guard g(mu);
    pick = static_cast<std::size_t>(std::rand()) % std::size(kFarewells);
  }
  LogPrintf("\n\n%s\n\n", kFarewells[pick]);
  std::fflush(stdout);
  std::_Exit(0);
}

// Gensym counters: prefix -> next number, shared by gensym and gensym-naked.
std::mutex gensymMu;
std::unordered_map<std::string, std::int64_t>& GensymCounters() {
  static auto* counters = new std::unordered_map<std::string, std::int64_t>();
  return *counters;
}

base::Result<std::string> gensymHelper(std::string_view name, Data* args) {
  std::string prefix = "GENSYM";
  if (NotNilP(args)) {
    Data* p = Car(args);
    if (p == nullptr || (p->Type != StringType && p->Type != SymbolType)) {
      return base::Fail(std::string(name) + " expects a string or symbol, but recieved " + String(p) + ".");
    }
    prefix = StringValue(p);
  }
  std::int64_t n;
  {
    std::lock_guard g(gensymMu);
    n = GensymCounters()[prefix]++;
  }
  return prefix + "-" + std::to_string(n);
}

base::Result<DataPtr> GensymImpl(Data* args, SymbolTableFrame* env) {
  auto name = gensymHelper("gensym", args);
  if (!name) return BuiltinFail(name.error().Text(), env);
  // Deliberately not entered in the symbol table: the same name read later is another cell.
  return DataPtr::Adopt(internal::NewUninternedSymbolCell(*name));
}

base::Result<DataPtr> GensymNakedImpl(Data* args, SymbolTableFrame* env) {
  auto name = gensymHelper("gensym-naked", args);
  if (!name) return BuiltinFail(name.error().Text(), env);
  return DataPtr(NakedSymbolWithName(*name));
}

base::Result<DataPtr> EvalImpl(Data* args, SymbolTableFrame* env) {
  SymbolTableFrame* target = env;
  if (NotNilP(Cdr(args))) {
    Data* e = Cadr(args);
    if (e == nullptr || e->Type != EnvironmentType) {
      return BuiltinFail("eval expects an environment as it's second argument, but recieved " + String(e) + ".", env);
    }
    target = EnvironmentValue(e);
    // Sandboxed code may evaluate only in sandboxes: an unrestricted environment it got hold of
    // would run restricted built-ins and reach everything outside.
    if (RestrictedEnv(env) && !RestrictedEnv(target)) return RestrictedFail("eval");
  }
  return Eval(Car(args), target);
}

base::Result<DataPtr> LoadFileImpl(Data* args, SymbolTableFrame* env) {
  Data* f = Car(args);
  if (f == nullptr || f->Type != StringType) return BuiltinFail("Filename must be a string", env);
  return ProcessFileInEnvironment(StringValue(f), GlobalEnvironment());
}

base::Result<DataPtr> GlobalEvalImpl(Data* args, SymbolTableFrame*) { return Eval(Car(args), GlobalEnvironment()); }

base::Result<DataPtr> PanicImpl(Data* args, SymbolTableFrame*) { throw LispPanic(String(Car(args))); }

base::Result<DataPtr> ErrorImpl(Data* args, SymbolTableFrame* env) { return BuiltinFail(String(Car(args)), env); }

base::Result<DataPtr> OnErrorImpl(Data* args, SymbolTableFrame* env) {
  auto guarded = Eval(Car(args), env);
  if (!guarded) {
    auto handler = Eval(Cadr(args), env);
    if (!handler) return handler;
    if (*handler == nullptr || (*handler)->Type != FunctionType) {
      return BuiltinFail("on-error requires a function as it's second argument", env);
    }
    return ApplyToValues(*handler, InternalMakeList(StringWithValue(guarded.error().Text())), env);
  }
  if (NilP(Cddr(args))) return guarded;
  auto success = Eval(Caddr(args), env);
  if (!success) return success;
  if (*success == nullptr || (*success)->Type != FunctionType) {
    return BuiltinFail("on-error requires a function as it's third argument", env);
  }
  return ApplyToValues(*success, nullptr, env);
}

base::Result<DataPtr> TimeImpl(Data* args, SymbolTableFrame* env) {
  const auto start = std::chrono::steady_clock::now();
  auto v = Eval(Car(args), env);
  if (!v) return v;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return IntegerWithValue(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000);
}

base::Result<DataPtr> ProfileImpl(Data* args, SymbolTableFrame* env) {
  std::string path;
  if (NotNilP(Cdr(args))) {
    Data* name = Cadr(args);
    if (name == nullptr || name->Type != StringType) {
      return BuiltinFail("profile requires a string filename, but received " + String(name) + ".", env);
    }
    path = StringValue(name);
    // The profile holds the names of everything called: made readable by the user only. Making
    // it here first means the profiler's own open only truncates it and keeps these bits.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return base::Fail("Profiler: " + path + " could not be opened.");
    ::close(fd);
  }
  if (auto started = StartProfiling(path); !started) return base::Fail(started.error());
  struct Stop {
    ~Stop() { EndProfiling(); }
  } stop;
  return Eval(Car(args), env);
}

// One argument word per value: the text of a String or Symbol as it is, else the printed form.
std::string ExecWord(const Data* d) {
  if (d != nullptr && (d->Type == StringType || d->Type == SymbolType)) return StringValue(d);
  return String(d);
}

base::Result<DataPtr> ExecImpl(Data* args, SymbolTableFrame* env) {
  Data* command = Car(args);
  if (command == nullptr || command->Type != StringType) {
    return BuiltinFail("exec requires a string command, but received " + String(command) + ".", env);
  }
  std::vector<std::string> words;
  for (Data* cell = Cdr(args); NotNilP(cell); cell = Cdr(cell)) words.push_back(ExecWord(Car(cell)));
  // An argument vector, never a shell line; standard streams on the null device. The command
  // runner reaps the child once it ends, as no one here waits for it.
  auto cmd = executils::Default().Command(StringValue(command), std::move(words));
  if (auto started = cmd->Start(); !started) return base::Fail(started.error());
  return EmptyCons();
}

}  // namespace

void RegisterSystemBuiltins() {
  MakePrimitiveFunction("sleep", "1", SleepImpl);
  MakePrimitiveFunction("millis", "0", MillisImpl);
  MakePrimitiveFunction("write-line", "*", WriteLineImpl);
  MakePrimitiveFunction("write-log", "*", WriteLogImpl);
  MakePrimitiveFunction("str", "*", MakeStringImpl);
  MakePrimitiveFunction("intern", "1", InternImpl);
  MakePrimitiveFunction("quit", "0", QuitImpl);
  MakePrimitiveFunction("gensym", "0|1", GensymImpl);
  MakePrimitiveFunction("gensym-naked", "0|1", GensymNakedImpl);
  MakePrimitiveFunction("eval", "1|2", EvalImpl);
  MakeRestrictedPrimitiveFunction("load", "1", LoadFileImpl);
  MakeRestrictedPrimitiveFunction("global-eval", "1", GlobalEvalImpl);
  MakeRestrictedPrimitiveFunction("panic!", "1", PanicImpl);
  MakePrimitiveFunction("error", "1", ErrorImpl);
  MakeSpecialForm("on-error", "2|3", OnErrorImpl);
  MakeSpecialForm("time", "1", TimeImpl);
  // Restricted: it writes a file of any name and switches on process-wide output.
  MakeRestrictedSpecialForm("profile", "1|2", ProfileImpl);
  MakeRestrictedPrimitiveFunction("exec", ">=1", ExecImpl);
}

}  // namespace parenth
