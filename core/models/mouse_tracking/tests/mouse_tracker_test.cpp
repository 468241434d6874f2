// The Linux movement source over simulated mice: movements with the mice's ids, none for a
// click, a start without a mouse that says why, and stops that return while the source's thread
// waits on a full queue.
#include "core/models/mouse_tracking/mouse_tracker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/models/mouse_tracking/mouse_tracking.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid_manager/systems.h"

namespace core::models::mouse_tracking {
namespace mouse_tracker_test {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<platform::hid::SimBackend> Mice(const char* devices = R"([
    {"id": "maker", "vendorId": "0x4B56", "productId": "0x2001", "usages": [[1, 2]]},
    {"id": "other", "vendorId": "0x046D", "productId": "0xC077", "usages": [[1, 2]]},
    {"id": "kbd", "vendorId": "0x4B56", "productId": "0x2002", "usages": [[1, 6]]}])") {
  auto backend = platform::hid::SimBackend::FromJson({{"pollMs", 0}, {"devices", nlohmann::json::parse(devices)}},
                                                     platform::hid::SimOptions{.tracePath = {}, .pollMs = 0, .trace = false});
  EXPECT_TRUE(backend);
  return *backend;
}

mouseTrackerLib::SystemFactory Over(std::shared_ptr<platform::hid::SimBackend> backend) {
  return [backend] { return platform::hid_manager::NewSimSystem(backend); };
}

// A mouse report: buttons, X and Y as 16-bit little-endian, the wheel.
Bytes Report(uint8_t buttons, int16_t x, int16_t y, int8_t wheel = 0) {
  return {buttons, static_cast<uint8_t>(x), static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8),
          static_cast<uint8_t>(y), static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8), static_cast<uint8_t>(wheel)};
}

// Keeps the movements; `hold` makes each hand-over wait until released, as a full queue does.
class Sink : public movementSink {
 public:
  void QueueMovement(const mouseMovementData& m) override {
    std::unique_lock lock(mu_);
    got_.push_back(m);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
  }
  std::vector<mouseMovementData> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return got_.size() >= n; });
    return got_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    got_.clear();
  }
  void Hold(bool hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<mouseMovementData> got_;
  bool hold_ = false;
};

// Reports sent before the source's thread has scheduled its manager are lost: one movement is
// sent until it arrives.
void WaitUntilHeard(platform::hid::SimBackend& backend, Sink& sink) {
  for (int i = 0; i < 200 && sink.WaitFor(0).empty(); ++i) {
    ASSERT_TRUE(backend.InjectInput("maker", Report(0, 1, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(sink.WaitFor(1).empty());
  sink.Clear();
}

TEST(MouseTracker, MotionBecomesMovementsWithTheMiceIdsAndAClickNone) {
  auto backend = Mice();
  mouseTrackerLib tracker(Over(backend));
  Sink sink;
  ASSERT_TRUE(tracker.Initialize(&sink));
  ASSERT_TRUE(tracker.StartMouseTracking());
  WaitUntilHeard(*backend, sink);
  ASSERT_TRUE(backend->InjectInput("maker", Report(0x01, 0, 0)));     // a click
  ASSERT_TRUE(backend->InjectInput("maker", Report(0x00, 0, 0, 1)));  // the wheel
  ASSERT_TRUE(backend->InjectInput("kbd", Bytes{0, 0, 0x04, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(backend->InjectInput("maker", Report(0x01, 300, -2)));
  ASSERT_TRUE(backend->InjectInput("other", Report(0, -32768, 32767)));
  ASSERT_TRUE(backend->InjectInput("other", Report(0, 0, 0)));
  auto got = sink.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ((std::vector<uint32_t>{got[0].vid, got[0].pid, got[1].vid, got[1].pid}),
            (std::vector<uint32_t>{0x4B56, 0x2001, 0x046D, 0xC077}));
  EXPECT_EQ((std::vector<int32_t>{got[0].x, got[0].y, got[1].x, got[1].y}), (std::vector<int32_t>{300, -2, -32768, 32767}));
  tracker.StopMouseTracking();
  ASSERT_TRUE(tracker.Uninitialize());
  // Not tracking: nothing is read, and a new start reads again.
  ASSERT_TRUE(backend->InjectInput("maker", Report(0, 5, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.WaitFor(0).size(), 2u);
  ASSERT_TRUE(tracker.Initialize(&sink));
  ASSERT_TRUE(tracker.StartMouseTracking());
  sink.Clear();
  WaitUntilHeard(*backend, sink);
  ASSERT_TRUE(tracker.Uninitialize());
}

TEST(MouseTracker, WithoutAMouseTheStartSaysWhy) {
  auto backend = Mice(R"([{"id": "kbd", "productId": "0x2002", "usages": [[1, 6]]}])");
  mouseTrackerLib tracker(Over(backend));
  Sink sink;
  ASSERT_TRUE(tracker.Initialize(&sink));
  auto started = tracker.StartMouseTracking();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "No mouse can be read for mouse tracking: no such simulated device is attached");
  EXPECT_TRUE(tracker.Uninitialize());
}

TEST(MouseTracker, AStopReturnsWhileTheSourceWaitsOnTheQueue) {
  auto backend = Mice();
  mouseTrackerLib tracker(Over(backend));
  Sink sink;
  ASSERT_TRUE(tracker.Initialize(&sink));
  ASSERT_TRUE(tracker.StartMouseTracking());
  WaitUntilHeard(*backend, sink);
  sink.Hold(true);
  ASSERT_TRUE(backend->InjectInput("maker", Report(0, 1, 1)));
  ASSERT_EQ(sink.WaitFor(1).size(), 1u);  // the source's thread now waits in the hand-over
  EXPECT_TRUE(tracker.StopMouseTracking());
  sink.Hold(false);  // the service closes its queue after the stop
  EXPECT_TRUE(tracker.Uninitialize());
}

// The service stops a measurement from its own event loop, under its lock, while the source's
// thread may wait on the full queue: the stop, the queue's close and the join all return.
TEST(MouseTracker, AMeasurementEndedByItsEventLoopDuringAFloodEnds) {
  auto backend = Mice();
  auto server = std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
  auto tracker = std::make_shared<mouseTrackerLib>(Over(backend));
  mouseTrackingService service(tracker, std::make_shared<frontend::outgoing::OutgoingModel>(server));
  ASSERT_TRUE(service.StartTracking("Mouse", 0x2001, 1600, 50));
  // The other mouse alone: the 22nd movement in a row ends the measurement with progress 0.
  for (int i = 0; i < 300 && service.IsTracking(); ++i) ASSERT_TRUE(backend->InjectInput("other", Report(0, 3, 0)));
  for (int i = 0; i < 500 && service.IsTracking(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(service.IsTracking());
  EXPECT_TRUE(service.WaitForTasks(std::chrono::seconds(5)));
  const auto sent = server->Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(std::find(sent.begin(), sent.end(),
                      "EVENT_MOUSE_TRACKER {\"mouseTrackData\":{\"progress\":0,\"dpi\":0,\"isTracking\":false},"
                      "\"deviceName\":\"Mouse\"}"),
            sent.end());
}

}  // namespace mouse_tracker_test
}  // namespace core::models::mouse_tracking
