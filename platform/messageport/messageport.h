// Local message ports: named mailboxes through which this user's processes hand each other small
// messages, each a message id and a block of bytes, with no reply.
//
// A process owns a port by name (LocalPort) and serves its messages on one thread of its choice;
// other processes reach it through a RemotePort, which stays valid while the owner keeps the
// port open. A port name is taken while a live owner holds it.
//
// Back ends:
//   - Unix: a port is a SOCK_SEQPACKET socket named after the port in the user's runtime folder
//     (base::RuntimeFolder), made 0600 in a folder only the user can enter. A name whose socket
//     answers is taken; a socket file nobody listens on any more is replaced; anything else
//     under the name (a file, a symbolic link) is left alone and refused. A RemotePort is one
//     connection; each message is one packet: the message id (uint32, little-endian) followed
//     by the data. Connections and packets from processes of another user are dropped
//     (SO_PEERCRED), and a RemotePort only connects to a port of its own user.
//   - Simulated (SimPorts): in-process ports for tests, with the same semantics and no sockets.
//
// Threads: Ports, RemotePort::Send and RemotePort::IsValid are safe from any thread (one
// RemotePort sends one message at a time). A LocalPort's callback runs on the thread that runs
// its loop, one message at a time; stopping the loop is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::messageport {

// The failure of CreateLocal when a live owner holds the name (base::Is).
extern const base::Error ErrNameInUse;
// The failure of Send on a port whose owner has gone.
extern const base::Error ErrInvalidPort;

// Called for each message on a local port: its id and its data (valid during the call only).
using Callback = std::function<void(std::uint32_t msgid, std::string_view data)>;

class LocalPort {
 public:
  // Gives the name up (the Unix back end removes its socket file). The loop must have ended.
  virtual ~LocalPort() = default;
  virtual const std::string& Name() const = 0;
  // Serves messages on the calling thread, calling the callback for each, until `stop` is
  // requested; then returns at once, or as soon as a callback under way has returned.
  virtual void Run(std::stop_token stop) = 0;
};

class RemotePort {
 public:
  // Closes the connection; the owner's port stays.
  virtual ~RemotePort() = default;
  // False once the owner has closed the port or ended.
  virtual bool IsValid() = 0;
  // The owner's process id as the system gave it when the connection was made (the simulated
  // ports: this process).
  virtual int OwnerPid() const = 0;
  // Hands one message over, waiting at most `timeout` for room: ErrInvalidPort, a time-out or
  // the system's error.
  virtual base::Status Send(std::uint32_t msgid, std::string_view data, std::chrono::milliseconds timeout) = 0;
};

// A space of port names.
class Ports {
 public:
  virtual ~Ports() = default;
  // Takes the name; ErrNameInUse when a live owner holds it, or why the port cannot be made.
  virtual base::Result<std::unique_ptr<LocalPort>> CreateLocal(const std::string& name, Callback callback) = 0;
  // A connection to the port of that name; null when no live port of this user has it.
  virtual std::unique_ptr<RemotePort> CreateRemote(const std::string& name) = 0;
};

// Unix-socket ports in `folder`; with an empty folder, in the runtime folder as it is at each
// call (a folder that cannot be had fails CreateLocal and gives no RemotePort).
std::shared_ptr<Ports> NewUnixPorts(std::string folder = {});

// The ports of this machine's users: Unix sockets in the runtime folder.
std::shared_ptr<Ports> Default();

// In-process ports: a process-local name space for tests. Ports made by one SimPorts see each
// other only.
class SimPorts final : public Ports {
 public:
  SimPorts();
  ~SimPorts() override;
  base::Result<std::unique_ptr<LocalPort>> CreateLocal(const std::string& name, Callback callback) override;
  std::unique_ptr<RemotePort> CreateRemote(const std::string& name) override;

  struct Registry;

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace platform::messageport
