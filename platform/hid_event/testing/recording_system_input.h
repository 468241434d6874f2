// Test support: a system-input sink that keeps what it is given, for the tests of event drivers
// and virtual devices.
//
//   auto sink = std::make_shared<platform::hid_event::testing::RecordingSystemInput>();
//   platform::hid_event::HIDInterface iface(props, sink);
//   ... sink->Events() ...
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/hid_event/system_input.h"

namespace platform::hid_event::testing {

struct DeliveredEvent {
  std::string service;
  Event event;
  uint32_t options = 0;
};

struct DeliveredReport {
  std::string device;
  std::vector<uint8_t> report;
};

class RecordingSystemInput final : public SystemInput {
 public:
  void DeliverEvent(std::string_view service, const Event& event, uint32_t options) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(service), event, options});
  }
  void DeliverReport(std::string_view device, std::span<const uint8_t> report) override {
    std::lock_guard lock(mu_);
    reports_.push_back({std::string(device), std::vector<uint8_t>(report.begin(), report.end())});
  }

  std::vector<DeliveredEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<DeliveredReport> Reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // Everything delivered so far, and forgets it.
  std::vector<DeliveredEvent> TakeEvents() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  mutable std::mutex mu_;
  std::vector<DeliveredEvent> events_;
  std::vector<DeliveredReport> reports_;
};

}  // namespace platform::hid_event::testing
