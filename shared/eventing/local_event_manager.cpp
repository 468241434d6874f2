/*
 * Holds the in-process side of eventing: a registry that keeps registrations until a manager
 * exists, and a manager that feeds its handlers from a queue of encoded messages. Run starts the
 * task that reads the queue, then collects the default registry's pending registrations. Loop
 * looks up the handlers of a message's event, and Dispatch starts a task for each. The change
 * callback and the registrations passed on to a manager are called with this code's own locks
 * released.
 */
#include "shared/eventing/local_event_manager.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "shared/eventing/message.h"

namespace eventing {

namespace {

std::string NewHandlerID() { return base::NewUUIDString(); }

}  // namespace

void Registry::SetManager(std::shared_ptr<IEventManager> manager) {
  std::lock_guard<std::mutex> lock(mu_);
  manager_ = std::move(manager);
}

std::shared_ptr<IEventManager> Registry::Manager() {
  std::lock_guard<std::mutex> lock(mu_);
  return manager_;
}

// Either the handler is queued under the lock or a manager is found; the call to that manager is
// made after the lock is released, as it may block for a while (eventManager waits for its
// server).
std::string Registry::Register(std::string event, HandlerFunc handler) {
  std::shared_ptr<IEventManager> manager;
  {
    std::lock_guard<std::mutex> lock(mu_);
    manager = manager_;
    if (!manager) {
      std::string id = NewHandlerID();
      pending_.push_back({std::move(event), {id, std::move(handler)}});
      return id;
    }
  }
  return manager->Register(std::move(event), std::move(handler));
}

// The id handed out when a handler was queued travels with it, so the manager's Unregister finds
// it by that id. The swap empties the list: a second call passes on only what was queued since.
void Registry::TakePending(IEventManager& manager) {
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending.swap(pending_);
  }
  for (auto& p : pending) manager.registerWithHandler(std::move(p.event), std::move(p.handler));
}

std::vector<std::string> Registry::PendingEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& p : pending_) out.push_back(p.event);
  return out;
}

Registry& DefaultRegistry() {
  // Initialized once even when several threads call first, and never destroyed, so code that runs
  // during process exit can still use it.
  static Registry* registry = new Registry();  // lives until the process ends
  return *registry;
}

void SetProcessEventManager(std::shared_ptr<IEventManager> manager) { DefaultRegistry().SetManager(std::move(manager)); }

std::shared_ptr<IEventManager> ProcessEventManager() { return DefaultRegistry().Manager(); }

std::string Register(std::string event, HandlerFunc handler) {
  return DefaultRegistry().Register(std::move(event), std::move(handler));
}

void TakePendingRegistrations(IEventManager& manager) { DefaultRegistry().TakePending(manager); }

// Function and data are copied into each task, so neither the caller's list nor its lock has to
// last. Two handlers make two tasks, with no order promised between them.
void Dispatch(base::TaskSet& tasks, const std::vector<eventHandler>& handlers, const nlohmann::json& data) {
  for (const auto& h : handlers) {
    tasks.Start("event handler", [fn = h.Handler, data] { fn(data); });
  }
}

LocalEventManager::LocalEventManager(size_t queueCapacity)
    : sendChannel_(std::make_shared<base::Channel<std::string>>(queueCapacity)) {}

LocalEventManager::~LocalEventManager() {
  shouldShutdown_ = true;
  loop_.RequestStop();
  loop_.Join();
}

std::string LocalEventManager::Register(std::string event, HandlerFunc handler) {
  std::string id = NewHandlerID();
  registerWithHandler(std::move(event), {id, std::move(handler)});
  return id;
}

void LocalEventManager::registerWithHandler(std::string event, eventHandler handler) {
  {
    std::unique_lock<base::RWMutex> lock(eventHandlersMutex_);
    eventHandlers_[std::move(event)].push_back(std::move(handler));
  }
  NotifyChanged();
}

void LocalEventManager::SetHandlersChanged(std::function<void()> changed) {
  std::lock_guard lock(changedMu_);
  changed_ = std::move(changed);
}

// The callback runs from a copy with the lock released, so it may itself set another one.
void LocalEventManager::NotifyChanged() {
  std::function<void()> changed;
  {
    std::lock_guard lock(changedMu_);
    changed = changed_;
  }
  if (changed) changed();
}

// The caller holds the map's lock exclusively. An emptied list stays under its event, which is why
// Wants tests for an empty list as well as for a missing key.
bool RemoveHandler(HandlerMap& handlers, const std::string& event, const std::string& id) {
  auto it = handlers.find(event);
  if (it == handlers.end()) return false;
  auto& list = it->second;
  auto h = std::find_if(list.begin(), list.end(), [&](const eventHandler& e) { return e.ID == id; });
  if (h == list.end()) return false;
  list.erase(h);
  return true;
}

void LocalEventManager::Unregister(const std::string& event, const std::string& id) {
  {
    std::unique_lock<base::RWMutex> lock(eventHandlersMutex_);
    if (!RemoveHandler(eventHandlers_, event, id)) return;
  }
  NotifyChanged();
}

void LocalEventManager::Run() {
  if (loop_.Joinable()) return;
  loop_ = base::StartTask("local event manager", [this](std::stop_token stop) { Loop(std::move(stop)); });
  TakePendingRegistrations(*this);
}

// Asks the loop to end without waiting for it; the join is left to the destructor. Messages still
// queued are not delivered.
void LocalEventManager::Shutdown() {
  shouldShutdown_ = true;
  loop_.RequestStop();
}

bool LocalEventManager::Wants(std::string_view event) const {
  std::shared_lock<base::RWMutex> lock(eventHandlersMutex_);
  auto it = eventHandlers_.find(event);
  return it != eventHandlers_.end() && !it->second.empty();
}

void LocalEventManager::Loop(std::stop_token stop) {
  while (!shouldShutdown_) {
    // Stays unset when the stop request, not the queue, ends the wait; the test after the Select
    // then leaves the loop.
    std::optional<std::string> item;
    bool closed = false;
    base::Select()
        .Recv(*sendChannel_, [&](std::optional<std::string> v) {
          if (v) {
            item = std::move(v);
          } else {
            closed = true;
          }
        })
        .Stop(stop)
        .Run();
    // A closed queue (the relay gave up on this manager) ends the loop: nothing will come.
    if (closed || !item || shouldShutdown_) return;
    if (auto name = PeekEventName(*item); name && !Wants(*name)) continue;
    auto message = ParseMessage(*item);
    if (!message) {
      base::LogError("Error parsing backend socket message: %s", message.error().Text());
      continue;
    }
    std::vector<eventHandler> handlers;
    {
      std::shared_lock<base::RWMutex> lock(eventHandlersMutex_);
      auto it = eventHandlers_.find(message->Event);
      if (it != eventHandlers_.end()) handlers = it->second;
    }
    Dispatch(handlerTasks_, handlers, message->Data);
  }
}

}  // namespace eventing
