// A fake logind on a private message bus (platform/dbus/testing), for tests of the logind power
// back end.
//
// Start runs dbus-daemon on a socket in a fresh temporary folder and serves, on a thread of its
// own, what the back end asks: Manager.Inhibit, answering each call with the write end of a new
// pipe whose read end it keeps (an inhibitor counts as open until every copy of that write end
// is closed); Manager.LidClosed; GetSession (for "c1" and "c2") and GetUser (for any uid); one
// user whose "Display" session is c1; and sessions c1 and c2 with IdleHint,
// IdleSinceHintMonotonic, Active and LockedHint, and their Lock signal.
// PrepareForSleep emits logind's signal; the setters change what the properties answer (logind
// sends no change signal for them either).
//
// Point the code under test at the bus with DBUS_SYSTEM_BUS_ADDRESS = Address(). The destructor
// stops the thread and the daemon and removes the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace platform::power::testing {

// Now on CLOCK_MONOTONIC, in microseconds: what IdleSinceHintMonotonic is measured in.
std::uint64_t MonotonicNowUsec();

class FakeLogind {
 public:
  struct Options {
    bool serveLogind = true;  // false: a bus on which nobody owns the logind name
  };
  static base::Result<std::unique_ptr<FakeLogind>> Start(Options options);
  static base::Result<std::unique_ptr<FakeLogind>> Start() { return Start(Options{}); }
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  std::string Address() const;
  base::Status PrepareForSleep(bool start);
  void SetLidClosed(bool closed);
  // `sinceMonotonicUsec`: when the idleness began, on CLOCK_MONOTONIC.
  void SetIdle(bool idle, std::uint64_t sinceMonotonicUsec);
  // Sets session c1's Active and emits its PropertiesChanged: with the value beside another
  // property, or with Active only invalidated.
  base::Status SetActive(bool active, bool invalidateOnly = false);
  // Sets a session's ("c1", "c2") LockedHint and announces it (PropertiesChanged).
  base::Status SetLocked(const std::string& session, bool locked);
  // Emits a session's Lock signal (logind's request to its screen locker).
  base::Status EmitLock(const std::string& session);
  // Whether the user has a display session (with none, "Display" answers ("", "/")).
  void SetHasDisplaySession(bool has);
  // Property reads of LidClosed so far.
  int LidReads() const;
  // Inhibit calls answered so far, and how many of their inhibitors are still open.
  int InhibitCalls() const;
  int OpenInhibitors() const;
  // Waits (up to a minute: the condition decides, not the time) until OpenInhibitors() == n.
  bool WaitForOpenInhibitors(int n) const;

 private:
  struct Impl;
  FakeLogind();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::power::testing
