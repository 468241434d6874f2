// Ending a child process: at once, or after a grace period if it has not ended by itself. Both
// act on the child's own command record, never on a bare process id, which the system may have
// handed to another process once the child was reaped.
#pragma once

#include <chrono>

#include "shared/executils/executils.h"

namespace tova::process_manager {

class processManager {
 public:
  // Sends SIGKILL; a child that has ended or never started is left alone.
  void KillChildProcess(executils::Cmd& child);
  // Waits until the child ends; kills it when it outlives `grace`. The caller blocks until the
  // child has ended either way.
  void KillChildProcessAfter(executils::Cmd& child, std::chrono::nanoseconds grace);
};

}  // namespace tova::process_manager
