// The private bus and the fake logind.
#include "platform/power/testing/fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::power::testing {

namespace fs = std::filesystem;

struct FakeLogind::Impl {
  fs::path dir;
  pid_t daemon = -1;
  sd_bus* bus = nullptr;
  sd_bus_slot* vtableSlot = nullptr;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  mutable std::mutex mu;  // guards bus (sd-bus is not thread-safe) and inhibitors
  std::vector<int> inhibitors;  // read ends
  int inhibitCalls = 0;

  static int Inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode); r < 0) return r;
    if (std::strcmp(what, "sleep") != 0 || std::strcmp(mode, "delay") != 0) {
      return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "fake logind serves sleep delay inhibitors only");
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) < 0) return -errno;
    // Called from sd_bus_process, with mu held by the loop.
    self->inhibitors.push_back(p[0]);
    ++self->inhibitCalls;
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

  void Loop() {
    while (!stopping.load()) {
      struct pollfd fds[2] = {{-1, 0, 0}, {wakeFd, POLLIN, 0}};
      {
        std::lock_guard g(mu);
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return;
        fds[0].fd = sd_bus_get_fd(bus);
        fds[0].events = short(sd_bus_get_events(bus));
      }
      (void)::poll(fds, 2, 1000);
      if (fds[1].revents) {
        uint64_t v;
        (void)!::read(wakeFd, &v, sizeof v);
      }
    }
  }

  void Wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }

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

FakeLogind::~FakeLogind() {
  auto& i = *impl_;
  i.stopping = true;
  if (i.wakeFd >= 0) i.Wake();
  if (i.thread.joinable()) i.thread.join();
  i.vtableSlot = sd_bus_slot_unref(i.vtableSlot);
  if (i.bus) i.bus = sd_bus_flush_close_unref(i.bus);
  for (int fd : i.inhibitors) ::close(fd);
  if (i.wakeFd >= 0) ::close(i.wakeFd);
  if (i.daemon > 0) {
    ::kill(i.daemon, SIGTERM);
    int status = 0;
    ::waitpid(i.daemon, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(i.dir, ec);
}

base::Result<std::unique_ptr<FakeLogind>> FakeLogind::Start(Options options) {
  std::unique_ptr<FakeLogind> f(new FakeLogind());
  auto& i = *f->impl_;
  char templ[] = "/tmp/fake-logind-XXXXXX";
  if (!::mkdtemp(templ)) return base::Fail(std::string("mkdtemp: ") + std::strerror(errno));
  i.dir = templ;
  const fs::path conf = i.dir / "bus.conf";
  std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:path="
                      << (i.dir / "bus").string()
                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
  std::string confArg = "--config-file=" + conf.string();
  char* argv[] = {const_cast<char*>("dbus-daemon"), confArg.data(), const_cast<char*>("--nofork"),
                  const_cast<char*>("--nopidfile"), nullptr};
  if (int r = ::posix_spawnp(&i.daemon, "dbus-daemon", nullptr, nullptr, argv, environ); r != 0) {
    i.daemon = -1;
    return base::Fail(std::string("dbus-daemon: ") + std::strerror(r));
  }
  // The daemon makes its socket when ready; connect once it answers.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, f->Address().c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r >= 0) {
      i.bus = bus;
      break;
    }
    sd_bus_unref(bus);
    if (std::chrono::steady_clock::now() > end) return base::Fail("private bus did not come up: " + std::string(std::strerror(-r)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (options.serveLogind) {
    if (int r = sd_bus_add_object_vtable(i.bus, &i.vtableSlot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         Impl::kVtable, &i);
        r < 0) {
      return base::Fail(std::string("vtable: ") + std::strerror(-r));
    }
    if (int r = sd_bus_request_name(i.bus, "org.freedesktop.login1", 0); r < 0) {
      return base::Fail(std::string("request name: ") + std::strerror(-r));
    }
  }
  i.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  i.thread = std::thread([&i] { i.Loop(); });
  return f;
}

std::string FakeLogind::Address() const { return "unix:path=" + (impl_->dir / "bus").string(); }

base::Status FakeLogind::PrepareForSleep(bool start) {
  auto& i = *impl_;
  {
    std::lock_guard g(i.mu);
    if (int r = sd_bus_emit_signal(i.bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                   int(start));
        r < 0) {
      return base::Fail(std::string("emit: ") + std::strerror(-r));
    }
  }
  i.Wake();
  return {};
}

int FakeLogind::InhibitCalls() const {
  std::lock_guard g(impl_->mu);
  return impl_->inhibitCalls;
}

int FakeLogind::OpenInhibitors() const { return impl_->OpenCount(); }

bool FakeLogind::WaitForOpenInhibitors(int n) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (OpenInhibitors() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return OpenInhibitors() == n;
}

}  // namespace platform::power::testing
