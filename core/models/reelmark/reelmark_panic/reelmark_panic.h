// The clip service's panic protection: its tasks and one-off work run under the shared guard
// (shared/panicprotection: the recovery line, the message with the failing task's stack joined to
// its starter's, the re-raise after the guard's delay), but failures go to the clip service's own
// report hook, which does nothing: clip-service failures are logged and not reported.
//
// Tasks started here belong to the TaskSet of the service that starts them; destroying the set
// waits for them, so none outlives its service.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "shared/panicprotection/guarded_tasks.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::reelmark::reelmark_panic {

// The task names the clip service starts its work under.
inline constexpr std::string_view kHeartbeatTask = "reelmark heartbeat";
inline constexpr std::string_view kEventHandlerTask = "reelmark event handler";
inline constexpr std::string_view kAutoclipHandlerTask = "reelmark autoclip handler";
inline constexpr std::string_view kClipCreationTask = "clip creation task";
inline constexpr std::string_view kProcessingVyrelEventsTask = "processing reelmark vyrel events";
inline constexpr std::string_view kClipDispatchTask = "reelmark clip dispatch";
inline constexpr std::string_view kDeleteAfterCreationFailureTask = "delete clip after creation failure";
inline constexpr std::string_view kDeleteDuringFetchTask = "delete clip during clips fetch";
inline constexpr std::string_view kScanForNewFilesTask = "scanForNewFiles";
inline constexpr std::string_view kUploadClipTask = "uploadClip";
inline constexpr std::string_view kMicMuteToggleTask = "onMicMuteToggle";
inline constexpr std::string_view kMicMuteDispatchTask = "reelmark mic mute dispatch";
inline constexpr std::string_view kStatusLoopTask = "Reelmark status execution loop";
inline constexpr std::string_view kGameDetectorTask = "Reelmark Game Detector ActiveApplicationChanged (windows)";
inline constexpr std::string_view kHeartbeatDispatchTask = "reelmark heartbeat dispatch";
inline constexpr std::string_view kSendRecordingStateTask = "sendRecordingState";

// The report hook: the failure's text, the failure as an error and a flags value (always empty).
using ReportHook = std::function<void(const std::string& text, const base::Error& err, const panicprotection::Flags& flags)>;
// Replaces the hook, which starts as a function that does nothing; nothing in the system replaces
// it (tests watch reports through it). Null restores the one that does nothing.
void SetReportHookForTesting(ReportHook hook);

// Runs `work` on the calling task under the guard named `name`.
void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise);

// The clip service's tasks: each runs its work under the guard with the clip report hook.
class TaskSet {
 public:
  TaskSet();
  // Waits for every task still running.
  ~TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Returns at once; `work` runs on a new task named `name`, its failures logged with the
  // starter's stack. With `reraise` a failure is raised again after the delay and ends the
  // process (every caller in the clip service passes it off).
  void CallWithPanicProtectionInNewTask(std::function<void()> work, std::string name, bool reraise);
  int64_t Running() const { return tasks_.Running(); }
  bool WaitFor(std::chrono::nanoseconds timeout) const { return tasks_.WaitFor(timeout); }

 private:
  panicprotection::GuardedTasks tasks_;
};

// Logs "<message>\r\nStack trace:\r\n" and `lines` lines of the current task's stack followed by
// `parentStack` (the shared window rule); levels 0 critical, 1 error, 2 debug, 3 information.
void LogStackWithParentStack(int lines, int level, std::string_view message, bool skipToPanic,
                             const panicprotection::StackLines& parentStack);

}  // namespace core::models::reelmark::reelmark_panic
