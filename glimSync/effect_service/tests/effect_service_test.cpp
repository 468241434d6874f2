/*
 * Drives the service's task with a fake member, a recording redeploy service and a clock that
 * moves only when a test advances it. Events travel an unbuffered queue to one task that handles
 * them in order, so the answer of IsStarted also proves that every event posted before it has been
 * handled; many tests use it as that barrier. Ticks have no such barrier: a test first waits until
 * the tickers are parked on the clock, advances it, then waits for a counter of the member to
 * change.
 */
#include "glimSync/effect_service/effect_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lib/base/log.h"

namespace effect_service_test {

namespace es = glimSync::effect_service;
using namespace std::chrono_literals;
using glimSync::layers::LayerColor;

// A member that records what its task asked of it. Its capture answers what `captureResult`
// holds at the time.
struct FakeMember final : es::member {
  // Guards the counters and flags below: the service task, the capture task and the test's own
  // thread all touch them.
  std::mutex mu;
  std::condition_variable changed;
  bool startFails = false;
  bool captureFails = false;
  int renders = 0, captures = 0, results = 0, cleared = 0, updates = 0, syncRenders = 0, starts = 0;
  std::any lastSync;

  glimSync::layers::LayerID BaseLayer() const override { return 8; }
  glimSync::layers::LayerID IdleLayer() const override { return 9; }
  base::Status osStart() override {
    std::lock_guard l(mu);
    ++starts;
    changed.notify_all();
    if (startFails) return base::Fail("Not implemented");
    return {};
  }
  std::string_view StartFailureFormat() const override { return "error starting fake: %v"; }
  std::any captureInput() override { return 7; }
  base::Result<std::any> capture(const std::any& input) override {
    std::lock_guard l(mu);
    ++captures;
    changed.notify_all();
    if (captureFails) return base::Fail("capture failed");
    return std::any(std::any_cast<int>(input) * 2);
  }
  // Counts only the value 14, that is the 7 from captureInput doubled by capture, so a rising
  // `results` proves the whole way from the input through the capture task and back.
  void takeCaptureResult(std::any r) override { Bump(results, std::any_cast<int>(r) == 14); }
  void updateZones(const std::any&) override { Bump(updates); }
  void renderColors(es::Duration) override { Bump(renders); }
  void synchronousRender(const std::any& p) override {
    std::lock_guard l(mu);
    lastSync = p;
    ++syncRenders;
  }
  void clearResults() override { Bump(cleared); }

  // Notifies even when nothing was counted; a waiter then just evaluates its predicate again.
  void Bump(int& n, bool ok = true) {
    std::lock_guard l(mu);
    if (ok) ++n;
    changed.notify_all();
  }
  // Waits (real time) until `pred` holds under the lock.
  template <class P>
  bool WaitFor(P pred) {
    // The predicate runs with `mu` held, so it must read the fields directly: calling Get inside
    // it would lock the same mutex twice. After 10 s without success the result is false, which
    // fails the test instead of hanging it.
    std::unique_lock l(mu);
    return changed.wait_for(l, 10s, pred);
  }
  // Takes the counter by reference so that the read itself happens under the lock; a by-value
  // parameter would be read before it.
  int Get(const int& n) {
    std::lock_guard l(mu);
    return n;
  }
};

struct RecordingIpc final : es::eventsService {
  std::mutex mu;
  int redeploys = 0;
  bool fail = false;
  // Counts the request before failing, so Count includes refused ones.
  base::Status RequestRedeployConfigsOnAllDevices() override {
    std::lock_guard l(mu);
    ++redeploys;
    if (fail) return base::Fail("core away");
    return {};
  }
  int Count() {
    std::lock_guard l(mu);
    return redeploys;
  }
};

struct EffectServiceTest : ::testing::Test {
  base::FakeClock clock;
  FakeMember member;
  std::shared_ptr<RecordingIpc> ipc = std::make_shared<RecordingIpc>();
  std::shared_ptr<glimSync::layers::layers> layers = glimSync::layers::NewLayers();
  std::shared_ptr<base::RecordingLogWriter> errors = std::make_shared<base::RecordingLogWriter>();

  void SetUp() override {
    // Takes the error level alone, so the repeated start failures, which the service logs at debug
    // level, stay out of `errors`.
    base::DefaultLogger().AddFilter("effect-service-errors", base::LogLevels::Of({base::LogLevel::kError}), errors);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("effect-service-errors"); }

  // The service keeps a reference to `member` and a pointer to `clock`. Each test holds the result
  // in a local, which is destroyed, and its task joined, before the fixture's fields go.
  std::unique_ptr<es::service> Make(uint8_t mode, es::Duration sample = 50ms) {
    es::Options o;
    o.mode = mode;
    o.events = es::kCaptureEventNumbers;
    o.frameInterval = 20ms;
    o.sampleInterval = sample;
    o.clock = &clock;
    auto s = std::make_unique<es::service>(member, layers, mode == es::kModeStandard ? ipc : nullptr, o);
    s->Initialize();
    return s;
  }
  // 8 and 9 are the fake member's base and idle layers, the two that a stop clears. One zone in
  // each makes a kept layer distinguishable from an emptied one.
  void PaintLayers() {
    std::vector<glimSync::layers::ZoneColor> c{{"z", LayerColor::Opaque({1, 2, 3})}};
    layers->AddColors(8, c);
    layers->AddColors(9, c);
  }
  std::vector<std::string> Errors() {
    base::DefaultLogger().Flush();
    return errors->Messages();
  }
};

TEST_F(EffectServiceTest, AFailedPlatformStartStaysRequestedAndStopClearsNothing) {
  member.startFails = true;
  auto s = Make(es::kModeStandard);
  EXPECT_FALSE(s->IsStarted());
  PaintLayers();
  s->Start();
  // Requested, though nothing runs: the renderer does not ask again.
  EXPECT_TRUE(s->IsStarted());
  EXPECT_EQ(Errors(), std::vector<std::string>{"error starting fake: Not implemented"});
  // Ten frame intervals, yet well below the 2 s before the next try, so neither a frame nor a
  // second start may happen.
  clock.Advance(200ms);
  s->Stop();
  EXPECT_FALSE(s->IsStarted());
  // Never started: no ticks, no capture, the layers kept, no redeploy request.
  EXPECT_EQ(member.Get(member.renders), 0);
  EXPECT_EQ(member.Get(member.captures), 0);
  EXPECT_EQ(layers->GetLayer(8).size(), 1u);
  EXPECT_EQ(ipc->Count(), 0);
}

TEST_F(EffectServiceTest, ASourceThatIsAwayIsTriedAgainWhileRequestedLessOftenAndLoggedOnce) {
  member.startFails = true;
  auto s = Make(es::kModeStandard);
  s->Start();
  EXPECT_TRUE(s->IsStarted());  // answered once the start has run
  EXPECT_EQ(Errors(), std::vector<std::string>{"error starting fake: Not implemented"});
  // Tried again after 2 s, then 4 s later; each try that fails says nothing more.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // 1.9 s and then 0.1 s bracket the first delay of 2 s: the second start may come only with the
  // last step.
  clock.Advance(1900ms);
  EXPECT_EQ(member.Get(member.starts), 1);
  clock.Advance(100ms);
  ASSERT_TRUE(member.WaitFor([&] { return member.starts == 2; }));
  // The second start is counted inside osStart, before the service creates the next restart
  // ticker. Advancing without this wait could spend time that the new 4 s delay would never see.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(2s);
  EXPECT_EQ(member.Get(member.starts), 2);
  {
    std::lock_guard l(member.mu);
    member.startFails = false;  // the source is back
  }
  clock.Advance(2s);
  ASSERT_TRUE(member.WaitFor([&] { return member.starts == 3; }));
  ASSERT_TRUE(clock.WaitForWaiters(2));  // started: both tickers parked
  clock.Advance(50ms);
  ASSERT_TRUE(member.WaitFor([&] { return member.renders >= 1 && member.results >= 1; }));
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(s->IsStarted());
  // A stop ends the tries: nothing starts it again.
  {
    std::lock_guard l(member.mu);
    member.startFails = true;
  }
  ASSERT_TRUE(s->Post({5, {}}));  // errorStop: tried again later
  s->Stop();
  // Stop returns once the task has taken the event, and the task drops the restart ticker before
  // it looks at any ticker again. So even 30 s, beyond the longest delay of 10 s, brings no fourth
  // start.
  clock.Advance(30s);
  EXPECT_EQ(member.Get(member.starts), 3);
}

TEST_F(EffectServiceTest, AStartedEffectTicksCapturesAndStopEmptiesItsLayersAndAsksForARedeploy) {
  auto s = Make(es::kModeStandard);
  s->Start();
  ASSERT_TRUE(s->IsStarted());
  ASSERT_TRUE(clock.WaitForWaiters(2));  // both tickers parked
  clock.Advance(50ms);                   // two frame ticks' time (one is delivered) and a sample
  ASSERT_TRUE(member.WaitFor([&] { return member.renders >= 1 && member.results >= 1; }));
  EXPECT_EQ(member.Get(member.captures), 1);
  PaintLayers();
  ipc->fail = true;
  // The refused redeploy is only logged: results and layers are cleared before the request is
  // made.
  s->Stop();
  EXPECT_FALSE(s->IsStarted());
  EXPECT_TRUE(layers->GetLayer(8).empty());
  EXPECT_TRUE(layers->GetLayer(9).empty());
  EXPECT_EQ(member.Get(member.cleared), 1);
  EXPECT_EQ(ipc->Count(), 1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Error requesting config redeployment: core away"});
  // Stopped: later ticks render nothing.
  const int renders = member.Get(member.renders);
  clock.Advance(100ms);
  EXPECT_FALSE(s->IsStarted());
  EXPECT_EQ(member.Get(member.renders), renders);
}

TEST_F(EffectServiceTest, ErrorStopAndAFailedCaptureStopButLeaveTheEffectRequested) {
  struct Case {
    const char* name;
    bool byCapture;
  };
  for (const Case& c : {Case{"errorStop event", false}, Case{"failed capture", true}}) {
    SCOPED_TRACE(c.name);
    // Written without the lock because no task runs here: the previous case's service ended with
    // its loop pass.
    member.captureFails = c.byCapture;
    // The recorder is shared by both cases, so each compares with its own starting count.
    const int before = ipc->Count();
    auto s = Make(es::kModeStandard, c.byCapture ? 50ms : 0ms);
    s->Start();
    PaintLayers();
    if (c.byCapture) {
      ASSERT_TRUE(clock.WaitForWaiters(2));
      clock.Advance(50ms);
      // `cleared` rises in the middle of the stop, before the layers are emptied and the redeploy
      // is requested. The IsStarted call below waits for the rest.
      ASSERT_TRUE(member.WaitFor([&] { return member.cleared > 0; }));
    } else {
      ASSERT_TRUE(s->Post({5, {}}));
    }
    EXPECT_TRUE(s->IsStarted());
    EXPECT_TRUE(layers->GetLayer(8).empty());
    EXPECT_EQ(ipc->Count(), before + 1);
    // Stop now changes only the request: nothing runs to stop.
    s->Stop();
    EXPECT_FALSE(s->IsStarted());
    EXPECT_EQ(ipc->Count(), before + 1);
    s->Shutdown();
    // Otherwise the first case's stop would already satisfy the second case's wait.
    member.cleared = 0;
  }
}

TEST_F(EffectServiceTest, AStandardInstanceAnswersASynchronousRenderAtOnceAndIgnoresUnknownEvents) {
  auto s = Make(es::kModeStandard);
  s->SynchronousRender(std::any(5ms));
  EXPECT_EQ(member.Get(member.syncRenders), 0);
  // True means only that the task took the event, not that its number has a meaning.
  EXPECT_TRUE(s->Post({42, {}}));
  EXPECT_TRUE(s->Post({4, {}}));  // the animated image's IsStarted number means nothing here
  EXPECT_FALSE(s->IsStarted());
  s->UpdateZones(std::any(1));
  (void)s->IsStarted();  // taken after the update, so answered once the update ran
  EXPECT_EQ(member.Get(member.updates), 1);
}

TEST_F(EffectServiceTest, ShutdownWaitsForTheTaskWhichStopsTheEffect) {
  auto s = Make(es::kModeStandard);
  s->Start();
  PaintLayers();
  s->Shutdown();
  // By the time Shutdown returns the task has stopped the effect.
  EXPECT_EQ(ipc->Count(), 1);
  EXPECT_TRUE(layers->GetLayer(8).empty());
  // Nobody takes events any more: every operation returns at once.
  EXPECT_FALSE(s->Post({0, {}}));
  EXPECT_FALSE(s->IsStarted());
  s->SynchronousRender(std::any(1ms));
  // A second call finds the queue closed and the wait group already done, so it returns without
  // blocking.
  s->Shutdown();
}

TEST_F(EffectServiceTest, APreviewInstanceRendersOnlyWhenAsked) {
  auto s = Make(es::kModePreview);
  s->Start();  // ignored
  clock.Advance(1s);
  EXPECT_EQ(member.Get(member.renders), 0);
  EXPECT_FALSE(s->IsStarted());
  s->UpdateZones(std::any(1));
  // Returns only after the member has rendered, and the zone update was taken before it, so the
  // counters below need no waiting.
  s->SynchronousRender(std::any(es::Duration(250ms)));
  {
    std::lock_guard l(member.mu);
    EXPECT_EQ(member.syncRenders, 1);
    EXPECT_EQ(std::any_cast<es::Duration>(member.lastSync), 250ms);
    EXPECT_EQ(member.updates, 1);
  }
  s->Stop();
  EXPECT_EQ(ipc->Count(), 0);
}

// With mode 2 Initialize returns before marking the service initialized. Post then refuses each
// event, so no caller waits for an answer, and Shutdown skips its wait because no task ever began.
TEST_F(EffectServiceTest, AnotherModeStartsNoTaskAndNeverBlocks) {
  auto s = Make(2);
  s->Start();
  EXPECT_FALSE(s->IsStarted());
  s->Shutdown();
}

// The division drops the remainder: 1,000,000,000 / 60 gives 16,666,666 ns, not a rounded
// 16,666,667.
TEST(EffectServiceRates, FrameIntervalIsOneSecondOverTheRate) {
  EXPECT_EQ(es::IntervalOf(10), 100'000'000ns);
  EXPECT_EQ(es::IntervalOf(30), 33'333'333ns);
  EXPECT_EQ(es::IntervalOf(60), 16'666'666ns);
}

}  // namespace effect_service_test
