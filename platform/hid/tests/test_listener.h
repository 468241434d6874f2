// A Listener that records what a back end reports, for the back-end tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/hid/backend.h"

namespace platform::hid::testing {

struct Event {
  bool matched;
  DeviceId id;
  DeviceProperties props;
};

class RecordingListener : public Listener {
 public:
  void DeviceMatched(DeviceId id, const DeviceProperties& props) override { Add({true, id, props}); }
  void DeviceRemoved(DeviceId id) override { Add({false, id, {}}); }

  // Waits until at least n events arrived; returns all of them.
  std::vector<Event> WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<Event> Events() {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  void Add(Event e) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Collects input reports of one open handle.
class InputRecorder {
 public:
  InputReportFn Fn() {
    return [this](uint8_t id, std::span<const uint8_t> r) {
      std::lock_guard lock(m_);
      reports_.push_back({id, std::vector<uint8_t>(r.begin(), r.end())});
      cv_.notify_all();
    };
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> WaitFor(size_t n,
                                                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
    return reports_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> reports_;
};

}  // namespace platform::hid::testing
