// Child processes: preparing, starting, waiting for, signalling and reaping one program.
//
// Children always get an argument vector (never a shell line), a working folder of their own
// when one is set (the process-wide working folder is never changed), no inherited signal mask
// or ignored signals, and only the standard streams the caller asked for: every other
// descriptor of ours is close-on-exec. Every started child is reaped: by Wait, or, when its Cmd
// is dropped unwaited, by the reaper task (one per process, started on first use).
//
// A context is a std::stop_token: the child is killed (SIGKILL) when stop is requested.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base {

// Payload of the error a run returns when the child ended unsuccessfully: code is the exit
// status for a normal end and -1 when a signal ended it (signal is then its number). The
// error reads "exit status 3" or "signal: killed".
struct ExitError {
  int code = -1;
  int signal = 0;
};

// How one standard stream of a child is connected.
enum class CmdStream {
  Null,     // the null device (the default)
  Inherit,  // the caller's own stream
  Capture,  // collected into a text by Wait (stdout and stderr only)
  Pipe,     // a pipe whose other end the caller reads (stdout and stderr only), see StdoutFd
};

// A prepared process: program, arguments, working folder, environment, streams, process group.
// After Start it is a running child; after Wait its end state is known. Signal and Kill may be
// called from another task while one task waits; the other operations belong to one task.
class Cmd {
 public:
  using Stream = CmdStream;

  Cmd(std::string path, std::vector<std::string> args);
  ~Cmd();
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;

  std::string Path;               // program as resolved when prepared
  std::vector<std::string> Args;  // argv, Args[0] being the program name as given
  std::string Dir;                // working folder of the child; empty: the caller's
  // The child's whole environment, "KEY=value" each; nullopt: the caller's environment.
  std::optional<std::vector<std::string>> Env;
  // Null, Inherit or Pipe (a pipe whose write end the caller writes, see StdinFd).
  Stream Stdin = Stream::Null;
  Stream Stdout = Stream::Null;
  Stream Stderr = Stream::Null;
  bool Setpgid = false;  // a process group of its own (survives a group signal to the parent)
  // When set, the child's standard input is a pipe that Wait fills with this text (beside
  // collecting the captured streams) and then closes; Stdin is then not looked at. A child
  // that exits without reading all of it ends the writing, not the run.
  std::optional<std::string> StdinText;

  // A failure found while preparing (program not found), reported by Start.
  std::optional<Error> Err;

  [[nodiscard]] Status Start();
  // Waits for the end (collecting captured streams), reaps the child and reports the run:
  // no error on exit status 0, otherwise an error with an ExitError payload.
  [[nodiscard]] Status Wait();
  [[nodiscard]] Status Run();

  // Valid after Start: the child's process id.
  int Pid() const { return pid_; }
  // Sends a signal to the running child; fails when it has not started or was reaped.
  [[nodiscard]] Status Signal(int sig);
  [[nodiscard]] Status Kill();

  // The exit code after Wait: the status of a normal end, -1 for a signal or no run.
  int ExitCode() const { return exitCode_; }
  bool Exited() const { return waited_; }
  const std::string& CapturedStdout() const { return out_; }
  const std::string& CapturedStderr() const { return errText_; }
  // The read ends of Pipe streams, valid from Start until Wait (which closes them).
  int StdoutFd() const { return stdoutRead_; }
  int StderrFd() const { return stderrRead_; }
  // The write end of a Pipe standard input, valid from Start until CloseStdin or Wait (which
  // closes it); the child sees end of input once it is closed.
  int StdinFd() const { return stdinWrite_; }
  void CloseStdin();

  // Kills the child when the context ends; a context already ended makes Start fail with
  // `contextErrText` ("context canceled" or "context deadline exceeded").
  void SetContext(std::stop_token ctx, std::string contextErrText = "context canceled");

 private:
  void CloseFds();
  void Collect();

  int pid_ = -1;
  bool started_ = false;
  bool waited_ = false;
  int exitCode_ = -1;
  std::string out_;
  std::string errText_;
  int stdoutRead_ = -1;
  int stderrRead_ = -1;
  int stdinWrite_ = -1;
  size_t stdinOffset_ = 0;  // bytes of StdinText written
  bool captureOut_ = false;
  bool captureErr_ = false;

  // Guards against signalling a pid that was reaped (and may be reused): set once the child
  // has ended but before it is reaped.
  std::mutex signalMu_;
  bool ended_ = false;

  std::optional<std::stop_token> ctx_;
  std::string ctxErrText_;
  struct StopHook;
  std::unique_ptr<StopHook> stopHook_;
};

// Writes all of `data` to a pipe (or any descriptor) without raising SIGPIPE in this process
// when the reader has gone: false on any write error (EPIPE among them), errno kept.
bool WriteToPipe(int fd, std::string_view data);

// The program's path: a name with a slash must be an executable file; a bare name is looked
// up in the absolute folders of $PATH (an empty or relative entry is never searched).
Result<std::string> LookPath(std::string_view program);

// A Cmd for `program` (looked up as LookPath does) with argv `program` followed by `args`.
// A program that is not found leaves Err set, so Start fails without running anything.
std::unique_ptr<Cmd> Command(std::string_view program, std::vector<std::string> args);

// The exit code of a finished run: 0 on success, the exit status of a normal end, -1 for a
// signal or a run that never started.
int ExitCodeOf(const Status& runStatus);

}  // namespace base
