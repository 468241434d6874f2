// What the kernel counts for another process, for the benchmarks that watch the suite's programs
// from outside: CPU time (the process clock: every thread, those that ended included), system
// calls and context switches (perf counters), and for each live thread its name, CPU time and the
// number of times it was put on a CPU (from schedstat: for a thread that mostly sleeps, its
// wake-ups).
//
// The system calls and context switches are counted by one pair of perf counters per thread,
// opened when the counters are made and inherited by the threads those threads start later (a
// thread that ended still counts), so a count covers the whole process from then on. They need
// the tracepoint raw_syscalls:sys_enter and the right to watch the process (root, or
// perf_event_paranoid at most 1 for one's own processes); without them the counts read -1.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The process's CPU time in seconds, all its threads; 0 for a process not found.
double ProcessCpuSeconds(int pid);

struct ThreadSample {
  std::string name;
  double cpuNs = 0;
  std::uint64_t runs = 0;  // times put on a CPU
};
// Live threads of `pid` by thread id.
std::map<int, ThreadSample> ReadThreadSamples(int pid);

// Threads of one name summed between two samples, busiest first.
struct ThreadUse {
  std::string name;
  double cpuNs = 0;
  double runs = 0;
  int threads = 0;
};
std::vector<ThreadUse> Between(const std::map<int, ThreadSample>& before, const std::map<int, ThreadSample>& after);

class KernelCounters {
 public:
  // Starts counting for every thread of `pid`; a process not found counts nothing (-1).
  explicit KernelCounters(int pid);
  ~KernelCounters();
  KernelCounters(const KernelCounters&) = delete;
  KernelCounters& operator=(const KernelCounters&) = delete;

  // Since the counters were made; -1 when they could not be opened.
  std::int64_t Syscalls() const;
  std::int64_t ContextSwitches() const;

 private:
  std::vector<int> syscallFds_, switchFds_;
  bool ok_ = false;
};

}  // namespace bench
