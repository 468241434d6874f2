// Processes: one user function run on a task of its own, at once (`fork`) or once after a delay
// that can be restarted or cancelled (`schedule`), with a one-slot wake-up signal and a result
// that one `join` collects.
//
// Ownership. The record is shared (std::shared_ptr) by the "Process" host-object cells that refer
// to it, by its running task and by the function's `ParentProcess` field. The record owns its
// task handle; the task keeps the record alive until its last step, so the handle is dropped
// either by another holder (which then waits for the task's end, already reached) or by the task
// itself (which lets its own thread finish).
//
// Signals. `Wake`, `Abort` and `Restart` hold one signal each and are only offered signals
// without waiting; `ReturnValue` receives exactly one value. Nothing else here is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "parenth/data.h"
#include "parenth/environment.h"

namespace parenth {

inline constexpr std::string_view ProcessTag = "Process";
inline constexpr std::string_view AtomicTag = "Atomic";
inline constexpr std::string_view ChannelTag = "Channel";

struct Process {
  Ref<SymbolTableFrame> Env;  // the caller environment of the application
  DataPtr Code;               // the function cell
  base::Channel<bool> Wake{1};
  base::Channel<bool> Abort{1};
  base::Channel<bool> Restart{1};
  base::Channel<DataPtr> ReturnValue{1};
  std::atomic<std::int32_t> Joined{0};
  // Present only for a scheduled process; used by its own task only, after it started.
  std::unique_ptr<base::Timer> ScheduleTimer;
  bool Scheduled = false;
  std::chrono::nanoseconds Delay{0};

  // The task handle. The task drops it itself when it ends, so a finished process holds no
  // thread; when it ends before its starter stored the handle, the starter drops it instead.
  std::mutex taskMu;
  base::Task task;        // guarded by taskMu
  bool finished = false;  // guarded by taskMu
};

// The process of a "Process" host-object cell, else null.
std::shared_ptr<Process> ProcessValue(const Data* d);

// The Lisp values of atomics and channels.
using AtomicValue = std::atomic<std::int64_t>;
using LispChannel = base::Channel<DataPtr>;

// The raw rendering of a cell for the "%v" of the process messages: its kind and identity.
std::string RawCellForm(const Data* d);

}  // namespace parenth
