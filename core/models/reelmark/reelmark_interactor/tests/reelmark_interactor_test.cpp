// The recorder interactor over a fake recorder (what it records, clips answered exactly once and
// never under the caller's lock, status refreshes, streams moved and muted, when settings start a
// new recording, devices the sound server lacks left unrecorded), and over the ffmpeg recorder
// under Xvfb with a private sound server (a window recorded and cut, its Game track moved and its
// Mic track muted in the same child and heard so, a new child for a picture setting; no sound
// server, no display and a display that ends).
#include "core/models/reelmark/reelmark_interactor/reelmark_interactor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lib/base/log.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/recorder/testing/clip_probe.h"
#include "platform/workspace/testing/x11_testing.h"

namespace reelmark_interactor_test {

namespace fs = std::filesystem;
namespace ri = ::core::models::reelmark::reelmark_interactor;
namespace pr = ::platform::recorder;
namespace ps = ::platform::screen;
namespace rd = ::core::reelmark_domains;
namespace rc = ::core::models::reelmark::reelmark_capture;
using ::core::models::reelmark::reelmark_types::ReelmarkGameInstance;
using namespace std::chrono_literals;
using Mode = rd::RecordMode;
using namespace ::platform::recorder::testing;

template <class F>
bool WaitFor(F done, std::chrono::milliseconds wait = 10s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class FakeRecorder final : public pr::Recorder {
 public:
  base::Status Start(const pr::Target& target, const pr::Encoder& encoder) override {
    std::lock_guard lock(mu);
    starts.push_back(target);
    encoders.push_back(encoder);
    if (!startError.empty()) return base::Fail(startError);
    running = runOnStart;
    // As the recorder tells of its first segment.
    if (runOnStart) {
      std::lock_guard notice(noticeMu);
      if (onChange) onChange();
    }
    return {};
  }
  void Stop() override {
    std::lock_guard lock(mu);
    ++stops;
    running = false;
  }
  bool Running() const override {
    ++looks;
    return running.load();
  }
  std::string Problem() const override {
    std::lock_guard lock(mu);
    return problem;
  }
  base::Result<pr::Cut> CutFrom(std::chrono::system_clock::time_point start, const std::string& output) override {
    std::lock_guard lock(mu);
    cutStarts.push_back(start);
    cutOutputs.push_back(output);
    if (!cutError.empty()) return base::Fail(cutError);
    return cut;
  }
  int ChildPid() const override {
    ++looks;
    return running ? pid.load() : 0;
  }
  pr::Target CurrentTarget() const override {
    std::lock_guard lock(mu);
    return starts.empty() ? pr::Target{} : starts.back();
  }
  void SetOnChange(std::function<void()> notice) override {
    std::lock_guard lock(noticeMu);
    onChange = std::move(notice);
  }
  // Changes what the recorder reports and tells of it, as the recorder's own thread does.
  void Set(bool isRunning, int childPid = 42, std::string why = "") {
    {
      std::lock_guard lock(mu);
      running = isRunning;
      pid = childPid;
      problem = std::move(why);
    }
    std::lock_guard lock(noticeMu);
    if (onChange) onChange();
  }

  mutable std::mutex mu;
  mutable std::atomic<int> looks{0};  // calls of Running and ChildPid
  std::mutex noticeMu;
  std::function<void()> onChange;
  std::string problem;
  std::vector<pr::Target> starts;
  std::vector<pr::Encoder> encoders;
  int stops = 0;
  std::atomic<bool> running{false};
  std::atomic<int> pid{42};
  bool runOnStart = true;  // false: running once the test says so (the first segment written)
  std::string startError, cutError;
  pr::Cut cut;
  std::vector<std::chrono::system_clock::time_point> cutStarts;
  std::vector<std::string> cutOutputs;
};

// Two monitors side by side, the right one primary; window 7 on the left one.
ri::Screen TwoMonitors(bool viewable = true) {
  return ri::Screen{
      .display = ":9",
      .monitors = [] {
        return base::Result<std::vector<ps::Monitor>>(
            std::vector<ps::Monitor>{{"DP-1", 0, 0, 1920, 1080, false}, {"HDMI-1", 1920, 0, 2560, 1440, true}});
      },
      .window = [viewable](unsigned long w) -> base::Result<ps::WindowPlace> {
        if (w != 7) return base::Fail("no window");
        return ps::WindowPlace{viewable, 100, 100, 800, 600};
      }};
}

TEST(ChooseTarget, WindowMonitorAndTracks) {
  struct Case {
    const char* name;
    uint64_t hwnd;
    std::vector<Mode> modes;
    bool viewable;
    std::string selected;
    Mode mode;
    unsigned long window;
    int x, width;
  };
  const Case cases[] = {
      {"auto, viewable window", 7, {Mode::kMonitor, Mode::kWindow, Mode::kAuto}, true, "", Mode::kWindow, 7, 0, 800},
      {"window mode alone", 7, {Mode::kWindow}, true, "", Mode::kWindow, 7, 0, 800},
      {"window not viewable: its monitor", 7, {Mode::kAuto}, false, "HDMI-1", Mode::kMonitor, 0, 0, 1920},
      {"monitor only: the window's monitor", 7, {Mode::kMonitor}, true, "", Mode::kMonitor, 0, 0, 1920},
      {"gone window: the selected monitor", 9, {Mode::kAuto}, true, "DP-1", Mode::kMonitor, 0, 0, 1920},
      {"desktop, selected monitor", 0, {Mode::kMonitor}, true, "DP-1", Mode::kMonitor, 0, 0, 1920},
      {"desktop, no selection: primary", 0, {Mode::kMonitor}, true, "", Mode::kMonitor, 0, 1920, 2560},
      {"desktop, unknown name: primary", 0, {Mode::kMonitor}, true, "VGA-9", Mode::kMonitor, 0, 1920, 2560},
  };
  for (const auto& c : cases) {
    ri::CaptureSettings s;
    s.selectedMonitor = c.selected;
    auto choice = ri::ChooseTarget(s, TwoMonitors(c.viewable), c.hwnd, c.modes);
    ASSERT_TRUE(choice) << c.name;
    EXPECT_EQ(choice->mode, c.mode) << c.name;
    EXPECT_EQ(choice->target.window, c.window) << c.name;
    EXPECT_EQ(choice->target.x, c.x) << c.name;
    EXPECT_EQ(choice->target.width, c.width) << c.name;
    EXPECT_EQ(choice->target.display, ":9") << c.name;
  }
}

TEST(ChooseTarget, SettingsShapeThePictureAndTheTracks) {
  ri::CaptureSettings s;
  s.fps = 60;
  s.width = 1920;
  s.height = 1080;
  s.cursor = false;
  s.clipLength = 45;
  auto primary = ri::ChooseTarget(s, TwoMonitors(), 0, {Mode::kMonitor});
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->target.fps, 60);
  EXPECT_FALSE(primary->target.cursor);
  EXPECT_EQ(primary->target.clipLength, 45s);
  // 2560×1440 is scaled to fit 1920×1080; an 800×600 window is not scaled up.
  EXPECT_EQ(primary->target.fitWidth, 1920);
  EXPECT_EQ(primary->target.fitHeight, 1080);
  auto window = ri::ChooseTarget(s, TwoMonitors(), 7, {Mode::kAuto});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->target.fitWidth, 0);
  EXPECT_EQ(window->target.fitHeight, 0);

  // Nothing mapped: one silent Game track.
  ASSERT_EQ(primary->target.tracks.size(), 1u);
  EXPECT_EQ(primary->target.tracks[0].handlerName, "Game");
  EXPECT_EQ(primary->target.tracks[0].source, "");
  s.gameOutput = "speakers";
  s.chatOutput = "headset";
  s.micInput = "mic";
  auto all = ri::ChooseTarget(s, TwoMonitors(), 0, {Mode::kMonitor});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->target.tracks.size(), 3u);
  EXPECT_EQ(all->target.tracks[0].source, "speakers.monitor");
  EXPECT_EQ(all->target.tracks[1].handlerName, "Chat");
  EXPECT_EQ(all->target.tracks[1].source, "headset.monitor");
  EXPECT_EQ(all->target.tracks[2].handlerName, "Mic");
  EXPECT_EQ(all->target.tracks[2].source, "mic");

  ri::Screen none = TwoMonitors();
  none.monitors = [] { return base::Result<std::vector<ps::Monitor>>(base::Fail("cannot open X display :9")); };
  EXPECT_FALSE(ri::ChooseTarget(s, none, 0, {Mode::kMonitor}));
}

// A sound server's devices: outputs, then inputs.
std::vector<platform::audio::Endpoint> Devices(const std::vector<std::string>& outputs,
                                               const std::vector<std::string>& inputs) {
  std::vector<platform::audio::Endpoint> out;
  for (const auto& o : outputs)
    out.push_back({.id = o, .direction = platform::audio::Direction::kRender, .monitorSource = o + ".monitor"});
  for (const auto& i : inputs) out.push_back({.id = i, .direction = platform::audio::Direction::kCapture});
  return out;
}

struct Saved {
  std::string id;
  std::chrono::nanoseconds length{};
  std::chrono::nanoseconds diff{};
  int64_t duplicated = 0;
  std::optional<base::Error> err;
  std::chrono::system_clock::time_point end{};
};

struct Fixture {
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  ri::CaptureSettings settings;
  std::mutex settingsMu;
  std::atomic<int> refreshes{0};
  std::atomic<int> probes{0};
  // Stands for the clip service's lock that the save callback takes.
  std::mutex sessionMutex;
  std::mutex savedMu;
  std::vector<Saved> saved;
  std::mutex streamMu;
  std::vector<std::string> streamCalls;  // "move Game speakers.monitor", "mute Mic 1"
  std::string moveError;
  std::unique_ptr<ri::reelmarkInteractor> interactor;

  Fixture() {
    interactor = std::make_unique<ri::reelmarkInteractor>(ri::Options{
        .recorder = recorder,
        .settings =
            [this] {
              std::lock_guard lock(settingsMu);
              return settings;
            },
        .screen = TwoMonitors(),
        .encoder = pr::Libx264Recording,
        .moveStream =
            [this](int pid, const std::string& track, const std::string& source) -> base::Status {
              std::lock_guard lock(streamMu);
              streamCalls.push_back("move " + std::to_string(pid) + " " + track + " " + source);
              if (!moveError.empty()) return base::Fail(moveError);
              return {};
            },
        .muteStream =
            [this](int pid, const std::string& track, bool mute) -> base::Status {
              std::lock_guard lock(streamMu);
              streamCalls.push_back("mute " + std::to_string(pid) + " " + track + " " + (mute ? "1" : "0"));
              return {};
            },
        .devices = [] { return Devices({"speakers", "headset", "gone", "chat"}, {"mic"}); },
        .initialize = [this] { ++probes; }});
    interactor->SetStatusRefresh([this] { ++refreshes; });
    interactor->InitializeInteractor([this](const std::string& id, std::chrono::nanoseconds length,
                                            std::chrono::system_clock::time_point, std::chrono::nanoseconds,
                                            std::chrono::nanoseconds, std::chrono::nanoseconds diff, int64_t dup,
                                            const std::optional<base::Error>& err) {
      std::lock_guard session(sessionMutex);
      std::lock_guard lock(savedMu);
      saved.push_back({id, length, diff, dup, err});
    });
  }
  size_t SavedCount() {
    std::lock_guard lock(savedMu);
    return saved.size();
  }
};

TEST(ReelmarkInteractor, ClipMomentAnswersOnceOffTheCallersLock) {
  Fixture f;
  {
    // Not recording: an error, after ClipMoment has returned with the caller's lock still held.
    std::lock_guard session(f.sessionMutex);
    f.interactor->ClipMoment("a", "/x/a.mp4", 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.SavedCount(), 0u);
  }
  ASSERT_TRUE(WaitFor([&] { return f.SavedCount() == 1; }));

  f.interactor->StartReelmarkExecutableAuto("game", 1, 7, {Mode::kAuto});
  f.recorder->cut.length = 29s;
  f.recorder->cut.duplicatedFrames = 3;
  f.recorder->cut.videoAudioDiff = 20ms;
  const int64_t start = 1'700'000'000'123'000'000;
  f.interactor->ClipMoment("b", "/x/b.mp4", start);
  ASSERT_TRUE(WaitFor([&] { return f.SavedCount() == 2; }));
  {
    std::lock_guard lock(f.recorder->mu);
    f.recorder->cutError = "the segments are gone";
  }
  f.interactor->ClipMoment("c", "/x/c.mp4", 0);
  ASSERT_TRUE(WaitFor([&] { return f.SavedCount() == 3; }));
  std::this_thread::sleep_for(30ms);

  std::lock_guard lock(f.savedMu);
  ASSERT_EQ(f.saved.size(), 3u);
  EXPECT_EQ(f.saved[0].id, "a");
  EXPECT_TRUE(f.saved[0].err);
  EXPECT_EQ(f.saved[1].id, "b");
  EXPECT_FALSE(f.saved[1].err);
  EXPECT_EQ(f.saved[1].length, 29s);
  EXPECT_EQ(f.saved[1].diff, 20ms);
  EXPECT_EQ(f.saved[1].duplicated, 3);
  EXPECT_EQ(f.saved[2].id, "c");
  ASSERT_TRUE(f.saved[2].err);
  EXPECT_NE(f.saved[2].err->Text().find("the segments are gone"), std::string::npos);
  std::lock_guard r(f.recorder->mu);
  ASSERT_EQ(f.recorder->cutStarts.size(), 2u);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(f.recorder->cutStarts[0].time_since_epoch()).count(),
            start);
  // 0: from the oldest segment.
  EXPECT_EQ(f.recorder->cutStarts[1], std::chrono::system_clock::time_point{});
  EXPECT_EQ(f.recorder->cutOutputs[0], "/x/b.mp4");
}

TEST(ReelmarkInteractor, StartStopModeAndStatusRefreshes) {
  Fixture f;
  f.interactor->Initialize();
  EXPECT_EQ(f.probes.load(), 1);
  EXPECT_EQ(f.interactor->GetCurrentCaptureMode(), Mode::kNone);

  f.interactor->StartReelmarkExecutableAuto("game", 1, 7, {Mode::kAuto});
  EXPECT_EQ(f.interactor->GetCurrentCaptureMode(), Mode::kWindow);
  EXPECT_TRUE(f.interactor->IsReelmarkRunning());
  // The start's own request, then the watcher's when running begins.
  ASSERT_TRUE(WaitFor([&] { return f.refreshes.load() >= 2; }));
  {
    std::lock_guard lock(f.recorder->mu);
    ASSERT_EQ(f.recorder->starts.size(), 1u);
    EXPECT_EQ(f.recorder->starts[0].window, 7u);
    EXPECT_EQ(f.recorder->encoders[0].name, "libx264");
  }

  // The child ending by itself is heard without any call.
  const int before = f.refreshes.load();
  f.recorder->Set(false);
  ASSERT_TRUE(WaitFor([&] { return f.refreshes.load() > before; }));
  EXPECT_FALSE(f.interactor->IsReelmarkRunning());

  f.interactor->StartReelmarkExecutable("reelmark.desktopModeGameName", 0, 0, Mode::kMonitor);
  EXPECT_EQ(f.interactor->GetCurrentCaptureMode(), Mode::kMonitor);
  const int beforeStop = f.refreshes.load();
  f.interactor->StopReelmarkExecutable();
  EXPECT_GT(f.refreshes.load(), beforeStop);
  EXPECT_FALSE(f.interactor->IsReelmarkRunning());
  EXPECT_EQ(f.interactor->GetCurrentCaptureMode(), Mode::kNone);

  // A start that fails records nothing and clips answer with an error.
  f.recorder->startError = "cannot open X display";
  f.interactor->StartReelmarkExecutableAuto("game", 1, 7, {Mode::kAuto});
  EXPECT_FALSE(f.interactor->IsReelmarkRunning());
  f.interactor->ClipMoment("d", "/x/d.mp4", 0);
  ASSERT_TRUE(WaitFor([&] { return f.SavedCount() == 1; }));
  std::lock_guard lock(f.savedMu);
  EXPECT_TRUE(f.saved[0].err);
}

TEST(ReelmarkInteractor, OnlyAChangedPictureOrTrackSetStartsAgain) {
  Fixture f;
  {
    std::lock_guard lock(f.settingsMu);
    f.settings.gameOutput = "speakers";
    f.settings.micInput = "mic";
  }
  f.interactor->StartReelmarkExecutable("desktop", 0, 0, Mode::kMonitor);
  auto starts = [&] {
    std::lock_guard lock(f.recorder->mu);
    return f.recorder->starts.size();
  };
  auto change = [&](auto edit) {
    std::lock_guard lock(f.settingsMu);
    edit(f.settings);
  };
  auto streamCalls = [&] {
    std::lock_guard lock(f.streamMu);
    return std::exchange(f.streamCalls, {});
  };
  using Calls = std::vector<std::string>;
  ASSERT_EQ(starts(), 1u);
  // Nothing changed, whatever the flag says.
  f.interactor->SendSettingsMaybeRestart(false);
  f.interactor->SendSettingsMaybeRestart(true);
  f.interactor->SendSettingsChangeAudio();
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(streamCalls(), Calls{});

  // Another output: the running stream moves.
  change([](ri::CaptureSettings& s) { s.gameOutput = "headset"; });
  f.interactor->SendSettingsChangeAudio();
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(streamCalls(), Calls{"move 42 Game headset.monitor"});
  // The microphone muted (it then maps to no input) and unmuted: its track stays.
  change([](ri::CaptureSettings& s) {
    s.micMuted = true;
    s.micInput = "none";
  });
  f.interactor->SendSettingsMaybeRestart(false);
  EXPECT_EQ(streamCalls(), Calls{"mute 42 Mic 1"});
  change([](ri::CaptureSettings& s) {
    s.micMuted = false;
    s.micInput = "mic";
  });
  f.interactor->SendSettingsMaybeRestart(true);
  EXPECT_EQ(streamCalls(), Calls{"mute 42 Mic 0"});
  EXPECT_EQ(starts(), 1u);

  // A new recording: a move the server refuses, a track more, silence to sound, the picture.
  const std::vector<std::function<void(ri::CaptureSettings&)>> edits = {
      [](ri::CaptureSettings& s) { s.gameOutput = "gone"; },
      [](ri::CaptureSettings& s) { s.chatOutput = "chat"; },
      [](ri::CaptureSettings& s) { s.fps = 60; },
      [](ri::CaptureSettings& s) { s.cursor = false; },
      [](ri::CaptureSettings& s) { s.width = 1280; },
  };
  f.moveError = "no such source";
  size_t expected = 1;
  for (const auto& edit : edits) {
    change(edit);
    f.interactor->SendSettingsChangeAudio();
    EXPECT_EQ(starts(), ++expected);
    f.moveError.clear();
  }
  change([](ri::CaptureSettings& s) { s.gameOutput = "none"; });
  f.interactor->SendSettingsChangeAudio();
  EXPECT_EQ(starts(), ++expected);
  change([](ri::CaptureSettings& s) { s.gameOutput = "speakers"; });
  f.interactor->SendSettingsChangeAudio();
  EXPECT_EQ(starts(), ++expected);
  // Devices the sound server does not have: Game records silence, Chat is left out.
  change([](ri::CaptureSettings& s) {
    s.gameOutput = "unplugged";
    s.chatOutput = "unplugged";
  });
  f.interactor->SendSettingsChangeAudio();
  EXPECT_EQ(starts(), ++expected);
  {
    std::lock_guard lock(f.recorder->mu);
    const auto& tracks = f.recorder->starts.back().tracks;
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].handlerName, "Game");
    EXPECT_EQ(tracks[0].source, "");
    EXPECT_EQ(tracks[1].handlerName, "Mic");
  }
  f.interactor->RestartReelmarkExecutable();
  EXPECT_EQ(starts(), ++expected);

  // Stopped: settings start nothing.
  f.interactor->Shutdown();
  EXPECT_FALSE(f.interactor->IsReelmarkRunning());
  change([](ri::CaptureSettings& s) { s.fps = 24; });
  f.interactor->SendSettingsMaybeRestart(true);
  f.interactor->RestartReelmarkExecutable();
  EXPECT_EQ(starts(), expected);
}

TEST(ReelmarkInteractor, AMutedMicrophoneIsMutedAgainInARestartedChild) {
  Fixture f;
  {
    std::lock_guard lock(f.settingsMu);
    f.settings.micInput = "mic";
  }
  f.interactor->StartReelmarkExecutable("desktop", 0, 0, Mode::kMonitor);
  {
    std::lock_guard lock(f.settingsMu);
    f.settings.micMuted = true;
    f.settings.micInput = "none";
  }
  f.interactor->SendSettingsChangeAudio();
  auto calls = [&] {
    std::lock_guard lock(f.streamMu);
    return f.streamCalls;
  };
  ASSERT_TRUE(WaitFor([&] { return calls().size() == 1; }));
  // The recorder starts its child again: another pid, whose microphone is muted as well.
  f.recorder->Set(true, 43);
  ASSERT_TRUE(WaitFor([&] { return calls().size() == 2; }));
  EXPECT_EQ(calls(), (std::vector<std::string>{"mute 42 Mic 1", "mute 43 Mic 1"}));
  {
    std::lock_guard lock(f.recorder->mu);
    EXPECT_EQ(f.recorder->starts.size(), 1u);
  }
}

// What the capture controller needs besides the interactor: no desktop mode, capture on, every
// mode allowed.
class ControllerFakes final : public rc::ICaptureDesktopMode,
                              public rc::ICaptureGameDetector,
                              public rc::ICaptureEnabled,
                              public rc::ICaptureRecordingModes {
 public:
  base::Result<ReelmarkGameInstance> GetDesktopModeGameInstance() override { return base::Fail("none"); }
  bool IsInDesktopMode() override { return false; }
  ReelmarkGameInstance GetCurrentReelmarkGame() override { return {}; }
  bool Enabled() override { return true; }
  std::vector<Mode> GetAvailableRecordingModes(const std::string&) override { return {Mode::kAuto, Mode::kMonitor}; }
};

// The controller and the status module over this interactor: the status follows the recorder
// (its first segment, its end) with no other request for a refresh.
TEST(ReelmarkInteractor, TheStatusFollowsTheRecorderUnderTheController) {
  auto recorder = std::make_shared<FakeRecorder>();
  recorder->runOnStart = false;
  auto interactor = std::make_shared<ri::reelmarkInteractor>(ri::Options{.recorder = recorder,
                                                                         .settings = [] { return ri::CaptureSettings{}; },
                                                                         .screen = TwoMonitors(),
                                                                         .encoder = pr::Libx264Recording,
                                                                         .moveStream = nullptr,
                                                                         .muteStream = nullptr,
                                                                         .devices = [] { return Devices({}, {}); },
                                                                         .initialize = nullptr});
  auto fakes = std::make_shared<ControllerFakes>();
  auto controller = std::make_shared<rc::reelmarkCaptureService>(fakes, fakes, interactor, fakes, fakes);
  rc::reelmarkStatus status(controller, fakes, fakes);
  std::mutex mu;
  std::vector<rd::ReelmarkStatus> seen;
  status.RegisterStatusCallback([&](const rd::ReelmarkStatus& s) {
    std::lock_guard lock(mu);
    seen.push_back(s);
  });
  status.Initialize();
  interactor->SetStatusRefresh([&] { status.refreshStatus(); });
  auto last = [&] {
    std::lock_guard lock(mu);
    return seen.empty() ? std::string() : seen.back().Status;
  };

  ReelmarkGameInstance game;
  game.Game.Id = 5;
  game.Game.Name = "Dota 2";
  game.Game.CaptureEnabled = true;
  game.Pid = 77;
  game.Hwnd = 7;
  controller->OnForegroundGameChanged(game);
  // Started, but no segment yet: "enabled".
  ASSERT_TRUE(WaitFor([&] { return last() == "enabled"; }));
  recorder->Set(true);
  ASSERT_TRUE(WaitFor([&] { return last() == "running"; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.back().Game.Id, 5);
    EXPECT_EQ(seen.back().WindowHandle, 7u);
  }
  // The recorder starts its child again, and waits for a display: still running (the session
  // goes on), and the status says what it waits for.
  auto statuses = [&] {
    std::lock_guard lock(mu);
    return seen.size();
  };
  size_t before = statuses();
  recorder->Set(true, 43);
  ASSERT_TRUE(WaitFor([&] { return statuses() > before; }));
  recorder->Set(true, 0, "the display :9 is gone");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return seen.back().Reason == "the display :9 is gone";
  }));
  {
    std::lock_guard lock(mu);
    for (size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].Status, "running") << i;
  }
  // It stops for good: "enabled", with the reason.
  recorder->Set(false, 0, "the screen recorder ended twice within a minute: signal: killed");
  ASSERT_TRUE(WaitFor([&] { return last() == "enabled"; }));
  {
    std::lock_guard lock(mu);
    EXPECT_NE(seen.back().Reason.find("twice"), std::string::npos) << seen.back().Reason;
  }
  recorder->Set(true);
  controller->OnGameClosed(game);
  ASSERT_TRUE(WaitFor([&] { return last() == "enabled"; }));
  interactor->SetStatusRefresh({});
  status.Stop();
}

// Nothing is looked at while the recorder tells of no change: no wake-ups without a recorder.
TEST(ReelmarkInteractor, LooksAtTheRecorderOnlyWhenItTellsOfAChange) {
  Fixture f;
  f.recorder->looks = 0;
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(f.recorder->looks.load(), 0);
  f.recorder->Set(false);
  EXPECT_TRUE(WaitFor([&] { return f.recorder->looks.load() > 0; }));
}

TEST(WithSourcesPresent, SilencesTheTracksWhoseDeviceIsGone) {
  pr::Target t;
  t.tracks = {{"Game", "speakers.monitor"}, {"Chat", "headset.monitor"}, {"Mic", "mic"}, {"Game2", ""}};
  struct Case {
    const char* name;
    std::vector<platform::audio::Endpoint> devices;
    std::vector<std::string> sources;
  };
  const Case cases[] = {
      {"all there", Devices({"speakers", "headset"}, {"mic"}), {"speakers.monitor", "headset.monitor", "mic", ""}},
      {"the headset gone", Devices({"speakers"}, {"mic"}), {"speakers.monitor", "", "mic", ""}},
      {"no sound server", {}, {"", "", "", ""}},
      // A sink named like the input is no input.
      {"an output of the input's name", Devices({"speakers", "headset", "mic"}, {}), {"speakers.monitor", "headset.monitor", "", ""}},
  };
  for (const auto& c : cases) {
    const auto out = ri::WithSourcesPresent(t, c.devices);
    ASSERT_EQ(out.tracks.size(), 4u) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out.tracks[i].source, c.sources[i]) << c.name << " " << i;
      EXPECT_EQ(out.tracks[i].handlerName, t.tracks[i].handlerName) << c.name;
    }
  }
}

// The interactor over the ffmpeg recorder under Xvfb, with a private sound server (or an address
// where none answers) and a private log filter for its ERROR lines.
struct Desk {
  std::unique_ptr<platform::x11_testing::Xvfb> x;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse;
  std::string display;      // where the interactor looks
  std::string soundServer;  // where the recorder and the device list look
  fs::path dir;
  std::unique_ptr<platform::audio::Connection> devices;
  std::shared_ptr<pr::Recorder> recorder;
  std::shared_ptr<base::RecordingLogWriter> errors = std::make_shared<base::RecordingLogWriter>();
  std::string errorFilter;
  std::mutex mu;
  std::condition_variable cv;
  ri::CaptureSettings settings;  // guarded by mu
  std::vector<Saved> saved;      // guarded by mu
  std::atomic<int> refreshes{0};
  std::unique_ptr<ri::reelmarkInteractor> interactor;

  ~Desk() {
    interactor.reset();
    base::DefaultLogger().RemoveFilter(errorFilter);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  void Change(const std::function<void(ri::CaptureSettings&)>& edit) {
    std::lock_guard lock(mu);
    edit(settings);
  }
  // Asks for a clip from `start` (0: the oldest) and waits for its answer.
  std::optional<Saved> Clip(const std::string& id, std::chrono::system_clock::time_point start = {}) {
    const std::string out = (dir / "clips" / (id + ".mp4")).string();
    const int64_t from = start == std::chrono::system_clock::time_point{}
                             ? 0
                             : std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    interactor->ClipMoment(id, out, from);
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 20s, [&] { return !saved.empty() && saved.back().id == id; })) return std::nullopt;
    return saved.back();
  }
  std::string File(const std::string& id) const { return (dir / "clips" / (id + ".mp4")).string(); }
  size_t SavedCount() {
    std::lock_guard lock(mu);
    return saved.size();
  }
  std::vector<std::string> ErrorLines() {
    base::DefaultLogger().Flush();
    return errors->Messages();
  }
};

// A display number no X server holds.
std::string FreeDisplay() {
  for (int n = 900 + ::getpid() % 500;; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
}

struct DeskSetup {
  bool display = true;      // false: the interactor looks at a display no server holds
  bool soundServer = true;  // false: the sound server's address leads nowhere
};

// Skips (nullptr) when Xvfb, pulseaudio or ffmpeg is missing.
std::unique_ptr<Desk> StartDesk(const DeskSetup& setup, const ri::CaptureSettings& settings) {
  if (!base::LookPath("ffmpeg") || !base::LookPath("ffprobe") || !platform::audio::testing::PulseServer::Installed())
    return nullptr;
  auto d = std::make_unique<Desk>();
  d->dir = fs::temp_directory_path() / ("kv-interactor-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(d->dir);
  auto x = platform::x11_testing::Xvfb::Start("640x480x24");
  if (!x) return nullptr;
  d->x = std::move(*x);
  d->display = setup.display ? d->x->Display() : FreeDisplay();
  auto pulse = platform::audio::testing::PulseServer::Start({{"kvquiet", "Quiet output"}, {"kvtone", "Tone output"}});
  if (!pulse) return nullptr;
  d->pulse = std::move(*pulse);
  if (!d->pulse->Control({"load-module", "module-sine", "sink=kvtone", "frequency=440"}) ||
      !d->pulse->Control({"load-module", "module-sine-source", "source_name=kvmic", "frequency=660"}))
    return nullptr;
  d->soundServer = setup.soundServer ? d->pulse->Address() : "unix:" + (d->dir / "nothing" / "native").string();
  d->devices = platform::audio::NewPulseConnection({.server = d->soundServer, .timeout = 1000ms});
  d->settings = settings;
  d->settings.thumbsFolder = (d->dir / "clips" / "thumbs").string();
  d->errorFilter = "interactor-errors-" + d->dir.filename().string();
  base::DefaultLogger().AddFilter(d->errorFilter, base::LogLevel::kError, d->errors);

  Desk* desk = d.get();
  pr::Options ro = ri::RecorderOptions((d->dir / "buffer").string(), d->display, [desk] { return desk->devices->Endpoints(); });
  ro.env = {"HOME=" + d->pulse->Folder(), "XDG_RUNTIME_DIR=" + d->pulse->Folder(), "PULSE_SERVER=" + d->soundServer};
  ro.cutWait = 8s;
  d->recorder = pr::NewFfmpegRecorder(ro);
  d->interactor = std::make_unique<ri::reelmarkInteractor>(ri::Options{
      .recorder = d->recorder,
      .settings =
          [desk] {
            std::lock_guard lock(desk->mu);
            return desk->settings;
          },
      .screen = ri::X11Screen(d->display),
      .encoder = pr::Libx264Recording,
      .moveStream = [desk](int pid, const std::string& track,
                           const std::string& to) { return platform::audio::MoveRecordStream(pid, track, to, desk->soundServer); },
      .muteStream = [desk](int pid, const std::string& track,
                           bool mute) { return platform::audio::MuteRecordStream(pid, track, mute, desk->soundServer); },
      .devices = [desk] { return desk->devices->Endpoints(); },
      .initialize = nullptr});
  d->interactor->SetStatusRefresh([desk] { ++desk->refreshes; });
  d->interactor->InitializeInteractor([desk](const std::string& id, std::chrono::nanoseconds length,
                                             std::chrono::system_clock::time_point end, std::chrono::nanoseconds,
                                             std::chrono::nanoseconds, std::chrono::nanoseconds diff, int64_t dup,
                                             const std::optional<base::Error>& err) {
    std::lock_guard lock(desk->mu);
    desk->saved.push_back({id, length, diff, dup, err, end});
    desk->cv.notify_all();
  });
  return d;
}

// A window is recorded, refreshed to running and cut into a clip of its picture and named tracks.
// Another output for Game and a muted microphone keep the child, and the tracks follow: Game
// heard from the tone's output, Mic silent. The window made full screen is recorded at its new
// size by a new child, still running. A picture setting (the size to fit) starts another child,
// and a clip reaching back before it holds only the new picture.
TEST(ReelmarkInteractorReal, MovesAndMutesInTheSameChildAndANewPictureInANewOne) {
  ri::CaptureSettings settings;
  settings.gameOutput = "kvquiet";
  settings.micInput = "kvmic";
  auto d = StartDesk({}, settings);
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  auto window = platform::x11_testing::ShowWindow(d->display, 40, 40, 320, 240, 0x3060c0);
  ASSERT_TRUE(window) << window.error().Text();

  d->interactor->StartReelmarkExecutableAuto("game", 1, *window, {Mode::kAuto});
  EXPECT_EQ(d->interactor->GetCurrentCaptureMode(), Mode::kWindow);
  ASSERT_TRUE(WaitFor([&] { return d->interactor->IsReelmarkRunning(); }, 15s));
  ASSERT_TRUE(WaitFor([&] { return d->refreshes.load() >= 2; }));
  std::this_thread::sleep_for(2500ms);
  auto before = d->Clip("before");
  ASSERT_TRUE(before);
  ASSERT_FALSE(before->err) << before->err->Text();
  EXPECT_GT(before->length, 1s);
  EXPECT_TRUE(fs::is_directory(d->settings.thumbsFolder));
  auto streams = Streams(d->File("before"));
  ASSERT_EQ(streams.size(), 3u) << streams.dump();
  EXPECT_EQ(streams[0]["width"], 320);
  EXPECT_EQ(streams[1]["tags"]["handler_name"], "Game");
  EXPECT_EQ(streams[2]["tags"]["handler_name"], "Mic");
  EXPECT_LT(MeanVolume(d->File("before"), 0), -80);  // the quiet output
  EXPECT_GT(MeanVolume(d->File("before"), 1), -20);  // the microphone's tone

  const int pid = d->recorder->ChildPid();
  ASSERT_NE(pid, 0);
  const std::string tone = d->pulse->SourceIndex("kvtone.monitor");
  EXPECT_EQ(d->pulse->StreamSources().find(tone + " "), std::string::npos);
  d->Change([](ri::CaptureSettings& s) { s.gameOutput = "kvtone"; });
  d->interactor->SendSettingsChangeAudio();
  EXPECT_NE(d->pulse->StreamSources().find(tone + " "), std::string::npos);
  // The clip service maps a muted microphone to no input.
  d->Change([](ri::CaptureSettings& s) {
    s.micMuted = true;
    s.micInput = "none";
  });
  d->interactor->SendSettingsMaybeRestart(false);
  const auto changed = std::chrono::system_clock::now();
  EXPECT_EQ(d->recorder->ChildPid(), pid);
  std::this_thread::sleep_for(4500ms);
  auto after = d->Clip("after", changed + 2s);
  ASSERT_TRUE(after);
  ASSERT_FALSE(after->err) << after->err->Text();
  EXPECT_EQ(d->recorder->ChildPid(), pid);
  streams = Streams(d->File("after"));
  ASSERT_EQ(streams.size(), 3u) << streams.dump();
  EXPECT_EQ(streams[2]["tags"]["handler_name"], "Mic");
  EXPECT_GT(MeanVolume(d->File("after"), 0), -20);  // Game now hears the tone's output
  EXPECT_LT(MeanVolume(d->File("after"), 1), -80);  // Mic muted, its track kept

  // The window is made full screen: a new child records it whole, at its new size, and the
  // recording runs on (its muted microphone muted in the new child too).
  ASSERT_TRUE(PlaceWindow(d->display, *window, 0, 0, 640, 480));
  ASSERT_TRUE(WaitFor([&] { return d->recorder->ChildPid() != pid && d->recorder->ChildPid() != 0; }, 15s));
  EXPECT_TRUE(d->interactor->IsReelmarkRunning());
  std::this_thread::sleep_for(2500ms);
  auto grown = d->Clip("grown", std::chrono::system_clock::now() - 1s);
  ASSERT_TRUE(grown);
  ASSERT_FALSE(grown->err) << grown->err->Text();
  streams = Streams(d->File("grown"));
  ASSERT_EQ(streams.size(), 3u) << streams.dump();
  EXPECT_EQ(streams[0]["width"], 640);
  EXPECT_EQ(streams[0]["height"], 480);
  EXPECT_LT(MeanVolume(d->File("grown"), 1), -80);
  const int grownPid = d->recorder->ChildPid();

  const auto resized = std::chrono::system_clock::now();
  d->Change([](ri::CaptureSettings& s) {
    s.width = 160;
    s.height = 160;
  });
  d->interactor->SendSettingsMaybeRestart(false);
  EXPECT_NE(d->recorder->ChildPid(), grownPid);
  ASSERT_TRUE(WaitFor([&] { return d->interactor->IsReelmarkRunning(); }, 15s));
  std::this_thread::sleep_for(2500ms);
  auto fitted = d->Clip("fitted", resized - 3s);
  ASSERT_TRUE(fitted);
  ASSERT_FALSE(fitted->err) << fitted->err->Text();
  streams = Streams(d->File("fitted"));
  ASSERT_GE(streams.size(), 2u) << streams.dump();
  EXPECT_EQ(streams[0]["width"], 160);  // 640×480 fitted into 160×160
  EXPECT_EQ(streams[0]["height"], 120);
  EXPECT_GT(MeanVolume(d->File("fitted"), 0), -20);
  // Nothing of the first child's recording (the cut's start placed on the wall clock).
  EXPECT_GE(fitted->end - fitted->length, resized - 100ms);

  d->interactor->Shutdown();
  EXPECT_FALSE(d->interactor->IsReelmarkRunning());
  EXPECT_EQ(d->recorder->ChildPid(), 0);
  EXPECT_EQ(d->ErrorLines(), std::vector<std::string>{});
}

// What is missing, at the start or later: the recording goes on where it can (silence for a
// sound server that is not there), waits for a display that ended (running, saying why, its clips
// cut from what it recorded before); else each clip is answered once with an error, one ERROR
// line says why, and the process goes on.
TEST(ReelmarkInteractorReal, WithoutASoundServerOrADisplay) {
  struct Case {
    const char* name;
    DeskSetup setup;
    bool endDisplay;      // the X server ends while recording
    bool records;         // running, a clip is cut
    bool silentGame;      // its Game track silent, and no Mic (its device is not there)
    const char* problem;  // in the reason the interactor gives
    int errorLines;
  };
  const Case cases[] = {
      {"no sound server: a silent Game track", {.soundServer = false}, false, true, true, "", 0},
      {"no display", {.display = false}, false, false, false, "cannot open", 1},
      {"the display ends while recording", {}, true, true, false, "display", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ri::CaptureSettings settings;
    settings.gameOutput = "kvtone";  // the sound server's devices, whether it answers or not
    settings.micInput = "kvmic";
    auto d = StartDesk(c.setup, settings);
    if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
    d->interactor->StartReelmarkExecutable("reelmark.desktopModeGameName", 0, 0, Mode::kMonitor);
    if (c.setup.display) {
      ASSERT_TRUE(WaitFor([&] { return d->interactor->IsReelmarkRunning(); }, 15s));
      std::this_thread::sleep_for(2500ms);
    }
    if (c.endDisplay) {
      ::kill(d->x->Pid(), SIGKILL);
      ASSERT_TRUE(WaitFor([&] { return d->recorder->ChildPid() == 0; }, 15s));
    }
    auto clip = d->Clip("clip");
    ASSERT_TRUE(clip);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(d->SavedCount(), 1u);
    EXPECT_EQ(d->interactor->IsReelmarkRunning(), c.records);
    const std::string problem = base::strings::ToLower(d->interactor->RecordingProblem());
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    if (c.records) {
      ASSERT_FALSE(clip->err) << clip->err->Text();
      const auto streams = Streams(d->File("clip"));
      ASSERT_EQ(streams.size(), c.silentGame ? 2u : 3u) << streams.dump();
      EXPECT_EQ(streams[1]["tags"]["handler_name"], "Game");
      if (c.silentGame) {
        EXPECT_LT(MeanVolume(d->File("clip"), 0), -80);
      } else {
        EXPECT_GT(MeanVolume(d->File("clip"), 0), -20);
      }
    } else {
      EXPECT_TRUE(clip->err);
    }
    const auto errors = d->ErrorLines();
    EXPECT_EQ(errors.size(), size_t(c.errorLines)) << ::testing::PrintToString(errors);
  }
}

// Desktop capture on the second of two RandR monitors named in the settings: the clip holds that
// monitor's rectangle (the right half, painted blue), not the primary's (red).
TEST(ReelmarkInteractorReal, TheSelectedSecondMonitorIsRecorded) {
  auto x = platform::x11_testing::Xvfb::Start("1280x480x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  auto pulse = platform::audio::testing::PulseServer::Start({{"kvgame", "Game output"}});
  if (!pulse) GTEST_SKIP() << pulse.error().Text();
  auto ffmpeg = base::LookPath("ffmpeg");
  if (!ffmpeg || !base::LookPath("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  auto set = platform::x11_testing::SetMonitors((*x)->Display(), {{"LEFT-1", 0, 0, 640, 480, true},
                                                                  {"RIGHT-1", 640, 0, 640, 480, false}});
  ASSERT_TRUE(set) << set.error().Text();
  ASSERT_TRUE(platform::x11_testing::PaintRoot((*x)->Display(),
                                               [](int px, int) { return px < 640 ? 0xff0000u : 0x0000ffu; }));

  const fs::path dir = fs::temp_directory_path() / ("kv-interactor-monitor-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  pr::Options ro;
  ro.folder = (dir / "buffer").string();
  ro.env = (*pulse)->Environment();
  ro.cutWait = 8s;
  ri::CaptureSettings settings;
  settings.gameOutput = "kvgame";
  settings.selectedMonitor = "RIGHT-1";
  settings.thumbsFolder = (dir / "clips" / "thumbs").string();
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Saved> saved;
  const std::string out = (dir / "clips" / "desktop.mp4").string();
  {
    ri::reelmarkInteractor interactor(ri::Options{.recorder = pr::NewFfmpegRecorder(ro),
                                                  .settings = [&] { return settings; },
                                                  .screen = ri::X11Screen((*x)->Display()),
                                                  .encoder = pr::Libx264Recording,
                                                  .moveStream = nullptr,
                                                  .muteStream = nullptr,
                                                  .initialize = nullptr});
    interactor.InitializeInteractor([&](const std::string& id, std::chrono::nanoseconds length,
                                        std::chrono::system_clock::time_point, std::chrono::nanoseconds,
                                        std::chrono::nanoseconds, std::chrono::nanoseconds, int64_t,
                                        const std::optional<base::Error>& err) {
      std::lock_guard lock(mu);
      saved = Saved{id, length, {}, 0, err};
      cv.notify_all();
    });
    interactor.StartReelmarkExecutable("Desktop", 0, 0, Mode::kMonitor);
    ASSERT_TRUE(WaitFor([&] { return interactor.IsReelmarkRunning(); }, 15s));
    std::this_thread::sleep_for(1500ms);
    interactor.ClipMoment("desktop", out, 0);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return saved.has_value(); }));
    ASSERT_FALSE(saved->err) << saved->err->Text();
    lock.unlock();
    interactor.Shutdown();
  }
  base::Cmd probe(*base::LookPath("ffprobe"), {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=width,height", "-of", "csv=p=0", out});
  probe.Stdout = base::CmdStream::Capture;
  ASSERT_TRUE(probe.Run());
  EXPECT_EQ(probe.CapturedStdout(), "640,480\n");
  // One pixel of the picture's middle, as R G B.
  base::Cmd pixel(*ffmpeg, {"ffmpeg", "-v", "error", "-i", out, "-frames:v", "1", "-vf", "scale=1:1", "-pix_fmt",
                            "rgb24", "-f", "rawvideo", "pipe:1"});
  pixel.Stdout = base::CmdStream::Capture;
  ASSERT_TRUE(pixel.Run());
  const std::string rgb = pixel.CapturedStdout();
  ASSERT_EQ(rgb.size(), 3u);
  EXPECT_LT(static_cast<unsigned char>(rgb[0]), 60) << "red";
  EXPECT_GT(static_cast<unsigned char>(rgb[2]), 180) << "blue";
  fs::remove_all(dir);
}

}  // namespace reelmark_interactor_test
