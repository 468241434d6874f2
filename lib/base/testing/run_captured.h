// A program run to its end for a test, its standard output and error captured:
//
//   auto ran = base::RunCaptured("/usr/bin/dpkg-deb", {"--field", deb, "Version"});
//   EXPECT_EQ(ran.status, 0) << ran.err;
//
// `env` replaces the whole environment when given; `dir` is the child's working folder. A run
// that cannot start has status -1 and the reason in `err`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/process.h"

namespace base {

struct Captured {
  int status = -1;  // the exit status; -1 when killed by a signal or never started
  std::string out, err;
};

inline Captured RunCaptured(const std::string& program, std::vector<std::string> args,
                            std::optional<std::vector<std::string>> env = std::nullopt, const std::string& dir = "") {
  args.insert(args.begin(), program);
  Cmd cmd(program, std::move(args));
  cmd.Env = std::move(env);
  cmd.Dir = dir;
  cmd.Stdout = CmdStream::Capture;
  cmd.Stderr = CmdStream::Capture;
  if (auto started = cmd.Start(); !started) return {-1, "", started.error().Text()};
  (void)cmd.Wait();
  return {cmd.ExitCode(), cmd.CapturedStdout(), cmd.CapturedStderr()};
}

}  // namespace base
