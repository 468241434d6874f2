// The shutdown run, its kill timer, the process exit and the interrupt-signal subscription.
#include "shared/shutdown/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/base/log.h"
#include "lib/base/time.h"

namespace shutdown {

[[noreturn]] void ExitProcess(int status) {
  // Two tasks may get here at once (the kill timer and the entry function): the first one ends
  // the process, the other waits for that.
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) pause();
  }
  base::DefaultLogger().Flush(std::chrono::seconds(2));
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(status);
}

void ExitFailedStart(std::string_view program, std::string_view failure, int fd) {
  std::string line = std::string(program) + ": " + std::string(failure) + "\n";
  for (size_t put = 0; put < line.size();) {
    ssize_t n = ::write(fd, line.data() + put, line.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nobody to tell: the log has it
    put += static_cast<size_t>(n);
  }
  ExitProcess(1);
}

shutdownStack::shutdownStack(StackConfig config)
    : exit_(config.exit ? std::move(config.exit) : ExitFunc([](int status) { ExitProcess(status); })),
      globalTimeout_(config.globalTimeout > Duration::zero() ? config.globalTimeout : kDefaultGlobalTimeout),
      callbackTimeout_(config.callbackTimeout > Duration::zero() ? config.callbackTimeout : kDefaultCallbackTimeout),
      title_(config.title.empty() ? std::string(kDefaultTitle) : std::move(config.title)),
      clock_(config.clock ? *config.clock : base::SystemClock()) {}

shutdownStack::~shutdownStack() {
  // The run may still be starting callback tasks while we collect them: take turns until none
  // is left. Destroying a Task asks it to stop (the kill timer then gives up) and joins it.
  for (;;) {
    std::vector<base::Task> tasks;
    {
      std::lock_guard lock(tasksMu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) break;
  }
}

void shutdownStack::AddTask(base::Task task) {
  std::lock_guard lock(tasksMu_);
  tasks_.push_back(std::move(task));
}

void shutdownStack::Push(std::string name, std::function<void()> fn) {
  PushTimeout(std::move(name), callbackTimeout_, std::move(fn));
}

void shutdownStack::PushTimeout(std::string name, Duration timeout, std::function<void()> fn) {
  std::lock_guard lock(callbacksMutex_);
  callbacks_.push_back(callback{std::move(name), std::move(fn), timeout});
}

void shutdownStack::Shutdown(std::string_view reason) {
  base::LogDebug("%s shutting down: %s", title_, reason);
  shutdownOnce_.Do([this] { AddTask(base::StartTask("shutdown", [this] { Run(); })); });
}

void shutdownStack::KillTimer(std::stop_token stop) {
  base::LogDebug("%s waiting for %v before exiting", title_, base::DurationString(globalTimeout_));
  if (!clock_.SleepFor(globalTimeout_, stop)) return;  // only when the stack itself goes away
  base::LogDebug("%s timeout of %v reached, exiting", title_, base::DurationString(globalTimeout_));
  exit_(kTimedOutExitStatus);
}

void shutdownStack::Run() {
  std::lock_guard lock(callbacksMutex_);  // until Finished is closed
  base::LogDebug("%s performing shutdown", title_);
  AddTask(base::StartTask("shutdown kill timer", [this](std::stop_token stop) { KillTimer(std::move(stop)); }));

  for (auto it = callbacks_.rbegin(); it != callbacks_.rend(); ++it) {
    const callback& cb = *it;
    // true: the callback returned; false: it failed (its exception goes on to the task's panic
    // handler, which logs it). Outlives this wait when the callback overruns its limit.
    auto done = std::make_shared<base::Channel<bool>>(1);
    AddTask(base::StartTask("shutdown: " + cb.name, [title = title_, name = cb.name, fn = cb.fn, done] {
      base::LogDebug("%s calling shutdown handler: %s", title, name);
      try {
        fn();
      } catch (...) {
        (void)done->TrySend(false);
        throw;
      }
      (void)done->TrySend(true);
    }));

    std::optional<bool> outcome;
    base::Select(clock_)
        .Recv(*done, [&](std::optional<bool> v) { outcome = v; })
        .After(cb.timeout)
        .Run();
    if (!outcome) {
      base::LogError("%s shutdown handler %s timed out after %s", title_, cb.name, base::DurationString(cb.timeout));
    } else if (*outcome) {
      base::LogDebug("%s shutdown handler %s completed", title_, cb.name);
    }
  }

  base::LogDebug("%s all shutdown handlers called", title_);
  (void)finished_.Close();
}

bool IsStackLine(const base::LogRecord& record) {
  // Every line the stack logs comes from its own members (their lambdas included), which the
  // record's source names.
  return record.source.starts_with("shutdown::shutdownStack::");
}

std::shared_ptr<shutdownStack> NewStackWithConfig(StackConfig config) {
  return std::make_shared<shutdownStack>(std::move(config));
}

namespace {

// Each subscription has a pipe; the signal handler writes one byte into every one of them (the
// only async-signal-safe way to wake a task). Slots are filled once and never freed.
constexpr size_t kMaxSubscriptions = 16;
// A slot is written before g_subscriptions counts it, so the handler reads only filled slots.
std::atomic<int> g_signalPipes[kMaxSubscriptions];
std::atomic<size_t> g_subscriptions{0};

extern "C" void OnInterrupt(int) {
  const int savedErrno = errno;
  const size_t n = g_subscriptions.load();
  for (size_t i = 0; i < n && i < kMaxSubscriptions; ++i) {
    char c = 1;
    // Non-blocking: interrupts beyond what a listener's pipe holds are simply dropped.
    (void)!write(g_signalPipes[i].load(), &c, 1);
  }
  errno = savedErrno;
}

// The waiting tasks live as long as the process (a blocked read cannot be asked to stop).
std::vector<base::Task>& ListenerTasks() {
  static auto* tasks = new std::vector<base::Task>();
  return *tasks;
}
std::mutex& ListenerMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

}  // namespace

base::Status RegisterShutdownSignalHandlers(std::function<void()> fn, std::initializer_list<int> signals) {
  std::lock_guard lock(ListenerMu());
  const size_t slot = g_subscriptions.load();
  if (slot >= kMaxSubscriptions) {
    return base::Fail("too many interrupt subscriptions");  // a programming error, not a run-time one
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail("pipe for interrupt subscription failed");
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_signalPipes[slot].store(fds[1]);
  g_subscriptions.store(slot + 1);

  // Installing the handler again for a signal already watched changes nothing.
  for (int sig : signals) {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }

  const int readFd = fds[0];
  ListenerTasks().push_back(base::StartTask("interrupt listener", [readFd, fn = std::move(fn)] {
    char c;
    ssize_t n;
    do {
      n = read(readFd, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) fn();
  }));
  return {};
}

}  // namespace shutdown
