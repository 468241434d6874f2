// The bus thread, its poll step, and name-owner watches.
#include "platform/dbus/dbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dbus {

std::string ErrorText(int negativeErrno, const sd_bus_error* error) {
  if (error && sd_bus_error_is_set(error)) {
    if (error->message && *error->message) return error->message;
    if (error->name) return error->name;
  }
  return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno);
}

std::string NoBusNote(const std::string& what, Kind kind, const base::Error& error) {
  return what + " off: no " + (kind == Kind::kSession ? "session" : "system") + " bus (" + error.Text() + ")";
}

base::Result<Wait> WaitSpec(sd_bus* bus) {
  Wait w;
  w.fd = sd_bus_get_fd(bus);
  if (w.fd < 0) return base::Fail("bus descriptor: " + ErrorText(w.fd));
  const int events = sd_bus_get_events(bus);
  if (events < 0) return base::Fail("bus events: " + ErrorText(events));
  w.events = short(events);
  uint64_t usec = UINT64_MAX;
  if (int r = sd_bus_get_timeout(bus, &usec); r < 0) return base::Fail("bus timeout: " + ErrorText(r));
  if (usec != UINT64_MAX) {
    // sd-bus gives an absolute CLOCK_MONOTONIC time; 0 means "now".
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    w.timeoutMs = usec <= nowUsec ? 0 : int(std::min<uint64_t>((usec - nowUsec + 999) / 1000, 24u * 3600 * 1000));
  }
  return w;
}

base::Status ProcessPending(sd_bus* bus) {
  int r;
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  if (r < 0) return base::Fail("bus: " + ErrorText(r));
  return {};
}

// ---- Bus ----

struct Bus::Impl {
  sd_bus* bus = nullptr;
  std::string unique;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<std::thread::id> threadId{};
  std::atomic<bool> connected{true};
  std::mutex mu;
  std::vector<std::function<void(sd_bus*)>> posted;  // guarded by mu
  bool stopping = false;                             // guarded by mu

  // Takes `b` over and waits for the daemon's Hello answer: the proof that the bus is there.
  static base::Result<std::unique_ptr<Impl>> Make(sd_bus* b) {
    auto impl = std::make_unique<Impl>();
    impl->bus = b;
    (void)sd_bus_set_exit_on_disconnect(b, 0);
    const char* unique = nullptr;
    if (int r = sd_bus_get_unique_name(b, &unique); r < 0) return base::Fail(ErrorText(r));
    impl->unique = unique;
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return base::Fail(std::string("eventfd: ") + std::strerror(errno));
    return impl;
  }

  ~Impl() {
    if (bus) sd_bus_flush_close_unref(bus);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }

  void Loop() {
    threadId = std::this_thread::get_id();
    for (;;) {
      std::vector<std::function<void(sd_bus*)>> batch;
      bool stop;
      {
        std::lock_guard g(mu);
        batch.swap(posted);
        stop = stopping;
      }
      // What was posted before the stop still runs, so that a Run waiting on it returns.
      for (auto& fn : batch) fn(bus);
      if (stop) return;
      Wait w;
      if (connected) {
        auto st = ProcessPending(bus);
        auto spec = st ? WaitSpec(bus) : base::Result<Wait>(base::Fail(st.error().Text()));
        if (spec) {
          w = *spec;
        } else {
          connected = false;
        }
      }
      {
        std::lock_guard g(mu);
        if (!posted.empty() || stopping) continue;
      }
      struct pollfd fds[2] = {{w.fd, w.events, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, w.timeoutMs) < 0 && errno != EINTR) connected = false;
      if (fds[1].revents) {
        uint64_t v;
        (void)!::read(wakeFd, &v, sizeof v);
      }
    }
  }
};

Bus::Bus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bus::~Bus() {
  {
    std::lock_guard g(impl_->mu);
    impl_->stopping = true;
  }
  impl_->Wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<std::unique_ptr<Bus>> Bus::Open(Kind kind) {
  sd_bus* bus = nullptr;
  const int r = kind == Kind::kSession ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
  if (r < 0) return base::Fail(ErrorText(r));
  auto impl = Impl::Make(bus);
  if (!impl) return std::unexpected(impl.error());
  std::unique_ptr<Bus> b(new Bus(std::move(*impl)));
  b->impl_->thread = std::thread([i = b->impl_.get()] { i->Loop(); });
  return b;
}

base::Result<std::unique_ptr<Bus>> Bus::OpenAddress(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    sd_bus_unref(bus);
    return base::Fail(address + ": " + ErrorText(r));
  }
  auto impl = Impl::Make(bus);
  if (!impl) return base::Fail(address + ": " + impl.error().Text());
  std::unique_ptr<Bus> b(new Bus(std::move(*impl)));
  b->impl_->thread = std::thread([i = b->impl_.get()] { i->Loop(); });
  return b;
}

void Bus::Post(std::function<void(sd_bus*)> fn) {
  {
    std::lock_guard g(impl_->mu);
    impl_->posted.push_back(std::move(fn));
  }
  impl_->Wake();
}

void Bus::Run(const std::function<void(sd_bus*)>& fn) {
  if (OnBusThread()) {
    fn(impl_->bus);
    return;
  }
  std::promise<void> done;
  Post([&](sd_bus* b) {
    fn(b);
    done.set_value();
  });
  done.get_future().wait();
}

bool Bus::OnBusThread() const { return impl_->threadId.load() == std::this_thread::get_id(); }
bool Bus::Connected() const { return impl_->connected; }
const std::string& Bus::UniqueName() const { return impl_->unique; }

// ---- NameWatch ----

struct NameWatch::Impl {
  Bus* bus = nullptr;
  std::string name;
  std::function<void(const std::string&)> onOwner;
  sd_bus_slot* match = nullptr;  // bus thread
  sd_bus_slot* query = nullptr;  // bus thread
  mutable std::mutex mu;
  std::string owner;      // guarded by mu
  bool reported = false;  // guarded by mu

  void Report(const std::string& o) {
    {
      std::lock_guard g(mu);
      if (reported && o == owner) return;
      reported = true;
      owner = o;
    }
    if (onOwner) onOwner(o);
  }

  static int OnChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0) return 0;
    auto* self = static_cast<Impl*>(userdata);
    if (self->name == name) self->Report(to ? to : "");
    return 0;
  }

  static int OnOwnerReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    self->query = sd_bus_slot_unref(self->query);
    const char* owner = nullptr;
    // An error answer (NameHasNoOwner) means nobody owns it yet.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0) owner = "";
    self->Report(owner ? owner : "");
    return 0;
  }
};

NameWatch::NameWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

NameWatch::~NameWatch() {
  impl_->bus->Run([i = impl_.get()](sd_bus*) {
    i->match = sd_bus_slot_unref(i->match);
    i->query = sd_bus_slot_unref(i->query);
  });
}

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
  bus.Run([&](sd_bus* b) {
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" + impl->name + "'";
    // The match is in place before the question is asked, so no change falls between the two.
    if (int r = sd_bus_add_match(b, &impl->match, rule.c_str(), &Impl::OnChanged, impl.get()); r < 0) {
      st = base::Fail("NameOwnerChanged match: " + ErrorText(r));
      return;
    }
    if (int r = sd_bus_call_method_async(b, &impl->query, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetNameOwner", &Impl::OnOwnerReply, impl.get(), "s",
                                         impl->name.c_str());
        r < 0) {
      impl->match = sd_bus_slot_unref(impl->match);
      st = base::Fail("GetNameOwner: " + ErrorText(r));
    }
  });
  if (!st) return std::unexpected(st.error());
  return std::unique_ptr<NameWatch>(new NameWatch(std::move(impl)));
}

std::string NameWatch::Owner() const {
  std::lock_guard g(impl_->mu);
  return impl_->owner;
}

}  // namespace platform::dbus
