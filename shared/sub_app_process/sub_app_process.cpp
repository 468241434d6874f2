// The start loop, the end-or-stop race and the output pipes of one supervised child.
#include "shared/sub_app_process/sub_app_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/task.h"
#include "lib/base/time.h"
#include "shared/sub_app_process/orphans.h"
#include "shared/sub_app_process/parent_watch.h"
#include "shared/verify_executable/verify_executable.h"

extern char** environ;

namespace sub_app_process {
namespace {

// Copies one output pipe of a child into its log stream, on a task of its own. The reader owns
// a duplicate of the pipe's read end, so the command closing its own copy after Wait cannot
// pull the descriptor away from under a read.
class PipeReader {
 public:
  PipeReader(int fd, buffer_logger::Stream& stream, const std::string& name) : stream_(stream) {
    fd_ = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd_ < 0) {
      done_ = true;
      return;
    }
    task_ = base::StartTask("subapp-pipe-" + name, [this](std::stop_token stop) { Run(stop); });
  }
  ~PipeReader() { Drain(std::chrono::milliseconds(0)); }

  // Waits until the pipe reached its end or `limit` passed, then stops reading.
  void Drain(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, limit, [&] { return done_; });
    }
    task_.RequestStop();
    task_.Join();
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  void Run(const std::stop_token& stop) {
    // The pipe is waited on without a time-out; a stop request wakes the wait through an
    // eventfd of its own, so a silent child costs nothing.
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
      std::stop_callback woken(stop, [wake] {
        if (wake >= 0) (void)!write(wake, &kOne, sizeof kOne);
      });
      Copy(stop, wake);
    }
    if (wake >= 0) close(wake);
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

  // Copies until the pipe's end, a read error or the stop request (`wake` readable; -1: none,
  // then the wait is bounded instead).
  void Copy(const std::stop_token& stop, int wake) {
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
      int r = poll(p, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (p[0].revents == 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      stream_.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

  static constexpr std::uint64_t kOne = 1;
  buffer_logger::Stream& stream_;
  int fd_ = -1;
  std::mutex mu_;  // guards done_
  std::condition_variable cv_;
  bool done_ = false;
  base::Task task_;
};

// One start's end, raced against the stop request.
struct Race {
  std::mutex mu;  // guards the three fields below
  std::condition_variable cv;
  bool stop = false;
  bool ended = false;
  base::Status result;
};

}  // namespace

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> out;
  std::map<std::string, size_t> at;  // name -> index in out
  auto put = [&](std::string name, std::string entry) {
    if (auto it = at.find(name); it != at.end()) {
      out[it->second] = std::move(entry);
    } else {
      at.emplace(std::move(name), out.size());
      out.push_back(std::move(entry));
    }
  };
  for (const auto& entry : inherited) {
    size_t eq = entry.find('=');
    put(entry.substr(0, eq), entry);
  }
  for (const auto& [name, value] : added) put(name, name + "=" + value);
  return out;
}

std::optional<bool> EnvironmentSwitch(std::string_view name) {
  const std::string upper = base::strings::ToUpper(name);
  const char* enable = std::getenv(("ENABLE_" + upper).c_str());
  if (enable != nullptr && *enable != '\0') return true;
  const char* disable = std::getenv(("DISABLE_" + upper).c_str());
  if (disable != nullptr && *disable != '\0') return false;
  return std::nullopt;
}

const std::vector<std::string>& ConsoleColors::All() {
  static const std::vector<std::string> colors = {"\x1b[32m", "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m"};
  return colors;
}

ConsoleColors::ConsoleColors() {
  for (const auto& color : All()) owners_[color] = "";
}

std::string ConsoleColors::Assign(const std::string& name) {
  std::unique_lock lock(mu_);
  for (auto& [color, owner] : owners_) {
    if (owner.empty()) {
      owner = name;
      return color;
    }
  }
  return "";
}

void ConsoleColors::Remove(const std::string& name) {
  std::unique_lock lock(mu_);
  for (auto& [color, owner] : owners_) {
    if (owner == name) owner.clear();
  }
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

base::Status Supervise(const Spec& spec, const Hooks& hooks, executils::IExec& exec, std::stop_token stop) {
  const std::string& name = spec.name;
  std::vector<std::function<void()>> endSteps;  // run latest first when supervision ends
  auto finish = [&](base::Status result) {
    for (auto it = endSteps.rbegin(); it != endSteps.rend(); ++it) (*it)();
    return result;
  };
  auto race = std::make_shared<Race>();
  // Wakes the wait below; registered once, so a stop between two starts is seen too.
  std::stop_callback onStop(stop, [race] {
    std::lock_guard lock(race->mu);
    race->stop = true;
    race->cv.notify_all();
  });

  const RestartPolicy& policy = spec.restarts;
  auto now = [&policy] { return policy.now ? policy.now() : std::chrono::steady_clock::now(); };
  int counter = 3;  // starts left in the current window
  bool exhausted = false;
  std::chrono::milliseconds delay = policy.firstDelay;
  while (true) {
    if (!(counter == 3 || (counter > 0 && spec.shouldAutoStart))) {
      std::string msg = base::Sprintf("reached max restart retries for %s", name);
      if (!spec.shouldAutoStart) {
        hooks.track(msg, spec.managerSource, "max_restarts");
        return finish(base::Fail(msg));
      }
      // An auto-start child is never given up: it is started again ever more slowly, so that a
      // fault that passes (a device, a file, a port) does not leave it down for good.
      if (!exhausted) {
        exhausted = true;
        hooks.track(msg, spec.managerSource, "max_restarts");
        base::LogError("%s; starting it again more slowly", msg);
      }
      base::LogInfo("Starting sub app %s again in %s", name, base::DurationString(delay));
      {
        std::unique_lock lock(race->mu);
        if (race->cv.wait_for(lock, delay, [&] { return race->stop; })) return finish({});
      }
      delay = std::min(delay * 2, policy.longestDelay);
      counter = 1;
    }
    {
      std::lock_guard lock(race->mu);
      if (race->stop) return finish({});
      race->ended = false;
    }
    auto cmd = exec.Command(spec.exePath, spec.args);
    cmd->Dir = spec.workDir;
    // The child learns who its host is from us, not from its parent of the moment (see
    // ParentWatch).
    cmd->Env = MergeEnvironment(spec.env, {{kHostPidVariable, std::to_string(::getpid())}});
    cmd->Stdout = executils::Stream::Pipe;
    cmd->Stderr = executils::Stream::Pipe;
    base::LogDebug("Starting sub app %s with processCmd.Args: %#v", name, cmd->Args);

    std::string color = hooks.assignColor();
    endSteps.push_back(hooks.releaseColor);
    auto out = hooks.newStream(color, false);
    auto err = hooks.newStream(color, true);

    base::Status started = hooks.start(*cmd);
    const auto startedAt = now();
    hooks.onStarted();
    endSteps.push_back(hooks.onEnded);

    if (!started) {
      base::LogDebug("sub_apps_service: Error starting sub app: %v", started.error());
      const bool refused = verify_executable::IsVerificationError(started.error());
      std::string msg = refused ? base::Sprintf("verification error for %s: %v", name, started.error())
                                : base::Sprintf("cannot start %s, err: %s", name, started.error());
      hooks.track(msg, spec.managerSource, refused ? "verification" : "starting");
      return finish(base::Fail(msg));
    }

    const int pid = cmd->Pid();
    if (spec.record != nullptr) spec.record->Started(name, pid);
    PipeReader outReader(cmd->StdoutFd(), *out, name);
    PipeReader errReader(cmd->StderrFd(), *err, name);
    executils::Cmd* child = cmd.get();
    base::Task waiter = base::StartTask("subapp-wait-" + name, [child, race] {
      base::Status r = child->Wait();
      std::lock_guard lock(race->mu);
      race->result = std::move(r);
      race->ended = true;
      race->cv.notify_all();
    });

    bool stopped = false;
    {
      std::unique_lock lock(race->mu);
      race->cv.wait(lock, [&] { return race->ended || race->stop; });
      stopped = !race->ended;
    }
    // Reads both pipes to their end (bounded) before their streams close, so the last lines
    // are logged too.
    // The child has been reaped: it is nobody's orphan any more.
    auto forget = [&] {
      if (spec.record != nullptr) spec.record->Ended(pid);
    };
    auto closeStreams = [&] {
      outReader.Drain(spec.drainLimit);
      errReader.Drain(spec.drainLimit);
      out->Close();
      err->Close();
    };

    if (stopped) {
      bool endedInTime;
      {
        std::unique_lock lock(race->mu);
        endedInTime = race->cv.wait_for(lock, spec.stopGrace, [&] { return race->ended; });
      }
      if (endedInTime) {
        waiter.Join();
        forget();
        closeStreams();
        return finish({});
      }
      (void)child->Kill();
      waiter.Join();
      forget();
      closeStreams();
      std::string msg = base::Sprintf("forceably killed the sub application: %v", name);
      hooks.track(msg, spec.managerSource, "force_kill");
      return finish(base::Fail(msg));
    }

    waiter.Join();
    forget();
    closeStreams();
    base::Status result;
    {
      std::lock_guard lock(race->mu);
      result = race->result;
    }
    if (result) return finish({});
    const executils::ExitError* exit = result.error().As<executils::ExitError>();
    if (exit == nullptr) {
      std::string msg = base::Sprintf("Non-ExitError received from %s during Wait(): %s", name, result.error());
      hooks.track(msg, name, "exit_error");
      return finish(base::Fail(msg));
    }
    const std::int64_t code = exit->code;  // -1 when a signal ended the child
    if (code == kForceTerminatedExitCode) {
      base::LogInfo(spec.forceTerminatedFormat, name);
      return finish({});
    }
    if (hooks.onExitCode) hooks.onExitCode(code);
    base::LogError("got an exit error from %s: %s", name, result.error());
    if (hooks.shuttingDown && hooks.shuttingDown()) return finish({});
    hooks.track(result.error().Text(), name, "exit_error");
    if (now() - startedAt >= policy.window) {
      // It ran long enough to count as working: this crash opens a new window.
      counter = 3;
      exhausted = false;
      delay = policy.firstDelay;
    }
    --counter;
  }
}

}  // namespace sub_app_process
