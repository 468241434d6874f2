// The fake logind: a peer on a private bus.
#include "platform/power/testing/fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dbus/testing/private_bus.h"

namespace platform::power::testing {

namespace dbt = platform::dbus::testing;

struct FakeLogind::Impl {
  std::unique_ptr<dbt::PrivateBus> bus;
  std::unique_ptr<dbt::Peer> peer;  // ends before the bus
  mutable std::mutex mu;            // guards inhibitors and inhibitCalls (the peer's thread writes them)
  std::vector<int> inhibitors;      // read ends
  int inhibitCalls = 0;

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
    if (::pipe2(p, O_CLOEXEC) < 0) return -errno;
    {
      std::lock_guard g(self->mu);
      self->inhibitors.push_back(p[0]);
      ++self->inhibitCalls;
    }
    int r = sd_bus_reply_method_return(m, "h", p[1]);  // the message keeps its own copy
    ::close(p[1]);
    return r;
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &Impl::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };

  int OpenCount() const {
    std::lock_guard g(mu);
    int open = 0;
    for (int fd : inhibitors) {
      struct pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0 || !(p.revents & (POLLHUP | POLLIN))) ++open;
    }
    return open;
  }
};

FakeLogind::FakeLogind() : impl_(std::make_unique<Impl>()) {}
FakeLogind::~FakeLogind() = default;

base::Result<std::unique_ptr<FakeLogind>> FakeLogind::Start(Options options) {
  std::unique_ptr<FakeLogind> f(new FakeLogind());
  auto& i = *f->impl_;
  auto bus = dbt::PrivateBus::Start();
  if (!bus) return std::unexpected(bus.error());
  i.bus = std::move(*bus);
  auto peer = dbt::Peer::Start(*i.bus);
  if (!peer) return std::unexpected(peer.error());
  i.peer = std::move(*peer);
  if (options.serveLogind) {
    if (auto st = i.peer->AddObject("/org/freedesktop/login1", "org.freedesktop.login1.Manager", Impl::kVtable, &i); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = i.peer->Claim("org.freedesktop.login1"); !st) return std::unexpected(st.error());
  }
  return f;
}

std::string FakeLogind::Address() const { return impl_->bus->Address(); }

base::Status FakeLogind::PrepareForSleep(bool start) {
  return impl_->peer->Emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                           [start](sd_bus_message* m) { return sd_bus_message_append(m, "b", int(start)); });
}

int FakeLogind::InhibitCalls() const {
  std::lock_guard g(impl_->mu);
  return impl_->inhibitCalls;
}

int FakeLogind::OpenInhibitors() const { return impl_->OpenCount(); }

bool FakeLogind::WaitForOpenInhibitors(int n) const {
  return dbt::WaitUntil([&] { return OpenInhibitors() == n; });
}

}  // namespace platform::power::testing
