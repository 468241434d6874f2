// Child processes through posix_spawn: preparation, start, waiting, killing, reaping.
#include "lib/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "lib/base/file.h"
#include "lib/base/task.h"

extern char** environ;

namespace base {

namespace {

// Names of the signals as run errors print them ("signal: killed").
std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    default: return fmt::format("signal {}", sig);
  }
}

// Children dropped without Wait are reaped here, so none stays a zombie. One task, started on
// first use and living as long as the process. It sleeps in poll on a process descriptor of each
// child (pidfd, readable once the child has ended) and on an eventfd that Add rings, so a
// long-lived child costs no wake-ups while it runs and delays none of the others. A child whose
// descriptor cannot be had (a kernel without pidfd_open) is looked at every 200 ms instead.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper* r = new Reaper();  // never destroyed: its task may outlive static teardown
    return *r;
  }
  void Add(pid_t pid) {
    {
      std::lock_guard lock(mu_);
      added_.push_back(pid);
    }
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }

 private:
  struct Child {
    pid_t pid;
    int fd;  // its pidfd, or -1
  };
  Reaper() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), task_(StartTask("child reaper", [this] { Loop(); })) {}
  void Loop() {
    std::vector<Child> children;
    std::vector<pollfd> watched;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        for (pid_t pid : added_) children.push_back({pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))});
        added_.clear();
      }
      bool polling = wake_ < 0;
      for (auto it = children.begin(); it != children.end();) {
        int status = 0;
        pid_t r = waitpid(it->pid, &status, WNOHANG);
        if (r == it->pid || (r < 0 && errno == ECHILD)) {
          if (it->fd >= 0) close(it->fd);
          it = children.erase(it);
        } else {
          polling = polling || it->fd < 0;
          ++it;
        }
      }
      watched.clear();
      if (wake_ >= 0) watched.push_back({wake_, POLLIN, 0});
      for (const Child& c : children) {
        if (c.fd >= 0) watched.push_back({c.fd, POLLIN, 0});
      }
      (void)poll(watched.data(), watched.size(), polling ? 200 : -1);
      std::uint64_t rung = 0;
      if (wake_ >= 0) (void)!read(wake_, &rung, sizeof rung);
    }
  }
  const int wake_;
  std::mutex mu_;
  std::vector<pid_t> added_;  // guarded by mu_
  Task task_;                 // never joined: the reaper lives as long as the process
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Error NotFound(std::string_view program) {
  return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", program));
}

}  // namespace

Result<std::string> LookPath(std::string_view program) {
  std::string name(program);
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    struct stat st {};
    int err = stat(name.c_str(), &st) != 0 ? errno : EACCES;
    if (err == 0 || S_ISDIR(st.st_mode)) err = EISDIR;
    return Fail(fmt::format("exec: \"{}\": {}", name, ErrnoText(err)));
  }
  if (name.empty()) return Fail(NotFound(name));
  const char* pathEnv = getenv("PATH");
  std::string_view dirs = pathEnv ? pathEnv : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(start, end - start));
    // An empty entry means the current folder; a program found relative to it is refused,
    // so that a file dropped in the working folder cannot stand in for a system program.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return Fail(NotFound(name));
}

namespace {

Error RunError(int code, int sig) {
  std::string text = sig != 0 ? "signal: " + SignalName(sig) : fmt::format("exit status {}", code);
  return Error::WithPayload(std::move(text), ExitError{code, sig});
}

}  // namespace

struct Cmd::StopHook {
  StopHook(const std::stop_token& ctx, std::function<void()> fn) : cb(ctx, std::move(fn)) {}
  std::stop_callback<std::function<void()>> cb;
};

Cmd::Cmd(std::string path, std::vector<std::string> args) : Path(std::move(path)), Args(std::move(args)) {}

Cmd::~Cmd() {
  stopHook_.reset();
  CloseFds();
  if (started_ && !waited_) Reaper::Get().Add(pid_);
}

void Cmd::CloseFds() {
  if (stdoutRead_ >= 0) close(stdoutRead_);
  if (stderrRead_ >= 0) close(stderrRead_);
  stdoutRead_ = stderrRead_ = -1;
  CloseStdin();
}

void Cmd::CloseStdin() {
  if (stdinWrite_ >= 0) close(stdinWrite_);
  stdinWrite_ = -1;
}

namespace {

// One write with SIGPIPE blocked on this thread; a SIGPIPE that the write raised is taken back
// out of the pending set, so it is never delivered once the mask is restored.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipeSet, old, pendingBefore;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pendingBefore);
  bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = write(fd, data, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE && !wasPending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

}  // namespace

bool WriteToPipe(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = WriteNoSigpipe(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        (void)poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

void Cmd::SetContext(std::stop_token ctx, std::string contextErrText) {
  ctx_ = std::move(ctx);
  ctxErrText_ = std::move(contextErrText);
}

Status Cmd::Start() {
  if (started_) return Fail("exec: already started");
  if (Err) return Fail(*Err);
  if (ctx_ && ctx_->stop_requested()) return Fail(ctxErrText_);
  if (!StdinText && Stdin == Stream::Capture) return Fail("exec: stdin can only be null, inherited or a pipe");

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    for (int fd : {outPipe[1], errPipe[1], inPipe[0]}) {
      if (fd >= 0) close(fd);
    }
  };
  auto failWith = [&](std::string text) {
    for (int fd : {outPipe[0], errPipe[0], inPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    cleanup();
    return Fail(std::move(text));
  };

  if (StdinText || Stdin == Stream::Pipe) {
    if (pipe2(inPipe, O_CLOEXEC) != 0) return failWith(fmt::format("exec: pipe: {}", ErrnoText(errno)));
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    // The text is written by Wait's poll loop beside the captured streams, so it must not block.
    if (StdinText) (void)fcntl(inPipe[1], F_SETFL, fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
  } else if (Stdin == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  auto wire = [&](Stream s, int target, int (&p)[2]) -> bool {
    switch (s) {
      case Stream::Null:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
        return true;
      case Stream::Inherit:
        return true;
      case Stream::Capture:
      case Stream::Pipe:
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&fa, p[1], target);  // dup2 clears close-on-exec
        return true;
    }
    return true;
  };
  if (!wire(Stdout, 1, outPipe) || !wire(Stderr, 2, errPipe)) {
    return failWith(fmt::format("exec: pipe: {}", ErrnoText(errno)));
  }
  if (!Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, Dir.c_str());
  // The child gets its three standard streams and nothing else. Sockets opened through asio and
  // other libraries carry no close-on-exec flag, so without this a child would hold its parent's
  // listeners and connections (a core's hub socket stayed open in its lighting service).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // The child starts with every signal at its default and none blocked: ignoring SIGPIPE or
  // blocking SIGINT here must not leak into programs we run.
  // (Built one by one: sigaddset refuses the C library's internal signals, which
  // sigfillset would include and posix_spawn would then leave ignored.)
  sigset_t all, none;
  sigemptyset(&all);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);
  }
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (Setpgid) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** envArg = environ;
  if (Env) {
    for (auto& e : *Env) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, Path.c_str(), &fa, &attr, argv.data(), envArg);
  if (rc != 0) {
    std::string what = rc == ENOENT && !Dir.empty() && access(Dir.c_str(), F_OK) != 0
                           ? fmt::format("chdir {}: {}", Dir, ErrnoText(rc))
                           : fmt::format("fork/exec {}: {}", Path, ErrnoText(rc));
    return failWith(std::move(what));
  }
  cleanup();
  pid_ = pid;
  started_ = true;
  captureOut_ = Stdout == Stream::Capture;
  captureErr_ = Stderr == Stream::Capture;
  stdoutRead_ = outPipe[0];
  stderrRead_ = errPipe[0];
  stdinWrite_ = inPipe[1];
  stdinOffset_ = 0;

  if (ctx_) {
    stopHook_ = std::make_unique<StopHook>(*ctx_, [this] { (void)Kill(); });
  }
  return {};
}

void Cmd::Collect() {
  // Reads the captured streams until both reach end of file, so that a chatty child never
  // blocks on a full pipe while we wait.
  // A standard-input text is written in the same loop, so that a child which answers before it
  // has read everything cannot block us on either side.
  std::vector<pollfd> fds;
  if (captureOut_ && stdoutRead_ >= 0) fds.push_back({stdoutRead_, POLLIN, 0});
  if (captureErr_ && stderrRead_ >= 0) fds.push_back({stderrRead_, POLLIN, 0});
  if (StdinText && stdinWrite_ >= 0) {
    if (stdinOffset_ >= StdinText->size()) {
      CloseStdin();
    } else {
      fds.push_back({stdinWrite_, POLLOUT, 0});
    }
  }
  char buf[65536];
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      if (fds[i].fd == stdinWrite_) {
        ssize_t w = WriteNoSigpipe(stdinWrite_, StdinText->data() + stdinOffset_, StdinText->size() - stdinOffset_);
        if (w > 0) stdinOffset_ += static_cast<size_t>(w);
        if ((w < 0 && errno != EINTR && errno != EAGAIN) || stdinOffset_ >= StdinText->size()) {
          CloseStdin();
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
        continue;
      }
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == stdoutRead_ ? out_ : errText_).append(buf, static_cast<size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

Status Cmd::Wait() {
  if (!started_) return Fail("exec: not started");
  if (waited_) return Fail("exec: Wait was already called");
  Collect();
  // Wait for the end without reaping, mark it, then reap: a Kill racing with us can then only
  // hit our own zombie, never a process that reused the id.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(signalMu_);
    ended_ = true;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  stopHook_.reset();
  CloseFds();
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
    if (exitCode_ == 0) return {};
    return Fail(RunError(exitCode_, 0));
  }
  exitCode_ = -1;
  return Fail(RunError(-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

Status Cmd::Run() {
  if (auto st = Start(); !st) return st;
  return Wait();
}

Status Cmd::Signal(int sig) {
  if (!started_) return Fail("exec: not started");
  std::lock_guard lock(signalMu_);
  if (ended_) return Fail("os: process already finished");
  if (kill(pid_, sig) != 0) return Fail(fmt::format("os: kill: {}", ErrnoText(errno)));
  return {};
}

Status Cmd::Kill() { return Signal(SIGKILL); }

int ExitCodeOf(const Status& runStatus) {
  if (runStatus) return 0;
  if (const ExitError* e = runStatus.error().As<ExitError>()) return e->code;
  return -1;
}

std::unique_ptr<Cmd> Command(std::string_view program, std::vector<std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(program);
  for (auto& a : args) argv.push_back(std::move(a));
  auto resolved = LookPath(program);
  auto cmd = std::make_unique<Cmd>(resolved ? *resolved : std::string(program), std::move(argv));
  if (!resolved) cmd->Err = resolved.error();
  return cmd;
}

}  // namespace base
