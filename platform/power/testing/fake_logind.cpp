// The fake logind: a peer on a private bus.
#include "platform/power/testing/fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dbus/testing/private_bus.h"

namespace platform::power::testing {

namespace dbt = platform::dbus::testing;

// Plays logind's manager, one user and the sessions c1 and c2 for tests, from state the test sets
// and sd-bus callbacks read. Start brings up the bus, then the peer, then the objects, and claims
// the name last. The setters change a field under mu, and those for Active and LockedHint then
// emit PropertiesChanged as well. Inhibitors are pipes: the client gets the write end, and the
// read end kept here shows when it has been closed.
struct FakeLogind::Impl {
  std::unique_ptr<dbt::PrivateBus> bus;
  std::unique_ptr<dbt::Peer> peer;  // ends before the bus
  mutable std::mutex mu;            // guards inhibitors and inhibitCalls (the peer's thread writes them)
  std::vector<int> inhibitors;      // read ends
  int inhibitCalls = 0;
  // This and the fields below are also read and written under mu, since the test's calls and the
  // bus callbacks share them.
  bool lidClosed = false;
  int lidReads = 0;
  bool idle = false;
  uint64_t idleSince = 0;
  bool hasDisplay = true;
  bool active = true;
  bool locked[2] = {false, false};  // sessions c1 and c2

  // Members are destroyed in reverse order, so mu and inhibitors would go before the peer whose
  // callbacks use them; ending the peer first prevents that.
  ~Impl() {
    peer.reset();
    for (int fd : inhibitors) ::close(fd);
  }

  static int Inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode); r < 0) return r;
    if (std::strcmp(what, "sleep") != 0 || std::strcmp(mode, "delay") != 0) {
      return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "fake logind serves sleep delay inhibitors only");
    }
    int p[2];
    // With O_CLOEXEC a program started meanwhile does not inherit the write end, which would keep
    // the inhibitor looking open after the client closed it.
    if (::pipe2(p, O_CLOEXEC) < 0) return -errno;
    {
      // Recorded before the reply goes out, so a client that has its descriptor is already
      // counted.
      std::lock_guard g(self->mu);
      self->inhibitors.push_back(p[0]);
      ++self->inhibitCalls;
    }
    int r = sd_bus_reply_method_return(m, "h", p[1]);  // the message keeps its own copy
    ::close(p[1]);
    return r;
  }

  static int LidClosed(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard g(self->mu);
    // Counts every read, which lets a test see that the lid is being polled.
    ++self->lidReads;
    return sd_bus_message_append(reply, "b", int(self->lidClosed));
  }

  static int GetSession(sd_bus_message* m, void*, sd_bus_error*) {
    const char* id = nullptr;
    if (int r = sd_bus_message_read(m, "s", &id); r < 0) return r;
    if (std::strcmp(id, "c1") == 0) return sd_bus_reply_method_return(m, "o", kSessionPath);
    if (std::strcmp(id, "c2") == 0) return sd_bus_reply_method_return(m, "o", kSecondSessionPath);
    return sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
  }

  // The uid is read but not compared: every uid gets the same user object, so the test may run as
  // any user.
  static int GetUser(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t uid = 0;
    if (int r = sd_bus_message_read(m, "u", &uid); r < 0) return r;
    return sd_bus_reply_method_return(m, "o", kUserPath);
  }

  static int Display(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard g(self->mu);
    // An object path may not be empty in D-Bus, so "no session" is an empty id with the path "/".
    if (!self->hasDisplay) return sd_bus_message_append(reply, "(so)", "", "/");
    return sd_bus_message_append(reply, "(so)", "c1", kSessionPath);
  }

  static int IdleHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard g(self->mu);
    return sd_bus_message_append(reply, "b", int(self->idle));
  }

  static int IdleSince(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard g(self->mu);
    return sd_bus_message_append(reply, "t", self->idleSince);
  }

  static int Active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard g(self->mu);
    return sd_bus_message_append(reply, "b", int(self->active));
  }

  static int LockedHint(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard g(self->mu);
    // Both sessions share one vtable and one Impl, so the path alone tells them apart: c1 reads
    // locked[0], c2 locked[1]. The idle and active getters ignore the path and answer alike for
    // both.
    return sd_bus_message_append(reply, "b", int(self->locked[std::strcmp(path, kSessionPath) == 0 ? 0 : 1]));
  }

  static constexpr const char* kUserPath = "/org/freedesktop/login1/user/_1000";
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";
  static constexpr const char* kSecondSessionPath = "/org/freedesktop/login1/session/c2";

  // The zero offsets hand the getters the userdata pointer unchanged, which they cast to Impl.
  // LidClosed carries no change flag, and SetLidClosed emits nothing, so a client learns of the
  // lid only by reading.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &Impl::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetSession", "s", "o", &Impl::GetSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetUser", "u", "o", &Impl::GetUser, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("LidClosed", "b", &Impl::LidClosed, 0, 0),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kUserVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Display", "(so)", &Impl::Display, 0, 0),
      SD_BUS_VTABLE_END,
  };
  // The change flags only declare that signals come; SetActive and SetLocked send them by hand.
  static constexpr sd_bus_vtable kSessionVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("IdleHint", "b", &Impl::IdleHint, 0, 0),
      SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", &Impl::IdleSince, 0, 0),
      SD_BUS_PROPERTY("Active", "b", &Impl::Active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("LockedHint", "b", &Impl::LockedHint, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_SIGNAL("Lock", "", 0),
      SD_BUS_VTABLE_END,
  };

  // Counts the inhibitors whose write end is still held somewhere. Closed ones stay in the list,
  // so after three Inhibit calls and one close this gives 2 while InhibitCalls gives 3.
  int OpenCount() const {
    std::lock_guard g(mu);
    int open = 0;
    for (int fd : inhibitors) {
      struct pollfd p{fd, POLLIN, 0};
      // Nobody writes to the pipe, so a poll that returns 0 at once means the write end is open;
      // once its last copy is closed, POLLHUP is set.
      if (::poll(&p, 1, 0) == 0 || !(p.revents & (POLLHUP | POLLIN))) ++open;
    }
    return open;
  }
};

std::uint64_t MonotonicNowUsec() {
  struct timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole microseconds, rounded down: 12 s and 345678901 ns give 12345678. Widening before the
  // multiplication keeps it in 64 bits.
  return std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
}

FakeLogind::FakeLogind() : impl_(std::make_unique<Impl>()) {}
FakeLogind::~FakeLogind() = default;

base::Result<std::unique_ptr<FakeLogind>> FakeLogind::Start(Options options) {
  std::unique_ptr<FakeLogind> f(new FakeLogind());
  // Impl lives on the heap, so the &i given to the objects below stays valid when f is moved to
  // the caller.
  auto& i = *f->impl_;
  auto bus = dbt::PrivateBus::Start();
  if (!bus) return std::unexpected(bus.error());
  i.bus = std::move(*bus);
  auto peer = dbt::Peer::Start(*i.bus);
  if (!peer) return std::unexpected(peer.error());
  i.peer = std::move(*peer);
  // Without serveLogind the bus and peer run but nobody owns logind's name, so a client can
  // connect yet finds no logind.
  if (options.serveLogind) {
    if (auto st = i.peer->AddObject("/org/freedesktop/login1", "org.freedesktop.login1.Manager", Impl::kVtable, &i); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = i.peer->AddObject(Impl::kUserPath, "org.freedesktop.login1.User", Impl::kUserVtable, &i); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = i.peer->AddObject(Impl::kSessionPath, "org.freedesktop.login1.Session", Impl::kSessionVtable, &i);
        !st) {
      return std::unexpected(st.error());
    }
    if (auto st = i.peer->AddObject(Impl::kSecondSessionPath, "org.freedesktop.login1.Session", Impl::kSessionVtable,
                                    &i);
        !st) {
      return std::unexpected(st.error());
    }
    // Claimed last, so a client that sees the name appear finds all the objects in place.
    if (auto st = i.peer->Claim("org.freedesktop.login1"); !st) return std::unexpected(st.error());
  }
  return f;
}

std::string FakeLogind::Address() const { return impl_->bus->Address(); }

// Only sends the signal, true before sleep and false after waking; it does not wait for delay
// inhibitors to close.
base::Status FakeLogind::PrepareForSleep(bool start) {
  return impl_->peer->Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                           [start](sd_bus_message* m) { return sd_bus_message_append(m, "b", int(start)); });
}

void FakeLogind::SetLidClosed(bool closed) {
  std::lock_guard g(impl_->mu);
  impl_->lidClosed = closed;
}

void FakeLogind::SetIdle(bool idle, std::uint64_t sinceMonotonicUsec) {
  std::lock_guard g(impl_->mu);
  impl_->idle = idle;
  impl_->idleSince = sinceMonotonicUsec;
}

// Acts on c1. The field is set before the signal, so a client that reads Active again on hearing
// it gets the new value, and mu is released first because the getters take it too.
base::Status FakeLogind::SetActive(bool active, bool invalidateOnly) {
  {
    std::lock_guard g(impl_->mu);
    impl_->active = active;
  }
  return impl_->peer->Emit(Impl::kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                           [active, invalidateOnly](sd_bus_message* m) {
                             int r = sd_bus_message_append(m, "s", "org.freedesktop.login1.Session");
                             if (r < 0) return r;
                             // No changed entries and one invalidated name: the client learns that
                             // Active changed but must read the value itself.
                             if (invalidateOnly) return sd_bus_message_append(m, "a{sv}as", 0, 1, "Active");
                             // Two changed entries and, by the last 0, no invalidated names.
                             // Active comes second, so a reader has to step over IdleHint to reach
                             // it.
                             return sd_bus_message_append(m, "a{sv}as", 2, "IdleHint", "b", 0, "Active", "b",
                                                          int(active), 0);
                           });
}

// Any name other than "c1" means c2. The signal goes out even when the value is the same as
// before.
base::Status FakeLogind::SetLocked(const std::string& session, bool locked) {
  const bool first = session == "c1";
  {
    std::lock_guard g(impl_->mu);
    impl_->locked[first ? 0 : 1] = locked;
  }
  return impl_->peer->Emit(first ? Impl::kSessionPath : Impl::kSecondSessionPath, "org.freedesktop.DBus.Properties",
                           "PropertiesChanged", [locked](sd_bus_message* m) {
                             return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.login1.Session", 1,
                                                          "LockedHint", "b", int(locked), 0);
                           });
}

// Sends the bare Lock signal and leaves LockedHint as it was, so a test can give the signal and
// the hint separately or in either order.
base::Status FakeLogind::EmitLock(const std::string& session) {
  return impl_->peer->Emit(session == "c1" ? Impl::kSessionPath : Impl::kSecondSessionPath,
                           "org.freedesktop.login1.Session", "Lock", [](sd_bus_message*) { return 0; });
}

void FakeLogind::SetHasDisplaySession(bool has) {
  std::lock_guard g(impl_->mu);
  impl_->hasDisplay = has;
}

int FakeLogind::LidReads() const {
  std::lock_guard g(impl_->mu);
  return impl_->lidReads;
}

int FakeLogind::InhibitCalls() const {
  std::lock_guard g(impl_->mu);
  return impl_->inhibitCalls;
}

int FakeLogind::OpenInhibitors() const { return impl_->OpenCount(); }

// Waits for exactly n, not at least n. Clients close their descriptors in their own time, so a
// single look at the count could come too early.
bool FakeLogind::WaitForOpenInhibitors(int n) const {
  return dbt::WaitUntil([&] { return OpenInhibitors() == n; });
}

}  // namespace platform::power::testing
