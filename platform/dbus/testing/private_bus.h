// Test support: a private dbus-daemon for one test, and small peers on it that speak the
// interface under test.
//
//   auto bus = testing::PrivateBus::Start();                    // its own folder and socket
//   testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*bus)->Address());
//   auto peer = testing::Peer::Start(**bus);                   // a connection with its thread
//   peer->AddObject("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable, &state);
//   peer->Claim("org.kde.StatusNotifierWatcher");
//   ... the code under test opens Bus::Open(Kind::kSession) ...
//   EXPECT_TRUE(testing::WaitUntil([&] { return state.Registered() == 1; }));
//
// A peer is a dbus::Bus, so its vtable handlers run on its bus thread: state they share with
// the test needs a lock. Destroying a peer drops its connection, and with it its names (a
// server that went away); a new peer claiming the name is a restarted server.
//
// The daemon runs with a session-type configuration that lets every local connection own any
// name and send anything. A peer's connection comes back to a restarted daemon by itself (as
// every Bus does), without its objects and names: a test starts new peers for the restarted bus. The destructor ends the daemon (SIGTERM, reaped) and removes its
// folder; peers must be gone before it.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/dbus/dbus.h"

namespace platform::dbus::testing {

class PrivateBus {
 public:
  static base::Result<std::unique_ptr<PrivateBus>> Start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=<folder>/bus".
  std::string Address() const;
  // Ends the daemon (SIGTERM, reaped), as a session's bus going away; every connection to it
  // closes, and its socket goes.
  void Stop();
  // A new daemon at the same address (after Stop, or in place of the running one).
  base::Status Restart();
  // A new connection served on a thread of its own.
  base::Result<std::unique_ptr<Bus>> Connect() const;

 private:
  struct Impl;
  PrivateBus();
  std::unique_ptr<Impl> impl_;
};

class Peer {
 public:
  static base::Result<std::unique_ptr<Peer>> Start(const PrivateBus& bus);
  ~Peer();

  Bus& bus() { return *bus_; }
  std::string UniqueName() const { return bus_->UniqueName(); }
  // Serves `vtable` at `path` (userdata as sd-bus passes it to the handlers).
  base::Status AddObject(const std::string& path, const std::string& interface, const sd_bus_vtable* vtable,
                         void* userdata);
  // Owns and gives up a well-known name.
  base::Status Claim(const std::string& name);
  base::Status Release(const std::string& name);
  // Emits a signal whose arguments `append` adds to the message (on the bus thread).
  base::Status Emit(const std::string& path, const std::string& interface, const std::string& member,
                    const std::function<int(sd_bus_message*)>& append);

 private:
  explicit Peer(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
  std::unique_ptr<Bus> bus_;
  std::vector<sd_bus_slot*> slots_;  // bus thread
};

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Waits until `condition` holds, checking every few milliseconds, for up to a minute (the
// condition decides, not the time); gives the condition's last answer.
bool WaitUntil(const std::function<bool()>& condition);

}  // namespace platform::dbus::testing
