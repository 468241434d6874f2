// Supervision of one sub-application child: the start loop with its restarts, the race between
// the child's end and a stop request, and the copying of its output into the log. The hub and
// the core both host children this way; what differs between them (events, analytics texts,
// how long a stopped child has, whether the start is verified) comes in as a Spec and Hooks.
//
// Threading: Supervise runs on the hosting task until supervision ends. Each started child adds
// a task that waits for its end and one reader task per output pipe; all of them are joined
// before Supervise returns. The stop token may be triggered from any task at any time, also
// after supervision ended (it then does nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/buffer_logger/buffer_logger.h"
#include "shared/executils/executils.h"

namespace sub_app_process {

// Exit status of a child that was force-terminated by the system; it is not restarted.
inline constexpr std::int64_t kForceTerminatedExitCode = 0x40010004;

// The environment a child gets: `inherited` ("KEY=value" each) followed by `added`; one entry
// per name, a later occurrence replacing an earlier one in place (execve would keep both).
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::pair<std::string, std::string>>& added);
// This process's own environment, "KEY=value" each.
std::vector<std::string> ProcessEnvironment();

// The development switches of a sub-application: true when "ENABLE_" + the upper-cased name is
// set to anything but empty text, else false when "DISABLE_" + that name is; none otherwise.
std::optional<bool> EnvironmentSwitch(std::string_view name);

// The five console colours (ANSI foreground green, yellow, blue, magenta, cyan) and who holds
// each. Safe from any task.
class ConsoleColors {
 public:
  ConsoleColors();
  static const std::vector<std::string>& All();
  // Any free colour, now held by `name`; empty text when all are held.
  std::string Assign(const std::string& name);
  // Frees every colour `name` holds.
  void Remove(const std::string& name);

 private:
  base::RWMutex mu_;                           // guards owners_
  std::map<std::string, std::string> owners_;  // colour -> holder ("" when free)
};

class ChildRecord;  // orphans.h

// When a crashed auto-start child is started again. Crashes are counted within a window: a child
// that ran for `window` since its last start has its count reset. The first three starts of a
// window follow each other at once; after the third crash each further start waits, from
// `firstDelay` doubling up to `longestDelay`, until a start runs for the window again.
struct RestartPolicy {
  std::chrono::milliseconds window{60000};
  std::chrono::milliseconds firstDelay{1000};
  std::chrono::milliseconds longestDelay{60000};
  // What the run time of a start is measured with (the steady clock when empty).
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct Spec {
  std::string name;
  std::string exePath;
  std::vector<std::string> args;
  std::string workDir;
  std::vector<std::string> env;  // the child's whole environment
  bool shouldAutoStart = false;
  // `error_source` of the reports that are not about the child's own exit.
  std::string managerSource;
  // Logged at INFO with the name when the child was force-terminated.
  std::string forceTerminatedFormat = "The sub application %s was force terminated with 0x40010004. Process will not be restarted.";
  // How long a stopped child has before it is killed.
  std::chrono::milliseconds stopGrace{6000};
  // How long the output pipes are still read after the child ended (a grandchild may hold them).
  std::chrono::milliseconds drainLimit{2000};
  RestartPolicy restarts;
  // Where each started child is recorded until it ended (none when null).
  ChildRecord* record = nullptr;
};

struct Hooks {
  // A console colour for the child's lines (may be empty); released after each start's end.
  std::function<std::string()> assignColor;
  std::function<void()> releaseColor;
  // The log stream of one output of the child.
  std::function<std::unique_ptr<buffer_logger::Stream>(const std::string& color, bool isErr)> newStream;
  // Starts the prepared command (the verified start in installed builds).
  std::function<base::Status(executils::Cmd&)> start;
  // After each start attempt, whatever its outcome.
  std::function<void()> onStarted;
  // When supervision ends: once for every start attempt, the latest first.
  std::function<void()> onEnded;
  // An analytics report "Sub App Error" (message, source, type).
  std::function<void(const std::string& message, const std::string& source, const std::string& type)> track;
  // After a crash, with its exit code (-1 for a signal); may be empty.
  std::function<void(std::int64_t code)> onExitCode;
  // Asked after a crash: true while the host stops, when the crash is neither reported nor
  // restarted; may be empty.
  std::function<bool()> shuttingDown;
};

// Runs the child until supervision ends: a restart only after a crash of an auto-start child, as
// `spec.restarts` paces it; a child that is not auto-start ends supervision with its first crash.
// A stop ends it without another start (a stop requested before the first start, or during a
// wait between two starts, starts nothing). Errors are the ending texts the host logs.
base::Status Supervise(const Spec& spec, const Hooks& hooks, executils::IExec& exec, std::stop_token stop);

}  // namespace sub_app_process
