// Sensitivity matching with a scripted movement source and the pushes recorded.
#include "core/models/mouse_tracking/mouse_tracking.h"

#include <gmock/gmock.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <thread>

#include "core/frontend/outgoing/tests/recording_push.h"

namespace core::models::mouse_tracking {
namespace mouse_tracking_test {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t kMaker = 0x12345678;
constexpr std::uint32_t kOther = 0x00ab0001;

// Hands movements over as the platform source does and records its operations; `failStart`
// makes StartMouseTracking fail.
class ScriptedSource : public mouseTracker {
 public:
  base::Status Initialize(movementSink* service) override {
    std::lock_guard lock(mu);
    sink = service;
    ops.push_back("Initialize");
    return {};
  }
  void ProcessData(const mouseMovementData& movement) override {
    movementSink* to = nullptr;
    {
      std::lock_guard lock(mu);
      to = sink;
    }
    if (to) to->QueueMovement(movement);
  }
  base::Status StartMouseTracking() override {
    std::lock_guard lock(mu);
    ops.push_back("Start");
    if (failStart) return base::Fail("no input access");
    return {};
  }
  base::Status StopMouseTracking() override {
    std::lock_guard lock(mu);
    ops.push_back("Stop");
    return {};
  }
  base::Status Uninitialize() override {
    std::lock_guard lock(mu);
    ops.push_back("Uninitialize");
    return {};
  }
  std::vector<std::string> Ops() {
    std::lock_guard lock(mu);
    return ops;
  }

  std::mutex mu;
  movementSink* sink = nullptr;
  std::vector<std::string> ops;
  bool failStart = false;
};

class MouseTracking : public ::testing::Test {
 protected:
  void TearDown() override { service.reset(); }

  void Move(std::uint32_t pid, std::int32_t x, std::int32_t y = 0) { source->ProcessData({0x1038, pid, x, y}); }
  // The pushes, each as its event and data, in the order they were sent.
  std::vector<std::string> Pushes() { return server->Sent(); }
  static std::string Push(int progress, int dpi, bool tracking, const std::string& name = "Mouse") {
    return "EVENT_MOUSE_TRACKER {\"mouseTrackData\":{\"progress\":" + std::to_string(progress) +
           ",\"dpi\":" + std::to_string(dpi) + ",\"isTracking\":" + (tracking ? "true" : "false") +
           "},\"deviceName\":\"" + name + "\"}";
  }
  // Polls until `done` holds (the movements are handled on the measurement's own task).
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool Finished() {
    return Eventually([&] { return !service->IsTracking(); }) && service->WaitForTasks(std::chrono::seconds(5));
  }
  size_t PushCount() { return Pushes().size(); }

  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::shared_ptr<frontend::outgoing::testing::RecordingPushServer> server =
      std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
  std::unique_ptr<mouseTrackingService> service = std::make_unique<mouseTrackingService>(
      source, std::make_shared<frontend::outgoing::OutgoingModel>(server));
};

TEST_F(MouseTracking, OneMouseMovingTooOftenAloneEndsTheMeasurement) {
  // At 1600 CPI the limit is 1600 / 1000 + 20 = 21 movements in a row, for either mouse.
  for (std::uint32_t alone : {kMaker, kOther}) {
    SCOPED_TRACE(alone);
    server = std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
    service = std::make_unique<mouseTrackingService>(source, std::make_shared<frontend::outgoing::OutgoingModel>(server));
    ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1600, 50));
    // The other mouse's movement resets the count.
    for (int i = 0; i < 20; ++i) Move(alone, 0);
    Move(alone == kMaker ? kOther : kMaker, 0);
    for (int i = 0; i < 21; ++i) Move(alone, 0);
    ASSERT_TRUE(Eventually([&] { return PushCount() == 42; }));
    EXPECT_TRUE(service->IsTracking());
    Move(alone, 0);
    ASSERT_TRUE(Finished());
    auto pushes = Pushes();
    EXPECT_EQ(pushes.size(), 43u);
    EXPECT_THAT(pushes, Contains(Push(0, 0, false)));
    EXPECT_EQ(std::count(pushes.begin(), pushes.end(), Push(0, 0, true)), 42);
  }
}

TEST_F(MouseTracking, ALeftwardMovementCountsForTheSegmentButNotTheProgress) {
  // Per inch: 1200 counts to the left and 1600 to the right leave the maker's mouse 400 counts
  // along while the other moved 800: 3200 CPI. Counting only the rightward travel would give 800,
  // and counting the leftward travel as progress would close segments early.
  ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1600, 50));
  for (int inch = 0; inch < 10; ++inch) {
    Move(kMaker, -1200);
    Move(kOther, 800);
    Move(kMaker, 1600);
  }
  ASSERT_TRUE(Finished());
  auto pushes = Pushes();
  EXPECT_THAT(pushes, Contains(Push(100, 3200, false)));
  // Progress after each leftward movement stays where it was: only the whole inches pushed.
  for (int p : {10, 20, 50, 90}) EXPECT_THAT(pushes, Contains(Push(p, 0, true)));
  EXPECT_THAT(pushes, Not(Contains(HasSubstr("\"progress\":-"))));
}

// A client that is slow to take the first push: the later ones wait for it, so the progress
// the client sees never goes back and the result comes last.
class SlowFirstPush final : public frontend::outgoing::testing::RecordingPushServer {
 public:
  void sendMessage(std::string_view event, const base::JsonAny& data) override {
    if (first_.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RecordingPushServer::sendMessage(event, data);
  }

 private:
  std::atomic<bool> first_{true};
};

TEST_F(MouseTracking, PushesReachTheClientInTheOrderTheyWereMade) {
  auto slow = std::make_shared<SlowFirstPush>();
  service = std::make_unique<mouseTrackingService>(source, std::make_shared<frontend::outgoing::OutgoingModel>(slow));
  ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1600, 50));
  for (int inch = 0; inch < 10; ++inch) {
    Move(kOther, 1600);
    Move(kMaker, 1600);
  }
  ASSERT_TRUE(Finished());
  const auto pushes = slow->Sent();
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.back(), Push(100, 1600, false));
  int last = -1;
  for (const std::string& p : pushes) {
    const int progress = std::stoi(p.substr(p.find("\"progress\":") + 11));
    EXPECT_GE(progress, last) << p;
    last = progress;
  }
}

TEST_F(MouseTracking, TenSegmentsAreTrimmedAveragedAndSteppedToTheCpiStep) {
  // At 1000 CPI each 1000 counts of the maker's mouse close a segment whose estimate is the other
  // mouse's counts. The two lowest and two highest estimates are left out.
  struct Case {
    std::vector<std::int32_t> estimates;
    std::int32_t increment;
    std::int32_t cpi;
  };
  const std::vector<Case> cases = {
      {{5000, 1600, 100, 1610, 1620, 6000, 1630, 1640, 200, 1644}, 50, 1600},  // average 1624
      {{1600, 1610, 1620, 100, 1630, 1640, 1650, 200, 5000, 6000}, 50, 1650},  // average 1625
      {{800, 810, 820, 830, 840, 850, 10, 20, 9000, 9100}, 100, 800},          // average 825
      {{-1, 0, 333, 333, 333, 333, 333, 333, 7000, 7000}, 1, 333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpi);
    server = std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
    service = std::make_unique<mouseTrackingService>(source, std::make_shared<frontend::outgoing::OutgoingModel>(server));
    ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1000, c.increment));
    for (std::int32_t estimate : c.estimates) {
      // A negative estimate cannot come from a distance; the smallest one here is 0.
      Move(kOther, 0, std::max(estimate, 0));
      Move(kMaker, 1000);
    }
    ASSERT_TRUE(Finished());
    EXPECT_THAT(Pushes(), Contains(Push(100, c.cpi, false)));
  }
}

TEST_F(MouseTracking, TooFewSegmentsEndWithoutAnEstimate) {
  // One movement of ten inches closes a single segment.
  ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1600, 50));
  Move(kOther, 16000);
  Move(kMaker, 16000);
  ASSERT_TRUE(Finished());
  EXPECT_THAT(Pushes(), Contains(Push(100, 0, false)));
  EXPECT_EQ(source->Ops(), (std::vector<std::string>{"Initialize", "Start", "Stop", "Uninitialize"}));
}

TEST_F(MouseTracking, OnlyTheMeasuredMouseStopsItAndASecondStartIsIgnored) {
  ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1600, 50));
  ASSERT_TRUE(service->StartTracking("Other", kOther, 800, 10));
  auto refused = service->StopTracking(kOther);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Invalid device trying to stop mouse tracking");
  EXPECT_TRUE(service->IsTracking());
  // Still measuring the first mouse: its movement moves the progress.
  Move(kOther, 100);
  Move(kMaker, 800);
  ASSERT_TRUE(Eventually([&] { return PushCount() == 2; }));
  ASSERT_TRUE(service->StopTracking(kMaker));
  ASSERT_TRUE(Finished());
  EXPECT_THAT(Pushes(), Contains(Push(5, 0, true)));
  EXPECT_THAT(Pushes(), Contains(Push(0, 0, false)));
  EXPECT_THAT(Pushes(), Each(HasSubstr("\"deviceName\":\"Mouse\"")));
  // Movements after the stop are not measured.
  Move(kMaker, 800);
  EXPECT_TRUE(service->WaitForTasks(std::chrono::seconds(5)));
  EXPECT_EQ(PushCount(), 3u);
}

TEST_F(MouseTracking, AStartThatCannotMeasureLeavesNoMeasurement) {
  for (auto [dpi, increment] : {std::pair{0, 50}, std::pair{1600, 0}, std::pair{-5, 50}}) {
    EXPECT_FALSE(service->StartTracking("Mouse", kMaker, dpi, increment));
    EXPECT_FALSE(service->IsTracking());
  }
  source->failStart = true;
  auto failed = service->StartTracking("Mouse", kMaker, 1600, 50);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no input access");
  EXPECT_FALSE(service->IsTracking());
  Move(kMaker, 800);
  EXPECT_TRUE(service->WaitForTasks(std::chrono::seconds(5)));
  EXPECT_TRUE(Pushes().empty());
  // A later start works.
  source->failStart = false;
  ASSERT_TRUE(service->StartTracking("Mouse", kMaker, 1600, 50));
  EXPECT_TRUE(service->IsTracking());
}

}  // namespace mouse_tracking_test
}  // namespace core::models::mouse_tracking
