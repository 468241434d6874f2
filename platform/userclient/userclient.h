// The user-client layer: how user space reaches a driver. Drivers register as services under a
// class name with numeric properties ("ProductID"); a caller looks services up by class name and
// properties, opens a connection of a type on one (the registration's factory makes the user
// client, which is started on the service), calls selectors on it with 64-bit scalars and a
// structure, synchronously or asynchronously with a notification port, and closes it.
//
// The registry lives in the process: nothing listens and no other process reaches it. Only the
// drivers that a driver host attaches (to simulated devices) are registered; with real devices
// a look-up finds nothing.
//
// Asynchronous results: an asynchronous call carries a notification port and the caller's
// reference words; the layer puts the port's number into word 0 and hands the whole 8-word
// reference to the user client, which may keep it. sendAsyncResult64 queues a result for the
// port named in word 0; the port's own thread calls the callback of word 1 with word 2 as its
// context. A result is never delivered on the sender's thread, so a driver may send while it
// holds its own locks. A result for a port that is gone is dropped.
//
// Lifetime: a connection keeps its user client; unregistering a service (RegisteredService's
// destructor) waits for calls in progress on its connections, and later calls on them answer
// kIOReturnNoDevice, so the service may go away once it returns.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/task.h"
#include "platform/hid_event/io_return.h"

namespace platform::userclient {

using ::platform::hid_event::IOReturn;
using ::platform::hid_event::kIOReturnBadArgument;
using ::platform::hid_event::kIOReturnError;
using ::platform::hid_event::kIOReturnNoDevice;
using ::platform::hid_event::kIOReturnNoMemory;
using ::platform::hid_event::kIOReturnNotOpen;
using ::platform::hid_event::kIOReturnNotReady;
using ::platform::hid_event::kIOReturnSuccess;
using ::platform::hid_event::kIOReturnUnsupported;

// The 8 words of an asynchronous reference.
using AsyncReference64 = std::array<uint64_t, 8>;
inline constexpr size_t kIOAsyncReservedIndex = 0;      // the port's number, filled by the layer
inline constexpr size_t kIOAsyncCalloutFuncIndex = 1;   // an AsyncCallback
inline constexpr size_t kIOAsyncCalloutRefconIndex = 2; // handed back as the callback's context
// Runs on the notification port's thread; args are valid only during the call.
using AsyncCallback = void (*)(void* refcon, IOReturn result, const uint64_t* args, uint32_t numArgs);

// What a selector call carries. Inputs are the caller's; nothing here outlives the call.
struct IOExternalMethodArguments {
  uint32_t selector = 0;
  const AsyncReference64* asyncReference = nullptr;  // asynchronous calls only
  const uint64_t* scalarInput = nullptr;
  uint32_t scalarInputCount = 0;
  const void* structureInput = nullptr;
  uint32_t structureInputSize = 0;
  uint64_t* scalarOutput = nullptr;
  uint32_t scalarOutputCount = 0;
  void* structureOutput = nullptr;
  uint32_t structureOutputSize = 0;
};

using IOExternalMethodAction = IOReturn (*)(void* target, void* reference, IOExternalMethodArguments* arguments);

// One selector's handler and the exact counts and sizes a call must have.
struct IOExternalMethodDispatch {
  IOExternalMethodAction function = nullptr;
  uint32_t checkScalarInputCount = 0;
  uint32_t checkStructureInputSize = 0;
  uint32_t checkScalarOutputCount = 0;
  uint32_t checkStructureOutputSize = 0;
};

// Anything a user client can be started on (a driver).
class IOService {
 public:
  virtual ~IOService() = default;
};

class IOUserClient : public IOService {
 public:
  // False refuses the connection.
  virtual bool start(IOService* provider);
  virtual void stop(IOService* provider);
  // Last call before the user client is destroyed (when nothing holds it any more).
  virtual void free();
  // With a dispatch entry: refuses (kIOReturnBadArgument) a call whose scalar counts or structure
  // sizes differ from the entry, answers kIOReturnSuccess for an entry without a handler, and
  // otherwise calls the handler with target and reference. Without an entry: kIOReturnUnsupported.
  virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                  const IOExternalMethodDispatch* dispatch, void* target, void* reference);
  // The caller closed its connection: the default terminates the user client.
  virtual IOReturn clientClose();

  // Marks the user client terminated (its connection is gone); true the first time.
  bool terminate();
  bool isTerminated() const { return terminated_.load(); }

  // Queues one result for the port named in reference word 0 (see the file's comment).
  // kIOReturnNotReady when that port is gone or its queue is full.
  static IOReturn sendAsyncResult64(const AsyncReference64& reference, IOReturn result, std::span<const uint64_t> args);

 private:
  std::atomic<bool> terminated_{false};
};

// A user client whose last holder calls its free before deleting it.
template <class T, class... Args>
std::shared_ptr<T> NewUserClient(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* client) {
    client->free();
    delete client;
  });
}

// Makes the user client of a connection type; null when the service has none of that type.
using UserClientFactory = std::function<std::shared_ptr<IOUserClient>(uint32_t type)>;
using ServiceProperties = std::map<std::string, uint32_t, std::less<>>;

struct ServiceEntry;  // the registry's record of one service

// A registration; destroying it unregisters the service (see Lifetime above).
class RegisteredService {
 public:
  RegisteredService() = default;
  explicit RegisteredService(std::shared_ptr<ServiceEntry> entry) : entry_(std::move(entry)) {}
  RegisteredService(RegisteredService&&) noexcept = default;
  RegisteredService& operator=(RegisteredService&& other) noexcept;
  ~RegisteredService();
  void Unregister();
  explicit operator bool() const { return entry_ != nullptr; }

 private:
  std::shared_ptr<ServiceEntry> entry_;
};

// Registers `service` (which must outlive the registration) under `className`.
RegisteredService RegisterService(std::string className, ServiceProperties properties, IOService* service,
                                  UserClientFactory factory);

// A look-up: the class name and properties that must all be equal.
struct Matching {
  std::string className;
  ServiceProperties properties;
};
inline Matching ServiceMatching(std::string className) { return Matching{std::move(className), {}}; }

// A service as a look-up found it; it may have gone away since.
using ServiceHandle = std::shared_ptr<ServiceEntry>;
// The registered services that match, in the order they were registered.
std::vector<ServiceHandle> MatchingServices(const Matching& matching);
// The properties a service was registered with (empty for a null handle).
ServiceProperties PropertiesOf(const ServiceHandle& service);

class Connection;
using ConnectionHandle = std::shared_ptr<Connection>;

// Opens a connection of `type`: kIOReturnNoDevice when the service has gone, kIOReturnUnsupported
// when it has no user client of that type or the user client does not start on it.
IOReturn ServiceOpen(const ServiceHandle& service, uint32_t type, ConnectionHandle* connection);
// The user client's clientClose; later calls on the connection answer kIOReturnNotOpen.
IOReturn ServiceClose(const ConnectionHandle& connection);

// A notification port: a queue of asynchronous results and the thread that runs their
// callbacks. Destroying it ends the thread after the callback in progress; queued results are
// dropped.
class NotificationPort {
 public:
  NotificationPort();
  ~NotificationPort();
  NotificationPort(const NotificationPort&) = delete;
  NotificationPort& operator=(const NotificationPort&) = delete;
  // The number that asynchronous references carry in word 0.
  uint64_t Port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  base::Task task_;
};

// A synchronous selector call. Outputs may be null with a count of 0.
IOReturn ConnectCallMethod(const ConnectionHandle& connection, uint32_t selector, std::span<const uint64_t> scalars,
                           std::span<const uint8_t> structure, std::span<uint64_t> scalarOutput = {},
                           std::span<uint8_t> structureOutput = {});
// An asynchronous call: `reference` holds the caller's words (at most 8; word 0 is replaced by the
// port's number, missing words are 0).
IOReturn ConnectCallAsyncMethod(const ConnectionHandle& connection, uint32_t selector, const NotificationPort& port,
                                std::span<const uint64_t> reference, std::span<const uint64_t> scalars,
                                std::span<const uint8_t> structure);

}  // namespace platform::userclient
