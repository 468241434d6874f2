// State shared by this package's files: the services given at set-up and the tasks the
// dispatcher owns. Not for other packages.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/game_events/services.h"
#include "lib/base/task.h"
#include "lib/base/time.h"

namespace core::game_events::detail {

// A snapshot of the services (replaced as a whole by InitializeEventDispatcher).
std::shared_ptr<const DispatcherServices> Services();
void SetServices(DispatcherServices services);
base::Time Now();

// Starts `fn` under panic protection on a task the dispatcher owns; finished tasks are joined
// when the next one starts, the rest by WaitForDispatcherTasks.
void StartOwnedTask(std::string name, std::function<void()> fn);

// Handler tables and per-chain frames are reset with the registry.
void ResetHandlerTables();

}  // namespace core::game_events::detail
