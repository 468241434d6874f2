// Built-ins: processes (fork, schedule, sleeping and waking, join) and atomics.
#include <chrono>
#include <optional>
#include <cstdio>
#include <string>

#include "lib/base/task.h"
#include "parenth/builtins.h"
#include "parenth/callable.h"
#include "parenth/primitives.h"
#include "parenth/task_bounds.h"
#include "parenth/process.h"
#include "parenth/systems_util.h"

namespace parenth {

namespace {

// Writes one line to standard output in a single call, so lines of different tasks do not mix.
void WriteOutLine(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The application a process runs, under the fault guard: an error is written as one line, a
// fault (a panic! or anything else escaping the evaluator) as the first lines of the task's
// stack; either way the process's result is then ().
DataPtr RunProcessFunction(Process& p, Data* processCell, Data* extraArgs) {
  DataPtr args = Cons(processCell, extraArgs);
  try {
    auto r = ApplyToValues(p.Code, args, p.Env.get());
    if (!r) {
      WriteOutLine(r.error().Text());
      return nullptr;
    }
    return *r;
  } catch (...) {
    const std::string trace = base::CurrentStackTrace();
    std::size_t start = 0;
    for (int line = 0; line < 7 && start < trace.size(); line++) {
      std::size_t end = trace.find('\n', start);
      if (end == std::string::npos) end = trace.size();
      WriteOutLine(trace.substr(start, end - start));
      start = end + 1;
    }
    return nullptr;
  }
}

// The task's last step: the one result, then the task's own handle is let go.
void FinishProcess(Process& p, DataPtr result) {
  (void)p.ReturnValue.TrySend(result ? std::move(result) : EmptyCons());
  base::Task self;
  {
    std::lock_guard g(p.taskMu);
    p.finished = true;
    self = std::move(p.task);
  }
}

void StoreTask(Process& p, base::Task task) {
  std::unique_lock g(p.taskMu);
  if (p.finished) {
    // Ended already: its thread is at its very end; waiting for it here releases it.
    g.unlock();
    return;
  }
  p.task = std::move(task);
}

// The complaint about the function of fork or schedule and its arity, if any; `extra` are the
// arguments after the function (the process cell comes first).
std::optional<std::string> CheckProcessFunction(std::string_view name, Data* fn, Data* extra) {
  Function* f = FunctionValue(fn);
  if (f == nullptr) return std::string(name) + " expected a function, but received " + RawCellForm(fn) + ".";
  const std::int64_t n = Length(extra) + 1;
  if (f->VarArgs ? n < f->RequiredArgCount : n != f->RequiredArgCount) {
    return std::string(name) + " expected a function with arity of " + (f->VarArgs ? "at most " : "") +
           std::to_string(n) + ", but it was " + std::to_string(f->RequiredArgCount) + ".";
  }
  return std::nullopt;
}

std::shared_ptr<Process> NewProcess(Data* fn, SymbolTableFrame* env, DataPtr& cell) {
  auto p = std::make_shared<Process>();
  p->Env = env;
  p->Code = fn;
  cell = ObjectWithTypeAndValue(std::string(ProcessTag), p);
  FunctionValue(fn)->ParentProcess.store(p);
  return p;
}

// A place a process holds in its group while its task lives; given back when the task ends.
struct GroupSeat {
  std::shared_ptr<TaskGroup> group;
  std::stop_token stop;
  GroupSeat() = default;
  GroupSeat(const GroupSeat&) = delete;
  GroupSeat& operator=(const GroupSeat&) = delete;
  ~GroupSeat() {
    if (group) group->Done();
  }
};

// The group a new process of `fn` called in `env` belongs to: the calling task's, else the
// group of the caller's environment, else that of the function's own; null outside groups.
std::shared_ptr<TaskGroup> GroupFor(Data* fn, SymbolTableFrame* env) {
  std::shared_ptr<TaskGroup> group = CurrentTaskGroup();
  if (!group) group = FindTaskGroup(env);
  if (!group) {
    if (Function* f = FunctionValue(fn)) group = FindTaskGroup(f->Env.get());
  }
  return group;
}

// The seat of a new process in `group` (an empty seat without one); nothing when it is full.
std::optional<std::shared_ptr<GroupSeat>> TakeSeat(std::shared_ptr<TaskGroup> group) {
  auto seat = std::make_shared<GroupSeat>();
  if (!group) return seat;
  std::optional<std::stop_token> stop = group->TryAdd();
  if (!stop) return std::nullopt;
  seat->group = std::move(group);
  seat->stop = std::move(*stop);
  return seat;
}

std::string GroupFull(std::string_view name, const TaskGroup& group) {
  return std::string(name) + " refused: " + group.Name() + " already has " + std::to_string(group.Limit()) +
         " live tasks of its own, the most it may have.";
}

base::Result<DataPtr> ForkImpl(Data* args, SymbolTableFrame* env) {
  Data* fn = Car(args);
  DataPtr extra = Cdr(args);
  if (auto complaint = CheckProcessFunction("fork", fn, extra)) return BuiltinFail(*complaint, env);
  std::shared_ptr<TaskGroup> group = GroupFor(fn, env);
  auto seat = TakeSeat(group);
  if (!seat) return BuiltinFail(GroupFull("fork", *group), env);
  DataPtr cell;
  auto p = NewProcess(fn, env, cell);
  StoreTask(*p, base::StartTask("parenth-fork", [p, cell, extra, seat = std::move(*seat)]() mutable {
              DataPtr result;
              {
                // A process of a group runs under its stop signal.
                std::optional<BoundedEvaluation> bound;
                if (seat->group) bound.emplace(seat->group, seat->stop);
                result = RunProcessFunction(*p, cell, extra);
              }
              cell = nullptr;
              extra = nullptr;
              seat = nullptr;
              FinishProcess(*p, std::move(result));
            }));
  return cell;
}

base::Result<DataPtr> ScheduleImpl(Data* args, SymbolTableFrame* env) {
  Data* delay = Car(args);
  if (delay == nullptr || delay->Type != IntegerType) {
    return BuiltinFail("schedule expected an integer as a delay, but received " + RawCellForm(delay) + ".", env);
  }
  Data* fn = Cadr(args);
  DataPtr extra = Cddr(args);
  if (auto complaint = CheckProcessFunction("schedule", fn, extra)) return BuiltinFail(*complaint, env);
  std::shared_ptr<TaskGroup> group = GroupFor(fn, env);
  auto seat = TakeSeat(group);
  if (!seat) return BuiltinFail(GroupFull("schedule", *group), env);
  DataPtr cell;
  auto p = NewProcess(fn, env, cell);
  p->Scheduled = true;
  p->Delay = MillisDelay(IntegerValue(delay));
  p->ScheduleTimer = std::make_unique<base::Timer>(p->Delay);
  StoreTask(*p, base::StartTask("parenth-schedule", [p, cell, extra, seat = std::move(*seat)]() mutable {
              DataPtr result;
              {
                // A process of a group runs under its stop signal.
                std::optional<BoundedEvaluation> bound;
                if (seat->group) bound.emplace(seat->group, seat->stop);
                for (;;) {
                  enum { kNone, kExpired, kRestart, kAbort } event = kNone;
                  base::Select select;
                  select.Recv(p->ScheduleTimer->C(), [&] { event = kExpired; })
                      .Recv(p->Restart, [&] { event = kRestart; })
                      .Recv(p->Abort, [&] { event = kAbort; });
                  // A stopped group ends its waiting processes as if they were abandoned.
                  if (seat->stop.stop_possible()) select.Stop(seat->stop, [&] { event = kAbort; });
                  select.Run();
                  if (event == kRestart) {
                    p->ScheduleTimer->Reset(p->Delay);
                    continue;
                  }
                  if (event == kExpired) result = RunProcessFunction(*p, cell, extra);
                  break;
                }
              }
              cell = nullptr;
              extra = nullptr;
              seat = nullptr;
              FinishProcess(*p, std::move(result));
            }));
  return cell;
}

base::Result<DataPtr> ProcSleepImpl(Data* args, SymbolTableFrame* env) {
  auto p = ProcessValue(Car(args));
  if (!p) {
    return BuiltinFail("proc-sleep expects a Process object expected but received " + std::string(ObjectType(Car(args))) + ".", env);
  }
  Data* delay = Cadr(args);
  if (delay == nullptr || delay->Type != IntegerType) {
    return BuiltinFail("proc-sleep expected an integer as a delay, but received " + RawCellForm(delay) + ".", env);
  }
  bool woken = false;
  base::Select select;
  select.Recv(p->Wake, [&] { woken = true; });
  if (auto waited = BoundedWait(select, MillisDelay(IntegerValue(delay))); !waited) return std::unexpected(waited.error());
  return DataPtr(BooleanWithValue(woken));
}

base::Result<DataPtr> WakeImpl(Data* args, SymbolTableFrame* env) {
  auto p = ProcessValue(Car(args));
  if (!p) return BuiltinFail("wake expects a Process object expected but received " + std::string(ObjectType(Car(args))) + ".", env);
  (void)p->Wake.TrySend(true);  // a second wake before the first is taken is dropped
  return StringWithValue("OK");
}

base::Result<DataPtr> ResetTimeoutImpl(Data* args, SymbolTableFrame* env) {
  auto p = ProcessValue(Car(args));
  if (!p) return BuiltinFail("restart expects a Process object expected but received " + std::string(ObjectType(Car(args))) + ".", env);
  if (!p->Scheduled) return BuiltinFail("tried to reset a Process that isn't scheduled", env);
  if (!p->Restart.TrySend(true)) return StringWithValue("task was already completed or abandoned");
  return StringWithValue("OK");
}

base::Result<DataPtr> AbandonImpl(Data* args, SymbolTableFrame* env) {
  auto p = ProcessValue(Car(args));
  if (!p) return BuiltinFail("adandon expects a Process object expected but received " + std::string(ObjectType(Car(args))) + ".", env);
  if (!p->Scheduled) return BuiltinFail("tried to adandon a Process that isn't scheduled", env);
  (void)p->Abort.TrySend(true);
  return StringWithValue("OK");
}

base::Result<DataPtr> JoinImpl(Data* args, SymbolTableFrame* env) {
  auto p = ProcessValue(Car(args));
  if (!p) return BuiltinFail("join expects a Process object but received " + std::string(ObjectType(Car(args))) + ".", env);
  // A process never waits for itself.
  if (env != nullptr) {
    DataPtr current = env->ValueOf(Intern("parentProcess"));
    if (auto self = ProcessValue(current); self && self == p) return EmptyCons();
  }
  std::int32_t expected = 0;
  if (!p->Joined.compare_exchange_strong(expected, 1)) return BuiltinFail("tried to join on a task twice", env);
  std::optional<DataPtr> v;
  if (!EvaluationBounded()) {
    v = p->ReturnValue.Receive();
  } else {
    base::Select select;
    select.Recv(p->ReturnValue, [&](DataPtr value, bool ok) {
      if (ok) v = std::move(value);
    });
    if (auto got = BoundedWait(select, std::chrono::nanoseconds(-1)); !got) return std::unexpected(got.error());
  }
  if (!v || *v == nullptr) return EmptyCons();
  return *v;
}

// Atomics.

std::shared_ptr<AtomicValue> AtomicArg(const Data* d) { return ObjectValueAs<AtomicValue>(d, AtomicTag); }
bool IntegerArg(const Data* d) { return d != nullptr && d->Type == IntegerType; }

base::Result<DataPtr> AtomicImpl(Data* args, SymbolTableFrame* env) {
  std::int64_t v = 0;
  if (NotNilP(args)) {
    if (!IntegerArg(Car(args))) {
      return BuiltinFail("atomic expects an Integer as its argument but received " + std::string(TypeName(Car(args))) + ".", env);
    }
    v = IntegerValue(Car(args));
  }
  return ObjectWithTypeAndValue(std::string(AtomicTag), std::make_shared<AtomicValue>(v));
}

// The common checks of the two-argument atomic operations; `op` gets the atomic and the addend.
template <class Op>
base::Result<DataPtr> AtomicOp(std::string_view name, Data* args, SymbolTableFrame* env, Op op) {
  auto a = AtomicArg(Car(args));
  if (!a) return BuiltinFail(std::string(name) + " expects an Atomic object but received " + std::string(ObjectType(Car(args))) + ".", env);
  if (!IntegerArg(Cadr(args))) {
    return BuiltinFail(std::string(name) + " expects an Integer as its second argument but received " +
                           std::string(TypeName(Cadr(args))) + ".",
                       env);
  }
  return op(*a, IntegerValue(Cadr(args)));
}

base::Result<DataPtr> AtomicLoadImpl(Data* args, SymbolTableFrame* env) {
  auto a = AtomicArg(Car(args));
  if (!a) return BuiltinFail("atomic-load expects an Atomic object but received " + std::string(ObjectType(Car(args))) + ".", env);
  return IntegerWithValue(a->load());
}

base::Result<DataPtr> AtomicCasImpl(Data* args, SymbolTableFrame* env) {
  const std::string name = "atomic-compare-and-swap!";
  auto a = AtomicArg(Car(args));
  if (!a) return BuiltinFail(name + " expects an Atomic object but received " + std::string(ObjectType(Car(args))) + ".", env);
  if (!IntegerArg(Cadr(args))) {
    return BuiltinFail(name + " expects an Integer as its second argument but received " + std::string(TypeName(Cadr(args))) + ".", env);
  }
  if (!IntegerArg(Caddr(args))) {
    return BuiltinFail(name + " expects an Integer as its third argument but received " + std::string(TypeName(Caddr(args))) + ".", env);
  }
  std::int64_t expected = IntegerValue(Cadr(args));
  return DataPtr(BooleanWithValue(a->compare_exchange_strong(expected, IntegerValue(Caddr(args)))));
}

}  // namespace

void RegisterProcessBuiltins() {
  MakePrimitiveFunction("fork", ">=1", ForkImpl);
  MakePrimitiveFunction("proc-sleep", "2", ProcSleepImpl);
  MakePrimitiveFunction("wake", "1", WakeImpl);
  MakePrimitiveFunction("schedule", ">=2", ScheduleImpl);
  MakePrimitiveFunction("reset-timeout", "1", ResetTimeoutImpl);
  MakePrimitiveFunction("abandon", "1", AbandonImpl);
  MakePrimitiveFunction("join", "1", JoinImpl);
  MakePrimitiveFunction("atomic", "0|1", AtomicImpl);
  MakePrimitiveFunction("atomic-load", "1", AtomicLoadImpl);
  MakePrimitiveFunction("atomic-store!", "2", [](Data* args, SymbolTableFrame* env) {
    return AtomicOp("atomic-store!", args, env, [](AtomicValue& a, std::int64_t v) -> base::Result<DataPtr> {
      a.store(v);
      return EmptyCons();
    });
  });
  MakePrimitiveFunction("atomic-add!", "2", [](Data* args, SymbolTableFrame* env) {
    return AtomicOp("atomic-add!", args, env, [](AtomicValue& a, std::int64_t v) -> base::Result<DataPtr> {
      // Wrapping addition, as the machine does it; signed overflow is never relied on.
      const auto old = static_cast<std::uint64_t>(a.fetch_add(v));
      return IntegerWithValue(static_cast<std::int64_t>(old + static_cast<std::uint64_t>(v)));
    });
  });
  MakePrimitiveFunction("atomic-swap!", "2", [](Data* args, SymbolTableFrame* env) {
    return AtomicOp("atomic-swap!", args, env,
                    [](AtomicValue& a, std::int64_t v) -> base::Result<DataPtr> { return IntegerWithValue(a.exchange(v)); });
  });
  MakePrimitiveFunction("atomic-compare-and-swap!", "3", AtomicCasImpl);
}

}  // namespace parenth
