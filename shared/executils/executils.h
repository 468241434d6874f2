// The command runner through which every service program starts outside programs: the
// operations of IExec over the toolkit's child processes (base::Cmd, lib/base/process.h), which
// keep its rules: an argument vector, never a shell line; only the standard streams asked for;
// every child reaped.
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
#include "lib/base/process.h"

namespace executils {

using Context = std::stop_token;

// The child process itself is the toolkit's (lib/base/process.h); these are its names here.
using ExitError = base::ExitError;
using Stream = base::CmdStream;
using Cmd = base::Cmd;
using base::ExitCodeOf;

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

}  // namespace executils
