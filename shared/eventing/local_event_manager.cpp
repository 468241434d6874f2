#include "shared/eventing/local_event_manager.h"

#include <mutex>
#include <shared_mutex>

#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "shared/eventing/message.h"

namespace eventing {

namespace {

struct Pending {
  std::string event;
  eventHandler handler;
};

// Start-up code registers and starts managers from one task, but a lock costs nothing here and
// keeps a late registration from racing a hand-over.
std::mutex& PackageMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<IEventManager>& ProcessManagerSlot() {
  static std::shared_ptr<IEventManager> manager;
  return manager;
}
std::vector<Pending>& PendingList() {
  static std::vector<Pending> list;
  return list;
}

std::string NewHandlerID() { return base::NewUUIDString(); }

}  // namespace

void SetProcessEventManager(std::shared_ptr<IEventManager> manager) {
  std::lock_guard<std::mutex> lock(PackageMutex());
  ProcessManagerSlot() = std::move(manager);
}

std::shared_ptr<IEventManager> ProcessEventManager() {
  std::lock_guard<std::mutex> lock(PackageMutex());
  return ProcessManagerSlot();
}

std::string Register(std::string event, HandlerFunc handler) {
  std::shared_ptr<IEventManager> manager;
  {
    std::lock_guard<std::mutex> lock(PackageMutex());
    manager = ProcessManagerSlot();
    if (!manager) {
      std::string id = NewHandlerID();
      PendingList().push_back({std::move(event), {id, std::move(handler)}});
      return id;
    }
  }
  return manager->Register(std::move(event), std::move(handler));
}

void TakePendingRegistrations(IEventManager& manager) {
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(PackageMutex());
    pending.swap(PendingList());
  }
  for (auto& p : pending) manager.registerWithHandler(std::move(p.event), std::move(p.handler));
}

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
  std::unique_lock<base::RWMutex> lock(eventHandlersMutex_);
  eventHandlers_[std::move(event)].push_back(std::move(handler));
}

void LocalEventManager::Unregister(const std::string& event, const std::string& id) {
  std::unique_lock<base::RWMutex> lock(eventHandlersMutex_);
  auto it = eventHandlers_.find(event);
  if (it == eventHandlers_.end()) return;
  auto& list = it->second;
  for (auto h = list.begin(); h != list.end(); ++h) {
    if (h->ID == id) {
      list.erase(h);
      return;
    }
  }
}

void LocalEventManager::Run() {
  if (loop_.Joinable()) return;
  loop_ = base::StartTask("local event manager", [this](std::stop_token stop) { Loop(std::move(stop)); });
  TakePendingRegistrations(*this);
}

void LocalEventManager::Shutdown() {
  shouldShutdown_ = true;
  loop_.RequestStop();
}

void LocalEventManager::Loop(std::stop_token stop) {
  while (!shouldShutdown_) {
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
