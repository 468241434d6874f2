// A fake IEventDistributor for tests of services that send events: it records every broadcast
// with its encoded frame, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shared/event_distribution/event_distributor.h"

namespace event_distribution {

class FakeEventDistributor final : public IEventDistributor {
 public:
  struct Broadcast {
    std::string group;  // empty for BroadcastToAllGroups
    std::string event;
    std::string frame;  // what the relay would send: buildMessage(event, payload)
  };

  void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back({"", std::string(event), buildMessage(event, payload)});
  }
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back({std::string(group), std::string(event), buildMessage(event, payload)});
  }
  std::vector<Broadcast> Sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Broadcast> sent_;
};

}  // namespace event_distribution
