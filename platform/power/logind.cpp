// The logind back end, on platform/dbus's system-bus connection. While awake it holds a "delay"
// sleep inhibitor; logind announces a sleep with PrepareForSleep(true) and waits (up to its
// InhibitDelayMaxSec) until every delay inhibitor is closed. So the will-sleep handler runs
// first and the inhibitor is closed after it has returned: that is the acknowledgement.
// PrepareForSleep(false) runs the did-wake handler and takes a new inhibitor for the next sleep.
//
// The lid: LidClosed has no change signal, so a ticker thread asks for it every lidPoll, and the
// sleep notice reads it before the will-sleep handler (a lid closed to suspend is told first).
// Everything that touches the connection runs on its bus thread.
//
// Also here: the user's session look-up and its idleness, which are logind's too.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/dbus/dbus.h"
#include "platform/power/power.h"

namespace platform::power {

namespace {

// The destination, object and interface of the manager calls. The signal matches name the same
// service as sender, so signals from others on the bus are not taken for logind's.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr uint64_t kCallTimeoutUsec = 2'000'000;  // a logind that hangs must not hold the bus thread long

// A method call with our time-out; the reply (to unref) on success.
base::Result<sd_bus_message*> Call(sd_bus* bus, const char* path, const char* interface, const char* member,
                                   const std::function<int(sd_bus_message*)>& append) {
  // The request is released on every path here; the reply alone leaves the function, and from then
  // on it is the caller's. An empty `append` stands for a method without arguments.
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, kLogind, path, interface, member);
  if (r >= 0 && append) r = append(m);
  if (r < 0) {
    sd_bus_message_unref(m);
    return base::Fail(std::string(member) + ": " + dbus::ErrorText(r));
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, m, kCallTimeoutUsec, &error, &reply);
  sd_bus_message_unref(m);
  if (r < 0) {
    // The text is built before the error is freed, as it is made from the error's contents.
    std::string text = std::string(member) + ": " + dbus::ErrorText(r, &error);
    sd_bus_error_free(&error);
    return base::Fail(text);
  }
  return reply;
}

// A property's variant, entered; the caller reads the value and unrefs.
base::Result<sd_bus_message*> GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                                          const char* type) {
  auto reply = Call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                    [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, property); });
  if (!reply) return reply;
  // Entering the variant also checks its type: a property that holds something other than `type`
  // fails here and not in the caller's read. On failure the reply is released, since the caller
  // receives one only on success.
  if (int r = sd_bus_message_enter_container(*reply, 'v', type); r < 0) {
    sd_bus_message_unref(*reply);
    return base::Fail(std::string(property) + ": " + dbus::ErrorText(r));
  }
  return reply;
}

base::Result<bool> GetBool(sd_bus* bus, const char* path, const char* interface, const char* property) {
  auto reply = GetProperty(bus, path, interface, property, "b");
  if (!reply) return std::unexpected(reply.error());
  // sd-bus writes a D-Bus boolean as a whole int; a C++ bool would be too small for it.
  int v = 0;
  const int r = sd_bus_message_read(*reply, "b", &v);
  sd_bus_message_unref(*reply);
  if (r < 0) return base::Fail(std::string(property) + ": " + dbus::ErrorText(r));
  return v != 0;
}

// Two threads work here beside the caller's. The connection's bus thread owns the match, the
// inhibitor and the lid's state, which therefore need no lock, and the handlers run on it. The
// ticker merely hands it work at each interval. `mu_` guards `stopping_` and nothing else.
class LogindSource final : public Source {
 public:
  explicit LogindSource(LogindOptions options) : options_(options) {}
  ~LogindSource() override { Stop(); }

  base::Status Start(Handlers handlers) override {
    // An open connection is the mark of a started source. Close resets it, so Start can be called
    // again after Stop or after a failed Start.
    if (bus_) return base::Fail("already started");
    // In place before the match is made, because a signal can call them as soon as the match
    // stands.
    handlers_ = std::move(handlers);
    auto bus = dbus::Bus::Open(dbus::Kind::kSystem);
    if (!bus) return base::Fail("system bus: " + bus.error().Text());
    bus_ = std::move(*bus);
    base::Status st;
    // `st` is written on the bus thread and read here after Run, so Run has to have finished the
    // lambda by then.
    bus_->Run([&](sd_bus* b) {
      // The first inhibitor also proves that logind answers.
      st = TakeInhibitor(b);
      if (!st) return;
      if (int r = sd_bus_match_signal(b, &match_, kLogind, kPath, kManager, "PrepareForSleep",
                                      &LogindSource::OnPrepareForSleep, this);
          r < 0) {
        st = base::Fail("PrepareForSleep match: " + dbus::ErrorText(r));
        return;
      }
      CheckLid(b);  // the starting point, told to nobody
    });
    if (!st) {
      // Undoes whatever part was reached: the match, the connection and an inhibitor already
      // taken.
      Close();
      return st;
    }
    {
      // An earlier Stop leaves the flag set; without this the new ticker would end at its first
      // wait.
      std::lock_guard g(mu_);
      stopping_ = false;
    }
    ticker_ = std::thread([this] { Tick(); });
    return {};
  }

  void Stop() override {
    {
      // The order matters: the ticker uses `bus_`, so it is joined before Close drops the
      // connection. A second Stop finds no thread and no bus and does nothing, which lets the
      // destructor call it after an explicit one.
      std::lock_guard g(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    Close();
  }

 private:
  void Tick() {
    std::unique_lock l(mu_);
    // wait_for gives the predicate's value: false when the interval has passed, which means
    // another reading, and true once Stop has set the flag, which ends the loop without waiting
    // out the interval.
    while (!cv_.wait_for(l, options_.lidPoll, [this] { return stopping_; })) {
      // The lock is not held during the bus call, which can take up to the 2 s time-out; Stop can
      // set its flag meanwhile.
      l.unlock();
      bus_->Run([this](sd_bus* b) { CheckLid(b); });
      l.lock();
    }
  }

  // Bus thread. Tells a change of the lid; the first reading is only remembered.
  void CheckLid(sd_bus* b) {
    auto closed = GetBool(b, kPath, kManager, "LidClosed");
    // A failed reading changes nothing, so the last known state stands until the next one
    // succeeds.
    if (!closed) return;
    // Worked out before the state is overwritten. With readings closed, closed, open, the first is
    // remembered, the second is no change, and the third calls lidChanged(false).
    const bool tell = lidKnown_ && *closed != lidClosed_;
    lidKnown_ = true;
    lidClosed_ = *closed;
    if (tell && handlers_.lidChanged) handlers_.lidChanged(*closed);
  }

  static int OnPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*) {
    int start = 0;
    // A message that cannot be read is passed over; the callback returns 0 on each path.
    if (sd_bus_message_read(m, "b", &start) < 0) return 0;
    auto* s = static_cast<LogindSource*>(self);
    sd_bus* b = sd_bus_message_get_bus(m);
    if (start) {
      // This reading does not wait for the ticker, whose last one may be almost a whole lidPoll
      // old.
      s->CheckLid(b);
      if (s->handlers_.willSleep) s->handlers_.willSleep();
      // Closed even when no will-sleep handler is set, or logind would wait out its full delay.
      s->CloseInhibitor();
    } else {
      // The handler runs before the two bus calls below, so a slow logind does not hold up the
      // news of the wake.
      if (s->handlers_.didWake) s->handlers_.didWake();
      (void)s->TakeInhibitor(b);  // without one the next sleep just does not wait for us
      s->CheckLid(b);
    }
    return 0;
  }

  base::Status TakeInhibitor(sd_bus* b) {
    // One inhibitor at a time: a second wake notice without a sleep between would otherwise
    // overwrite the descriptor and lose the first one without closing it.
    if (inhibitor_ >= 0) return {};
    // The arguments in order: what is inhibited, who asks, why, and the mode.
    auto reply = Call(b, kPath, kManager, "Inhibit", [](sd_bus_message* m) {
      return sd_bus_message_append(m, "ssss", "sleep", "KVEdevice", "Devices prepare for sleep", "delay");
    });
    if (!reply) return std::unexpected(reply.error());
    base::Status st;
    int fd = -1;
    if (int r = sd_bus_message_read(*reply, "h", &fd); r < 0) {
      st = base::Fail("Inhibit answer: " + dbus::ErrorText(r));
    } else {
      // The message owns its descriptor; keep a copy of our own.
      inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      // fcntl gives -1 on failure, the same value that means no inhibitor is held, so the next
      // call tries again. errno is read before the unref below can change it.
      if (inhibitor_ < 0) st = base::Fail(std::string("dup: ") + std::strerror(errno));
    }
    // Closes the message's descriptor. The inhibitor lasts until its last copy is closed, so ours
    // keeps it.
    sd_bus_message_unref(*reply);
    return st;
  }

  void CloseInhibitor() {
    if (inhibitor_ >= 0) ::close(inhibitor_);
    // Marks it as closed: a second close of the same number could hit a descriptor opened since by
    // other code.
    inhibitor_ = -1;
  }

  void Close() {
    if (bus_) {
      // The match is released on the bus thread, where its callback runs, so the two cannot
      // overlap. The inhibitor comes last, when no bus thread is left that could use it.
      bus_->Run([this](sd_bus*) { match_ = sd_bus_slot_unref(match_); });
      bus_.reset();  // no callback runs after this
    }
    CloseInhibitor();
  }

  LogindOptions options_;
  Handlers handlers_;
  std::unique_ptr<dbus::Bus> bus_;
  // Bus thread:
  sd_bus_slot* match_ = nullptr;
  int inhibitor_ = -1;
  bool lidKnown_ = false;
  bool lidClosed_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // mu_
  std::thread ticker_;
};

uint64_t MonotonicUsec() {
  struct timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 5 s and 250'000'000 ns give 5'250'000. The clock is the one logind's monotonic idle time is
  // counted on, so the two can be compared directly.
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace

std::unique_ptr<Source> NewLogindSource(LogindOptions options) { return std::make_unique<LogindSource>(options); }

// Makes blocking calls on `bus`, so it belongs on that connection's bus thread. The session named
// by the environment comes first; without one, the display session of the user does.
base::Result<std::string> FindUserSession(sd_bus* bus) {
  auto pathOf = [](base::Result<sd_bus_message*> reply) -> base::Result<std::string> {
    if (!reply) return std::unexpected(reply.error());
    const char* path = nullptr;
    const int r = sd_bus_message_read(*reply, "o", &path);
    // Copied before the unref: the pointer leads into the message and dies with it.
    std::string out = r >= 0 && path ? path : "";
    sd_bus_message_unref(*reply);
    if (r < 0) return base::Fail("session path: " + dbus::ErrorText(r));
    return out;
  };
  // A variable that is set but empty counts as missing. A session that is named but unknown to
  // logind is an error, with no second try through the user.
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
    return pathOf(Call(bus, kPath, kManager, "GetSession", [id](sd_bus_message* m) { return sd_bus_message_append(m, "s", id); }));
  }
  const uint32_t uid = ::getuid();
  auto user = pathOf(Call(bus, kPath, kManager, "GetUser", [uid](sd_bus_message* m) { return sd_bus_message_append(m, "u", uid); }));
  if (!user) return user;
  // A struct of the session's id and its object path; only the path is used.
  auto display = GetProperty(bus, user->c_str(), "org.freedesktop.login1.User", "Display", "(so)");
  if (!display) return std::unexpected(display.error());
  const char* id = nullptr;
  const char* path = nullptr;
  const int r = sd_bus_message_read(*display, "(so)", &id, &path);
  std::string out = r >= 0 && path ? path : "";
  sd_bus_message_unref(*display);
  if (r < 0) return base::Fail("Display: " + dbus::ErrorText(r));
  // logind gives the path "/" when the user has no such session. It is a valid object path and
  // would pass as a result if it were not caught here.
  if (out.empty() || out == "/") return base::Fail("the user has no display session");
  return out;
}

base::Result<IdleState> ReadIdle(sd_bus* bus, const std::string& sessionPath) {
  constexpr const char* kSession = "org.freedesktop.login1.Session";
  auto idle = GetBool(bus, sessionPath.c_str(), kSession, "IdleHint");
  if (!idle) return std::unexpected(idle.error());
  // The start of the present state in microseconds of the monotonic clock; it is passed on even
  // when the session is not idle, so a caller looks at `idle` first.
  auto since = GetProperty(bus, sessionPath.c_str(), kSession, "IdleSinceHintMonotonic", "t");
  if (!since) return std::unexpected(since.error());
  uint64_t usec = 0;
  const int r = sd_bus_message_read(*since, "t", &usec);
  sd_bus_message_unref(*since);
  if (r < 0) return base::Fail("IdleSinceHintMonotonic: " + dbus::ErrorText(r));
  return IdleState{*idle, usec};
}

// Shared between the monitor and its thread. Start fills the fields before the thread exists,
// after which `toldSince` is touched on the bus thread alone, and `stopping` is guarded by `mu`.
struct IdleMonitor::Impl {
  std::unique_ptr<dbus::Bus> bus;
  std::string session;
  std::chrono::milliseconds poll{}, threshold{};
  std::function<void()> onIdle;
  uint64_t toldSince = 0;  // the idle period already told (its start); 0: none
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;  // mu
  std::thread thread;

  void Check(sd_bus* b) {
    auto state = ReadIdle(b, session);
    if (!state) return;
    if (!state->idle) {
      // Activity ends the period, so the next one is told anew.
      toldSince = 0;
      return;
    }
    // With a threshold of 60'000 ms this is 60'000'000: a session idle since 100'000'000 is told
    // at the first poll from 160'000'000 on.
    const uint64_t thresholdUsec = uint64_t(threshold.count()) * 1000u;
    // The start time identifies the period. While it stays the same, later polls find it in
    // `toldSince` and tell nothing.
    if (state->sinceMonotonicUsec == toldSince || MonotonicUsec() < state->sinceMonotonicUsec + thresholdUsec) return;
    toldSince = state->sinceMonotonicUsec;
    if (onIdle) onIdle();
  }

  void Run() {
    std::unique_lock l(mu);
    // Waits before it checks, so the first check comes one interval after the start.
    while (!cv.wait_for(l, poll, [this] { return stopping; })) {
      l.unlock();
      bus->Run([this](sd_bus* b) { Check(b); });
      l.lock();
    }
  }
};

IdleMonitor::IdleMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

IdleMonitor::~IdleMonitor() {
  {
    // The flag is set under the lock, so the thread cannot miss it between testing it and going to
    // sleep.
    std::lock_guard g(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // The thread uses the bus and the callback through a plain pointer, so it has to end before
  // `impl_` is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<std::unique_ptr<IdleMonitor>> IdleMonitor::Start(std::chrono::milliseconds poll,
                                                              std::chrono::milliseconds threshold,
                                                              std::function<void()> onIdle) {
  auto impl = std::make_unique<Impl>();
  auto bus = dbus::Bus::Open(dbus::Kind::kSystem);
  if (!bus) return base::Fail("system bus: " + bus.error().Text());
  impl->bus = std::move(*bus);
  // A Result is either a value or an error, so it starts as an error until the lambda replaces it.
  base::Result<std::string> session = base::Fail("not asked");
  impl->bus->Run([&](sd_bus* b) {
    session = FindUserSession(b);
    if (session) {
      // A trial reading: a session whose idle state cannot be read fails the start here, and does
      // not leave a monitor that stays silent. Its value is dropped.
      if (auto first = ReadIdle(b, *session); !first) session = std::unexpected(first.error());
    }
  });
  if (!session) return std::unexpected(session.error());
  impl->session = *session;
  impl->poll = poll;
  impl->threshold = threshold;
  impl->onIdle = std::move(onIdle);
  // The Impl stays at its address on the heap while its owner is moved into the monitor, so the
  // thread's pointer remains valid.
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<IdleMonitor>(new IdleMonitor(std::move(impl)));
}

// The bus thread owns all that changes here, so there is no lock. The session path and the
// callback are set before the match that uses them.
struct SessionActiveWatch::Impl {
  std::unique_ptr<dbus::Bus> bus;
  std::string session;
  std::function<void(bool)> onChange;
  sd_bus_slot* match = nullptr;  // bus thread
  bool active = false;           // bus thread: the value last told

  void Tell(bool now) {
    // logind may announce the same value again, and a reread may bring nothing new; neither
    // reaches the callback.
    if (now == active) return;
    active = now;
    if (onChange) onChange(now);
  }

  // PropertiesChanged(s interface, a{sv} changed, as invalidated) of the session.
  static int OnChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* impl = static_cast<Impl*>(self);
    const char* interface = nullptr;
    // The signal comes for every interface of the object, and those other than the session's are
    // passed over.
    if (sd_bus_message_read(m, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, "org.freedesktop.login1.Session") != 0) {
      return 0;
    }
    // Empty means that the signal brought no value for Active, which differs from the value false.
    std::optional<bool> value;
    bool reread = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    // Each entry has to be used up before it can be left, so a value that is not wanted is
    // skipped, not ignored. A positive result means an entry was entered; 0 is the end of the
    // array.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) return 0;
      if (key && std::strcmp(key, "Active") == 0) {
        int b = 0;
        if (sd_bus_message_read(m, "v", "b", &b) < 0) return 0;
        value = b != 0;
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      if (sd_bus_message_exit_container(m) < 0) return 0;
    }
    if (sd_bus_message_exit_container(m) < 0) return 0;
    const char* name = nullptr;
    if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
      while (sd_bus_message_read(m, "s", &name) > 0) reread = reread || std::strcmp(name, "Active") == 0;
      (void)sd_bus_message_exit_container(m);
    }
    // A value in the signal itself wins. The extra call is made only when Active was named as
    // changed without its value; if that call fails, the last value told stands.
    if (!value && reread) {
      auto now = GetBool(sd_bus_message_get_bus(m), impl->session.c_str(), "org.freedesktop.login1.Session", "Active");
      if (now) value = *now;
    }
    if (value) impl->Tell(*value);
    return 0;
  }
};

SessionActiveWatch::SessionActiveWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SessionActiveWatch::~SessionActiveWatch() {
  // Released on the bus thread, so it cannot overlap a running OnChanged, which works on this
  // Impl.
  impl_->bus->Run([this](sd_bus*) { impl_->match = sd_bus_slot_unref(impl_->match); });
  impl_->bus.reset();  // no callback runs after this
}

base::Result<std::unique_ptr<SessionActiveWatch>> SessionActiveWatch::Start(std::function<void(bool active)> onChange) {
  auto impl = std::make_unique<Impl>();
  auto bus = dbus::Bus::Open(dbus::Kind::kSystem);
  if (!bus) return base::Fail("system bus: " + bus.error().Text());
  impl->bus = std::move(*bus);
  impl->onChange = std::move(onChange);
  base::Status st;
  // Serves as the match's user data. It outlives the move of `impl` into the watch, as the object
  // itself does not move.
  Impl* raw = impl.get();
  raw->bus->Run([&](sd_bus* b) {
    auto session = FindUserSession(b);
    if (!session) {
      st = std::unexpected(session.error());
      return;
    }
    raw->session = *session;
    // The match first, so that a change between the reading and the match is not missed.
    if (int r = sd_bus_match_signal(b, &raw->match, kLogind, raw->session.c_str(), "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged", &Impl::OnChanged, raw);
        r < 0) {
      st = base::Fail("PropertiesChanged match: " + dbus::ErrorText(r));
      return;
    }
    auto active = GetBool(b, raw->session.c_str(), "org.freedesktop.login1.Session", "Active");
    if (!active) {
      st = std::unexpected(active.error());
      return;
    }
    // Set directly and then told in any case: `active` begins as false, so Tell would swallow a
    // starting value of false. onChange thus runs once on the bus thread before Start returns.
    raw->active = *active;
    if (raw->onChange) raw->onChange(*active);
  });
  // Made before `st` is looked at, so that on a failure its destructor releases a match that
  // already stands and closes the connection.
  std::unique_ptr<SessionActiveWatch> watch(new SessionActiveWatch(std::move(impl)));
  if (!st) return std::unexpected(st.error());
  return watch;
}

// Two signals lead to one state: the session's Lock signal and its LockedHint property. Both go
// through Locked on the bus thread, where the state is kept.
struct SessionLockMonitor::Impl {
  std::unique_ptr<dbus::Bus> bus;
  std::string session;
  std::function<void()> onLock;
  bool locked = false;  // bus thread
  sd_bus_slot* lockMatch = nullptr;
  sd_bus_slot* propertiesMatch = nullptr;

  void Locked(bool now) {
    // Only the step from unlocked to locked is told. A Lock signal followed by LockedHint = true
    // calls onLock once; LockedHint = false then clears the state silently, and the next lock is
    // told again.
    const bool was = std::exchange(locked, now);
    if (now && !was && onLock) onLock();
  }

  static int OnLock(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Impl*>(userdata)->Locked(true);
    return 0;
  }

  // PropertiesChanged(s interface, a{sv} changed, as invalidated) of the session.
  static int OnProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* interface = nullptr;
    // The same walk as in SessionActiveWatch: the interface, then the changed properties with
    // their values, then the names of those announced without one.
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, "org.freedesktop.login1.Session") != 0) {
      return 0;
    }
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0) return 0;
      if (std::strcmp(name, "LockedHint") == 0) {
        int v = 0;
        if (sd_bus_message_read(m, "v", "b", &v) < 0) return 0;
        // Acted on at once, inside the walk, so the value counts even if a later part of the
        // message cannot be read.
        self->Locked(v != 0);
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      if (sd_bus_message_exit_container(m) < 0) return 0;
    }
    if (sd_bus_message_exit_container(m) < 0) return 0;
    // A property announced without its value is read.
    if (sd_bus_message_enter_container(m, 'a', "s") < 0) return 0;
    const char* invalidated = nullptr;
    while (sd_bus_message_read(m, "s", &invalidated) > 0) {
      if (std::strcmp(invalidated, "LockedHint") != 0) continue;
      auto hint = GetBool(sd_bus_message_get_bus(m), self->session.c_str(), "org.freedesktop.login1.Session", "LockedHint");
      // A failed reading leaves the state as it was.
      if (hint) self->Locked(*hint);
    }
    return 0;
  }
};

SessionLockMonitor::SessionLockMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SessionLockMonitor::~SessionLockMonitor() {
  // Both matches go on the bus thread before the Impl they point to is destroyed. The connection
  // follows with the Impl.
  impl_->bus->Run([this](sd_bus*) {
    impl_->lockMatch = sd_bus_slot_unref(impl_->lockMatch);
    impl_->propertiesMatch = sd_bus_slot_unref(impl_->propertiesMatch);
  });
}

base::Result<std::unique_ptr<SessionLockMonitor>> SessionLockMonitor::Start(std::function<void()> onLock) {
  auto impl = std::make_unique<Impl>();
  auto bus = dbus::Bus::Open(dbus::Kind::kSystem);
  if (!bus) return base::Fail("system bus: " + bus.error().Text());
  impl->bus = std::move(*bus);
  impl->onLock = std::move(onLock);
  Impl* raw = impl.get();
  base::Status st;
  raw->bus->Run([&](sd_bus* b) {
    auto session = FindUserSession(b);
    if (!session) {
      st = std::unexpected(session.error());
      return;
    }
    raw->session = *session;
    // A session locked already counts as the starting point, not as a lock.
    auto hint = GetBool(b, raw->session.c_str(), "org.freedesktop.login1.Session", "LockedHint");
    if (!hint) {
      st = std::unexpected(hint.error());
      return;
    }
    // Set without calling onLock, and before the matches, so their callbacks compare with the real
    // state and not with the initial false.
    raw->locked = *hint;
    if (int r = sd_bus_match_signal(b, &raw->lockMatch, kLogind, raw->session.c_str(), "org.freedesktop.login1.Session",
                                    "Lock", &Impl::OnLock, raw);
        r < 0) {
      st = base::Fail("Lock match: " + dbus::ErrorText(r));
      return;
    }
    if (int r = sd_bus_match_signal(b, &raw->propertiesMatch, kLogind, raw->session.c_str(),
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged", &Impl::OnProperties, raw);
        r < 0) {
      st = base::Fail("PropertiesChanged match: " + dbus::ErrorText(r));
    }
  });
  if (!st) {
    // No monitor exists yet whose destructor could do this. A match that was not made is null,
    // which the unref accepts, so it does not matter which step failed.
    raw->bus->Run([raw](sd_bus*) {
      raw->lockMatch = sd_bus_slot_unref(raw->lockMatch);
      raw->propertiesMatch = sd_bus_slot_unref(raw->propertiesMatch);
    });
    return std::unexpected(st.error());
  }
  return std::unique_ptr<SessionLockMonitor>(new SessionLockMonitor(std::move(impl)));
}

}  // namespace platform::power
