// How often threads of this process were put on a CPU, for tests that show a thread sleeps
// while it has nothing to do (a thread that mostly sleeps runs once per wake-up). Test programs
// only; Linux's schedstat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace base {

// The sum over this process's live threads named `name` (as tools show it, at most 15 bytes).
inline std::uint64_t RunsOfThreadsNamed(std::string_view name) {
  std::uint64_t runs = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    // Time on a CPU, time waiting to run (both in ns), times put on a CPU.
    double onCpu = 0, waited = 0;
    std::uint64_t n = 0;
    if (comm == name && (std::ifstream(task.path() / "schedstat") >> onCpu >> waited >> n)) runs += n;
  }
  return runs;
}

}  // namespace base
