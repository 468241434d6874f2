// The in-process service registry, connections, selector calls and notification ports.
#include "platform/userclient/userclient.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "lib/base/sync.h"

namespace platform::userclient {

// Keeps a process-wide list of services, routes selector calls to their user clients and delivers
// queued results on a port's own thread. A look-up hands out shared entries, opening one asks its
// factory for a client, and calls then pass through Connection::WithClient, which holds the
// entry's gate shared. Unregistering takes the gate exclusively, so it waits for running calls and
// turns later ones away. Results go another way: sendAsyncResult64 finds a port by number and
// queues an item, which the port's task takes out and runs.
struct ServiceEntry {
  std::string className;
  ServiceProperties properties;
  // Not owned: it has to live until Unregister has returned.
  IOService* service = nullptr;
  UserClientFactory factory;
  // Held shared by every call into the service's user clients, exclusively by unregistering.
  base::RWMutex gate;
  bool alive = true;  // guarded by gate
};

// Shares ownership of the entry and the client, so a handle kept after unregistering still has a
// gate to take and a flag to read.
class Connection {
 public:
  Connection(std::shared_ptr<ServiceEntry> entry, std::shared_ptr<IOUserClient> client)
      : entry_(std::move(entry)), client_(std::move(client)) {}

  // Runs fn(client) while the service is registered and the connection open; the codes otherwise.
  template <class F>
  IOReturn WithClient(F&& fn) {
    // Held for the whole of fn. A handler that unregistered its own service would therefore wait
    // for its own call to end.
    std::shared_lock gate(entry_->gate);
    // Checked before open_, so a closed connection to a service that has gone reports
    // kIOReturnNoDevice.
    if (!entry_->alive) return kIOReturnNoDevice;
    if (!open_.load()) return kIOReturnNotOpen;
    return fn(*client_);
  }
  bool Close() { return open_.exchange(false); }

 private:
  std::shared_ptr<ServiceEntry> entry_;
  std::shared_ptr<IOUserClient> client_;
  // Atomic because callers hold the gate only shared: a close can run beside other calls and does
  // not wait for them.
  std::atomic<bool> open_{true};
};

namespace {

// The registry and the port table are never destroyed: services and ports of objects that live
// until the process-exit handlers (the device library's frame) go away after any static made
// later would have been.

// Leaf: guards the service list; never held while a service or user client runs.
std::mutex& RegistryMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<std::shared_ptr<ServiceEntry>>& Services() {
  static auto* services = new std::vector<std::shared_ptr<ServiceEntry>>;
  return *services;
}

}  // namespace

// A queued asynchronous result.
struct PortItem {
  AsyncCallback callback = nullptr;
  void* refcon = nullptr;
  IOReturn result = 0;
  // A copy, since the sender's values may be gone by the time the callback runs.
  std::vector<uint64_t> args;
};

struct NotificationPort::State {
  uint64_t number = 0;
  std::mutex mu;  // leaf
  // The _any variant is the one whose wait takes a stop token.
  std::condition_variable_any cv;
  std::deque<PortItem> queue;  // guarded by mu
};

namespace {

// Results waiting on one port beyond this are dropped: a port whose callbacks stall cannot make
// the senders grow memory without end.
constexpr size_t kPortQueueLimit = 4096;

std::mutex& PortsMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
// Weak, so the table does not keep a port's state alive.
std::map<uint64_t, std::weak_ptr<NotificationPort::State>>& Ports() {
  static auto* ports = new std::map<uint64_t, std::weak_ptr<NotificationPort::State>>;
  return *ports;
}
// Starts at 1, so a reference left at zero names no port.
std::atomic<uint64_t> nextPort{1};

}  // namespace

// A subclass that returns false here makes ServiceOpen answer kIOReturnUnsupported.
bool IOUserClient::start(IOService* /*provider*/) { return true; }
void IOUserClient::stop(IOService* /*provider*/) {}
void IOUserClient::free() {}

// Connections call this with a null dispatch, so a client without its own override answers
// kIOReturnUnsupported. An override picks the table row and passes it on to here.
IOReturn IOUserClient::externalMethod(uint32_t /*selector*/, IOExternalMethodArguments* arguments,
                                      const IOExternalMethodDispatch* dispatch, void* target, void* reference) {
  if (!dispatch || !arguments) return kIOReturnUnsupported;
  // All four must match exactly: a row of 1, 0, 0, 0 refuses two input scalars, and also one
  // scalar with an output buffer.
  if (arguments->scalarInputCount != dispatch->checkScalarInputCount ||
      arguments->structureInputSize != dispatch->checkStructureInputSize ||
      arguments->scalarOutputCount != dispatch->checkScalarOutputCount ||
      arguments->structureOutputSize != dispatch->checkStructureOutputSize) {
    return kIOReturnBadArgument;
  }
  // Comes after the checks, so a row without a handler still refuses wrong sizes.
  if (!dispatch->function) return kIOReturnSuccess;
  return dispatch->function(target, reference, arguments);
}

IOReturn IOUserClient::clientClose() {
  terminate();
  return kIOReturnSuccess;
}

// True only for the call that did the terminating.
bool IOUserClient::terminate() { return !terminated_.exchange(true); }

IOReturn IOUserClient::sendAsyncResult64(const AsyncReference64& reference, IOReturn result,
                                         std::span<const uint64_t> args) {
  std::shared_ptr<NotificationPort::State> port;
  {
    std::lock_guard lock(PortsMutex());
    auto it = Ports().find(reference[kIOAsyncReservedIndex]);
    // Takes a strong reference under the lock, so the state lasts until the item is queued even if
    // the port is destroyed meanwhile.
    if (it != Ports().end()) port = it->second.lock();
  }
  if (!port) return kIOReturnNotReady;
  PortItem item;
  item.callback = reinterpret_cast<AsyncCallback>(reference[kIOAsyncCalloutFuncIndex]);
  // The object behind refcon must stay valid until its callback has run or the port's destructor
  // has returned.
  item.refcon = reinterpret_cast<void*>(reference[kIOAsyncCalloutRefconIndex]);
  item.result = result;
  item.args.assign(args.begin(), args.end());
  {
    std::lock_guard lock(port->mu);
    // With 4096 items waiting the next is refused; the one being run has left the queue and does
    // not count.
    if (port->queue.size() >= kPortQueueLimit) return kIOReturnNotReady;
    port->queue.push_back(std::move(item));
  }
  port->cv.notify_one();
  // Success means queued, not yet run.
  return kIOReturnSuccess;
}

RegisteredService& RegisteredService::operator=(RegisteredService&& other) noexcept {
  // Without this test, assigning an object to itself would unregister its service.
  if (this != &other) {
    Unregister();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

RegisteredService::~RegisteredService() { Unregister(); }

void RegisteredService::Unregister() {
  if (!entry_) return;
  {
    // Off the list first, so no new look-up finds the entry. This lock is released before the gate
    // is taken, so a long call holds up only the unregistering thread and not other look-ups.
    std::lock_guard lock(RegistryMutex());
    auto& list = Services();
    list.erase(std::remove(list.begin(), list.end(), entry_), list.end());
  }
  {
    // Waits for the calls in progress; none reaches the service afterwards.
    std::unique_lock gate(entry_->gate);
    entry_->alive = false;
  }
  // Handles and connections may still share the entry; they see alive as false.
  entry_.reset();
}

RegisteredService RegisterService(std::string className, ServiceProperties properties, IOService* service,
                                  UserClientFactory factory) {
  auto entry = std::make_shared<ServiceEntry>();
  entry->className = std::move(className);
  entry->properties = std::move(properties);
  entry->service = service;
  entry->factory = std::move(factory);
  {
    std::lock_guard lock(RegistryMutex());
    // Added only once it is filled in. A second service of the same class name becomes an entry of
    // its own.
    Services().push_back(entry);
  }
  return RegisteredService(std::move(entry));
}

std::vector<ServiceHandle> MatchingServices(const Matching& matching) {
  std::vector<ServiceHandle> out;
  std::lock_guard lock(RegistryMutex());
  for (const auto& e : Services()) {
    if (e->className != matching.className) continue;
    // True for an empty list of properties, so a class name alone matches every service of that
    // class.
    const bool all = std::all_of(matching.properties.begin(), matching.properties.end(), [&](const auto& kv) {
      auto it = e->properties.find(kv.first);
      return it != e->properties.end() && it->second == kv.second;
    });
    if (all) out.push_back(e);
  }
  return out;
}

ServiceProperties PropertiesOf(const ServiceHandle& service) { return service ? service->properties : ServiceProperties{}; }

IOReturn ServiceOpen(const ServiceHandle& service, uint32_t type, ConnectionHandle* connection) {
  if (!service || !connection) return kIOReturnBadArgument;
  // Held while the factory and start run, so a service cannot finish unregistering in the middle
  // of an open.
  std::shared_lock gate(service->gate);
  if (!service->alive) return kIOReturnNoDevice;
  std::shared_ptr<IOUserClient> client = service->factory ? service->factory(type) : nullptr;
  // On this path the caller's handle is left as it was.
  if (!client || !client->start(service->service)) return kIOReturnUnsupported;
  *connection = std::make_shared<Connection>(service, std::move(client));
  return kIOReturnSuccess;
}

IOReturn ServiceClose(const ConnectionHandle& connection) {
  if (!connection) return kIOReturnBadArgument;
  return connection->WithClient([&](IOUserClient& client) {
    // Marked closed before the client is told, so a later close gets kIOReturnNotOpen and does not
    // reach clientClose again.
    connection->Close();
    return client.clientClose();
  });
}

namespace {

IOReturn Call(const ConnectionHandle& connection, IOExternalMethodArguments& args) {
  if (!connection) return kIOReturnBadArgument;
  return connection->WithClient(
      [&](IOUserClient& client) { return client.externalMethod(args.selector, &args, nullptr, nullptr, nullptr); });
}

// Only pointers are stored, so the caller's buffers must last through the call.
void FillArguments(IOExternalMethodArguments& args, uint32_t selector, std::span<const uint64_t> scalars,
                   std::span<const uint8_t> structure) {
  args.selector = selector;
  args.scalarInput = scalars.data();
  args.scalarInputCount = static_cast<uint32_t>(scalars.size());
  args.structureInput = structure.data();
  args.structureInputSize = static_cast<uint32_t>(structure.size());
}

}  // namespace

IOReturn ConnectCallMethod(const ConnectionHandle& connection, uint32_t selector, std::span<const uint64_t> scalars,
                           std::span<const uint8_t> structure, std::span<uint64_t> scalarOutput,
                           std::span<uint8_t> structureOutput) {
  IOExternalMethodArguments args;
  FillArguments(args, selector, scalars, structure);
  args.scalarOutput = scalarOutput.data();
  args.scalarOutputCount = static_cast<uint32_t>(scalarOutput.size());
  args.structureOutput = structureOutput.data();
  args.structureOutputSize = static_cast<uint32_t>(structureOutput.size());
  return Call(connection, args);
}

IOReturn ConnectCallAsyncMethod(const ConnectionHandle& connection, uint32_t selector, const NotificationPort& port,
                                std::span<const uint64_t> reference, std::span<const uint64_t> scalars,
                                std::span<const uint8_t> structure) {
  // Checked before the copy, which would otherwise write past the end of ref.
  if (reference.size() > std::tuple_size_v<AsyncReference64>) return kIOReturnBadArgument;
  AsyncReference64 ref{};
  std::copy(reference.begin(), reference.end(), ref.begin());
  // Set after the copy, so the port's number replaces whatever the caller had in that slot.
  ref[kIOAsyncReservedIndex] = port.Port();
  IOExternalMethodArguments args;
  FillArguments(args, selector, scalars, structure);
  // ref lives on this stack frame: a client that answers later must keep a copy of it, not the
  // pointer.
  args.asyncReference = &ref;
  return Call(connection, args);
}

NotificationPort::NotificationPort() : state_(std::make_shared<State>()) {
  state_->number = nextPort.fetch_add(1);
  {
    std::lock_guard lock(PortsMutex());
    // Listed before the task starts; a result sent in between waits in the queue.
    Ports()[state_->number] = state_;
  }
  task_ = base::StartTask("NotificationPort", [state = state_](std::stop_token stop) {
    for (;;) {
      PortItem item;
      {
        std::unique_lock lock(state->mu);
        // After a stop request this still returns whether the queue has items: with three results
        // left, the task runs all three and ends when the queue is empty.
        if (!state->cv.wait(lock, stop, [&] { return !state->queue.empty(); })) return;
        item = std::move(state->queue.front());
        state->queue.pop_front();
      }
      if (item.callback) {
        // Runs without the lock, so a callback may itself send a result to this port.
        item.callback(item.refcon, item.result, item.args.data(), static_cast<uint32_t>(item.args.size()));
      }
    }
  });
}

NotificationPort::~NotificationPort() {
  {
    std::lock_guard lock(PortsMutex());
    // Erased first, so new senders get kIOReturnNotReady while the task finishes.
    Ports().erase(state_->number);
  }
  task_.RequestStop();
  // Waits for the callback in progress, so a port must not be destroyed from its own callback.
  task_.Join();
}

uint64_t NotificationPort::Port() const { return state_->number; }

}  // namespace platform::userclient
