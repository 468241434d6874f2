// A lock that one test program at a time holds on the whole machine, for tests that take a
// resource no test run can choose for itself: every real hub binds ports of its fixed range, so
// two hubs of different test runs (other build folders, benchmarks, hand runs) must not overlap.
//
//   auto ports = web::testing::MachineLock::Acquire(web::testing::kHubPortsLock);
//   ... start the hub, keep `ports` until it is gone ...
//
// The lock is an exclusive flock(2) on a file of that name in the system's temporary folder, the
// same lock `flock /tmp/<name> command` takes, so a shell run and a test run exclude each other.
// Acquire waits for as long as another holder keeps it; the lock ends with the object (or with
// the process, if it dies first). flock locks belong to an open file, so a second Acquire of the
// same name in the same process waits for the first as another process would. A process run
// under `flock /tmp/<name> command` holds the lock through the descriptor it inherited: Acquire
// then returns at once, and the lock lasts as long as that outer holder.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"

namespace web::testing {

// The lock every test that starts a real hub holds while its hub runs.
inline constexpr const char* kHubPortsLock = "kv-tova-ports.lock";

class MachineLock {
 public:
  // Waits for the lock `name` (a single file name) and holds it; fails only when its file
  // cannot be opened or locked at all.
  static base::Result<std::unique_ptr<MachineLock>> Acquire(const std::string& name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  explicit MachineLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace web::testing
