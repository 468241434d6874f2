// The in-process event bus of one relay, and the package-level registration that services use
// before any manager exists.
//
// A LocalEventManager keeps handlers by event name and is fed encoded envelopes through its
// queue (GetSendChannel) by the program's websocket relay, which adds without waiting and closes
// the queue when it finds it full. Its loop, started by Run, decodes one envelope at a time and
// starts every handler of its event on a task of its own with the envelope's data; the loop ends
// when the queue is closed or after Shutdown. Handlers of one event, and of successive events,
// run concurrently in no set order.
//
// Package-level Register goes to the process-wide manager when one is set, else into the
// pending list, which the next manager to start (Run here, or a socket client's start) takes
// over with the ids already given.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/channel.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"

namespace eventing {

// Called with an envelope's data as a generic value (objects, lists, texts, doubles, booleans,
// null).
using HandlerFunc = std::function<void(const nlohmann::json& data)>;

struct eventHandler {
  std::string ID;  // a random version-4 UUID text
  HandlerFunc Handler;
};

class IEventManager {
 public:
  virtual ~IEventManager() = default;
  // Adds a handler and returns its id.
  virtual std::string Register(std::string event, HandlerFunc handler) = 0;
  virtual void Shutdown() = 0;
  // Removes the handler with that id; an unknown id changes nothing.
  virtual void Unregister(const std::string& event, const std::string& id) = 0;
  // Adds a handler that already has its id.
  virtual void registerWithHandler(std::string event, eventHandler handler) = 0;
};

inline constexpr size_t kLocalQueueCapacity = 256;

class LocalEventManager final : public IEventManager {
 public:
  explicit LocalEventManager(size_t queueCapacity = kLocalQueueCapacity);
  ~LocalEventManager() override;

  std::shared_ptr<base::Channel<std::string>> GetSendChannel() const { return sendChannel_; }
  std::string Register(std::string event, HandlerFunc handler) override;
  void Unregister(const std::string& event, const std::string& id) override;
  void registerWithHandler(std::string event, eventHandler handler) override;
  // Starts the loop on a task of its own, then takes over the pending registrations. Once.
  void Run();
  // The loop ends before it takes its next envelope.
  void Shutdown() override;
  // Whether a handler of `event` is registered right now: a feeder may pass over a message of
  // an event that none takes, which the loop would only decode and drop.
  bool Wants(std::string_view event) const;
  // Called after every registration and removal, with no lock of the manager held (so it may ask
  // Wants): a relay that tells its clients who takes what hears of the manager's changes. Set it
  // before handlers come and go from several tasks.
  void SetHandlersChanged(std::function<void()> changed);

 private:
  void Loop(std::stop_token stop);
  void NotifyChanged();

  std::mutex changedMu_;
  std::function<void()> changed_;  // guarded by changedMu_
  // Lock: eventHandlersMutex_ guards eventHandlers_; nothing else is taken while it is held.
  mutable base::RWMutex eventHandlersMutex_;
  std::map<std::string, std::vector<eventHandler>, std::less<>> eventHandlers_;
  std::atomic<bool> shouldShutdown_{false};
  std::shared_ptr<base::Channel<std::string>> sendChannel_;
  base::TaskSet handlerTasks_;
  base::Task loop_;
};

// A process-wide slot for a manager and the list of registrations made while the slot is empty.
// A program with two event sockets keeps one registry per socket, so that neither socket takes
// the other's registrations: the default registry serves the program's main socket, another
// service may own one of its own. Every member may be called from any task; one lock guards the
// slot and the list and is never held while a manager is called.
class Registry {
 public:
  void SetManager(std::shared_ptr<IEventManager> manager);
  std::shared_ptr<IEventManager> Manager();
  // Registers on the slot's manager, or keeps the registration pending; returns its id.
  std::string Register(std::string event, HandlerFunc handler);
  // Hands every pending registration, in order and with its id, to `manager`, and empties the
  // list.
  void TakePending(IEventManager& manager);
  // The event names of the registrations still pending, in order.
  std::vector<std::string> PendingEvents();

 private:
  struct Pending {
    std::string event;
    eventHandler handler;
  };
  std::mutex mu_;
  std::shared_ptr<IEventManager> manager_;  // guarded by mu_
  std::vector<Pending> pending_;            // guarded by mu_
};

// The registry of the program's main event socket, which the functions below reach.
Registry& DefaultRegistry();

// The process-wide manager that package-level registrations reach (null: none yet).
void SetProcessEventManager(std::shared_ptr<IEventManager> manager);
std::shared_ptr<IEventManager> ProcessEventManager();

// Registers on the process-wide manager, or keeps the registration pending; returns its id.
std::string Register(std::string event, HandlerFunc handler);
// Hands every pending registration, in order and with its id, to `manager`, and empties the list.
void TakePendingRegistrations(IEventManager& manager);

// Removes the first handler of `event` whose id is `id` (the event's entry stays, empty or not);
// false when there is none. The caller holds the map's lock.
using HandlerMap = std::map<std::string, std::vector<eventHandler>, std::less<>>;
bool RemoveHandler(HandlerMap& handlers, const std::string& event, const std::string& id);

// Starts `handlers`, each on a task of `tasks`, with `data`: one task per handler call.
void Dispatch(base::TaskSet& tasks, const std::vector<eventHandler>& handlers, const nlohmann::json& data);

}  // namespace eventing
