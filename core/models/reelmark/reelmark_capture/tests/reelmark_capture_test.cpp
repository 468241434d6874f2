/*
 * Exercises the capture controller, the status loop and the refresher against in-memory fakes. The
 * recorder fake writes each relevant request down as a short string, so most tests drive the
 * controller with events and compare the whole call list, including its order. One fakes object
 * plays the other collaborators, and its plain fields set the scene before an event is sent. Log
 * lines are checked through a writer attached to the default logger, and timing through a gate
 * that holds the loop or a fake clock.
 */
#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "lib/base/log.h"

namespace reelmark_capture_test {

namespace rc = core::models::reelmark::reelmark_capture;
namespace rd = core::reelmark_domains;
using core::models::reelmark::reelmark_types::ReelmarkGameInstance;
using namespace std::chrono_literals;

// A recorder that runs from a start to the next stop and writes down what it was asked.
class RecordingInteractor final : public rc::IReelmarkInteractor {
 public:
  void ClipMoment(const std::string& id, const std::string&, int64_t) override { calls.push_back("clip " + id); }
  rd::RecordMode GetCurrentCaptureMode() override { return rd::RecordMode::kAuto; }
  void Initialize() override {}
  bool IsReelmarkRunning() override { return running; }
  void RestartReelmarkExecutable() override {}
  void SendSettingsChangeAudio() override { calls.push_back("audio"); }
  void SendSettingsMaybeRestart(bool restart) override { calls.push_back(restart ? "restart" : "settings"); }
  // Leaves `running` alone; just the starts and the stop change it.
  void Shutdown() override { calls.push_back("shutdown"); }
  // The "start" prefix marks the fixed-mode entry point and "auto" the one with a mode list, so
  // the call list shows which branch the controller took.
  void StartReelmarkExecutable(const std::string& name, uint32_t, uint64_t hwnd, rd::RecordMode mode) override {
    running = true;
    calls.push_back("start " + name + " " + std::to_string(hwnd) + " mode " + std::to_string(static_cast<int>(mode)));
  }
  void StartReelmarkExecutableAuto(const std::string& name, uint32_t, uint64_t hwnd,
                                   const std::vector<rd::RecordMode>& modes) override {
    running = true;
    calls.push_back("auto " + name + " " + std::to_string(hwnd) + " modes " + std::to_string(modes.size()));
  }
  void StopReelmarkExecutable() override {
    running = false;
    calls.push_back("stop");
  }
  bool running = false;
  std::vector<std::string> calls;
};

// One object stands in for four interfaces, which is why the tests pass `fakes_` several times.
// The fields have no lock: change them while no status loop is running.
class Fakes final : public rc::ICaptureDesktopMode,
                    public rc::ICaptureGameDetector,
                    public rc::ICaptureEnabled,
                    public rc::ICaptureRecordingModes {
 public:
  base::Result<ReelmarkGameInstance> GetDesktopModeGameInstance() override {
    if (desktopFails) return base::Fail(base::Error::New("no uuid"));
    ReelmarkGameInstance desktop;
    // The reserved name sends the controller down the monitor branch, and the capture flag gets it
    // past the refusal. Pid and window stay zero, which gives the " 0 mode 1" in the expected
    // call.
    desktop.Game.Name = rc::kDesktopModeGameName;
    desktop.Game.CaptureEnabled = true;
    return desktop;
  }
  bool IsInDesktopMode() override { return desktop; }
  ReelmarkGameInstance GetCurrentReelmarkGame() override { return current; }
  bool Enabled() override { return enabled; }
  std::vector<rd::RecordMode> GetAvailableRecordingModes(const std::string& libraryId) override {
    // Shows for which games the controller got as far as asking for modes.
    asked.push_back(libraryId);
    return {rd::RecordMode::kAuto, rd::RecordMode::kMonitor};
  }
  bool desktop = false;
  bool desktopFails = false;
  bool enabled = true;
  ReelmarkGameInstance current;
  std::vector<std::string> asked;
};

// The pid is derived from the id, so game 2 has pid 102, the number expected in the log line for a
// closed game.
ReelmarkGameInstance Game(int64_t id, const std::string& name, uint64_t hwnd, bool capture = true) {
  ReelmarkGameInstance g;
  g.Game.Id = id;
  g.Game.Name = name;
  g.Game.LibraryGameUniqueId = "lib-" + name;
  g.Game.CaptureEnabled = capture;
  g.Pid = 100 + static_cast<uint32_t>(id);
  g.Hwnd = hwnd;
  return g;
}

// Fields not named here keep their defaults, so comparing with this also checks that no game or
// window was filled in.
rd::ReelmarkStatus Status(const std::string& text, rd::RecordMode mode = rd::RecordMode::kNone, bool desktop = false) {
  rd::ReelmarkStatus s;
  s.Status = text;
  s.RecordingMode = mode;
  s.DesktopModeRunning = desktop;
  return s;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    // The filter sits on the process-wide logger, so TearDown has to remove it under the same name
    // or it would outlive the test.
    base::DefaultLogger().AddFilter("capture-test", base::LogLevel::kFinest, log_);
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("capture-test"); }
  size_t Logged(const std::string& text) {
    // Flushed first so that lines still on their way to the writer are counted. The match is on
    // the whole message, not on a part of it.
    base::DefaultLogger().Flush();
    auto m = log_->Messages();
    return static_cast<size_t>(std::count(m.begin(), m.end(), text));
  }
  std::shared_ptr<Fakes> fakes_ = std::make_shared<Fakes>();
  std::shared_ptr<RecordingInteractor> rec_ = std::make_shared<RecordingInteractor>();
  // Must stay declared after `fakes_` and `rec_`: members are initialised in declaration order and
  // this one copies both pointers.
  rc::reelmarkCaptureService capture_{fakes_, fakes_, rec_, fakes_, fakes_};
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(CaptureTest, ForegroundGamesStartAndSwitchTheRecorder) {
  capture_.OnForegroundGameChanged(Game(1, "Dota 2", 11));
  // The same window again restarts nothing first; another window stops the recording before.
  capture_.OnForegroundGameChanged(Game(1, "Dota 2", 11));
  // Window 11 gives way to 22, hence the "stop" in front of the next "auto".
  capture_.OnForegroundGameChanged(Game(2, "CSGO", 22));
  // Neither a game with capture off nor an empty foreground stops CSGO, so these two calls add
  // nothing to the list.
  capture_.OnForegroundGameChanged(Game(3, "Off", 33, false));
  capture_.OnForegroundGameChanged(std::nullopt);
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"auto Dota 2 11 modes 2", "auto Dota 2 11 modes 2", "stop",
                                                   "auto CSGO 22 modes 2"}));
  // "lib-Off" is absent because the controller returns on the capture flag before it asks for
  // modes.
  EXPECT_EQ(fakes_->asked, (std::vector<std::string>{"lib-Dota 2", "lib-Dota 2", "lib-CSGO"}));
  auto [game, running] = capture_.GetCapturingGame();
  EXPECT_EQ(game, Game(2, "CSGO", 22));
  EXPECT_TRUE(running);
  EXPECT_EQ(Logged("Starting reelmark capture for the game: \"CSGO\""), 1u);

  capture_.OnGameClosed(Game(2, "CSGO", 22));
  EXPECT_EQ(rec_->calls.back(), "stop");
  // The stop resets the captured game to the zero instance instead of leaving the closed one
  // behind.
  EXPECT_EQ(capture_.GetCapturingGame().first, ReelmarkGameInstance{});
  EXPECT_EQ(Logged("the app we were tracking (2) with PID 102 is no longer present in the background, stopping reelmark"),
            1u);
}

TEST_F(CaptureTest, DisabledServiceOrDesktopModeIgnoreGames) {
  fakes_->enabled = false;
  capture_.OnForegroundGameChanged(Game(1, "Dota 2", 11));
  fakes_->enabled = true;
  fakes_->desktop = true;
  capture_.OnForegroundGameChanged(Game(1, "Dota 2", 11));
  capture_.OnGameClosed(Game(1, "Dota 2", 11));
  // Id 0 equals the id of the empty captured game, so the desktop mode check is what turns this
  // call away.
  capture_.UpdateReelmarkCaptureEnabled(Game(0, "", 0).Game);
  EXPECT_TRUE(rec_->calls.empty());
  // Once, not twice: with the service disabled the first event returned before reaching the
  // desktop mode check.
  EXPECT_EQ(Logged("Desktop mode is activated, We do interrupt it with the capture of a specific game"), 1u);
}

TEST_F(CaptureTest, DesktopModeWinsAndHandsBackToTheForegroundGame) {
  capture_.OnForegroundGameChanged(Game(1, "Dota 2", 11));
  fakes_->desktop = true;
  // The fake tells no observers, so the test sets the flag and sends the event itself, in that
  // order.
  capture_.OnDesktopModeStarted();
  EXPECT_EQ(capture_.GetCapturingGame().first.Game.Name, rc::kDesktopModeGameName);
  fakes_->desktop = false;
  // The game to go back to comes from the detector, not from what was captured before desktop
  // mode, so it has to be set before the event.
  fakes_->current = Game(1, "Dota 2", 11);
  capture_.OnDesktopModeStopped();
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"auto Dota 2 11 modes 2", "stop",
                                                   std::string("start ") + rc::kDesktopModeGameName + " 0 mode 1",
                                                   "stop", "auto Dota 2 11 modes 2"}));
  // No game in front: the stop leaves the recorder off.
  fakes_->current = {};
  capture_.OnDesktopModeStopped();
  EXPECT_FALSE(rec_->running);

  fakes_->desktopFails = true;
  // The recorder is already off here; the failed lookup must log its error text and start nothing.
  capture_.OnDesktopModeStarted();
  EXPECT_FALSE(rec_->running);
  EXPECT_EQ(Logged("Not able to start reelmark capture : no uuid"), 1u);
}

TEST_F(CaptureTest, EnabledSwitchAndPerGameCaptureFlag) {
  fakes_->current = Game(1, "Dota 2", 11);
  // Enabling does not wait for a foreground event: the controller asks the detector and starts
  // Dota 2 at once.
  capture_.SetEnabled(true);
  EXPECT_TRUE(rec_->running);
  // Another game's flag changes nothing; the captured game's restarts or ends its capture.
  capture_.UpdateReelmarkCaptureEnabled(Game(2, "CSGO", 22, false).Game);
  // Flag on for the captured game gives "stop" and "auto"; flag off in the next call gives a lone
  // "stop".
  capture_.UpdateReelmarkCaptureEnabled(Game(1, "Dota 2", 11, true).Game);
  capture_.UpdateReelmarkCaptureEnabled(Game(1, "Dota 2", 11, false).Game);
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"auto Dota 2 11 modes 2", "stop", "auto Dota 2 11 modes 2", "stop"}));
  EXPECT_FALSE(rec_->running);

  // The fake still has Dota 2 in front, so this starts it again and gives the following disable
  // something to stop.
  capture_.SetEnabled(true);
  capture_.SetEnabled(false);
  EXPECT_EQ(rec_->calls.back(), "stop");
  // Nothing in front: the zero game is refused by its capture flag.
  fakes_->current = {};
  capture_.SetEnabled(true);
  EXPECT_FALSE(rec_->running);
  EXPECT_GE(Logged("Capture is disabled for this game, not starting reelmark capture"), 1u);
}

TEST_F(CaptureTest, SettingsReachOnlyARunningRecorder) {
  // Nothing is recording yet, so the settings are not passed on.
  capture_.UpdateSettings(true, true);
  EXPECT_TRUE(rec_->calls.empty());
  capture_.OnForegroundGameChanged(Game(1, "Dota 2", 11));
  // The three calls cover the choices in turn: audio alone gives "audio", a restart outweighs the
  // audio change, and neither gives "settings".
  capture_.UpdateSettings(false, true);
  capture_.UpdateSettings(true, true);
  capture_.UpdateSettings(false, false);
  // Clip goes straight to the recorder, without a check of the running state.
  capture_.Clip("c1", "/tmp/c1.mp4", 5);
  capture_.Shutdown();
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"auto Dota 2 11 modes 2", "audio", "restart", "settings", "clip c1",
                                                   "shutdown"}));
}

TEST_F(CaptureTest, StatusFollowsServiceRecorderAndDesktopMode) {
  // The status object needs shared ownership of its controller, which the fixture's plain member
  // cannot give. Both controllers drive the same recorder fake.
  auto capture = std::make_shared<rc::reelmarkCaptureService>(fakes_, fakes_, rec_, fakes_, fakes_);
  rc::reelmarkStatus status(capture, fakes_, fakes_);
  fakes_->enabled = false;
  // Initialize is not called in this test: GetLastStatus computes on the calling thread and needs
  // no loop.
  EXPECT_EQ(status.GetLastStatus(), Status("disabled"));
  fakes_->enabled = true;
  EXPECT_EQ(status.GetLastStatus(), Status("enabled"));
  capture->OnForegroundGameChanged(Game(1, "Dota 2", 11));
  auto running = status.GetLastStatus();
  EXPECT_EQ(running, (rd::ReelmarkStatus{.Status = "running", .RecordingMode = rd::RecordMode::kAuto,
                                         .Game = Game(1, "Dota 2", 11).Game, .WindowHandle = 11}));
  fakes_->desktop = true;
  capture->OnDesktopModeStarted();
  // Desktop mode reports the monitor mode with neither game nor window, although the controller
  // does hold the desktop instance.
  EXPECT_EQ(status.GetLastStatus(),
            Status("running", rd::RecordMode::kMonitor, true));

}

// A callback that blocks the loop until released, and counts what it saw.
class Gate {
 public:
  // Records before it blocks, so WaitSeen can tell that the loop has arrived. The wait releases
  // `mu`, which lets the test look in meanwhile. Once opened, the gate stays open and later calls
  // pass straight through.
  void Enter(const rd::ReelmarkStatus& s) {
    std::unique_lock lock(mu);
    seen.push_back(s.Status);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // `n` is the total since the gate was made, not the number of new arrivals. The limit turns a
  // stuck loop into a failed test instead of a hang.
  bool WaitSeen(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> seen;
};

TEST_F(CaptureTest, StatusLoopRunsCallbacksInOrderAndDropsOverflow) {
  auto capture = std::make_shared<rc::reelmarkCaptureService>(fakes_, fakes_, rec_, fakes_, fakes_);
  // The log flag belongs to the process, so an overflow in an earlier run would otherwise swallow
  // the line expected below.
  rc::reelmarkStatus::ResetOverflowLogForTesting();
  // The gate and `order` live outside the inner block because the callbacks hold references to
  // them until the status object has ended its loop.
  Gate gate;
  std::vector<std::string> order;
  {
    rc::reelmarkStatus status(capture, fakes_, fakes_);
    status.RegisterStatusCallback([&](const rd::ReelmarkStatus& s) {
      order.push_back("first");
      gate.Enter(s);
    });
    status.RegisterStatusCallback([&](const rd::ReelmarkStatus&) { order.push_back("second"); });
    status.Initialize();
    status.refreshStatus();
    // The first request must have left the queue before it is filled. Were it still queued, just
    // nine more would fit and the count below would be off.
    ASSERT_TRUE(gate.WaitSeen(1));
    // The loop is blocked: ten wait in the queue, the eleventh is dropped and logged once.
    for (int i = 0; i < 11; ++i) status.refreshStatus();
    // Dropped like the eleventh, but without a second log line.
    for (int i = 0; i < 3; ++i) status.refreshStatus();
    EXPECT_EQ(Logged("Could not refresh Reelmark status due to channel buffer overflow"), 1u);
    gate.Open();
    // One request in progress and ten queued make 11.
    ASSERT_TRUE(gate.WaitSeen(11));
  }
  // Read without the gate's lock: the status destructor at the end of the block has waited for the
  // loop.
  EXPECT_EQ(gate.seen.size(), 11u);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "first");
  EXPECT_EQ(order[1], "second");
  EXPECT_EQ(Logged("Could not refresh Reelmark status due to channel buffer overflow"), 1u);
}

TEST(StatusRefresherTest, ABurstRefreshesOnceAfterTheQuietTime) {
  // The refresher takes its time from this clock, so the quiet period passes by Advance and not by
  // sleeping.
  base::FakeClock clock;
  // These are declared before the refresher and so destroyed after it, as its callback refers to
  // them.
  std::mutex mu;
  std::condition_variable cv;
  int refreshes = 0;
  rc::StatusRefresher refresher(
      [&] {
        std::lock_guard lock(mu);
        ++refreshes;
        cv.notify_all();
      },
      clock);
  refresher.Trigger();
  clock.Advance(1500ms);
  // Comes at 1.5 s and moves the due time from 2.0 s to 3.5 s.
  refresher.Trigger();
  // Makes sure the debouncer is waiting on the clock; an earlier Advance could pass unnoticed.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(1900ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  {
    std::lock_guard lock(mu);
    // The clock stands at 3.4 s. Without the restart by the second trigger, a refresh would have
    // come at 2.0 s.
    EXPECT_EQ(refreshes, 0);
  }
  // Reaches 3.5 s, exactly 2 s after the last trigger.
  clock.Advance(100ms);
  std::unique_lock lock(mu);
  // Waits in real time, as the callback may run on another thread after the clock has moved.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return refreshes == 1; }));
}

}  // namespace reelmark_capture_test
