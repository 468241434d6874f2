// The macro event recorder on a fake clock, over a fake bridge and relay: the records each input
// becomes, how recordings start, time out and stop, and a stop that meets a full queue.
#include "tova/keyloom/event_recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/format.h"
#include "tova/keyloom/tests/fakes.h"

namespace tova::keyloom {
namespace event_recording_test {

namespace kl = tova::keyloom;
using namespace std::chrono_literals;
using testing_fakes::FakeRelay;
using testing_fakes::Strings;
using Event = ::keyloom::DeviceEvent;

using testing_fakes::FakeBridge;

struct Rig {
  base::FakeClock clock;
  std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  std::unique_ptr<kl::EventsRecorder> recorder = std::make_unique<kl::EventsRecorder>(relay, bridge, clock);
};

std::string Record(int type, int page, int code, std::uint32_t data, std::uint32_t timestamp, int num) {
  return base::Sprintf(R"(* recordedDeviceEvent {"type":%d,"page":%d,"code":%d,"extraData":%d,"timestamp":%d,"EventNum":%d})",
                       type, page, code, data, timestamp, num);
}
const std::string kStopped = "* stoppedDeviceEventRecording none";

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(KeyloomEventsRecorder, EachEventBecomesNumberedRecordsWithPausesMeasured) {
  struct Case {
    const char* what;
    std::vector<Event> in;
    Strings out;
  };
  const std::vector<Case> cases = {
      {"a press, then its release 120 ms later",
       {{2, 7, 4, 1, 1000}, {2, 7, 4, 0, 1120}},
       {Record(2, 7, 4, 1, 1000, 1), Record(4, 0, 0, 120, 0, 2), Record(2, 7, 4, 0, 1120, 3)}},
      {"a button's bit becomes its number",
       {{0, 1, 8, 1, 500}, {0, 1, 128, 1, 500}, {0, 1, 3, 1, 500}, {0, 1, 1, 0, 500}, {0, 1, 256, 0, 500}},
       {Record(0, 1, 4, 1, 500, 1), Record(0, 1, 8, 1, 500, 2), Record(0, 1, 3, 1, 500, 3), Record(0, 1, 1, 0, 500, 4),
        Record(0, 1, 256, 0, 500, 5)}},
      {"keys from 232 up leave no record and no pause",
       {{2, 7, 4, 1, 100}, {2, 7, 232, 1, 200}, {2, 7, 0xFFFF, 0, 250}, {2, 7, 5, 1, 300}},
       {Record(2, 7, 4, 1, 100, 1), Record(4, 0, 0, 200, 0, 2), Record(2, 7, 5, 1, 300, 3)}},
      {"an equal or earlier time stamp makes no pause",
       {{2, 7, 4, 1, 900}, {2, 7, 4, 0, 900}, {2, 7, 5, 1, 800}, {2, 7, 5, 0, 801}},
       {Record(2, 7, 4, 1, 900, 1), Record(2, 7, 4, 0, 900, 2), Record(2, 7, 5, 1, 800, 3), Record(4, 0, 0, 1, 0, 4),
        Record(2, 7, 5, 0, 801, 5)}},
      {"only keyboard codes are cut at 232", {{0, 1, 232, 1, 10}}, {Record(0, 1, 232, 1, 10, 1)}},
  };
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.recorder->StartRecording(10s)) << c.what;
    for (const Event& e : c.in) rig.recorder->EventReceived(e);
    rig.recorder->StopRecording();
    ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 0; })) << c.what;
    // A stop by request broadcasts nothing of its own.
    EXPECT_EQ(rig.relay->Sent(), c.out) << c.what;
    EXPECT_EQ(rig.recorder->Recorded(), c.out.size()) << c.what;
  }
}

// Each event re-arms the full time-out; quiet for a whole time-out ends the recording.
TEST(KeyloomEventsRecorder, ARecordingEndsAfterItsTimeOutWithoutInput) {
  Rig rig;
  ASSERT_TRUE(rig.recorder->StartRecording(5s));
  ASSERT_TRUE(rig.clock.WaitForWaiters(1));
  rig.clock.Advance(4s);
  rig.recorder->EventReceived({2, 7, 4, 1, 1000});
  ASSERT_EQ(rig.relay->WaitFor(1).size(), 1u);
  ASSERT_TRUE(rig.clock.WaitForWaiters(1));
  rig.clock.Advance(4s);
  EXPECT_TRUE(rig.recorder->IsRecording());
  EXPECT_EQ(rig.bridge->stops, 0);
  rig.clock.Advance(1s);
  EXPECT_EQ(rig.relay->WaitFor(2), (Strings{Record(2, 7, 4, 1, 1000, 1), kStopped}));
  ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 0; }));
  EXPECT_FALSE(rig.recorder->IsRecording());
  EXPECT_EQ(rig.bridge->starts, 1);
  EXPECT_EQ(rig.bridge->stops, 1);
}

TEST(KeyloomEventsRecorder, ATimeOutOfZeroEndsTheRecordingRightAway) {
  Rig rig;
  ASSERT_TRUE(rig.recorder->StartRecording(0s));
  EXPECT_EQ(rig.relay->WaitFor(1), Strings{kStopped});
  ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 0; }));
  EXPECT_FALSE(rig.recorder->IsRecording());
  EXPECT_EQ(rig.bridge->stops, 1);  // the library's raw-input slot is cleared again
}

TEST(KeyloomEventsRecorder, TwoStartsRunOneRecordingAndStopsWithoutOneDoNothing) {
  Rig rig;
  rig.recorder->StopRecording();
  EXPECT_EQ(rig.bridge->stops, 0);
  ASSERT_TRUE(rig.recorder->StartRecording(10s));
  ASSERT_TRUE(rig.recorder->StartRecording(1s));
  EXPECT_EQ(rig.bridge->starts, 1);
  EXPECT_EQ(rig.recorder->CollectingTasks(), 1);
  // The running recording keeps its own time-out.
  ASSERT_TRUE(rig.clock.WaitForWaiters(1));
  rig.clock.Advance(2s);
  EXPECT_TRUE(rig.recorder->IsRecording());
  rig.recorder->StopRecording();
  rig.recorder->StopRecording();
  EXPECT_EQ(rig.bridge->stops, 1);
  EXPECT_FALSE(rig.recorder->IsRecording());
  ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 0; }));
  EXPECT_TRUE(rig.relay->Sent().empty());

  // A recorder that goes while recording clears the library's slot and ends its task.
  ASSERT_TRUE(rig.recorder->StartRecording(10s));
  rig.recorder.reset();
  EXPECT_EQ(rig.bridge->stops, 2);
}

TEST(KeyloomEventsRecorder, EventsWithoutARunningRecordingAreDroppedAtOnce) {
  Rig rig;
  for (int i = 0; i < 100; ++i) rig.recorder->EventReceived({2, 7, 4, 1, 1});  // more than the queue holds
  EXPECT_EQ(rig.recorder->Dropped(), 100u);
  ASSERT_TRUE(rig.recorder->StartRecording(10s));
  rig.recorder->StopRecording();
  rig.recorder->EventReceived({2, 7, 4, 1, 1});
  EXPECT_EQ(rig.recorder->Dropped(), 101u);
  ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 0; }));
  EXPECT_TRUE(rig.relay->Sent().empty());
}

// A failed start is an error; its collecting task still ends at its own time-out, broadcasting
// the stop, but leaves a later recording running.
TEST(KeyloomEventsRecorder, AnOlderTasksTimeOutLeavesTheNextRecordingRunning) {
  Rig rig;
  rig.bridge->startCodes = {0xBADAF6};
  auto failed = rig.recorder->StartRecording(2s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "Error code from startRecordingHIDEvents: 12245750");
  EXPECT_FALSE(rig.recorder->IsRecording());
  rig.recorder->EventReceived({2, 7, 4, 1, 1});
  EXPECT_EQ(rig.recorder->Dropped(), 1u);

  ASSERT_TRUE(rig.recorder->StartRecording(10s));
  ASSERT_TRUE(rig.clock.WaitForWaiters(2));
  rig.clock.Advance(2s);
  EXPECT_EQ(rig.relay->WaitFor(1), Strings{kStopped});
  ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 1; }));
  EXPECT_TRUE(rig.recorder->IsRecording());
  EXPECT_EQ(rig.bridge->stops, 0);
  // The new recording counts from 1.
  rig.recorder->EventReceived({2, 7, 9, 1, 50});
  EXPECT_EQ(rig.relay->WaitFor(2).back(), Record(2, 7, 9, 1, 50, 1));
  rig.recorder->StopRecording();
  EXPECT_EQ(rig.bridge->stops, 1);
}

// The library's recording thread waits on a full queue while the collecting task is held; a stop
// still returns (it releases that thread before the library joins it), and what was queued is
// still sent.
TEST(KeyloomEventsRecorder, AStopReturnsWhileTheLibraryThreadWaitsOnAFullQueue) {
  Rig rig;
  rig.relay->Close();
  ASSERT_TRUE(rig.recorder->StartRecording(10s));
  std::atomic<int> fed{0};
  std::thread library([&] {
    for (std::uint32_t i = 1; i <= 60; ++i) {
      rig.recorder->EventReceived({2, 7, 4, 1, i});
      ++fed;
    }
  });
  rig.bridge->onStop = [&] { library.join(); };
  // One event is with the held task, fifty fill the queue, the next waits.
  ASSERT_TRUE(Eventually([&] { return rig.relay->Entered() == 1 && fed == 51; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fed, 51);

  auto stopped = std::async(std::launch::async, [&] { rig.recorder->StopRecording(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fed, 60);
  EXPECT_EQ(rig.recorder->Dropped(), 9u);
  EXPECT_FALSE(rig.recorder->IsRecording());

  rig.relay->Open();
  ASSERT_TRUE(Eventually([&] { return rig.recorder->CollectingTasks() == 0; }));
  const Strings sent = rig.relay->Sent();
  ASSERT_EQ(sent.size(), 101u);  // 51 events, a pause of 1 ms between each two
  EXPECT_EQ(sent.back(), Record(2, 7, 4, 1, 51, 101));
}

TEST(KeyloomEventsRecorder, TheRoutesSecondsBecomeADurationThatNeverOverflows) {
  using ns = std::chrono::nanoseconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::int64_t, ns>> cases = {
      {-5, ns::zero()},
      {std::numeric_limits<std::int64_t>::min(), ns::zero()},
      {0, ns::zero()},
      {30, std::chrono::seconds(30)},
      {9223372036, std::chrono::seconds(9223372036)},
      {9223372037, ns::max()},
      {kMax, ns::max()},
  };
  for (const auto& [seconds, want] : cases) EXPECT_EQ(kl::RecordingTimeout(seconds), want) << seconds;
}

}  // namespace event_recording_test
}  // namespace tova::keyloom
