// Fakes shared by the bridge's tests: a relay that keeps every broadcast as one line of text and
// can hold its callers at a gate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/event_distribution/event_distributor.h"

namespace keyloom_fakes {

using Strings = std::vector<std::string>;

// Every broadcast as "<group, or * for all groups> <event> <payload text, or none>", in order.
class FakeRelay final : public event_distribution::IEventDistributor {
 public:
  void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) override { Add("*", event, payload); }
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) override {
    Add(group, event, payload);
  }

  // Holds every later broadcast (after counting it as entered) until Open.
  void Close() { gate_ = open_.get_future().share(); }
  void Open() { open_.set_value(); }
  size_t Entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }

  // Waits until `n` broadcasts were kept (10 s at most); all of them.
  Strings WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
    return sent_;
  }
  // Waits until one kept broadcast contains `text`.
  bool WaitForText(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& s : sent_) {
        if (s.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  Strings Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    sent_.clear();
  }

 private:
  void Add(std::string_view group, std::string_view event, const base::JsonAny& payload) {
    {
      std::lock_guard lock(mu_);
      ++entered_;
    }
    if (gate_.valid()) gate_.wait();
    {
      std::lock_guard lock(mu_);
      sent_.push_back(std::string(group) + " " + std::string(event) + " " +
                      (payload.HasValue() ? payload.Encoded().value_or("error") : "none"));
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Strings sent_;
  size_t entered_ = 0;
  std::promise<void> open_;
  std::shared_future<void> gate_;
};

}  // namespace keyloom_fakes
