// Fakes for the library's insides: a HID device with set properties, a HID system whose managers
// can be made to fail or to hold their thread before its loop, a listener subclass that records
// what the tables ask of it, and collectors for the C callbacks (which carry no context, so each
// collector is one process-wide object per record type).
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/keyloom/share/src/ut_listener_base.h"
#include "platform/hid_manager/hid_manager.h"

namespace driver::keyloom::testing {

namespace hm = platform::hid_manager;

class FakeDevice : public hm::Device {
 public:
  FakeDevice(uint32_t page, uint32_t usage, uint32_t productId = 0x1234)
      : props_{{std::string(hm::kPrimaryUsagePage), page},
               {std::string(hm::kPrimaryUsage), usage},
               {std::string(hm::kProductID), productId}} {}
  uint32_t GetIntProperty(std::string_view key) const override {
    auto it = props_.find(std::string(key));
    return it == props_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, uint32_t> props_;
};

struct FakeSystemState {
  std::mutex m;
  int createFailures = 0;  // the next N CreateManager calls fail
  int openFailures = 0;    // the next N Open calls fail
  int created = 0, opened = 0, closed = 0, scheduled = 0;
  std::vector<std::vector<hm::Matching>> matchings;  // every SetDeviceMatchingMultiple, in order
  std::function<void()> beforeSchedule;              // runs on the manager's thread, before scheduling
};

// Holds a manager's thread before its loop, until released from another thread after a while.
class LoopGate {
 public:
  explicit LoopGate(FakeSystemState& s) : released_(release_.get_future().share()) {
    s.beforeSchedule = [this, released = released_] {
      entered_.set_value();
      released.wait();
    };
  }
  ~LoopGate() {
    if (releaser_.joinable()) releaser_.join();
  }
  void WaitUntilHeld() { entered_.get_future().wait(); }
  void ReleaseSoon() {
    releaser_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release_.set_value();
    });
  }

 private:
  std::promise<void> entered_, release_;
  std::shared_future<void> released_;
  std::thread releaser_;
};

class FakeManager : public hm::Manager {
 public:
  explicit FakeManager(std::shared_ptr<FakeSystemState> s) : s_(std::move(s)) {}
  void SetDeviceMatchingMultiple(std::vector<hm::Matching> matching) override {
    std::lock_guard lock(s_->m);
    s_->matchings.push_back(std::move(matching));
  }
  void RegisterInputReportCallback(hm::InputReportCallback, void*) override {}
  void RegisterInputValueCallback(hm::InputValueCallback, void*) override {}
  base::Status Open() override {
    std::lock_guard lock(s_->m);
    if (s_->openFailures > 0) {
      --s_->openFailures;
      return base::Fail("fake open failure");
    }
    ++s_->opened;
    return {};
  }
  void Close() override {
    std::lock_guard lock(s_->m);
    ++s_->closed;
  }
  void ScheduleWithRunLoop(std::shared_ptr<hm::RunLoop>) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(s_->m);
      hook = s_->beforeSchedule;
    }
    if (hook) hook();
    std::lock_guard lock(s_->m);
    ++s_->scheduled;
  }

 private:
  std::shared_ptr<FakeSystemState> s_;
};

class FakeSystem : public hm::System {
 public:
  std::shared_ptr<FakeSystemState> state = std::make_shared<FakeSystemState>();
  base::Result<std::unique_ptr<hm::Manager>> CreateManager() override {
    std::lock_guard lock(state->m);
    if (state->createFailures > 0) {
      --state->createFailures;
      return base::Fail("fake create failure");
    }
    ++state->created;
    return std::unique_ptr<hm::Manager>(new FakeManager(state));
  }
};

// A listener whose watching is a record of calls; start can be made to fail.
class FakeListener : public UTListenerBase {
 public:
  std::vector<std::string> calls;  // "start", "stop", "change"
  int startResult = 0;
  int throwAtChange = 0;  // the n-th OnRegistrationChange (from 1) throws; 0 never

  std::unique_lock<std::mutex> HoldKeyboardTables() { return std::unique_lock(keyboardMutex()); }
  std::unique_lock<std::mutex> HoldMouseTable() { return std::unique_lock(mouseMutex()); }
  // Runs input on a thread of its own, as the listener thread would.
  template <class F>
  void OnListenerThread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
  }

 protected:
  int startListening() override {
    calls.push_back("start");
    return startResult;
  }
  int stopListening() override {
    calls.push_back("stop");
    return 0;
  }
  int changes_ = 0;
  void OnRegistrationChange() override {
    calls.push_back("change");
    if (++changes_ == throwAtChange) throw std::bad_alloc();
  }
};

// What the C callbacks received, in order, as text: "trigger 7/0", "shortcut 5/1",
// "glim 1/4", "idle".
class Fired {
 public:
  static Fired& Get() {
    static Fired f;
    return f;
  }
  static void OnTrigger(void* r) {
    auto* t = static_cast<UnivTrigger*>(r);
    Get().Add("trigger " + std::to_string(t->target) + "/" + std::to_string(t->kind));
  }
  static void OnShortcut(void* r) {
    auto* t = static_cast<UnivTrigger*>(r);
    Get().Add("shortcut " + std::to_string(t->target) + "/" + std::to_string(t->kind));
  }
  static void OnGlimSync(void* r) {
    auto* g = static_cast<GlimSyncTriggerData*>(r);
    Get().Add("glim " + std::to_string(g->source) + "/" + std::to_string(g->code));
  }
  static void OnIdle(void* r) { Get().Add(r ? "idle with a record" : "idle"); }

  void Add(std::string s) {
    std::lock_guard lock(m_);
    seen_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_);
    return std::exchange(seen_, {});
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// A description: keyboard key or mouse button, with its target.
inline UnivTriggerDesc Desc(uint8_t type, uint16_t code, uint8_t direction, uint32_t target, uint8_t kind = 0,
                            uint8_t modifiers = 0, uint8_t supportsModifiers = 0, uint8_t page = 7) {
  UnivTriggerDesc d{};
  d.kind = kind;
  d.data.type = type;
  d.data.page = type == KEYLOOM_TYPE_KEYBOARD_KEY ? page : 0;
  d.data.code = code;
  d.data.modifiers = modifiers;
  d.data.direction = direction;
  d.supportsModifiers = supportsModifiers;
  d.targetId = target;
  return d;
}
inline UnivTriggerDesc Key(uint16_t code, uint8_t direction, uint32_t target, uint8_t modifiers = 0,
                           uint8_t supportsModifiers = 0, uint8_t kind = 0) {
  return Desc(KEYLOOM_TYPE_KEYBOARD_KEY, code, direction, target, kind, modifiers, supportsModifiers);
}
inline UnivTriggerDesc Button(uint16_t button, uint8_t direction, uint32_t target, uint8_t kind = 0) {
  return Desc(KEYLOOM_TYPE_MOUSE_BUTTON, button, direction, target, kind);
}

}  // namespace driver::keyloom::testing
