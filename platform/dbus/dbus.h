// The suite's one way onto D-Bus: an sd-bus connection served by a thread of its own, and
// watches of who owns a well-known name.
//
// What the system gives: the session bus (status items, notifications, the screensaver, the
// desktop portal) and the system bus (logind). sd-bus reads the usual addresses:
// DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus) and DBUS_SYSTEM_BUS_ADDRESS (else the
// system socket). A desktop without the bus is normal: Open fails, and the caller logs one INFO
// line naming what is off (NoBusNote words it) and answers as for an absent service.
//
// A bus that goes away (its daemon ends or restarts) is told in one INFO line, and the Bus
// connects again to the same address as soon as the daemon's socket appears there (else after a
// back-off from 5 s doubling to 5 min, base::ServerWatch). Meanwhile Connected is false and what
// is posted runs on the lost connection, where every call fails. Objects, names and matches do
// not carry over to the new connection: whoever added them adds them again from an OnReconnect
// function, which runs on the bus thread right after the new connection is up. Name watches do
// that themselves.
//
// Bus: one connection and one thread that polls it (the descriptor, the events sd-bus asks for,
// and its next timeout) and runs what other threads post. Object vtables, matches and async
// calls added through the raw sd_bus* run their callbacks on that thread.
//
// Threads: sd-bus objects are not thread-safe, so the sd_bus* and every slot made on it are
// touched only on the bus thread: inside Post or Run, or inside a callback sd-bus makes. Post,
// Run, Connected, UniqueName, OnReconnect and RemoveReconnect are safe from any thread; Run called
// on the bus thread runs in place. The destructor (any thread but the bus thread) stops the
// thread, then releases the connection: no callback runs after it has returned.
//
// Run loops of their own: a program that polls itself uses WaitSpec and ProcessPending on a
// connection it owns, the same two steps the bus thread takes.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace platform::dbus {

enum class Kind { kSession, kSystem };

class Bus {
 public:
  // The session or system bus from the environment, or the bus at `address`
  // ("unix:path=/run/user/1000/bus"). Fails when it cannot be reached; the error says why.
  static base::Result<std::unique_ptr<Bus>> Open(Kind kind);
  static base::Result<std::unique_ptr<Bus>> OpenAddress(const std::string& address);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Runs `fn` on the bus thread soon, in posting order.
  void Post(std::function<void(sd_bus*)> fn);
  // Runs `fn` on the bus thread and waits for it (in place on the bus thread).
  void Run(const std::function<void(sd_bus*)>& fn);
  bool OnBusThread() const;
  // False from the daemon's closing of the connection until the Bus has connected again.
  bool Connected() const;
  // This connection's unique name (":1.42"); a new one after each reconnection.
  std::string UniqueName() const;
  // `fn` runs on the bus thread with each new connection made after a loss, in the order the
  // functions were added; it releases its slots of the old connection and adds them anew. The id
  // is for RemoveReconnect, after whose return `fn` is not called again.
  int OnReconnect(std::function<void(sd_bus*)> fn);
  void RemoveReconnect(int id);

 private:
  struct Impl;
  explicit Bus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "<what> off: no session bus (<error>)": the one INFO line a feature logs without its bus.
std::string NoBusNote(const std::string& what, Kind kind, const base::Error& error);

// Who owns `name` on `bus`: `onOwner` gets the owner's unique name, or "" for none, once for
// the owner found at the start and then on each change (never the same value twice in a row),
// on the bus thread; after the bus came back, the owner found on the new connection is reported
// whatever it was before (a restarted daemon may give the same unique name to another peer). Destroying the watch (on any thread; it waits for the bus thread) ends
// the calls; the bus must outlive it.
class NameWatch {
 public:
  static base::Result<std::unique_ptr<NameWatch>> Start(Bus& bus, std::string name,
                                                         std::function<void(const std::string& owner)> onOwner);
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;
  // The owner last reported ("" before the first report and while nobody owns the name).
  std::string Owner() const;

 private:
  struct Impl;
  explicit NameWatch(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// One poll(2) entry for a connection: its descriptor, the events it waits for, and the time
// until sd-bus must run again (-1: none, 0: work is pending).
struct Wait {
  int fd = -1;
  short events = 0;
  int timeoutMs = -1;
};
base::Result<Wait> WaitSpec(sd_bus* bus);
// Processes everything sd-bus has to do now; fails once the connection is gone.
base::Status ProcessPending(sd_bus* bus);

// The text of a negative errno result from sd-bus, or the error's message when it has one.
std::string ErrorText(int negativeErrno, const sd_bus_error* error = nullptr);

}  // namespace platform::dbus
