// The command runner's operations over the toolkit's child processes.
#include "shared/executils/executils.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "lib/base/file.h"
#include "lib/base/path.h"
#include "lib/base/task.h"

namespace executils {

namespace {

using base::ErrnoText;

RunResult ToRunResult(const base::Status& st) {
  if (st) return RunResult{0, std::nullopt};
  return RunResult{ExitCodeOf(st), st.error()};
}

// Runs a prepared command to its end and reports the exit code the way the runner's callers
// expect.
RunResult RunToEnd(Cmd& cmd) { return ToRunResult(cmd.Run()); }

}  // namespace

std::unique_ptr<Cmd> ExecModel::Command(std::string_view program, std::vector<std::string> args) {
  return base::Command(program, std::move(args));
}

std::unique_ptr<Cmd> ExecModel::CommandContext(Context ctx, std::string_view program,
                                               std::vector<std::string> args) {
  auto cmd = Command(program, std::move(args));
  cmd->SetContext(std::move(ctx));
  return cmd;
}

std::unique_ptr<Cmd> ExecModel::CommandWithShowWindow(std::string_view program,
                                                      std::vector<std::string> args) {
  return Command(program, std::move(args));
}

RunResult ExecModel::ExecuteCommand(std::string_view program, std::vector<std::string> args) {
  auto cmd = Command(program, std::move(args));
  return RunToEnd(*cmd);
}

RunResult ExecModel::ExecuteCommandContext(Context ctx, std::string_view program,
                                           std::vector<std::string> args) {
  auto cmd = CommandContext(std::move(ctx), program, std::move(args));
  return RunToEnd(*cmd);
}

std::pair<std::unique_ptr<Cmd>, base::Status> ExecModel::ExecuteCommandWithCmdReturned(
    std::string_view program, std::vector<std::string> args) {
  auto cmd = Command(program, std::move(args));
  base::Status st = cmd->Start();
  return {std::move(cmd), std::move(st)};
}

RunResult ExecModel::ExecuteCommandWithDeadline(std::chrono::system_clock::time_point deadline,
                                                std::string_view program,
                                                std::vector<std::string> args) {
  std::stop_source src;
  if (std::chrono::system_clock::now() >= deadline) src.request_stop();
  // The deadline's own small task; it ends with the run (released when the run ends).
  base::Task timer = base::StartTask("command deadline", [&src, deadline](std::stop_token runEnded) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, runEnded, deadline, [] { return false; }) && !runEnded.stop_requested()) {
      src.request_stop();
    }
  });
  auto cmd = Command(program, std::move(args));
  cmd->SetContext(src.get_token(), "context deadline exceeded");
  RunResult r = RunToEnd(*cmd);
  timer.RequestStop();
  return r;
}

RunResult ExecModel::ExecuteCommandWithEnv(std::vector<std::string> env, std::string_view program,
                                           std::vector<std::string> args) {
  auto cmd = Command(program, std::move(args));
  if (!env.empty()) cmd->Env = std::move(env);
  return RunToEnd(*cmd);
}

base::Result<std::string> ExecModel::ExecuteCommandWithOutput(std::string_view program,
                                                              std::vector<std::string> args) {
  auto cmd = Command(program, std::move(args));
  cmd->Stdout = Stream::Capture;
  if (auto st = cmd->Run(); !st) return base::Fail(st.error());
  return cmd->CapturedStdout();
}

OutputAndStderr ExecModel::ExecuteCommandWithOutputAndStderr(std::string_view program,
                                                             std::vector<std::string> args) {
  auto cmd = Command(program, std::move(args));
  cmd->Stdout = Stream::Capture;
  cmd->Stderr = Stream::Capture;
  base::Status st = cmd->Run();
  if (!st) return OutputAndStderr{"", cmd->CapturedStderr(), st.error()};
  return OutputAndStderr{cmd->CapturedStdout(), cmd->CapturedStderr(), std::nullopt};
}

namespace {

// Whether a path exists: a failed status other than "not found" counts as existing and is
// reported.
std::pair<bool, std::optional<base::Error>> Exists(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return {true, std::nullopt};
  if (errno == ENOENT) return {false, std::nullopt};
  return {true, base::PathError("stat", path, errno)};
}

}  // namespace

base::Result<std::string> ExecModel::HideFile(std::string_view path) {
  std::string cleaned = base::path::Clean(path);
  size_t slash = cleaned.rfind('/');
  std::string folder = slash == std::string::npos ? "" : cleaned.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
  if (!name.empty() && name.front() == '.') return std::string(path);
  std::string hidden = folder.empty() ? "." + name : base::path::Join(folder, "." + name);

  auto [plainExists, plainErr] = Exists(cleaned);
  if (plainErr) return base::Fail(fmt::format("'exists' call returned an error: {}", plainErr->Text()));
  auto [hiddenExists, hiddenErr] = Exists(hidden);
  if (hiddenErr) return base::Fail(fmt::format("'exists' call returned an error: {}", hiddenErr->Text()));

  if (!plainExists && !hiddenExists) {
    return base::Fail(fmt::format("File(s) not found: {}, {}", path, hidden));
  }
  if (!plainExists) return hidden;
  if (hiddenExists) {
    return base::Fail(fmt::format("Cannot hide file: {}, destination already exists ({})", path, hidden));
  }
  if (rename(cleaned.c_str(), hidden.c_str()) != 0) {
    return base::Fail(fmt::format("rename {} {}: {}", cleaned, hidden, ErrnoText(errno)));
  }
  return hidden;
}

base::Status ExecModel::LaunchApplication(std::string_view application, std::vector<std::string> args) {
  std::vector<std::string> openArgs{"-a", std::string(application)};
  if (!args.empty()) {
    openArgs.emplace_back("--args");
    for (auto& a : args) openArgs.push_back(std::move(a));
  }
  RunResult r = ExecuteCommand(openProgram_, std::move(openArgs));
  if (r.err) return base::Fail(*r.err);
  return {};
}

std::pair<std::unique_ptr<Cmd>, base::Status> ExecModel::LaunchBackgroundCommand(
    std::string_view program, std::vector<std::string> args) {
  return ExecuteCommandWithCmdReturned(program, std::move(args));
}

base::Status ExecModel::LoadURL(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return base::Fail(fmt::format("Supplied string not a URL: {}", url));
  }
  RunResult r = ExecuteCommand(openProgram_, {std::string(url)});
  if (r.err) return base::Fail(*r.err);
  return {};
}

base::Result<std::string> ExecModel::LookPath(std::string_view program) { return base::LookPath(program); }

IExec& Default() {
  static ExecModel* model = new ExecModel();
  return *model;
}

}  // namespace executils
