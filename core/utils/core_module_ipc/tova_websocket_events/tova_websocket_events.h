// What the core does with two events the hub relays from its input bridge: a fired command
// binding goes on the core's command-binding queue, a fired keyboard shortcut to the shortcut
// executor.
//
// The shortcut executor is set by the start-up once it runs; shortcuts before that are refused
// with a log line, and so are shortcuts after Shutdown (the executor's intake is closed then).
// Command bindings are queued from the start; a full queue makes the handler wait.
//
// Threading: handlers run on the event manager's tasks, several at once; the executor is held
// in an atomic reference, so setting and clearing it races with nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

namespace core::utils::core_module_ipc::tova_websocket_events {

// The shortcut executor as the receiver uses it.
class ShortcutExecutor {
 public:
  virtual ~ShortcutExecutor() = default;
  virtual void NotifyShortcut(std::int64_t shortcutId) = 0;
  virtual void Shutdown() = 0;
};

// The command-binding queue: `Put` waits while the queue is full.
class CommandBindingQueue {
 public:
  virtual ~CommandBindingQueue() = default;
  // A binding the hub relayed: its command's local id, no device.
  virtual void Put(std::int64_t commandId) = 0;
};

class tovaWebSocketEvents {
 public:
  explicit tovaWebSocketEvents(std::shared_ptr<CommandBindingQueue> bindings) : bindings_(std::move(bindings)) {}

  // Registers both handlers through the package-level registration (the hub socket client).
  void RegisterEvents();
  void SetShortcutExecutor(std::shared_ptr<ShortcutExecutor> executor) { shortcutExecutor_.store(std::move(executor)); }
  // The "shortcut_execution" shutdown callback: shuts the executor down and lets no later
  // shortcut reach it.
  void Shutdown();

  void executeKveCommandBinding(const nlohmann::json& data);
  void executeKeyboardShortcut(const nlohmann::json& data);

 private:
  std::shared_ptr<CommandBindingQueue> bindings_;
  std::atomic<std::shared_ptr<ShortcutExecutor>> shortcutExecutor_;
};

}  // namespace core::utils::core_module_ipc::tova_websocket_events
