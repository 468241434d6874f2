// The core's services phase: every service built once, in a fixed order, each handle installed
// through its package's setter, the shutdown callbacks pushed beside the steps that make them,
// and at the end the UI API and sub-application tasks, which the phase waits for.
#pragma once

#include <memory>

#include "core/config/config.h"
#include "lib/base/channel.h"
#include "shared/shutdown/shutdown.h"

namespace orvane {

// The "core main API" task's end. The UI API serves until the "frontend" shutdown callback
// closes its listener; until the UI API is built, the task waits for that callback alone, so the
// core still runs until a shutdown reason.
class CoreMainApi {
 public:
  // Serves until Shutdown (returns at once once shut down).
  void Run() { (void)closed_.Receive(); }
  // Closes the listener; safe to call more than once and from any task.
  void Shutdown() { (void)closed_.Close(); }

 private:
  base::Channel<bool> closed_{0};
};
std::shared_ptr<CoreMainApi> NewCoreMainApi();

// Builds the services and returns when the UI API task (and the sub-application start task,
// once it exists) have ended.
void RunServices(const std::shared_ptr<shutdown::shutdownStack>& stack,
                 const std::shared_ptr<core::config::ConfigI>& config, const std::shared_ptr<CoreMainApi>& api);

}  // namespace orvane
