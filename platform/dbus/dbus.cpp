// The bus thread, its poll step, and name-owner watches.
#include "platform/dbus/dbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/log.h"
#include "lib/base/server_watch.h"

namespace platform::dbus {

// Prefers the bus error's message, then its name, then the system's text for the number. Either
// sign works: -2 and 2 give the same text.
std::string ErrorText(int negativeErrno, const sd_bus_error* error) {
  if (error && sd_bus_error_is_set(error)) {
    if (error->message && *error->message) return error->message;
    if (error->name) return error->name;
  }
  return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno);
}

// With "Tray" and kSession this reads "Tray off: no session bus (...)", with the error's text in
// the brackets.
std::string NoBusNote(const std::string& what, Kind kind, const base::Error& error) {
  return what + " off: no " + (kind == Kind::kSession ? "session" : "system") + " bus (" + error.Text() + ")";
}

// Tells a poll loop what to wait for on this connection. The answer holds only until the
// connection is next used, so it is asked for again before each poll.
base::Result<Wait> WaitSpec(sd_bus* bus) {
  Wait w;
  w.fd = sd_bus_get_fd(bus);
  if (w.fd < 0) return base::Fail("bus descriptor: " + ErrorText(w.fd));
  const int events = sd_bus_get_events(bus);
  if (events < 0) return base::Fail("bus events: " + ErrorText(events));
  w.events = short(events);
  // UINT64_MAX is sd-bus's "no timeout"; in that case `w` keeps its default timeout.
  uint64_t usec = UINT64_MAX;
  if (int r = sd_bus_get_timeout(bus, &usec); r < 0) return base::Fail("bus timeout: " + ErrorText(r));
  if (usec != UINT64_MAX) {
    // sd-bus gives an absolute CLOCK_MONOTONIC time; 0 means "now".
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    // Rounds up to whole milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2 ms. Rounding
    // down would wake the loop before the time is reached and make it poll again for nothing. The
    // cap of a day, 86400000 ms, keeps the value within an int.
    w.timeoutMs = usec <= nowUsec ? 0 : int(std::min<uint64_t>((usec - nowUsec + 999) / 1000, 24u * 3600 * 1000));
  }
  return w;
}

// Runs the handlers of the messages at hand, on the calling thread. A positive result means that
// some work was done and more may be waiting, so it goes on until 0; a negative one means that the
// connection failed.
base::Status ProcessPending(sd_bus* bus) {
  int r;
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  if (r < 0) return base::Fail("bus: " + ErrorText(r));
  return {};
}

// ---- Bus ----

namespace {

// The socket files of a bus address ("unix:path=/run/user/1000/bus,guid=...;tcp:..."), where a
// restarted daemon listens again.
std::vector<std::string> SocketsOf(const std::string& address) {
  std::vector<std::string> out;
  size_t at = 0;
  // `at` moves to one past each separator, and to one past the end after the last part, which ends
  // the loop.
  while (at <= address.size()) {
    const size_t end = std::min(address.find(';', at), address.size());
    const std::string one = address.substr(at, end - at);
    at = end + 1;
    // Other transports have no socket file to watch.
    if (one.rfind("unix:", 0) != 0) continue;
    // Goes through the comma-separated pairs after "unix:". For "unix:path=/run/bus,guid=ab" it
    // keeps "/run/bus" and skips the guid; an address with no path adds nothing.
    for (size_t k = 5; k < one.size();) {
      const size_t comma = std::min(one.find(',', k), one.size());
      const std::string pair = one.substr(k, comma - k);
      k = comma + 1;
      if (pair.rfind("path=", 0) != 0) continue;
      std::string path;
      for (size_t i = 5; i < pair.size(); ++i) {
        const auto hex = [](char c) {
          return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        // Addresses escape bytes as % and two hex digits: "%2f" gives 2 * 16 + 15 = 47, a slash. A
        // % without two hex digits after it is kept as it stands.
        if (pair[i] == '%' && i + 2 < pair.size() && hex(pair[i + 1]) >= 0 && hex(pair[i + 2]) >= 0) {
          path += char(hex(pair[i + 1]) * 16 + hex(pair[i + 2]));
          i += 2;
        } else {
          path += pair[i];
        }
      }
      out.push_back(path);
    }
  }
  return out;
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : otherwise;
}

// Used only to find the socket files to watch; the connection itself is made by OpenKind. Without
// either session variable the address is empty, and there is no file to watch.
std::string DefaultAddress(Kind kind) {
  if (kind == Kind::kSystem) return EnvOr("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return EnvOr("DBUS_SESSION_BUS_ADDRESS", runtime != nullptr ? std::string("unix:path=") + runtime + "/bus" : "");
}

// The caller owns the returned connection. Bus::Open uses this for the first connection and,
// through `reopen`, for each later one.
base::Result<sd_bus*> OpenKind(Kind kind) {
  sd_bus* bus = nullptr;
  const int r = kind == Kind::kSession ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
  if (r < 0) return base::Fail(ErrorText(r));
  return bus;
}

// Each step runs only if the one before it worked, so a single place cleans up; sd_bus_unref
// accepts null for the case where sd_bus_new itself failed.
base::Result<sd_bus*> OpenAt(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Marks the other end as a bus daemon, so that the connection says Hello and gets a unique name,
  // which Adopt then asks for.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    sd_bus_unref(bus);
    return base::Fail(address + ": " + ErrorText(r));
  }
  return bus;
}

}  // namespace

// State shared between the bus thread and callers. Once Loop runs, the connection and the watch
// belong to the bus thread alone; other threads go through the fields under `mu`, the atomics and
// the wake descriptor.
struct Bus::Impl {
  sd_bus* bus = nullptr;  // the bus thread's, once it runs
  std::string what;       // "session bus", for the loss's line
  // Makes a new connection the same way as the first one.
  std::function<base::Result<sd_bus*>()> reopen;
  std::vector<std::string> sockets;
  // An eventfd that ends the poll when something is posted or the bus is to stop.
  int wakeFd = -1;
  std::thread thread;
  // Until Loop sets it, this holds the id that belongs to no thread, so OnBusThread answers false.
  std::atomic<std::thread::id> threadId{};
  std::atomic<bool> connected{true};
  std::unique_ptr<base::ServerWatch> watch;  // bus thread: made at the first loss
  mutable std::mutex mu;
  std::string unique;                                           // guarded by mu
  std::vector<std::function<void(sd_bus*)>> posted;             // guarded by mu
  std::map<int, std::function<void(sd_bus*)>> reconnectHooks;  // guarded by mu
  int nextHook = 1;                                             // guarded by mu
  bool stopping = false;                                        // guarded by mu

  // Takes `b` over and reads its unique name, which proves the daemon answered Hello.
  base::Status Adopt(sd_bus* b) {
    (void)sd_bus_set_exit_on_disconnect(b, 0);
    const char* name = nullptr;
    // Waits for the daemon's answer if it has not come yet. On failure `b` is released here and
    // the former connection stays in place, so callers must not release `b` again.
    if (int r = sd_bus_get_unique_name(b, &name); r < 0) {
      sd_bus_flush_close_unref(b);
      return base::Fail(ErrorText(r));
    }
    if (bus) {
      // Slots made on the old connection keep it alive until their owners release them.
      sd_bus_close(bus);
      sd_bus_unref(bus);
    }
    bus = b;
    std::lock_guard g(mu);
    unique = name;
    return {};
  }

  // Takes ownership of `b` whether it succeeds or fails.
  static base::Result<std::unique_ptr<Impl>> Make(sd_bus* b) {
    auto impl = std::make_unique<Impl>();
    if (auto st = impl->Adopt(b); !st) return std::unexpected(st.error());
    // Non-blocking, so that neither waking the loop nor emptying the counter can hold up a thread.
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return base::Fail(std::string("eventfd: ") + std::strerror(errno));
    return impl;
  }

  // Runs after the bus thread has been joined, so nothing else is using the connection. `bus` is
  // null when the first Adopt failed.
  ~Impl() {
    if (bus) sd_bus_flush_close_unref(bus);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Wakes add up in the eventfd's counter, so several before the next read end just one poll. A
  // failed write is ignored: a full counter already makes the descriptor readable.
  void Wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }

  // Keeps the dead connection in `bus`, so functions posted meanwhile still get a pointer, though
  // their calls on it fail. The watch is made once and serves later losses too.
  void Lost() {
    connected = false;
    base::LogInfo("D-Bus: the %s went away; it is connected again once it is back", what);
    if (!watch) watch = std::make_unique<base::ServerWatch>(base::ServerWatch::Options{.sockets = sockets});
    watch->Failed();
  }

  void Reconnect() {
    auto b = reopen ? reopen() : base::Result<sd_bus*>(base::Fail("no address"));
    // A connection that opens but gives no unique name counts as a failed attempt; Adopt has
    // released it by then.
    if (!b || !Adopt(*b)) {
      watch->Failed();
      return;
    }
    watch->Connected();
    connected = true;
    std::vector<std::function<void(sd_bus*)>> hooks;
    {
      // The hooks are copied and then called without the lock, so a hook may itself call
      // UniqueName, OnReconnect or RemoveReconnect. They run in the order of their ids, after
      // `connected` is true again.
      std::lock_guard g(mu);
      for (auto& [id, fn] : reconnectHooks) hooks.push_back(fn);
    }
    for (auto& fn : hooks) fn(bus);
  }

  // One turn runs what was posted, lets sd-bus work, then sleeps until the bus, a wake or the
  // server watch has something.
  void Loop() {
    threadId = std::this_thread::get_id();
    for (;;) {
      std::vector<std::function<void(sd_bus*)>> batch;
      bool stop;
      {
        std::lock_guard g(mu);
        // Taken out under the lock and run without it, so a posted function can post more; that
        // waits for the next turn. `stop` is read under the same lock, so the batch holds all that
        // was posted before the stop.
        batch.swap(posted);
        stop = stopping;
      }
      // What was posted before the stop still runs, so that a Run waiting on it returns.
      for (auto& fn : batch) fn(bus);
      if (stop) return;
      Wait w;
      if (connected) {
        // Processing comes first because it changes which events and timeout the connection needs
        // next. A failure in either step is treated as a lost connection.
        auto st = ProcessPending(bus);
        auto spec = st ? WaitSpec(bus) : base::Result<Wait>(base::Fail(st.error().Text()));
        if (spec) {
          w = *spec;
        } else {
          Lost();
        }
      }
      {
        std::lock_guard g(mu);
        // Handlers or other threads may have posted during the processing; go round again at once
        // instead of polling.
        if (!posted.empty() || stopping) continue;
      }
      // The watch matters only while the connection is down; poll skips a negative descriptor.
      const int watchFd = !connected && watch ? watch->Fd() : -1;
      struct pollfd fds[3] = {{w.fd, w.events, 0}, {wakeFd, POLLIN, 0}, {watchFd, POLLIN, 0}};
      // An interrupted poll is just another turn, not a loss.
      if (::poll(fds, 3, w.timeoutMs) < 0 && errno != EINTR && connected) Lost();
      if (fds[1].revents) {
        // Reading sets the counter back to zero; otherwise each following poll would return at
        // once.
        uint64_t v;
        (void)!::read(wakeFd, &v, sizeof v);
      }
      if (fds[2].revents && watch->Due()) Reconnect();
    }
  }
};

Bus::Bus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops the thread before the connection goes, and what was posted earlier still runs. It must not
// run on the bus thread, which cannot join itself.
Bus::~Bus() {
  {
    std::lock_guard g(impl_->mu);
    impl_->stopping = true;
  }
  impl_->Wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Connects and waits for the daemon's answer on the calling thread, so a missing bus is reported
// here and no thread is started.
base::Result<std::unique_ptr<Bus>> Bus::Open(Kind kind) {
  auto bus = OpenKind(kind);
  if (!bus) return std::unexpected(bus.error());
  auto impl = Impl::Make(*bus);
  if (!impl) return std::unexpected(impl.error());
  (*impl)->what = kind == Kind::kSession ? "session bus" : "system bus";
  (*impl)->reopen = [kind] { return OpenKind(kind); };
  (*impl)->sockets = SocketsOf(DefaultAddress(kind));
  // All fields are set before the thread starts, since Loop reads `what`, `reopen` and `sockets`
  // without a lock. The thread may hold a plain pointer because the destructor joins it before the
  // Impl goes.
  std::unique_ptr<Bus> b(new Bus(std::move(*impl)));
  b->impl_->thread = std::thread([i = b->impl_.get()] { i->Loop(); });
  return b;
}

base::Result<std::unique_ptr<Bus>> Bus::OpenAddress(const std::string& address) {
  auto bus = OpenAt(address);
  if (!bus) return std::unexpected(bus.error());
  auto impl = Impl::Make(*bus);
  // Adds the address to the error, as OpenAt does for its own failures.
  if (!impl) return base::Fail(address + ": " + impl.error().Text());
  (*impl)->what = "bus at " + address;
  (*impl)->reopen = [address] { return OpenAt(address); };
  (*impl)->sockets = SocketsOf(address);
  std::unique_ptr<Bus> b(new Bus(std::move(*impl)));
  b->impl_->thread = std::thread([i = b->impl_.get()] { i->Loop(); });
  return b;
}

// Queues `fn` and returns at once. Even when called on the bus thread, `fn` runs in a later turn
// and not inside this call. It may find the connection lost.
void Bus::Post(std::function<void(sd_bus*)> fn) {
  {
    std::lock_guard g(impl_->mu);
    impl_->posted.push_back(std::move(fn));
  }
  impl_->Wake();
}

void Bus::Run(const std::function<void(sd_bus*)>& fn) {
  // Posting and waiting on the bus thread would wait for itself forever, so the call is made
  // directly.
  if (OnBusThread()) {
    fn(impl_->bus);
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this call does not return before `fn` has run. For the
  // same reason the caller must not hold a lock that `fn`, or anything else the bus thread runs
  // before it, needs.
  Post([&](sd_bus* b) {
    fn(b);
    done.set_value();
  });
  done.get_future().wait();
}

bool Bus::OnBusThread() const { return impl_->threadId.load() == std::this_thread::get_id(); }
bool Bus::Connected() const { return impl_->connected; }

// Returned as a copy, since each new connection brings a new name.
std::string Bus::UniqueName() const {
  std::lock_guard g(impl_->mu);
  return impl_->unique;
}

// `fn` runs on the bus thread after each later reconnection, not for the present connection. Ids
// start at 1, so 0 never names a hook.
int Bus::OnReconnect(std::function<void(sd_bus*)> fn) {
  std::lock_guard g(impl_->mu);
  const int id = impl_->nextHook++;
  impl_->reconnectHooks[id] = std::move(fn);
  return id;
}

// Once this returns on another thread, the hook is neither running nor about to run, so what it
// points to may be destroyed.
void Bus::RemoveReconnect(int id) {
  {
    std::lock_guard g(impl_->mu);
    impl_->reconnectHooks.erase(id);
  }
  // A reconnection under way may have taken it already: wait until the bus thread is past it.
  Run([](sd_bus*) {});
}

// ---- NameWatch ----

struct NameWatch::Impl {
  // Must outlive the watch, whose destructor still runs work on it.
  Bus* bus = nullptr;
  std::string name;
  // Called on the bus thread, with an empty string when nobody owns the name.
  std::function<void(const std::string&)> onOwner;
  int hook = 0;
  sd_bus_slot* match = nullptr;  // bus thread
  sd_bus_slot* query = nullptr;  // bus thread
  mutable std::mutex mu;
  std::string owner;      // guarded by mu
  // Separates "not told yet" from "told that there is no owner"; both leave `owner` empty.
  bool reported = false;  // guarded by mu

  void Report(const std::string& o) {
    {
      std::lock_guard g(mu);
      // The signal and the answer to the question can bring the same owner, and only the first is
      // passed on. With `reported` false even an empty owner goes through, so the callback hears
      // once that nobody has the name.
      if (reported && o == owner) return;
      reported = true;
      owner = o;
    }
    // Called without the lock, so the callback may use Owner().
    if (onOwner) onOwner(o);
  }

  // On the bus thread: the match, then the question, so that no change falls between the two.
  // On a new connection the owner is told whatever it was on the old one.
  base::Status Subscribe(sd_bus* b) {
    // Slots from the earlier connection are released here, as they would keep it alive.
    // sd_bus_slot_unref returns null, which also clears the field.
    match = sd_bus_slot_unref(match);
    query = sd_bus_slot_unref(query);
    {
      std::lock_guard g(mu);
      reported = false;
    }
    // The arg0 condition limits the signals to this one name.
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" + name + "'";
    if (int r = sd_bus_add_match(b, &match, rule.c_str(), &Impl::OnChanged, this); r < 0) {
      return base::Fail("NameOwnerChanged match: " + ErrorText(r));
    }
    if (int r = sd_bus_call_method_async(b, &query, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetNameOwner", &Impl::OnOwnerReply, this, "s",
                                         name.c_str());
        r < 0) {
      // After a failure no slot is left that points at this object, which Start is about to drop.
      match = sd_bus_slot_unref(match);
      return base::Fail("GetNameOwner: " + ErrorText(r));
    }
    return {};
  }

  // The signal carries the name, the old owner and the new one; the new one is empty when the name
  // was given up. Returning 0 lets other handlers see the message too.
  static int OnChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0) return 0;
    auto* self = static_cast<Impl*>(userdata);
    if (self->name == name) self->Report(to ? to : "");
    return 0;
  }

  static int OnOwnerReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    // The question has a single answer, so its slot is no longer needed.
    self->query = sd_bus_slot_unref(self->query);
    const char* owner = nullptr;
    // An error answer (NameHasNoOwner) means nobody owns it yet.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0) owner = "";
    self->Report(owner ? owner : "");
    return 0;
  }
};

NameWatch::NameWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The hook goes first, so that no reconnection can subscribe again after the slots are released.
// They are released on the bus thread because sd-bus connections are not made for use by several
// threads at once; after that no callback can reach the Impl.
NameWatch::~NameWatch() {
  impl_->bus->RemoveReconnect(impl_->hook);
  impl_->bus->Run([i = impl_.get()](sd_bus*) {
    i->match = sd_bus_slot_unref(i->match);
    i->query = sd_bus_slot_unref(i->query);
  });
}

// Waits until the subscription is made, but not for the owner. The callback runs on the bus thread
// and may be called before this returns.
base::Result<std::unique_ptr<NameWatch>> NameWatch::Start(Bus& bus, std::string name,
                                                          std::function<void(const std::string&)> onOwner) {
  // The name goes into a match rule between quotes; a bus name never holds one.
  if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-:") !=
                          std::string::npos) {
    return base::Fail("not a bus name: \"" + name + "\"");
  }
  auto impl = std::make_shared<Impl>();
  impl->bus = &bus;
  impl->name = std::move(name);
  impl->onOwner = std::move(onOwner);
  base::Status st;
  bus.Run([&](sd_bus* b) { st = impl->Subscribe(b); });
  if (!st) return std::unexpected(st.error());
  // Subscribes again on each new connection, as matches end with the old one.
  impl->hook = bus.OnReconnect([i = impl.get()](sd_bus* b) { (void)i->Subscribe(b); });
  return std::unique_ptr<NameWatch>(new NameWatch(std::move(impl)));
}

// Empty both before the first answer and when nobody owns the name. After a loss it keeps the last
// known owner until the new connection tells otherwise.
std::string NameWatch::Owner() const {
  std::lock_guard g(impl_->mu);
  return impl_->owner;
}

}  // namespace platform::dbus
