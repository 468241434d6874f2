// Children a killed host left behind. A host records each child it starts in a file beside its
// single-instance lock, from the start until the child ended; the host's next run (the next
// holder of that lock) reads what the last run recorded and ends the children still running,
// which would otherwise keep the locks, ports and devices its own children need.
//
// A recorded process id is acted on only while it still names the recorded process: the same
// start time (a reused id has another), the recorded program and this user. Anything else the
// id names now is left alone.
//
// Threading: a ChildRecord is safe from any task; its file is written under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/sub_app_types/sub_app_types.h"

namespace sub_app_process {

// One recorded child: its sub-application name, process id, the program it runs (as
// /proc/<pid>/exe names it) and its start time (clock ticks after boot, /proc/<pid>/stat).
struct RecordedChild {
  std::string name;
  int pid = 0;
  std::string exe;
  std::uint64_t start = 0;
};

class ChildRecord {
 public:
  // The record at `path` (a file only this user can read); with an empty path nothing is kept.
  // What an earlier run left in the file is read here, before this run writes to it.
  explicit ChildRecord(std::string path);

  // The record's file for the lock file `lockFile`: "<lockFile>.children"; empty for no lock.
  static std::string PathBesideLock(std::string_view lockFile);

  // A child has started / has ended (ended children leave the record).
  void Started(const std::string& name, int pid);
  void Ended(int pid);

  // What the earlier run left, and this run's children now.
  std::vector<RecordedChild> Previous() const;
  std::vector<RecordedChild> Current() const;

  // Forgets the earlier run's entries (once they were dealt with).
  void ClearPrevious();

 private:
  void WriteLocked();

  const std::string path_;
  mutable std::mutex mu_;  // guards the two lists and the file
  std::vector<RecordedChild> previous_;
  std::vector<RecordedChild> current_;
};

// What process `pid` is now: its program and start time; an error when it no longer runs (a
// zombie counts as ended) or cannot be read.
base::Result<RecordedChild> Inspect(int pid);

struct OrphanTimings {
  std::chrono::milliseconds pause{250};    // from the interrupt to the first look
  std::chrono::milliseconds step{250};     // between two looks
  std::chrono::milliseconds grace{1000};   // from the interrupt to the kill
  std::chrono::milliseconds limit{10000};  // the whole wait
};

// Ends the children the earlier run recorded that still run one of `executableNames` (file
// names; the last element of the recorded program), as this user, with their recorded start
// time: each is interrupted (its orderly shutdown), killed when it is still there after
// `grace`, and waited for until `limit`. The earlier entries are then forgotten. Returns one
// text per child ended ("<name> (pid <pid>)"); an error names those still running at the limit.
base::Result<std::vector<std::string>> EndOrphans(ChildRecord& record, const std::vector<std::string>& executableNames,
                                                  OrphanTimings timings = {});

// The executable names (FullExecutableName) of the sub-applications whose process is supported
// here, in the map's order.
std::vector<std::string> SupportedExecutables(const std::map<std::string, sub_app_types::SubApp>& apps);

// The clean-up both hosts run at start, before their own children start: EndOrphans over the
// supported executables of `apps`. A hub killed outright leaves its core behind, holding the
// core's lock, and a core killed outright its lighting service.
base::Result<std::vector<std::string>> CleanupOrphanedSubAppProcesses(
    const std::map<std::string, sub_app_types::SubApp>& apps, ChildRecord& record, OrphanTimings timings = {});

}  // namespace sub_app_process
