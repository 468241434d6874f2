// The logind back end. While awake it holds a "delay" sleep inhibitor; logind announces a sleep
// with PrepareForSleep(true) and waits (up to its InhibitDelayMaxSec) until every delay
// inhibitor is closed. So the will-sleep handler runs first and the inhibitor is closed after it
// has returned: that is the acknowledgement. PrepareForSleep(false) runs the did-wake handler
// and takes a new inhibitor for the next sleep.
//
// The bus connection belongs to the source's thread once Start has returned (sd-bus objects are
// not thread-safe); Stop wakes the thread through an eventfd and joins it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/power/power.h"

namespace platform::power {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

std::string ErrnoText(int negative) { return std::strerror(-negative); }

class LogindSource final : public Source {
 public:
  ~LogindSource() override { Stop(); }

  base::Status Start(Handlers handlers) override {
    if (bus_) return base::Fail("already started");
    handlers_ = std::move(handlers);
    if (int r = sd_bus_open_system(&bus_); r < 0) {
      bus_ = nullptr;
      return base::Fail("system bus: " + ErrnoText(r));
    }
    // The first inhibitor also proves that logind answers.
    if (auto st = TakeInhibitor(); !st) {
      Close();
      return st;
    }
    if (int r = sd_bus_match_signal(bus_, &match_, kLogind, kPath, kManager, "PrepareForSleep", &LogindSource::OnPrepareForSleep, this);
        r < 0) {
      Close();
      return base::Fail("PrepareForSleep match: " + ErrnoText(r));
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
      Close();
      return base::Fail(std::string("eventfd: ") + std::strerror(errno));
    }
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  void Stop() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    Close();
  }

 private:
  void Run() {
    for (;;) {
      int r;
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus went away: no more notices
      const int events = sd_bus_get_events(bus_);
      if (events < 0) return;
      uint64_t usec = UINT64_MAX;
      (void)sd_bus_get_timeout(bus_, &usec);
      int timeoutMs = -1;
      if (usec != UINT64_MAX) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
        timeoutMs = usec <= nowUsec ? 0 : int((usec - nowUsec + 999) / 1000);
      }
      struct pollfd fds[2] = {{sd_bus_get_fd(bus_), short(events), 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  static int OnPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*) {
    int start = 0;
    if (sd_bus_message_read(m, "b", &start) < 0) return 0;
    auto* s = static_cast<LogindSource*>(self);
    if (start) {
      if (s->handlers_.willSleep) s->handlers_.willSleep();
      s->CloseInhibitor();
    } else {
      if (s->handlers_.didWake) s->handlers_.didWake();
      (void)s->TakeInhibitor();  // without one the next sleep just does not wait for us
    }
    return 0;
  }

  base::Status TakeInhibitor() {
    if (inhibitor_ >= 0) return {};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kLogind, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep", "KVEdevice",
                               "Devices prepare for sleep", "delay");
    base::Status st;
    if (r < 0) {
      st = base::Fail(std::string("Inhibit: ") + (error.message ? error.message : ErrnoText(r).c_str()));
    } else {
      int fd = -1;
      r = sd_bus_message_read(reply, "h", &fd);
      if (r < 0) {
        st = base::Fail("Inhibit answer: " + ErrnoText(r));
      } else {
        // The message owns its descriptor; keep a copy of our own.
        inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (inhibitor_ < 0) st = base::Fail(std::string("dup: ") + std::strerror(errno));
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return st;
  }

  void CloseInhibitor() {
    if (inhibitor_ >= 0) ::close(inhibitor_);
    inhibitor_ = -1;
  }

  void Close() {
    CloseInhibitor();
    match_ = sd_bus_slot_unref(match_);
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
  }

  Handlers handlers_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  int inhibitor_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Source> NewLogindSource() { return std::make_unique<LogindSource>(); }

}  // namespace platform::power
