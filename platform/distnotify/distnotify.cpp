// The session-bus and recording forms of the notification centre.
#include "platform/distnotify/distnotify.h"

#include <systemd/sd-bus.h>

#include <atomic>

namespace platform::distnotify {

void RecordingCenter::Post(const Notice& notice) {
  std::lock_guard lock(m_);
  notices_.push_back(notice);
}

std::vector<Notice> RecordingCenter::Notices() const {
  std::lock_guard lock(m_);
  return notices_;
}

namespace {

class SessionBusCenter final : public Center {
 public:
  ~SessionBusCenter() override {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  void Post(const Notice& notice) override {
    std::lock_guard lock(m_);
    if (!tried_) {
      tried_ = true;
      if (sd_bus_open_user(&bus_) < 0) bus_ = nullptr;
    }
    if (!bus_) return;
    const std::string path = "/distnotify/" + notice.name;
    const std::string interface = "distnotify." + notice.name;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, path.c_str(), interface.c_str(), notice.object.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (auto it = notice.userInfo.begin(); r >= 0 && it != notice.userInfo.end(); ++it) {
      r = sd_bus_message_append(m, "{sv}", it->first.c_str(), "i", it->second);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    if (r >= 0) (void)sd_bus_flush(bus_);
    sd_bus_message_unref(m);
  }

 private:
  std::mutex m_;
  bool tried_ = false;     // guarded by m_
  sd_bus* bus_ = nullptr;  // guarded by m_
};

std::atomic<Center*> installed{nullptr};

}  // namespace

std::unique_ptr<Center> NewSessionBusCenter() { return std::make_unique<SessionBusCenter>(); }

Center& DefaultCenter() {
  if (Center* c = installed.load(std::memory_order_acquire)) return *c;
  static SessionBusCenter session;
  return session;
}

void SetCenterForTesting(Center* center) { installed.store(center, std::memory_order_release); }

}  // namespace platform::distnotify
