// The shortcut executor: keyboard shortcuts the hub watches system-wide reach the core as
// shortcut ids, and each id runs the action a service registered for it. Ids 0 to 73 are valid.
//
// Threading: one loop task takes ids from a rendezvous queue (a notifier waits until the loop
// takes its id) and starts each action on a task of its own, so actions never hold up the loop
// or one another. Registrations and the loop meet under one lock that guards the action table.
// After Shutdown a notification is logged and dropped at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/utils/core_module_ipc/tova_websocket_events/tova_websocket_events.h"
#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"

namespace core::utils::shortcut_execution {

inline constexpr std::int64_t kMaxShortcutId = 73;

using ShortcutAction = std::function<void()>;

// What the registering services see.
class ShortcutRegistry {
 public:
  virtual ~ShortcutRegistry() = default;
  // Replaces an earlier action of the id.
  virtual void RegisterShortcutAction(std::int64_t id, ShortcutAction action) = 0;
};

class shortcutExecutor final : public core_module_ipc::tova_websocket_events::ShortcutExecutor, public ShortcutRegistry {
 public:
  shortcutExecutor();
  ~shortcutExecutor() override;

  // Starts the loop as the task "shortcut execution loop".
  void Start();
  void NotifyShortcut(std::int64_t id) override;
  void RegisterShortcutAction(std::int64_t id, ShortcutAction action) override;
  // Logs "Shutting down shortcut executor" and closes the queue; the loop ends.
  void Shutdown() override;
  // Waits for the loop to end.
  void Join();

 private:
  void execLoop();

  base::Channel<std::int64_t> shortcutReceivedChannel{0};
  std::mutex mu_;  // guards shortcutExecutorCallbacks
  std::map<std::int64_t, ShortcutAction> shortcutExecutorCallbacks;
  base::TaskSet actions_;
  base::Task loop_;
};

}  // namespace core::utils::shortcut_execution
