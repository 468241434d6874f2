// Fakes shared by the input bridge's tests, the macro-recording rows of the main API and the
// shortcut manager's tests: a relay that keeps every broadcast as one line of text and can hold
// its callers at a gate, a bridge whose raw-input slot counts its switches, and a bridge that
// records the command buffers sent through it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/event_distribution/event_distributor.h"
#include "tova/keyloom/keyloom.h"

namespace tova::keyloom::testing_fakes {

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

// Counts the raw-input switches; starts answer the queued codes (then 0), and a stop first runs
// `onStop` (the library joining its recording thread).
class FakeBridge final : public IKeyloom {
 public:
  std::uint32_t Initialize() override { return 0; }
  std::uint32_t SendCommand(std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void SetEventListener(std::shared_ptr<InputEventListener>) override {}
  std::uint32_t SetEventState(std::string_view, bool) override { return 0; }
  std::uint32_t StartRecordingHIDEvents() override {
    ++starts;
    std::lock_guard lock(mu);
    if (startCodes.empty()) return 0;
    const std::uint32_t code = startCodes.front();
    startCodes.pop_front();
    return code;
  }
  std::uint32_t StopRecordingHIDEvents() override {
    ++stops;
    if (onStop) onStop();
    return 0xC99EC974;  // ignored by the recorder
  }
  std::atomic<int> starts{0}, stops{0};
  std::mutex mu;
  std::deque<std::uint32_t> startCodes;
  std::function<void()> onStop;
};

// Records every command buffer sent, in hex, with its flag, and answers with `code`.
class CommandRecorder final : public IKeyloom {
 public:
  std::uint32_t Initialize() override { return 0; }
  void SetEventListener(std::shared_ptr<InputEventListener>) override {}
  std::uint32_t SetEventState(std::string_view, bool) override { return 0; }
  std::uint32_t StartRecordingHIDEvents() override { return 0; }
  std::uint32_t StopRecordingHIDEvents() override { return 0; }
  std::uint32_t SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) override {
    flags.push_back(flag);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : buffer) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    sent.push_back(hex);
    return code;
  }
  std::vector<std::uint32_t> flags;
  std::vector<std::string> sent;
  std::uint32_t code = 0;
};

}  // namespace tova::keyloom::testing_fakes
