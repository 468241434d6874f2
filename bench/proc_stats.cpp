// Kernel counters of another process (see proc_stats.h).
#include "bench/proc_stats.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace bench {

double ProcessCpuSeconds(int pid) {
  // For pid 0 the clock call would answer with the caller's own clock, so the benchmark would
  // measure itself.
  if (pid <= 0) return 0;
  clockid_t id;
  // This call returns its error number directly, so anything but zero is a failure.
  if (clock_getcpuclockid(pid, &id) != 0) return 0;
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::map<int, ThreadSample> ReadThreadSamples(int pid) {
  std::map<int, ThreadSample> out;
  if (pid <= 0) return out;
  // With an error code, a missing task directory gives an empty loop, and so an empty map, where
  // the other overload would throw.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const int tid = std::atoi(e.path().filename().c_str());
    ThreadSample s;
    std::getline(std::ifstream(e.path() / "comm"), s.name);
    // schedstat: time on a CPU (ns), time waiting to run (ns), times put on a CPU.
    double waited = 0;
    // A thread that ends between the listing and this read fails the extraction and is left out.
    if (std::ifstream(e.path() / "schedstat") >> s.cpuNs >> waited >> s.runs) out[tid] = s;
  }
  return out;
}

// Threads are matched by id but summed by the name they have in the later sample. One that is new
// counts from zero, and one that is gone by then adds nothing. If one "worker" went from 5 to 8 ms
// and a second appeared with 2 ms, the entry reads 5 ms and 2 threads.
std::vector<ThreadUse> Between(const std::map<int, ThreadSample>& before, const std::map<int, ThreadSample>& after) {
  std::map<std::string, ThreadUse> byName;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    ThreadUse& u = byName[t.name];
    u.name = t.name;
    u.cpuNs += t.cpuNs - (it != before.end() ? it->second.cpuNs : 0);
    u.runs += static_cast<double>(t.runs - (it != before.end() ? it->second.runs : 0));
    ++u.threads;
  }
  std::vector<ThreadUse> sorted;
  for (auto& [name, u] : byName) sorted.push_back(u);
  std::sort(sorted.begin(), sorted.end(), [](const ThreadUse& a, const ThreadUse& b) {
    // Equal CPU times fall back to the number of runs, so threads that used no measurable time are
    // still ordered by their wake-ups.
    return a.cpuNs != b.cpuNs ? a.cpuNs > b.cpuNs : a.runs > b.runs;
  });
  return sorted;
}

namespace {

// The running kernel assigns the tracepoint's number, so it has to be read from tracefs, which may
// be mounted at either place. The result is -1 when neither file can be read.
int SyscallTracepoint() {
  for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                           "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
    int id = -1;
    if (std::ifstream(path) >> id) return id;
  }
  return -1;
}

int OpenCounter(int tid, std::uint32_t type, std::uint64_t config) {
  perf_event_attr attr;
  // Zeroing leaves the disabled bit clear, so the counter runs from the moment it is opened, and
  // selects the plain read format of one 64-bit value that Sum expects.
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = type;
  attr.config = config;
  attr.inherit = 1;  // threads this thread starts count here too
  attr.exclude_hv = 1;
  // The thread is followed on whichever CPU it runs (-1), outside any counter group (-1). A
  // failure gives -1 with the reason in errno.
  return static_cast<int>(::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

std::int64_t Sum(const std::vector<int>& fds) {
  std::int64_t total = 0;
  for (int fd : fds) {
    std::uint64_t v = 0;
    // One unreadable counter turns the whole total into -1, so a partial sum never passes for a
    // full one.
    if (::read(fd, &v, sizeof v) != sizeof v) return -1;
    total += static_cast<std::int64_t>(v);
  }
  return total;
}

}  // namespace

KernelCounters::KernelCounters(int pid) {
  const int tracepoint = SyscallTracepoint();
  if (pid <= 0 || tracepoint < 0) return;
  ok_ = true;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const int tid = std::atoi(e.path().filename().c_str());
    const int sys = OpenCounter(tid, PERF_TYPE_TRACEPOINT, static_cast<std::uint64_t>(tracepoint));
    const int sw = OpenCounter(tid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
    if (sys >= 0) syscallFds_.push_back(sys);
    if (sw >= 0) switchFds_.push_back(sw);
    // A thread that ended meanwhile has nothing to count; any other refusal spoils the count.
    if ((sys < 0 || sw < 0) && errno != ESRCH) ok_ = false;
  }
  // An incomplete listing, or a process whose threads had all ended, leaves nothing trustworthy to
  // report. Counters already opened stay in the vectors for the destructor to close.
  ok_ = ok_ && !ec && !syscallFds_.empty();
}

KernelCounters::~KernelCounters() {
  for (int fd : syscallFds_) ::close(fd);
  for (int fd : switchFds_) ::close(fd);
}

std::int64_t KernelCounters::Syscalls() const { return ok_ ? Sum(syscallFds_) : -1; }
std::int64_t KernelCounters::ContextSwitches() const { return ok_ ? Sum(switchFds_) : -1; }

}  // namespace bench
