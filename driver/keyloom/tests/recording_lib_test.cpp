// Raw-input recording: events built from reports and values fed raw, time stamps on a fake
// clock, starting and stopping the recorder's manager and thread, and events from simulated
// devices on the recording thread.
#include "driver/keyloom/hid/recording_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "driver/keyloom/tests/fakes.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid_manager/systems.h"

namespace driver::keyloom {
namespace recording_lib_test {

using namespace testing;
using Bytes = std::vector<uint8_t>;

struct Ev {
  uint8_t type, page;
  uint16_t code;
  uint32_t extra, timestamp;
  bool operator==(const Ev&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Ev& e) {
  return o << "{" << int(e.type) << ", " << int(e.page) << ", " << e.code << ", " << e.extra << " @" << e.timestamp << "}";
}

std::mutex eventsMutex;
std::condition_variable eventsCv;
std::vector<Ev> events;
std::vector<std::thread::id> eventThreads;
int secondCallbackCalls = 0;

void OnEvent(void* record) {
  auto* e = static_cast<DeviceEvent*>(record);
  std::lock_guard lock(eventsMutex);
  events.push_back({e->type, e->page, e->code, e->extraData, e->timestamp});
  eventThreads.push_back(std::this_thread::get_id());
  eventsCv.notify_all();
}
void OnEventToo(void* record) {
  {
    std::lock_guard lock(eventsMutex);
    ++secondCallbackCalls;
  }
  OnEvent(record);
}
std::vector<Ev> TakeEvents(size_t atLeast = 0) {
  std::unique_lock lock(eventsMutex);
  eventsCv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= atLeast; });
  eventThreads.clear();
  return std::exchange(events, {});
}

std::atomic<uint64_t> fakeNow{1000};
uint64_t FakeClock() { return fakeNow; }

class Recording : public ::testing::Test {
 protected:
  void SetUp() override { TakeEvents(); }
  void Report(const hm::Device& d, Bytes r, uint32_t reportId = 0) {
    RecordingLib::IOHIDDeviceInputCallback(&rec, 0, &d, hm::ReportType::Input, reportId, r.data(), r.size());
  }
  void Value(const hm::Device& d, uint32_t page, uint32_t usage, int64_t v) {
    RecordingLib::IOHIDDeviceInputValueCallback(&rec, 0, hm::Value{hm::Element{&d, page, usage}, v});
  }
  RecordingLib rec{nullptr, &FakeClock};  // no HID system: the callbacks are fed by hand
};

TEST_F(Recording, MouseButtonsBecomePressAndReleaseEvents) {
  const FakeDevice mouse(1, 2), pointer(1, 1), noProduct(1, 2, 0), pad(1, 5), vendor(0xFF00, 2);
  Report(mouse, {0x02, 0, 0, 0, 0, 0});  // nothing installed yet: nothing recorded
  rec.SetInputCallback(&OnEvent);
  fakeNow = 2000;
  Report(mouse, {0x03, 0, 0, 0, 0, 0});  // the first report is compared with nothing held
  Report(mouse, {0x01, 0, 0, 0, 0, 0});
  Report(pointer, {0x81, 0, 0, 0, 0, 0});  // one previous report for both classes
  Report(mouse, {0x04, 0x80, 0, 0, 0, 0, 0}, 4);  // numbered: the id byte leads
  Report(mouse, {0x01, 0, 0, 0, 0});           // 5 bytes
  Report(noProduct, {0x01, 0, 0, 0, 0, 0});
  Report(pad, {0x01, 0, 0, 0, 0, 0});
  Report(vendor, {0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(TakeEvents(), (std::vector<Ev>{{0, 1, 1, 1, 2000}, {0, 1, 2, 1, 2000}, {0, 1, 2, 0, 2000},
                                           {0, 1, 128, 1, 2000}, {0, 1, 1, 0, 2000}}));
  rec.SetInputCallback(nullptr);
  rec.SetInputCallback(&OnEvent);  // a new recording starts from nothing held again
  Report(mouse, {0x80, 0, 0, 0, 0, 0});
  EXPECT_EQ(TakeEvents(), (std::vector<Ev>{{0, 1, 128, 1, 2000}}));
}

TEST_F(Recording, KeyboardValuesBecomeElementEvents) {
  const FakeDevice keyboard(1, 6), keypad(1, 7), vendorKeyboard(0xFF00, 6), noProduct(1, 6, 0x10000), mouse(1, 2);
  rec.SetInputCallback(&OnEvent);
  fakeNow = (uint64_t{1} << 32) + 5;  // time stamps wrap at 2^32 ms
  Value(keyboard, 7, 4, 1);
  Value(keyboard, 7, 4, 0);
  Value(keyboard, 7, 225, 1);
  Value(keypad, 7, 0x59, 1);
  Value(vendorKeyboard, 7, 5, 1);   // the device's page is not looked at
  Value(keyboard, 0x1FF, 6, 0x12345);  // page and value cut to 8 and 16 bits
  for (uint32_t usage : {1u, 2u, 3u, 232u, 0xFFFFu}) Value(keyboard, 7, usage, 1);
  Value(noProduct, 7, 4, 1);  // ProductID 0 in its low 16 bits
  Value(mouse, 9, 4, 1);
  EXPECT_EQ(TakeEvents(), (std::vector<Ev>{{2, 7, 4, 1, 5}, {2, 7, 4, 0, 5}, {2, 7, 225, 1, 5}, {2, 7, 0x59, 1, 5},
                                           {2, 7, 5, 1, 5}, {2, 0xFF, 6, 0x2345, 5}}));
}

TEST(RecordingThread, OneRecordingAtATimeAndAFailedOpenIsRetried) {
  auto system = std::make_shared<FakeSystem>();
  system->state->openFailures = 1;
  RecordingLib rec(system);
  rec.SetInputCallback(&OnEvent);
  EXPECT_FALSE(rec.recording());
  rec.SetInputCallback(&OnEvent);
  EXPECT_TRUE(rec.recording());
  rec.SetInputCallback(&OnEventToo);  // replaces the function; no second manager or thread
  EXPECT_EQ(system->state->created, 2);
  EXPECT_EQ(system->state->opened, 1);
  using M = std::vector<std::pair<uint32_t, uint32_t>>;
  M matching;
  for (const auto& m : system->state->matchings.back()) matching.emplace_back(m.usagePage, m.usage.value_or(0));
  EXPECT_EQ(matching, (M{{1, 6}, {1, 2}, {1, 1}, {1, 5}, {0x0C, 0}, {0xFFC0, 0}, {1, 7}}));
  rec.SetInputCallback(nullptr);
  rec.SetInputCallback(nullptr);
  EXPECT_FALSE(rec.recording());
  EXPECT_EQ(system->state->closed, 1);
}

TEST(RecordingThread, AStopEndsAThreadThatHasNotEnteredItsLoop) {
  auto system = std::make_shared<FakeSystem>();
  LoopGate gate(*system->state);
  RecordingLib rec(system);
  rec.SetInputCallback(&OnEvent);
  gate.WaitUntilHeld();  // the thread is held before its loop
  gate.ReleaseSoon();
  auto stopped = std::async(std::launch::async, [&] { rec.SetInputCallback(nullptr); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(rec.recording());
}

TEST(RecordingThread, SimulatedDevicesAreRecordedOnTheRecordingThread) {
  auto backend = platform::hid::SimBackend::FromJson(nlohmann::json::parse(R"({"devices": [
    {"id": "kbd", "productId": 1, "usages": [[1, 6]]},
    {"id": "mouse", "productId": 2, "usages": [[1, 2]]}]})"));
  ASSERT_TRUE(backend);
  auto system = platform::hid_manager::NewSimSystem(*backend);
  ASSERT_TRUE(system);
  TakeEvents();
  {
    RecordingLib rec(*system);
    rec.SetInputCallback(&OnEvent);
    ASSERT_TRUE(rec.recording());
    // Reports before the thread has scheduled its manager are not seen; resend until one is.
    std::vector<Ev> got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
      ASSERT_TRUE((*backend)->InjectInput("mouse", Bytes{0x01, 0, 0, 0, 0, 0}));
      ASSERT_TRUE((*backend)->InjectInput("mouse", Bytes{0x00, 0, 0, 0, 0, 0}));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = TakeEvents();
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].type, 0);
    EXPECT_EQ(got[0].code, 1);
    ASSERT_TRUE((*backend)->InjectInput("kbd", Bytes{0x02, 0, 0x04, 0, 0, 0, 0, 0}));
    ASSERT_TRUE((*backend)->InjectInput("kbd", Bytes{0x00, 0, 0, 0, 0, 0, 0, 0}));
    // Mouse events of the loop above may still arrive; only the keyboard's are looked at.
    std::vector<Ev> keys;
    std::vector<std::thread::id> threads;
    {
      std::unique_lock lock(eventsMutex);
      auto keyEvents = [&] { return std::count_if(events.begin(), events.end(), [](const Ev& e) { return e.type == 2; }); };
      eventsCv.wait_for(lock, std::chrono::seconds(5), [&] { return keyEvents() >= 4; });
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].type != 2) continue;
        keys.push_back(events[i]);
        threads.push_back(eventThreads[i]);
      }
    }
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], (Ev{2, 7, 225, 1, keys[0].timestamp}));
    EXPECT_EQ(keys[1], (Ev{2, 7, 4, 1, keys[1].timestamp}));
    EXPECT_EQ(keys[2], (Ev{2, 7, 225, 0, keys[2].timestamp}));
    EXPECT_EQ(keys[3], (Ev{2, 7, 4, 0, keys[3].timestamp}));
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
    rec.SetInputCallback(nullptr);
  }
  TakeEvents();
  (*backend)->InjectInput("mouse", Bytes{0x01, 0, 0, 0, 0, 0});  // nothing is open any more
  EXPECT_TRUE(TakeEvents().empty());
}

}  // namespace recording_lib_test
}  // namespace driver::keyloom
