// The bridge over a fake of the library's three functions: which registrations each operation
// makes and the codes it returns, and the five entry points' handover to the listener.
#include "tova/keyloom/keyloom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/keyloom/share/inc/keyloom.h"

namespace tova::keyloom {
namespace keyloom_test {

namespace kl = tova::keyloom;
using Strings = std::vector<std::string>;

// The library's slots as the bridge leaves them, and every call in order; `failing` names the
// calls ("init", "slot 0" ...) that answer with `code`.
class FakeNative final : public kl::NativeKeyloom {
 public:
  std::uint32_t Initialize() override { return Answer("init"); }
  std::uint32_t SetCallback(std::uint32_t slot, kl::EntryPoint fn) override {
    slots[slot] = fn;
    return Answer("slot " + std::to_string(slot) + (fn ? " set" : " cleared"));
  }
  std::uint32_t SendCommand(std::uint32_t, std::span<const std::uint8_t>) override { return Answer("command"); }

  std::uint32_t Answer(std::string call) {
    calls.push_back(call);
    for (const auto& f : failing) {
      if (call.rfind(f, 0) == 0) return code;
    }
    return 0;
  }
  std::map<std::uint32_t, kl::EntryPoint> slots;
  Strings calls;
  Strings failing;
  std::uint32_t code = 0xC99EC974;
};

// What reached the listener, and on which thread. With `fail` every operation throws; with a
// gate the lighting-sync operations wait for it first.
class FakeListener final : public kl::InputEventListener {
 public:
  void OnKVECommandBinding(std::int64_t id) override { Saw("command " + std::to_string(id)); }
  void OnKeyboardShortcut(std::int64_t id) override { Saw("shortcut " + std::to_string(id)); }
  void OnHIDEvent(const ::keyloom::DeviceEvent& e) override {
    Saw("input " + std::to_string(e.Function) + "/" + std::to_string(e.Page) + "/" + std::to_string(e.Code) + "/" +
        std::to_string(e.Data) + "/" + std::to_string(e.Timestamp));
  }
  void OnGlimSyncTrigger(std::uint8_t source, std::uint16_t code) override {
    if (gate.valid()) gate.wait();
    Saw("glim " + std::to_string(source) + "/" + std::to_string(code));
  }
  void OnGlimSyncResetIdleTimer() override {
    if (gate.valid()) gate.wait();
    Saw("idle");
  }

  void Saw(std::string what) {
    {
      std::lock_guard lock(mu);
      seen.push_back(what);
      threads.push_back(std::this_thread::get_id());
    }
    cv.notify_all();
    if (fail) throw std::runtime_error("listener failed");
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
  Strings Seen() {
    std::lock_guard lock(mu);
    return seen;
  }

  std::mutex mu;
  std::condition_variable cv;
  Strings seen;
  std::vector<std::thread::id> threads;
  std::atomic<bool> fail{false};
  std::shared_future<void> gate;
};

// Installs `listener` in the process-wide slot (through a bridge over the fake).
void Listen(std::shared_ptr<kl::InputEventListener> listener) {
  kl::RealKeyloom(std::make_shared<FakeNative>()).SetEventListener(std::move(listener));
}

bool WaitForGlimSyncTasks() {
  for (int i = 0; i < 1000 && kl::RunningGlimSyncTasks() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return kl::RunningGlimSyncTasks() == 0;
}

UnivTrigger Trigger(std::uint32_t target, std::uint8_t kind) {
  UnivTrigger t{};
  t.target = target;
  t.kind = kind;
  return t;
}

// Runs `fn` with standard output captured; what it printed.
template <class F>
std::string Printed(F fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

TEST(KeyloomBridge, InitializeMakesAllThreeCallsAndOrsTheirCodes) {
  struct Case {
    Strings failing;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {{{}, 0}, {{"init"}, 0xC99EC974}, {{"slot 0"}, 0xC99EC974},
                                   {{"slot 1"}, 0xC99EC974}, {{"init", "slot 1"}, 0xC99EC974}};
  for (const Case& c : cases) {
    auto native = std::make_shared<FakeNative>();
    native->failing = c.failing;
    kl::RealKeyloom bridge(native);
    EXPECT_EQ(bridge.Initialize(), c.code) << ::testing::PrintToString(c.failing);
    EXPECT_EQ(native->calls, (Strings{"init", "slot 0 set", "slot 1 set"}));
    EXPECT_EQ(native->slots[kl::kTriggerSlot], &kl::UniversalTriggerCallback);
    EXPECT_EQ(native->slots[kl::kShortcutSlot], &kl::UniversalTriggerShortcutCallback);
  }
  // Different failures OR together.
  auto native = std::make_shared<FakeNative>();
  native->failing = {"init"};
  native->code = 0x1;
  kl::RealKeyloom bridge(native);
  EXPECT_EQ(bridge.Initialize(), 0x1u);
}

TEST(KeyloomBridge, TheLightingSyncSlotsStaySetWhileEitherGenerationWantsInput) {
  struct Step {
    std::string name;
    bool enabled;
    bool slotsSet;    // slots 3 and 4 afterwards
    bool registers;   // whether the call registers at all
  };
  const std::vector<Step> steps = {
      {"glimSyncV1", true, true, true},   {"glimSyncV2", true, true, true},    {"glimSyncV1", false, true, true},
      {"other", false, true, false},      {"GLIMSYNCV2", false, true, false},  {"glimSyncV2", false, false, true},
      {"glimSyncV2", false, false, true}, {"glimSyncV1", true, true, true},
  };
  auto native = std::make_shared<FakeNative>();
  kl::RealKeyloom bridge(native);
  for (size_t i = 0; i < steps.size(); ++i) {
    const size_t before = native->calls.size();
    EXPECT_EQ(bridge.SetEventState(steps[i].name, steps[i].enabled), 0u) << i;
    ASSERT_EQ(native->calls.size(), before + (steps[i].registers ? 2 : 0)) << i;
    if (steps[i].registers) {
      const std::string how = steps[i].slotsSet ? " set" : " cleared";
      EXPECT_EQ(native->calls[before], "slot 3" + how) << i;
      EXPECT_EQ(native->calls[before + 1], "slot 4" + how) << i;
    }
    EXPECT_EQ(native->slots[kl::kGlimSyncTriggerSlot],
              steps[i].slotsSet ? &kl::GlimSyncTriggerCallback : kl::EntryPoint{}) << i;
    EXPECT_EQ(native->slots[kl::kGlimSyncResetIdleSlot],
              steps[i].slotsSet ? &kl::GlimSyncResetIdleTimerCallback : kl::EntryPoint{}) << i;
  }
}

TEST(KeyloomBridge, SwitchesAndRecordingReturnTheLibrarysCodes) {
  auto native = std::make_shared<FakeNative>();
  native->failing = {"slot 4"};
  kl::RealKeyloom bridge(native);
  EXPECT_EQ(bridge.SetEventState("glimSyncV2", true), 0xC99EC974u);
  EXPECT_EQ(bridge.SetEventState("other", true), 0u);
  // The flag was set although the registration failed: turning V1 off keeps the slots on.
  native->failing = {};
  EXPECT_EQ(bridge.SetEventState("glimSyncV1", false), 0u);
  EXPECT_EQ(native->slots[kl::kGlimSyncTriggerSlot], &kl::GlimSyncTriggerCallback);

  native->calls.clear();
  EXPECT_EQ(bridge.StartRecordingHIDEvents(), 0u);
  EXPECT_EQ(native->slots[kl::kRawInputSlot], &kl::HIDInputCallback);
  native->failing = {"slot 2"};
  EXPECT_EQ(bridge.StopRecordingHIDEvents(), 0xC99EC974u);
  EXPECT_EQ(native->slots[kl::kRawInputSlot], kl::EntryPoint{});
  EXPECT_EQ(native->calls, (Strings{"slot 2 set", "slot 2 cleared"}));
  const std::uint8_t buffer[8] = {2};
  EXPECT_EQ(bridge.SendCommand(0, buffer), 0u);
}

// Slots 0 and 1 hand the trigger to a task and return only once the listener has run.
TEST(KeyloomBridge, TriggersAndShortcutsReachTheListenerBeforeTheLibraryThreadIsReleased) {
  auto listener = std::make_shared<FakeListener>();
  Listen(listener);
  UnivTrigger command = Trigger(42, 0), shortcut = Trigger(71, 1);
  const std::string printed = Printed([&] {
    kl::UniversalTriggerCallback(&command);
    EXPECT_EQ(listener->Seen(), (Strings{"command 42"}));
    kl::UniversalTriggerShortcutCallback(&shortcut);
    EXPECT_EQ(listener->Seen(), (Strings{"command 42", "shortcut 71"}));
  });
  EXPECT_EQ(printed, "");
  for (auto id : listener->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(KeyloomBridge, AWrongKindOrANullRecordPostsNothing) {
  auto listener = std::make_shared<FakeListener>();
  Listen(listener);
  UnivTrigger shortcutOnSlot0 = Trigger(5, 1), triggerOnSlot1 = Trigger(6, 0), kind7 = Trigger(7, 7);
  struct Case {
    kl::EntryPoint entry;
    void* record;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {&kl::UniversalTriggerCallback, &shortcutOnSlot0, "Unrecognized UT kind 1\n"},
      {&kl::UniversalTriggerCallback, &kind7, "Unrecognized UT kind 7\n"},
      {&kl::UniversalTriggerShortcutCallback, &triggerOnSlot1,
       "Unrecognized UT kind 0 in goUniversalTriggerShortcutCallback\n"},
      {&kl::UniversalTriggerCallback, nullptr, ""},
      {&kl::UniversalTriggerShortcutCallback, nullptr, ""},
      {&kl::HIDInputCallback, nullptr, ""},
      {&kl::GlimSyncTriggerCallback, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printed([&] { c.entry(c.record); }), c.printed);
  }
  EXPECT_TRUE(WaitForGlimSyncTasks());
  EXPECT_TRUE(listener->Seen().empty());
}

// Raw input runs the listener on the library's recording thread itself, fields copied whole.
TEST(KeyloomBridge, RawInputRunsTheListenerOnTheCallingThread) {
  auto listener = std::make_shared<FakeListener>();
  Listen(listener);
  ::DeviceEvent raw{};
  raw.type = 2;
  raw.page = 7;
  raw.code = 0x1234;
  raw.extraData = 0x89ABCDEF;
  raw.timestamp = 0xFFFFFFF0;
  kl::HIDInputCallback(&raw);
  EXPECT_EQ(listener->Seen(), (Strings{"input 2/7/4660/2309737967/4294967280"}));
  ASSERT_EQ(listener->threads.size(), 1u);
  EXPECT_EQ(listener->threads[0], std::this_thread::get_id());

  Listen(nullptr);
  EXPECT_EQ(Printed([&] { kl::HIDInputCallback(&raw); }), "eventListener is nil\n");
  // Without a listener the other slots swallow their input without a trace.
  UnivTrigger t = Trigger(1, 0);
  GlimSyncTriggerData g{};
  EXPECT_EQ(Printed([&] {
              kl::UniversalTriggerCallback(&t);
              kl::GlimSyncTriggerCallback(&g);
              kl::GlimSyncResetIdleTimerCallback(nullptr);
              EXPECT_TRUE(WaitForGlimSyncTasks());
            }),
            "");
}

// Slots 3 and 4 return before the listener has run; the record is copied before they return.
TEST(KeyloomBridge, LightingSyncInputReturnsAtOnce) {
  auto listener = std::make_shared<FakeListener>();
  std::promise<void> open;
  listener->gate = open.get_future().share();
  Listen(listener);
  {
    GlimSyncTriggerData data{};
    data.source = 1;
    data.code = 0x1E;
    kl::GlimSyncTriggerCallback(&data);
    std::memset(&data, 0xFF, sizeof data);  // the library reuses its record
  }
  kl::GlimSyncResetIdleTimerCallback(nullptr);
  EXPECT_TRUE(listener->Seen().empty());
  open.set_value();
  ASSERT_TRUE(listener->WaitFor(2));
  auto seen = listener->Seen();
  std::sort(seen.begin(), seen.end());  // two tasks: either order
  EXPECT_EQ(seen, (Strings{"glim 1/30", "idle"}));
  EXPECT_TRUE(WaitForGlimSyncTasks());
  for (auto id : listener->threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A failing listener ends that one call; the library's thread is released every time and the
// next input is handled as usual.
TEST(KeyloomBridge, AFailingListenerStillReleasesTheLibraryThread) {
  auto listener = std::make_shared<FakeListener>();
  listener->fail = true;
  Listen(listener);
  UnivTrigger command = Trigger(1, 0), shortcut = Trigger(2, 1);
  ::DeviceEvent raw{};
  GlimSyncTriggerData glim{};
  auto released = std::async(std::launch::async, [&] {
    kl::UniversalTriggerCallback(&command);
    kl::UniversalTriggerShortcutCallback(&shortcut);
    kl::HIDInputCallback(&raw);
    kl::GlimSyncTriggerCallback(&glim);
    kl::GlimSyncResetIdleTimerCallback(nullptr);
  });
  ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(WaitForGlimSyncTasks());
  listener->fail = false;
  command.target = 3;
  kl::UniversalTriggerCallback(&command);
  ASSERT_TRUE(listener->WaitFor(6));
  auto seen = listener->Seen();
  EXPECT_EQ(seen.front(), "command 1");
  EXPECT_EQ(seen.back(), "command 3");
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace keyloom_test
}  // namespace tova::keyloom
