#include "core/utils/shortcut_execution/shortcut_execution.h"

#include <chrono>

#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils::shortcut_execution {

shortcutExecutor::shortcutExecutor() = default;

shortcutExecutor::~shortcutExecutor() {
  (void)shortcutReceivedChannel.Close();
  Join();
  (void)actions_.WaitFor(std::chrono::seconds(5));
}

void shortcutExecutor::Start() {
  loop_ = panicprotection::CallWithPanicProtectionInNewTask([this] { execLoop(); }, "shortcut execution loop", false);
}

void shortcutExecutor::NotifyShortcut(std::int64_t id) {
  if (auto st = shortcutReceivedChannel.Send(id); !st) {
    base::LogWarn("Shortcut %d dropped: the shortcut executor has shut down", id);
  }
}

void shortcutExecutor::RegisterShortcutAction(std::int64_t id, ShortcutAction action) {
  std::lock_guard lock(mu_);
  shortcutExecutorCallbacks[id] = std::move(action);
}

void shortcutExecutor::Shutdown() {
  base::LogInfo("Shutting down shortcut executor");
  (void)shortcutReceivedChannel.Close();
}

void shortcutExecutor::Join() { loop_.Join(); }

void shortcutExecutor::execLoop() {
  base::LogInfo("Beginning shortcut execution loop");
  while (auto id = shortcutReceivedChannel.Receive()) {
    if (*id < 0 || *id > kMaxShortcutId) {
      base::LogInfo("Invalid shortcut ID: %d", *id);
      continue;
    }
    base::LogInfo("id on shortcut execution channel: %d", *id);
    ShortcutAction action;
    {
      std::lock_guard lock(mu_);
      auto found = shortcutExecutorCallbacks.find(*id);
      if (found != shortcutExecutorCallbacks.end()) action = found->second;
    }
    if (!action) continue;
    actions_.Start("shortcut execution", [action = std::move(action)] {
      panicprotection::CallWithPanicProtection(action, "shortcut execution", false);
    });
  }
}

}  // namespace core::utils::shortcut_execution
