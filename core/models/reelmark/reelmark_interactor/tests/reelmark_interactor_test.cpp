// The recorder interactor over a fake recorder (what it records, clips answered exactly once and
// never under the caller's lock, status refreshes, streams moved and muted, when settings start a
// new recording), and once over the ffmpeg recorder under Xvfb with a private sound server (a
// window recorded and cut, its output moved in the same child, a new child for a picture setting).
#include "core/models/reelmark/reelmark_interactor/reelmark_interactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lib/base/process.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_server.h"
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
    return {};
  }
  void Stop() override {
    std::lock_guard lock(mu);
    ++stops;
    running = false;
  }
  bool Running() const override { return running.load(); }
  base::Result<pr::Cut> CutFrom(std::chrono::system_clock::time_point start, const std::string& output) override {
    std::lock_guard lock(mu);
    cutStarts.push_back(start);
    cutOutputs.push_back(output);
    if (!cutError.empty()) return base::Fail(cutError);
    return cut;
  }
  int ChildPid() const override { return running ? pid.load() : 0; }

  std::mutex mu;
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

struct Saved {
  std::string id;
  std::chrono::nanoseconds length{};
  std::chrono::nanoseconds diff{};
  int64_t duplicated = 0;
  std::optional<base::Error> err;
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
        .initialize = [this] { ++probes; },
        .watchEvery = 5ms});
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
  f.recorder->running = false;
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
  f.recorder->pid = 43;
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
                                                                         .initialize = nullptr,
                                                                         .watchEvery = 5ms});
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
  recorder->running = true;
  ASSERT_TRUE(WaitFor([&] { return last() == "running"; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.back().Game.Id, 5);
    EXPECT_EQ(seen.back().WindowHandle, 7u);
  }
  controller->OnGameClosed(game);
  ASSERT_TRUE(WaitFor([&] { return last() == "enabled"; }));
  interactor->SetStatusRefresh({});
  status.Stop();
}

// A column of pactl's short list: the source of every record stream, or the index of a source.
std::string StreamSources(platform::audio::testing::PulseServer& server) {
  auto out = server.Control({"list", "short", "source-outputs"});
  std::istringstream in(out ? *out : "");
  std::string line, all;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string index, source;
    f >> index >> source;
    all += source + " ";
  }
  return all;
}
std::string SourceIndex(platform::audio::testing::PulseServer& server, const std::string& name) {
  auto out = server.Control({"list", "short", "sources"});
  std::istringstream in(out ? *out : "");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string index, n;
    f >> index >> n;
    if (n == name) return index;
  }
  return "?";
}

// The interactor over the ffmpeg recorder: a window under Xvfb and a tone on the sound server's
// output, recorded, refreshed to running and cut into a clip with its Game track.
TEST(ReelmarkInteractorReal, RecordsAWindowAndCutsAClip) {
  auto x = platform::x11_testing::Xvfb::Start("640x480x24");
  if (!x) GTEST_SKIP() << x.error().Text();
  auto pulse = platform::audio::testing::PulseServer::Start({{"kvgame", "Game output"}});
  if (!pulse) GTEST_SKIP() << pulse.error().Text();
  if (!base::LookPath("ffmpeg") || !base::LookPath("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  auto sine = (*pulse)->Control({"load-module", "module-sine", "sink=kvgame", "frequency=440"});
  ASSERT_TRUE(sine) << sine.error().Text();
  auto window = platform::x11_testing::ShowWindow((*x)->Display(), 40, 40, 320, 240, 0x3060c0);
  ASSERT_TRUE(window) << window.error().Text();

  const fs::path dir = fs::temp_directory_path() / ("kv-interactor-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  pr::Options ro;
  ro.folder = (dir / "buffer").string();
  ro.env = (*pulse)->Environment();
  ro.cutWait = 8s;
  ri::CaptureSettings settings;
  settings.gameOutput = "kvgame";
  settings.thumbsFolder = (dir / "clips" / "thumbs").string();
  std::atomic<int> refreshes{0};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Saved> saved;
  {
    std::shared_ptr<pr::Recorder> recorder = pr::NewFfmpegRecorder(ro);
    ri::reelmarkInteractor interactor(ri::Options{.recorder = recorder,
                                                  .settings = [&] { return settings; },
                                                  .screen = ri::X11Screen((*x)->Display()),
                                                  .encoder = pr::Libx264Recording,
                                                  .moveStream =
                                                      [&](int pid, const std::string& track, const std::string& to) {
                                                        return platform::audio::MoveRecordStream(
                                                            pid, track, to, (*pulse)->Address());
                                                      },
                                                  .muteStream =
                                                      [&](int pid, const std::string& track, bool mute) {
                                                        return platform::audio::MuteRecordStream(
                                                            pid, track, mute, (*pulse)->Address());
                                                      },
                                                  .initialize = nullptr,
                                                  .watchEvery = 50ms});
    interactor.SetStatusRefresh([&] { ++refreshes; });
    interactor.InitializeInteractor([&](const std::string& id, std::chrono::nanoseconds length,
                                        std::chrono::system_clock::time_point, std::chrono::nanoseconds,
                                        std::chrono::nanoseconds, std::chrono::nanoseconds, int64_t,
                                        const std::optional<base::Error>& err) {
      std::lock_guard lock(mu);
      saved = Saved{id, length, {}, 0, err};
      cv.notify_all();
    });
    interactor.StartReelmarkExecutableAuto("game", 1, *window, {Mode::kAuto});
    EXPECT_EQ(interactor.GetCurrentCaptureMode(), Mode::kWindow);
    ASSERT_TRUE(WaitFor([&] { return interactor.IsReelmarkRunning(); }, 15s));
    ASSERT_TRUE(WaitFor([&] { return refreshes.load() >= 2; }));
    std::this_thread::sleep_for(2500ms);
    const std::string out = (dir / "clips" / "one.mp4").string();
    interactor.ClipMoment("one", out, 0);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return saved.has_value(); }));
    ASSERT_FALSE(saved->err) << saved->err->Text();
    EXPECT_EQ(saved->id, "one");
    EXPECT_GT(saved->length, 1s);
    EXPECT_TRUE(fs::is_directory(settings.thumbsFolder));
    base::Cmd probe(*base::LookPath("ffprobe"), {"ffprobe", "-v", "error", "-show_entries",
                                                 "stream=codec_type,width:stream_tags=handler_name", "-of", "csv=p=0",
                                                 out});
    probe.Stdout = base::CmdStream::Capture;
    ASSERT_TRUE(probe.Run());
    EXPECT_NE(probe.CapturedStdout().find("video,320"), std::string::npos) << probe.CapturedStdout();
    EXPECT_NE(probe.CapturedStdout().find("audio,Game"), std::string::npos) << probe.CapturedStdout();
    lock.unlock();

    // Another output: the same child records it; a picture setting makes a new one.
    ASSERT_TRUE((*pulse)->AddSink({"kvgame2", "Second output"}));
    const int pid = recorder->ChildPid();
    ASSERT_NE(pid, 0);
    const std::string second = SourceIndex(**pulse, "kvgame2.monitor");
    EXPECT_NE(StreamSources(**pulse), second + " ");
    settings.gameOutput = "kvgame2";
    interactor.SendSettingsChangeAudio();
    EXPECT_EQ(StreamSources(**pulse), second + " ");
    EXPECT_EQ(recorder->ChildPid(), pid);
    settings.fps = 15;
    interactor.SendSettingsMaybeRestart(false);
    EXPECT_NE(recorder->ChildPid(), pid);
    interactor.Shutdown();
    EXPECT_FALSE(interactor.IsReelmarkRunning());
  }
  fs::remove_all(dir);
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
                                                  .initialize = nullptr,
                                                  .watchEvery = 50ms});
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
