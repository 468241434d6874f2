// The command runner through which every service program starts outside programs.
//
// Children always get an argument vector (never a shell line), a working folder of their own
// when one is set (the process-wide working folder is never changed), no inherited signal mask
// or ignored signals, and only the standard streams the caller asked for: every other
// descriptor of ours is close-on-exec. Every started child is reaped: by Wait, or, when its Cmd
// is dropped unwaited, by the package's reaper task.
//
// A "context" is a std::stop_token: the child is killed (SIGKILL) when stop is requested.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace executils {

using Context = std::stop_token;

// Payload of the error a run returns when the child ended unsuccessfully: code is the exit
// status for a normal end and -1 when a signal ended it (signal is then its number).
struct ExitError {
  int code = -1;
  int signal = 0;
};

// How one standard stream of a child is connected.
enum class Stream {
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
  Cmd(std::string path, std::vector<std::string> args);
  ~Cmd();
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;

  std::string Path;               // program as resolved when prepared
  std::vector<std::string> Args;  // argv, Args[0] being the program name as given
  std::string Dir;                // working folder of the child; empty: the caller's
  // The child's whole environment, "KEY=value" each; nullopt: the caller's environment.
  std::optional<std::vector<std::string>> Env;
  Stream Stdin = Stream::Null;  // Null or Inherit
  Stream Stdout = Stream::Null;
  Stream Stderr = Stream::Null;
  bool Setpgid = false;  // a process group of its own (survives a group signal to the parent)

  // A failure found while preparing (program not found), reported by Start.
  std::optional<base::Error> Err;

  [[nodiscard]] base::Status Start();
  // Waits for the end (collecting captured streams), reaps the child and reports the run:
  // no error on exit status 0, otherwise an error with an ExitError payload.
  [[nodiscard]] base::Status Wait();
  [[nodiscard]] base::Status Run();

  // Valid after Start: the child's process id.
  int Pid() const { return pid_; }
  // Sends a signal to the running child; fails when it has not started or was reaped.
  [[nodiscard]] base::Status Signal(int sig);
  [[nodiscard]] base::Status Kill();

  // The exit code after Wait: the status of a normal end, -1 for a signal or no run.
  int ExitCode() const { return exitCode_; }
  bool Exited() const { return waited_; }
  const std::string& CapturedStdout() const { return out_; }
  const std::string& CapturedStderr() const { return errText_; }
  // The read ends of Pipe streams, valid from Start until Wait (which closes them).
  int StdoutFd() const { return stdoutRead_; }
  int StderrFd() const { return stderrRead_; }

  // Kills the child when the context ends; a context already ended makes Start fail with
  // `contextErrText` ("context canceled" or "context deadline exceeded").
  void SetContext(Context ctx, std::string contextErrText = "context canceled");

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
  bool captureOut_ = false;
  bool captureErr_ = false;

  // Guards against signalling a pid that was reaped (and may be reused): set once the child
  // has ended but before it is reaped.
  std::mutex signalMu_;
  bool ended_ = false;

  std::optional<Context> ctx_;
  std::string ctxErrText_;
  struct StopHook;
  std::unique_ptr<StopHook> stopHook_;
};

struct OutputAndStderr {
  std::string out;
  std::string errText;
  std::optional<base::Error> err;
};

// Outcome of a run to its end: exit code 0 and no error on success.
struct RunResult {
  int exitCode = 0;
  std::optional<base::Error> err;
};

class IExec {
 public:
  virtual ~IExec() = default;
  virtual std::unique_ptr<Cmd> Command(std::string_view program, std::vector<std::string> args) = 0;
  virtual std::unique_ptr<Cmd> CommandContext(Context ctx, std::string_view program,
                                              std::vector<std::string> args) = 0;
  virtual std::unique_ptr<Cmd> CommandWithShowWindow(std::string_view program,
                                                     std::vector<std::string> args) = 0;
  virtual RunResult ExecuteCommand(std::string_view program, std::vector<std::string> args) = 0;
  virtual RunResult ExecuteCommandContext(Context ctx, std::string_view program,
                                          std::vector<std::string> args) = 0;
  // Starts without waiting: the running process (never null) and the start's error.
  virtual std::pair<std::unique_ptr<Cmd>, base::Status> ExecuteCommandWithCmdReturned(
      std::string_view program, std::vector<std::string> args) = 0;
  virtual RunResult ExecuteCommandWithDeadline(std::chrono::system_clock::time_point deadline,
                                               std::string_view program,
                                               std::vector<std::string> args) = 0;
  virtual RunResult ExecuteCommandWithEnv(std::vector<std::string> env, std::string_view program,
                                          std::vector<std::string> args) = 0;
  virtual base::Result<std::string> ExecuteCommandWithOutput(std::string_view program,
                                                             std::vector<std::string> args) = 0;
  virtual OutputAndStderr ExecuteCommandWithOutputAndStderr(std::string_view program,
                                                            std::vector<std::string> args) = 0;
  virtual base::Result<std::string> HideFile(std::string_view path) = 0;
  virtual base::Status LaunchApplication(std::string_view application,
                                         std::vector<std::string> args) = 0;
  virtual std::pair<std::unique_ptr<Cmd>, base::Status> LaunchBackgroundCommand(
      std::string_view program, std::vector<std::string> args) = 0;
  virtual base::Status LoadURL(std::string_view url) = 0;
  virtual base::Result<std::string> LookPath(std::string_view program) = 0;
};

// The platform implementation; it keeps no state besides the name of the program that opens
// applications and addresses ("open" by default; the platform layer may name a stand-in that
// understands the same arguments).
class ExecModel : public IExec {
 public:
  explicit ExecModel(std::string openProgram = "open") : openProgram_(std::move(openProgram)) {}

  std::unique_ptr<Cmd> Command(std::string_view program, std::vector<std::string> args) override;
  std::unique_ptr<Cmd> CommandContext(Context ctx, std::string_view program,
                                      std::vector<std::string> args) override;
  std::unique_ptr<Cmd> CommandWithShowWindow(std::string_view program,
                                             std::vector<std::string> args) override;
  RunResult ExecuteCommand(std::string_view program, std::vector<std::string> args) override;
  RunResult ExecuteCommandContext(Context ctx, std::string_view program,
                                  std::vector<std::string> args) override;
  std::pair<std::unique_ptr<Cmd>, base::Status> ExecuteCommandWithCmdReturned(
      std::string_view program, std::vector<std::string> args) override;
  RunResult ExecuteCommandWithDeadline(std::chrono::system_clock::time_point deadline,
                                       std::string_view program,
                                       std::vector<std::string> args) override;
  RunResult ExecuteCommandWithEnv(std::vector<std::string> env, std::string_view program,
                                  std::vector<std::string> args) override;
  base::Result<std::string> ExecuteCommandWithOutput(std::string_view program,
                                                     std::vector<std::string> args) override;
  OutputAndStderr ExecuteCommandWithOutputAndStderr(std::string_view program,
                                                    std::vector<std::string> args) override;
  base::Result<std::string> HideFile(std::string_view path) override;
  base::Status LaunchApplication(std::string_view application,
                                 std::vector<std::string> args) override;
  std::pair<std::unique_ptr<Cmd>, base::Status> LaunchBackgroundCommand(
      std::string_view program, std::vector<std::string> args) override;
  base::Status LoadURL(std::string_view url) override;
  base::Result<std::string> LookPath(std::string_view program) override;

 private:
  std::string openProgram_;
};

// The process-wide instance every service uses unless it was handed another.
IExec& Default();

// The exit code of a finished run: 0 on success, the exit status of a normal end, -1 for a
// signal or a run that never started.
int ExitCodeOf(const base::Status& runStatus);

}  // namespace executils
