// An IExec for tests of code that runs outside programs: it records every call and answers
// with scripted results instead of running anything. The operations that hand out prepared or
// running processes (Command, CommandContext, CommandWithShowWindow, ExecuteCommandWithCmdReturned,
// LaunchBackgroundCommand) are recorded too and then passed to a real ExecModel, so a test that
// uses them runs real (harmless) programs such as "true" or "sh".
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/executils/executils.h"

namespace executils {

class FakeExec : public IExec {
 public:
  struct Call {
    std::string op;  // the operation's name, e.g. "ExecuteCommand"
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;  // ExecuteCommandWithEnv only
  };

  // Scripted answers by program name; a program without one succeeds with empty output.
  void SetResult(const std::string& program, RunResult r) { Locked([&] { results_[program] = std::move(r); }); }
  void SetOutput(const std::string& program, OutputAndStderr o) { Locked([&] { outputs_[program] = std::move(o); }); }
  void SetLookPath(const std::string& program, base::Result<std::string> r) {
    Locked([&] { lookups_.insert_or_assign(program, std::move(r)); });
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::unique_ptr<Cmd> Command(std::string_view program, std::vector<std::string> args) override {
    Record("Command", program, args);
    return real_.Command(program, std::move(args));
  }
  std::unique_ptr<Cmd> CommandContext(Context ctx, std::string_view program, std::vector<std::string> args) override {
    Record("CommandContext", program, args);
    return real_.CommandContext(std::move(ctx), program, std::move(args));
  }
  std::unique_ptr<Cmd> CommandWithShowWindow(std::string_view program, std::vector<std::string> args) override {
    Record("CommandWithShowWindow", program, args);
    return real_.Command(program, std::move(args));
  }
  RunResult ExecuteCommand(std::string_view program, std::vector<std::string> args) override {
    Record("ExecuteCommand", program, args);
    return ResultFor(program);
  }
  RunResult ExecuteCommandContext(Context, std::string_view program, std::vector<std::string> args) override {
    Record("ExecuteCommandContext", program, args);
    return ResultFor(program);
  }
  std::pair<std::unique_ptr<Cmd>, base::Status> ExecuteCommandWithCmdReturned(std::string_view program,
                                                                               std::vector<std::string> args) override {
    Record("ExecuteCommandWithCmdReturned", program, args);
    return real_.ExecuteCommandWithCmdReturned(program, std::move(args));
  }
  RunResult ExecuteCommandWithDeadline(std::chrono::system_clock::time_point, std::string_view program,
                                       std::vector<std::string> args) override {
    Record("ExecuteCommandWithDeadline", program, args);
    return ResultFor(program);
  }
  RunResult ExecuteCommandWithEnv(std::vector<std::string> env, std::string_view program,
                                  std::vector<std::string> args) override {
    Record("ExecuteCommandWithEnv", program, args, std::move(env));
    return ResultFor(program);
  }
  base::Result<std::string> ExecuteCommandWithOutput(std::string_view program, std::vector<std::string> args) override {
    Record("ExecuteCommandWithOutput", program, args);
    OutputAndStderr o = OutputFor(program);
    if (o.err) return base::Fail(*o.err);
    return o.out;
  }
  OutputAndStderr ExecuteCommandWithOutputAndStderr(std::string_view program, std::vector<std::string> args) override {
    Record("ExecuteCommandWithOutputAndStderr", program, args);
    return OutputFor(program);
  }
  base::Result<std::string> HideFile(std::string_view path) override {
    Record("HideFile", path, {});
    return real_.HideFile(path);
  }
  base::Status LaunchApplication(std::string_view application, std::vector<std::string> args) override {
    Record("LaunchApplication", application, args);
    RunResult r = ResultFor(application);
    if (r.err) return base::Fail(*r.err);
    return {};
  }
  std::pair<std::unique_ptr<Cmd>, base::Status> LaunchBackgroundCommand(std::string_view program,
                                                                         std::vector<std::string> args) override {
    Record("LaunchBackgroundCommand", program, args);
    return real_.LaunchBackgroundCommand(program, std::move(args));
  }
  // Refuses what the real one refuses; otherwise the result scripted for the address.
  base::Status LoadURL(std::string_view url) override {
    Record("LoadURL", url, {});
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      return base::Fail("Supplied string not a URL: " + std::string(url));
    }
    RunResult r = ResultFor(url);
    if (r.err) return base::Fail(*r.err);
    return {};
  }
  base::Result<std::string> LookPath(std::string_view program) override {
    Record("LookPath", program, {});
    std::lock_guard lock(mu_);
    auto it = lookups_.find(std::string(program));
    if (it != lookups_.end()) return it->second;
    return "/usr/bin/" + std::string(program);
  }

 private:
  template <class F>
  void Locked(F f) {
    std::lock_guard lock(mu_);
    f();
  }
  void Record(const char* op, std::string_view program, const std::vector<std::string>& args,
              std::vector<std::string> env = {}) {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{op, std::string(program), args, std::move(env)});
  }
  RunResult ResultFor(std::string_view program) {
    std::lock_guard lock(mu_);
    auto it = results_.find(std::string(program));
    return it == results_.end() ? RunResult{} : it->second;
  }
  OutputAndStderr OutputFor(std::string_view program) {
    std::lock_guard lock(mu_);
    auto it = outputs_.find(std::string(program));
    return it == outputs_.end() ? OutputAndStderr{} : it->second;
  }

  ExecModel real_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, RunResult> results_;
  std::map<std::string, OutputAndStderr> outputs_;
  std::map<std::string, base::Result<std::string>> lookups_;
};

}  // namespace executils
