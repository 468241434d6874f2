// The system's power notices, as the device library and the programs need them: "will sleep",
// which the system waits for (the acknowledgement is the handler's return), "did wake", the lid
// closing and opening, the display blanking and coming back, and the user's idleness.
//
// Back ends: logind over the system bus (a delay inhibitor held while awake, closed once the
// will-sleep handler has returned; the lid's LidClosed read every 2 s, before the will-sleep
// handler and after the did-wake one, since logind sends no change of it), a null one that never
// fires, and a simulated one for tests. The display comes from the screensaver on the session
// bus: GetActive and ActiveChanged(b) of org.freedesktop.ScreenSaver and org.gnome.ScreenSaver,
// a signal counting only when its sender owns that service's name; active on either means the
// display is off. Idleness is the user's login session's IdleHint and IdleSinceHintMonotonic
// (the session: $XDG_SESSION_ID's, else the user's "Display" session; programs the user manager
// starts belong to no session, so the caller's process is never asked); the same session's
// Active property tells whether the user's seat is theirs now (SessionActiveWatch). The choice is made
// once, from KVE_POWER_BACKEND ("logind", the default, or "none"), for every source.
//
// Notices come on changes of state only: the lid's and the display's first readings are the
// starting point (the display counts as on before its first reading, so a screen already
// blanked is told).
//
// Threads: a source calls its handlers one at a time, on its bus's thread (platform/dbus; the
// simulated one on the caller's); after Stop (or the destructor) has returned no handler runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

#include "lib/base/error.h"

namespace platform::power {

inline constexpr const char* kEnvBackend = "KVE_POWER_BACKEND";

struct Handlers {
  std::function<void()> willSleep;  // the system goes to sleep once this has returned
  std::function<void()> didWake;
  std::function<void(bool closed)> lidChanged;
};

class Source {
 public:
  virtual ~Source() = default;
  // Starts delivering notices. An error leaves the source without notices.
  virtual base::Status Start(Handlers handlers) = 0;
  // Stops delivering and waits for a handler under way.
  virtual void Stop() = 0;
};

// Fires nothing.
std::unique_ptr<Source> NewNullSource();
struct LogindOptions {
  std::chrono::milliseconds lidPoll{2000};
};
// logind (org.freedesktop.login1) on the system bus; DBUS_SYSTEM_BUS_ADDRESS names another bus.
// Start fails when the bus or logind cannot be reached.
std::unique_ptr<Source> NewLogindSource(LogindOptions options = {});

// The source KVE_POWER_BACKEND chooses, already started with `handlers`. A logind that cannot be
// reached gives the null source and a note saying why (empty otherwise) for the caller's log.
struct Started {
  std::unique_ptr<Source> source;
  std::string note;
};
Started StartFromEnvironment(Handlers handlers);

// ---- The display ----

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // `changed(true)`: the display went off (the screensaver is active); false: it came back.
  virtual base::Status Start(std::function<void(bool off)> changed) = 0;
  virtual void Stop() = 0;
};
// The screensaver services on the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus).
// Start fails only without the bus; services that come later are followed.
std::unique_ptr<DisplaySource> NewScreenSaverSource();
std::unique_ptr<DisplaySource> NewNullDisplaySource();
struct StartedDisplay {
  std::unique_ptr<DisplaySource> source;
  std::string note;
};
// As StartFromEnvironment, for the display.
StartedDisplay StartDisplayFromEnvironment(std::function<void(bool off)> changed);

// ---- The user's session and its idleness ----

// The object path of the user's login session (see above), asked on `bus` (logind's).
base::Result<std::string> FindUserSession(sd_bus* bus);

struct IdleState {
  bool idle = false;
  std::uint64_t sinceMonotonicUsec = 0;  // when the session became idle (CLOCK_MONOTONIC)
};
base::Result<IdleState> ReadIdle(sd_bus* bus, const std::string& sessionPath);

// Reads the session's idleness every `poll` and calls `onIdle` once per idle period that has
// lasted `threshold`, on a thread of its own. Start fails without logind or the session.
class IdleMonitor {
 public:
  static base::Result<std::unique_ptr<IdleMonitor>> Start(std::chrono::milliseconds poll,
                                                          std::chrono::milliseconds threshold,
                                                          std::function<void()> onIdle);
  // Stops; no call runs after it has returned.
  ~IdleMonitor();

 private:
  struct Impl;
  explicit IdleMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether the user's login session (as FindUserSession finds it) is its seat's active one:
// logind's Active property, read at the start and again on each PropertiesChanged of the
// session that names it (changed or invalidated), from logind's name only. `onChange` gets the
// first reading inside Start and then every change, on the bus thread.
class SessionActiveWatch {
 public:
  static base::Result<std::unique_ptr<SessionActiveWatch>> Start(std::function<void(bool active)> onChange);
  // Stops; no call runs after it has returned.
  ~SessionActiveWatch();

  struct Impl;

 private:
  explicit SessionActiveWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Notices on demand: Sleep runs the will-sleep handler on the caller's thread and counts the
// acknowledgement once it has returned; Wake runs the did-wake handler.
class SimSource final : public Source {
 public:
  base::Status Start(Handlers handlers) override;
  void Stop() override;
  void Sleep();
  void Wake();
  void Lid(bool closed);
  int Acknowledged() const { return acknowledged_; }

 private:
  Handlers handlers_;
  bool started_ = false;
  int acknowledged_ = 0;
};

// Calls `onLock` once per lock of the user's session (above), on the bus's thread: the
// session's Lock signal, or its LockedHint turning true (PropertiesChanged), whichever comes
// first; LockedHint turning false ends the lock. Start fails without logind or the session.
class SessionLockMonitor {
 public:
  static base::Result<std::unique_ptr<SessionLockMonitor>> Start(std::function<void()> onLock);
  // Stops; no call runs after it has returned.
  ~SessionLockMonitor();

 private:
  struct Impl;
  explicit SessionLockMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::power
