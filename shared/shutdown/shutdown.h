// The process's shutdown stack: services push named callbacks as they are built; the first
// shutdown request runs them once, last pushed first, each on a task of its own under its own
// time limit, while a kill timer started with the run ends the process after the global limit
// whatever the callbacks are doing.
//
// One stack per process, made first thing in the entry function and shared by reference. The
// entry function waits on Finished() and then ends the process with ExitProcess(0).
//
// Lock: callbacksMutex guards the callback list and is held by the run from start to Finished,
// so a push during the run waits for the run to end (and its callback never runs).
#pragma once

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"


namespace shutdown {

using Duration = std::chrono::nanoseconds;

// Ends the process with `status`. Called by the kill timer with kTimedOutExitStatus.
using ExitFunc = std::function<void(int status)>;

// The status a process ends with when its shutdown did not finish within the global limit: not
// 0, which would tell a supervisor that the end was clean.
inline constexpr int kTimedOutExitStatus = 1;

inline constexpr Duration kDefaultGlobalTimeout = std::chrono::seconds(10);
inline constexpr Duration kDefaultCallbackTimeout = std::chrono::seconds(5);
inline constexpr std::string_view kDefaultTitle = "Unspecified app";

// Writes out the process log and the standard streams, then ends the process with `status`
// without running static destructors, which would tear down objects that live tasks (a
// timed-out callback, a service's own task) may still be using.
[[noreturn]] void ExitProcess(int status);
// Ends a program whose start failed (the failure already logged): one line "<program>:
// <failure>" on `fd` (the standard error the program was started with), then ExitProcess(1).
// No shutdown callback runs.
[[noreturn]] void ExitFailedStart(std::string_view program, std::string_view failure, int fd = 2);

// Settings of a stack; a member left empty (or zero) takes its default.
struct StackConfig {
  ExitFunc exit;               // ExitProcess
  Duration globalTimeout{};    // 10 s
  Duration callbackTimeout{};  // 5 s
  std::string title;           // "Unspecified app"
  base::Clock* clock = nullptr;  // the real clock
};

class shutdownStack {
 public:
  explicit shutdownStack(StackConfig config);
  // Cancels the kill timer and waits for every task of the stack (callbacks included). A
  // process's own stack is never destroyed: the process ends through ExitProcess first.
  ~shutdownStack();
  shutdownStack(const shutdownStack&) = delete;
  shutdownStack& operator=(const shutdownStack&) = delete;

  void Push(std::string name, std::function<void()> fn);
  void PushTimeout(std::string name, Duration timeout, std::function<void()> fn);

  // Logs the request and, on the first call only, starts the run on a new task. Never waits.
  void Shutdown(std::string_view reason);

  // Closed once every callback has completed or timed out; receivers wait until then.
  base::Channel<bool>& Finished() { return finished_; }
  void WaitFinished() { (void)finished_.Receive(); }

  const std::string& Title() const { return title_; }
  Duration GlobalTimeout() const { return globalTimeout_; }
  Duration CallbackTimeout() const { return callbackTimeout_; }

 private:
  struct callback {
    std::string name;
    std::function<void()> fn;
    Duration timeout;
  };
  void Run();
  void KillTimer(std::stop_token stop);
  void AddTask(base::Task task);

  base::Channel<bool> finished_{0};
  ExitFunc exit_;
  Duration globalTimeout_;
  Duration callbackTimeout_;
  std::string title_;
  base::Clock& clock_;

  std::mutex callbacksMutex_;  // held by a push and for the whole run
  std::vector<callback> callbacks_;
  base::Once shutdownOnce_;

  std::mutex tasksMu_;  // guards tasks_ only; taken after callbacksMutex_ when both are held
  std::vector<base::Task> tasks_;
};

// Whether `record` is one of a stack's own log lines (a request, the run, a callback's start,
// completion or overrun, the kill timer). They are DEBUG records; a program whose debug output
// leaves DEBUG out still writes these, since they tell how the process ended.
bool IsStackLine(const base::LogRecord& record);

// The writer of a debug log whose level leaves DEBUG out: passes to `writer` the records at
// `min` and above, and of those below it the stack's own lines. Its filter is added at DEBUG.
class StackLinesWriter final : public base::LogWriter {
 public:
  StackLinesWriter(std::shared_ptr<base::LogWriter> writer, base::LogLevel min) : writer_(std::move(writer)), min_(min) {}
  void LogWrite(const base::LogRecord& record) override {
    if (record.level >= min_ || IsStackLine(record)) writer_->LogWrite(record);
  }
  void Close() override { writer_->Close(); }

 private:
  std::shared_ptr<base::LogWriter> writer_;
  base::LogLevel min_;
};

// A stack shared by everyone who pushes or asks for a shutdown.
std::shared_ptr<shutdownStack> NewStackWithConfig(StackConfig config = {});

// Subscribes to `signals` (by default the interrupt signal and SIGTERM, which a session manager
// sends every process of a session at log-out, so both get the orderly shutdown): on the first
// one `fn` is called once, on a task of its own; later ones are swallowed, and none of them ends
// the process by itself any more. Other termination signals keep their default effect. A signal
// reaches every subscription, whichever signals it named. The returned status is always ok.
base::Status RegisterShutdownSignalHandlers(std::function<void()> fn,
                                            std::initializer_list<int> signals = {SIGINT, SIGTERM});

}  // namespace shutdown
