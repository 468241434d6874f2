// A lock that one test program at a time holds on the whole machine, for tests that take a
// resource no test run can choose for itself (a port a peer program has fixed, say), so that
// tests of different runs (other build folders, benchmarks, hand runs) never overlap on it.
//
//   auto held = web::testing::MachineLock::Acquire(web::testing::kLiveClientPortLock);
//   ... use the resource, keep `held` until done ...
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

// The lock a test holds while it uses a resource that has one fixed address on the whole
// machine: the game client's live API port that the core polls, for one.
inline constexpr const char* kLiveClientPortLock = "kv-live-client-port.lock";

class MachineLock {
 public:
  // Waits for the lock `name` (a single file name) and holds it; fails only when its file
  // cannot be opened or locked at all.
  static base::Result<std::unique_ptr<MachineLock>> Acquire(const std::string& name);
  // The lock `name` when nobody holds it; null when somebody does.
  static base::Result<std::unique_ptr<MachineLock>> TryAcquire(const std::string& name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  explicit MachineLock(int fd) : fd_(fd) {}
  int fd_;
};

// Ten loopback ports of its own for one real hub: a test starts its hub with `Env()` (the hub's
// TOVA_PORT_BASE), so hubs of tests running side by side, and a hub a user runs on the default
// range, never compete for a port.
//
//   auto ports = web::testing::HubPorts::Acquire();
//   ... start the hub with ports->Env() in its environment, keep `ports` until it is gone ...
//
// The blocks lie from 10000 to 19999, below the kernel's ephemeral ports (where port-0 listeners
// and outgoing connections land) and away from the default range. A block is held through a
// lock file of its own (the MachineLock "kv-tova-ports-<first>.lock"), taken without waiting: a
// block held by another test, or one with a port in use, is passed over.
class HubPorts {
 public:
  static base::Result<std::unique_ptr<HubPorts>> Acquire();
  // The first free block from the one at port `first` on (wrapping round).
  static base::Result<std::unique_ptr<HubPorts>> AcquireFrom(int first);
  int first() const { return first_; }
  // "TOVA_PORT_BASE=<first>".
  std::string Env() const;

 private:
  HubPorts(int first, std::unique_ptr<MachineLock> lock) : first_(first), lock_(std::move(lock)) {}
  int first_;
  std::unique_ptr<MachineLock> lock_;
};

}  // namespace web::testing
