// The record of a host's children and the ending of those an earlier run left behind.
#include "shared/sub_app_process/orphans.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/atomic_file.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace sub_app_process {
namespace {

// The whole file at `path`, never through a symbolic link; empty when it is missing.
std::string ReadOwnFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::vector<RecordedChild> Parse(const std::string& text) {
  std::vector<RecordedChild> out;
  auto json = base::NlohmannParseOrDiscarded(text);
  if (!json.is_array()) return out;
  for (const auto& e : json) {
    if (!e.is_object()) continue;
    RecordedChild c;
    c.name = e.value("name", "");
    c.pid = e.value("pid", 0);
    c.exe = e.value("exe", "");
    c.start = e.value("start", std::uint64_t{0});
    if (c.pid > 0 && !c.exe.empty() && c.start != 0) out.push_back(std::move(c));
  }
  return out;
}

// Whether `pid` still names the recorded child `c`, as this user.
bool StillThe(const RecordedChild& c) {
  auto now = Inspect(c.pid);
  return now && now->start == c.start && now->exe == c.exe;
}

}  // namespace

base::Result<RecordedChild> Inspect(int pid) {
  if (pid <= 0 || pid == ::getpid()) return base::Fail("not another process");
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0) return base::Fail(base::Errorf("%s: %s", proc, base::ErrnoText(errno)));
  if (st.st_uid != ::getuid()) return base::Fail(base::Errorf("%s belongs to another user", proc));
  auto stat = base::ReadFile(proc + "/stat");
  if (!stat) return base::Fail(stat.error());
  // The program's name in parentheses may hold blanks and parentheses: the fields after it count.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return base::Fail(base::Errorf("%s/stat: unexpected text", proc));
  std::vector<std::string> fields = base::strings::Fields(std::string_view(*stat).substr(close + 1));
  // fields[0] is the state (field 3), so the start time (field 22) is fields[19].
  if (fields.size() < 20) return base::Fail(base::Errorf("%s/stat: unexpected text", proc));
  if (fields[0] == "Z" || fields[0] == "X") return base::Fail(base::Errorf("%s has ended", proc));
  RecordedChild c;
  c.pid = pid;
  c.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  char exe[4096];
  ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return base::Fail(base::Errorf("%s/exe: %s", proc, base::ErrnoText(errno)));
  c.exe.assign(exe, static_cast<size_t>(n));
  return c;
}

ChildRecord::ChildRecord(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) previous_ = Parse(ReadOwnFile(path_));
}

std::string ChildRecord::PathBesideLock(std::string_view lockFile) {
  if (lockFile.empty()) return {};
  return std::string(lockFile) + ".children";
}

void ChildRecord::Started(const std::string& name, int pid) {
  if (path_.empty()) return;
  auto now = Inspect(pid);
  if (!now) return;  // it ended already: nothing to leave behind
  now->name = name;
  std::lock_guard lock(mu_);
  current_.push_back(std::move(*now));
  WriteLocked();
}

void ChildRecord::Ended(int pid) {
  if (path_.empty()) return;
  std::lock_guard lock(mu_);
  auto it = std::remove_if(current_.begin(), current_.end(), [pid](const RecordedChild& c) { return c.pid == pid; });
  if (it == current_.end()) return;
  current_.erase(it, current_.end());
  WriteLocked();
}

std::vector<RecordedChild> ChildRecord::Previous() const {
  std::lock_guard lock(mu_);
  return previous_;
}

std::vector<RecordedChild> ChildRecord::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void ChildRecord::ClearPrevious() {
  std::lock_guard lock(mu_);
  previous_.clear();
  WriteLocked();
}

void ChildRecord::WriteLocked() {
  if (path_.empty()) return;
  // Until they are dealt with, the earlier run's entries stay too: a run killed before its
  // clean-up leaves them to the next one.
  // With nothing to tell, the file goes: a hub that ended in order leaves none behind.
  if (previous_.empty() && current_.empty()) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      base::LogError("Error recording sub app processes: unlink %s: %s", path_, std::strerror(errno));
    }
    return;
  }
  nlohmann::json all = nlohmann::json::array();
  for (const auto* list : {&previous_, &current_}) {
    for (const RecordedChild& c : *list) all.push_back({{"name", c.name}, {"pid", c.pid}, {"exe", c.exe}, {"start", c.start}});
  }
  if (auto st = base::WriteFileAtomic(path_, base::NlohmannDump(all), 0600); !st) {
    base::LogError("Error recording sub app processes: %s", st.error());
  }
}

base::Result<std::vector<std::string>> EndOrphans(ChildRecord& record, const std::vector<std::string>& executableNames,
                                                  OrphanTimings timings) {
  std::vector<RecordedChild> orphans;
  for (const RecordedChild& c : record.Previous()) {
    const std::string program = base::path::Base(c.exe);
    if (std::find(executableNames.begin(), executableNames.end(), program) == executableNames.end()) continue;
    if (!StillThe(c)) continue;
    base::LogInfo("Ending sub app %s (pid %d) left running by an earlier run", c.name, c.pid);
    ::kill(c.pid, SIGINT);
    orphans.push_back(c);
  }
  std::vector<std::string> ended;
  if (orphans.empty()) {
    // Nothing was left behind: start-up waits for nothing.
    record.ClearPrevious();
    return ended;
  }
  const auto began = std::chrono::steady_clock::now();
  bool killed = false;
  std::this_thread::sleep_for(timings.pause);
  for (;;) {
    std::vector<RecordedChild> left;
    for (const RecordedChild& c : orphans) {
      if (StillThe(c)) {
        left.push_back(c);
      } else {
        ended.push_back(base::Sprintf("%s (pid %d)", c.name, c.pid));
      }
    }
    orphans = std::move(left);
    const auto waited = std::chrono::steady_clock::now() - began;
    if (orphans.empty() || waited >= timings.limit) break;
    if (!killed && waited >= timings.grace) {
      killed = true;
      // Checked again just above: the id still names the same process.
      for (const RecordedChild& c : orphans) ::kill(c.pid, SIGKILL);
    }
    std::this_thread::sleep_for(timings.step);
  }
  record.ClearPrevious();
  if (!orphans.empty()) {
    std::vector<std::string> names;
    for (const RecordedChild& c : orphans) names.push_back(base::Sprintf("%s (pid %d)", c.name, c.pid));
    return base::Fail(base::Errorf("still running after %s: %s", base::DurationString(timings.limit),
                                   base::strings::Join(names, ", ")));
  }
  return ended;
}

std::vector<std::string> SupportedExecutables(const std::map<std::string, sub_app_types::SubApp>& apps) {
  std::vector<std::string> names;
  for (const auto& [name, app] : apps) {
    if (app.IsSubAppProcessSupported()) names.push_back(app.FullExecutableName());
  }
  return names;
}

base::Result<std::vector<std::string>> CleanupOrphanedSubAppProcesses(
    const std::map<std::string, sub_app_types::SubApp>& apps, ChildRecord& record, OrphanTimings timings) {
  return EndOrphans(record, SupportedExecutables(apps), timings);
}

}  // namespace sub_app_process
