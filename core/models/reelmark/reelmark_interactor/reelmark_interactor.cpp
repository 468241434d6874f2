/*
 * Turns capture settings and a game's window into a recording target and drives a recorder with
 * it, moving audio streams in place where that is enough and starting afresh where it is not. The
 * entry points take mu_, change the recording through startLocked, stopLocked or applyAudioLocked,
 * then release mu_ before calling the status refresh. Recorder notices only set a flag under
 * changeMu_; the watcher thread picks it up, refreshes the status and mutes the microphone again
 * on a replaced child. Clip cuts run as separate tasks and report through the callback given to
 * InitializeInteractor, which has to be set before the first ClipMoment.
 */
#include "core/models/reelmark/reelmark_interactor/reelmark_interactor.h"

#include <algorithm>
#include <filesystem>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/log.h"
#include "lib/base/private_file.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/xdg.h"

namespace core::models::reelmark::reelmark_interactor {

namespace fs = std::filesystem;
namespace pr = ::platform::recorder;
namespace ps = ::platform::screen;
namespace pa = ::platform::audio;

namespace {

// An empty name and "none" both mean that no device is mapped; KeepIfPresent writes "none" for a
// device that has gone.
bool Maps(const std::string& device) { return !device.empty() && device != "none"; }

bool Holds(const std::vector<rd::RecordMode>& modes, rd::RecordMode mode) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// The right and bottom edges are exclusive: with 1920-wide monitors at x 0 and x 1920, the point x
// = 1920 belongs to the second. Where monitors overlap, the first listed wins. The pointer refers
// into the caller's vector and lives no longer than it.
const ps::Monitor* MonitorAt(const std::vector<ps::Monitor>& monitors, int x, int y) {
  for (const auto& m : monitors)
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return &m;
  return nullptr;
}

const ps::Monitor* Named(const std::vector<ps::Monitor>& monitors, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const auto& m : monitors)
    if (m.name == name) return &m;
  return nullptr;
}

// Maps `device` to none when the server has no such device in that direction.
void KeepIfPresent(std::string& device, pa::Direction direction, const char* track,
                   const std::vector<pa::Endpoint>& devices) {
  if (!Maps(device)) return;
  // The id alone is not enough: an output's id configured as the microphone counts as absent,
  // since the direction differs.
  for (const auto& d : devices)
    if (d.id == device && d.direction == direction) return;
  base::LogInfo("The sound server has no %s: the %s track records no stream of it", device, track);
  device = "none";
}

// The same picture and the same encoding of the sound (the tracks aside).
bool SameRecording(const pr::Target& a, const pr::Target& b) {
  // applyAudioLocked compares the tracks itself, because a changed source can often be moved
  // without a new recording, while a difference in these fields cannot.
  return a.display == b.display && a.window == b.window && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.fps == b.fps && a.fitWidth == b.fitWidth && a.fitHeight == b.fitHeight &&
         a.cursor == b.cursor && a.clipLength == b.clipLength && a.audioBitrate == b.audioBitrate &&
         a.sampleRate == b.sampleRate;
}

// A track's source is either the monitor source of an output or the id of an input, so each
// direction is matched against a different field.
bool HasSource(const std::vector<pa::Endpoint>& devices, const std::string& source) {
  for (const auto& d : devices) {
    if (d.direction == pa::Direction::kRender && d.monitorSource == source) return true;
    if (d.direction == pa::Direction::kCapture && d.id == source) return true;
  }
  return false;
}

}  // namespace

// Without a configuration the struct's own defaults are returned, and ChooseTarget still corrects
// unusable numbers.
CaptureSettings CurrentCaptureSettings() {
  CaptureSettings s;
  auto c = reelmark_config::Config();
  if (!c) return s;
  s.fps = int(c->VideoFps());
  s.width = int(c->VideoWidth());
  s.height = int(c->VideoHeight());
  s.cursor = c->CaptureCursor();
  s.crf = int(c->EncodingCrf());
  s.clipLength = int(c->ClipLength());
  s.selectedMonitor = c->GetSelectedMonitor();
  s.gameOutput = c->AudioMappedOutputDevice();
  s.chatOutput = c->AudioMappedCommOutputDevice();
  s.micInput = c->AudioMappedInputDevice();
  s.micMuted = c->IsMicMuted();
  s.audioBitrate = int(c->AudioBitRate());
  s.sampleRate = int(c->AudioSampleRate());
  s.thumbsFolder = c->ThumbsDirectory();
  return s;
}

pr::Encoder RecorderEncoder(int crf) {
  const std::string name = ::core::reelmark_ffmpeg::VideoEncoder();
  if (name.empty() || name == "libx264") return pr::Libx264Recording(crf);
  const auto setup = ::core::reelmark_ffmpeg::EncoderSetupOf(name);
  return {name, setup.deviceArgs, setup.upload, ::core::reelmark_ffmpeg::encoderQualityAt(name, std::to_string(crf))};
}

// Only the source is cleared; the track stays in its place. Number and order of the tracks are
// thus kept, which applyAudioLocked needs when it pairs asked and recorded tracks by index.
pr::Target WithSourcesPresent(pr::Target target, const std::vector<pa::Endpoint>& devices) {
  for (auto& track : target.tracks) {
    if (track.source.empty() || HasSource(devices, track.source)) continue;
    base::LogInfo("The sound server has no %s now: the %s track records silence", track.source, track.handlerName);
    track.source.clear();
  }
  return target;
}

// Both functions hold their own copy of the display name, so the Screen may outlive the argument.
Screen X11Screen(const std::string& display) {
  return Screen{.display = display,
                .monitors = [display] { return ps::X11Monitors(display); },
                .window = [display](unsigned long window) { return ps::X11WindowPlace(window, display); }};
}

// Tries the window first, then a monitor: the one under the window's centre, the selected one, the
// primary one. It changes no recording, so applyAudioLocked can call it just to compare. It fails
// only when the monitors cannot be read or none is found.
base::Result<Choice> ChooseTarget(const CaptureSettings& settings, const Screen& screen, uint64_t hwnd,
                                  const std::vector<rd::RecordMode>& modes) {
  Choice choice;
  pr::Target& t = choice.target;
  t.display = screen.display;
  // Zero or negative numbers fall back here: 30 frames per second, a clip of at least one second,
  // 192 and 48000 for the sound. A negative width or height becomes 0.
  t.fps = settings.fps > 0 ? settings.fps : 30;
  t.fitWidth = std::max(0, settings.width);
  t.fitHeight = std::max(0, settings.height);
  t.cursor = settings.cursor;
  t.clipLength = std::chrono::seconds(std::max(1, settings.clipLength));
  t.audioBitrate = settings.audioBitrate > 0 ? settings.audioBitrate : 192;
  t.sampleRate = settings.sampleRate > 0 ? settings.sampleRate : 48000;
  // "Game" is always there (the montage reads the first audio stream); the others only when mapped.
  t.tracks.push_back({"Game", Maps(settings.gameOutput) ? settings.gameOutput + ".monitor" : ""});
  // An output is recorded through its monitor source, named after it with ".monitor" added; a
  // microphone is recorded under its own id.
  if (Maps(settings.chatOutput)) t.tracks.push_back({"Chat", settings.chatOutput + ".monitor"});
  if (Maps(settings.micInput)) t.tracks.push_back({"Mic", settings.micInput});

  // Stays empty for a zero handle or a failed lookup; the choice then goes on to the monitors
  // instead of failing.
  std::optional<ps::WindowPlace> place;
  if (hwnd != 0) {
    if (auto p = screen.window(static_cast<unsigned long>(hwnd))) place = *p;
  }
  const bool windowAllowed = Holds(modes, rd::RecordMode::kWindow) || Holds(modes, rd::RecordMode::kAuto);
  // Only a larger picture is scaled: to fit, never up.
  auto fit = [&] {
    // With a limit of 1920 by 1080, a 1280 by 720 picture clears the limit, while 2560 by 1440
    // keeps it. One side over the limit is enough: 2560 by 720 keeps it too.
    if (t.width <= t.fitWidth && t.height <= t.fitHeight) t.fitWidth = t.fitHeight = 0;
  };
  // A window that is not viewable or has no area has no picture to take, so its monitor is
  // recorded instead.
  if (windowAllowed && place && place->viewable && place->width > 0 && place->height > 0) {
    t.window = static_cast<unsigned long>(hwnd);
    t.width = place->width;
    t.height = place->height;
    fit();
    choice.mode = rd::RecordMode::kWindow;
    return choice;
  }
  auto monitors = screen.monitors();
  if (!monitors) return base::Fail(monitors.error());
  const ps::Monitor* m = nullptr;
  // The window's place counts here even when the modes do not allow recording the window itself. A
  // window at x 1800, 400 wide, has its centre at 2000 and so selects a second monitor that starts
  // at 1920.
  if (place) m = MonitorAt(*monitors, place->x + place->width / 2, place->y + place->height / 2);
  if (!m) m = Named(*monitors, settings.selectedMonitor);
  if (!m) m = ps::PrimaryOf(*monitors);
  if (!m) return base::Fail("the X display has no monitor to record");
  t.x = m->x;
  t.y = m->y;
  t.width = m->width;
  t.height = m->height;
  fit();
  // This is the mode actually used, which can differ from the one asked for: a request for a
  // window falls back to a monitor.
  choice.mode = rd::RecordMode::kMonitor;
  return choice;
}

// The defaults are filled in before the watcher starts, since that thread may reach them through
// applyAudioLocked. A notice that arrives before the watcher waits is not lost: changed_ stays set
// and the wait returns at once.
reelmarkInteractor::reelmarkInteractor(Options options) : options_(std::move(options)) {
  if (!options_.moveStream) {
    options_.moveStream = [](int pid, const std::string& track, const std::string& source) {
      return pa::MoveRecordStream(pid, track, source);
    };
  }
  if (!options_.devices) options_.devices = [] { return pa::System().Endpoints(); };
  if (!options_.muteStream) {
    options_.muteStream = [](int pid, const std::string& track, bool mute) {
      return pa::MuteRecordStream(pid, track, mute);
    };
  }
  options_.recorder->SetOnChange([this] { recorderChanged(); });
  watcher_ = std::thread([this] { watch(); });
}

reelmarkInteractor::~reelmarkInteractor() {
  // The order matters: detach the notices first, then end and join the watcher, which uses this
  // object's members, then give running cuts up to a minute, and stop the recorder last because
  // the cuts read from it.
  options_.recorder->SetOnChange({});
  {
    std::lock_guard lock(changeMu_);
    ending_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  (void)cuts_.WaitFor(std::chrono::minutes(1));
  options_.recorder->Stop();
}

// Takes changeMu_ alone, so a notice sent while startLocked or stopLocked holds mu_ cannot block
// on it. Several notices before the watcher wakes become one pass.
void reelmarkInteractor::recorderChanged() {
  {
    std::lock_guard lock(changeMu_);
    changed_ = true;
  }
  wake_.notify_all();
}

void reelmarkInteractor::InitializeInteractor(reelmark_capture::ClipSaveCallback callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

void reelmarkInteractor::SetStatusRefresh(std::function<void()> refresh) {
  std::lock_guard lock(refreshMu_);
  refresh_ = std::move(refresh);
}

void reelmarkInteractor::refresh() {
  // The lock is held during the call, so SetStatusRefresh returns only once a refresh running on
  // another thread has ended, and the old function is not called afterwards.
  std::lock_guard lock(refreshMu_);
  if (refresh_) refresh_();
}

// Returns before the clip exists; the result comes through the callback, with an error in the last
// argument on failure and std::nullopt there on success. startTime is in nanoseconds since the
// clock's epoch; zero or less is passed on as the default time point.
void reelmarkInteractor::ClipMoment(const std::string& clipId, const std::string& outputPath, int64_t startTime) {
  reelmark_capture::ClipSaveCallback callback;
  {
    std::lock_guard lock(mu_);
    // The copy lets the task call it without mu_, and a callback set later does not affect cuts
    // already asked for.
    callback = callback_;
  }
  if (!callback) {
    base::LogError("ClipMoment for %s before the clip callback was set: nothing is saved", clipId);
    return;
  }
  auto recorder = options_.recorder;
  const std::string thumbs = options_.settings ? options_.settings().thumbsFolder : std::string();
  // The caller holds the lock the callback takes: the cut and the callback run on a task.
  cuts_.CallWithPanicProtectionInNewTask(
      [=] {
        using std::chrono::nanoseconds;
        if (!recorder->Running()) {
          const std::string problem = recorder->Problem();
          callback(clipId, {}, {}, {}, {}, {}, 0,
                   base::Error(problem.empty() ? "no recording to cut the clip from"
                                               : "no recording to cut the clip from: " + problem));
          return;
        }
        // The user's alone, as the rest of the clip folders.
        if (!thumbs.empty()) (void)base::MakePrivateFolders(thumbs);
        const auto start = startTime <= 0 ? std::chrono::system_clock::time_point{}
                                          : std::chrono::system_clock::time_point(std::chrono::duration_cast<
                                                std::chrono::system_clock::duration>(nanoseconds(startTime)));
        auto cut = recorder->CutFrom(start, outputPath);
        if (!cut) {
          callback(clipId, {}, {}, {}, {}, {}, 0, cut.error());
          return;
        }
        callback(clipId, cut->length, cut->end, nanoseconds(0), nanoseconds(0), cut->videoAudioDiff,
                 cut->duplicatedFrames, std::nullopt);
      },
      "Reelmark clip cut", false);
}

// Also kNone when no target could be chosen; if the recorder itself refused to start, the chosen
// mode is still reported.
rd::RecordMode reelmarkInteractor::GetCurrentCaptureMode() {
  std::lock_guard lock(mu_);
  return started_ ? mode_ : rd::RecordMode::kNone;
}

void reelmarkInteractor::Initialize() {
  if (options_.initialize) options_.initialize();
}

bool reelmarkInteractor::IsReelmarkRunning() { return options_.recorder->Running(); }

// A failure to start takes precedence over what the recorder reports. Nothing is reported once the
// recording has been stopped on request.
std::string reelmarkInteractor::RecordingProblem() {
  std::lock_guard lock(mu_);
  if (!started_) return {};
  return startProblem_.empty() ? options_.recorder->Problem() : startProblem_;
}

// Devices are listed anew for each call. An absent output leaves "Game" silent, while an absent
// chat or microphone device drops its track in ChooseTarget.
CaptureSettings reelmarkInteractor::settingsNow() {
  CaptureSettings s = options_.settings();
  const auto devices = options_.devices();
  KeepIfPresent(s.gameOutput, pa::Direction::kRender, "Game", devices);
  KeepIfPresent(s.chatOutput, pa::Direction::kRender, "Chat", devices);
  KeepIfPresent(s.micInput, pa::Direction::kCapture, "Mic", devices);
  return s;
}

// Needs mu_ held. Window, modes and started_ are stored before anything can fail, so after a
// failed start a restart or settings change tries again with the same request.
void reelmarkInteractor::startLocked(uint64_t hwnd, const std::vector<rd::RecordMode>& modes) {
  hwnd_ = hwnd;
  modes_ = modes;
  started_ = true;
  const CaptureSettings settings = settingsNow();
  auto choice = ChooseTarget(settings, options_.screen, hwnd, modes);
  if (!choice) {
    base::LogError("Not recording: %s", choice.error().Text());
    mode_ = rd::RecordMode::kNone;
    target_.reset();
    startProblem_ = choice.error().Text();
    return;
  }
  mode_ = choice->mode;
  target_ = choice->target;
  startProblem_.clear();
  // A new child's streams start unmuted.
  micMuted_ = false;
  if (auto st = options_.recorder->Start(choice->target, options_.encoder(settings.crf)); !st) {
    base::LogError("Not recording: %s", st.error().Text());
    // Without a target applyAudioLocked refuses at once, so the next settings change makes a full
    // start.
    target_.reset();
    startProblem_ = st.error().Text();
  }
  // Remembered so that watch() can tell a child the recorder started by itself from this one.
  knownChild_ = options_.recorder->ChildPid();
}

void reelmarkInteractor::stopLocked() {
  started_ = false;
  target_.reset();
  startProblem_.clear();
  mode_ = rd::RecordMode::kNone;
  options_.recorder->Stop();
}

void reelmarkInteractor::StartReelmarkExecutable(const std::string& gameName, uint32_t, uint64_t hwnd,
                                                 rd::RecordMode mode) {
  base::LogInfo("Recording %s", gameName);
  {
    std::lock_guard lock(mu_);
    startLocked(hwnd, {mode});
  }
  refresh();
}

void reelmarkInteractor::StartReelmarkExecutableAuto(const std::string& gameName, uint32_t, uint64_t hwnd,
                                                     const std::vector<rd::RecordMode>& modes) {
  base::LogInfo("Recording %s", gameName);
  {
    std::lock_guard lock(mu_);
    startLocked(hwnd, modes);
  }
  refresh();
}

void reelmarkInteractor::StopReelmarkExecutable() {
  {
    std::lock_guard lock(mu_);
    stopLocked();
  }
  refresh();
}

// Settings and devices are read again, but the window and modes of the last start are kept. After
// a stop this does nothing.
void reelmarkInteractor::RestartReelmarkExecutable() {
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    startLocked(hwnd_, modes_);
  }
  refresh();
}

void reelmarkInteractor::SendSettingsChangeAudio() { SendSettingsMaybeRestart(false); }

void reelmarkInteractor::SendSettingsMaybeRestart(bool) {
  // The flag only says that a device appeared where there was none: a new track, which the
  // comparison below sees as well.
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    // When the streams could be adjusted in place, the child keeps running and no refresh is sent.
    if (applyAudioLocked()) return;
    startLocked(hwnd_, modes_);
  }
  refresh();
}

// Needs mu_ held. True means the running recording now matches the settings, also when nothing had
// changed; false asks the caller for a full start.
bool reelmarkInteractor::applyAudioLocked() {
  if (!target_) return false;
  // What is recorded now: what was asked for and moved since, with what the recorder changed by
  // itself (a window's new size, a track silenced when its device went away).
  pr::Target current = *target_;
  const pr::Target recorded = options_.recorder->CurrentTarget();
  // A resized window would otherwise look like a different picture: asked for at 1280 by 720 and
  // now 1600 by 900, it would differ from the size ChooseTarget just read.
  if (recorded.window == current.window) {
    current.width = recorded.width;
    current.height = recorded.height;
  }
  for (size_t i = 0; i < current.tracks.size() && i < recorded.tracks.size(); ++i)
    if (recorded.tracks[i].source.empty()) current.tracks[i].source.clear();
  const CaptureSettings settings = settingsNow();
  auto next = ChooseTarget(settings, options_.screen, hwnd_, modes_);
  if (!next) return false;
  auto mic = [](const pr::Target& t) -> const pr::Track* {
    for (const auto& track : t.tracks)
      if (track.handlerName == "Mic") return &track;
    return nullptr;
  };
  // A muted microphone maps to no input; its track stays, muted.
  if (settings.micMuted && !mic(next->target) && mic(current)) next->target.tracks.push_back(*mic(current));
  // A chat device mapped for the first time makes three tracks out of two, for example, which the
  // running child cannot take on.
  if (!SameRecording(next->target, current) || next->target.tracks.size() != current.tracks.size()) return false;
  // Every track is checked before the first stream is moved, so a refusal here leaves the running
  // streams as they were.
  for (size_t i = 0; i < next->target.tracks.size(); ++i) {
    const auto &a = next->target.tracks[i], &b = current.tracks[i];
    // Silence is no stream of the sound server: from or to it is a new track.
    if (a.handlerName != b.handlerName || a.source.empty() != b.source.empty()) return false;
  }
  const int pid = options_.recorder->ChildPid();
  if (pid == 0) return false;
  for (size_t i = 0; i < next->target.tracks.size(); ++i) {
    const auto& track = next->target.tracks[i];
    if (track.source == current.tracks[i].source) continue;
    // Earlier tracks may have moved already when one fails; the full start that follows false sets
    // up all of them again.
    if (auto st = options_.moveStream(pid, track.handlerName, track.source); !st) {
      base::LogError("Moving the %s track to %s failed, recording again: %s", track.handlerName, track.source,
                     st.error().Text());
      return false;
    }
  }
  if (mic(next->target) && settings.micMuted != micMuted_) {
    if (auto st = options_.muteStream(pid, "Mic", settings.micMuted); !st) {
      base::LogError("Muting the Mic track failed: %s", st.error().Text());
    }
  }
  micMuted_ = settings.micMuted;
  // Later comparisons start from the moved sources, so the same move is not made twice.
  target_ = next->target;
  return true;
}

// Cuts that begin after the stop find no recording and report an error. The wait happens without
// mu_, and the watcher keeps running until destruction.
void reelmarkInteractor::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopLocked();
  }
  (void)cuts_.WaitFor(std::chrono::seconds(30));
}

void reelmarkInteractor::watch() {
  for (;;) {
    {
      std::unique_lock lock(changeMu_);
      wake_.wait(lock, [&] { return changed_ || ending_; });
      if (ending_) return;
      // Cleared before the work, so a change that arrives during this pass causes another one.
      changed_ = false;
    }
    refresh();
    const bool is = options_.recorder->Running();
    const int child = options_.recorder->ChildPid();
    std::lock_guard lock(mu_);
    // A child started again by the recorder has its streams unmuted: mute the microphone again.
    if (is && child != 0 && child != knownChild_) {
      knownChild_ = child;
      if (started_ && micMuted_) {
        // Records that the new child is unmuted. Left at true, it would equal the muted setting
        // and applyAudioLocked would send no mute.
        micMuted_ = false;
        (void)applyAudioLocked();
      }
    }
  }
}

pr::Options RecorderOptions(std::string folder, std::string display,
                            std::function<std::vector<pa::Endpoint>()> devices) {
  pr::Options recorder;
  recorder.folder = std::move(folder);
  recorder.windowSize = [display = std::move(display)](unsigned long window) -> std::optional<std::pair<int, int>> {
    auto place = ps::X11WindowPlace(window, display);
    if (!place || !place->viewable || place->width <= 0 || place->height <= 0) return std::nullopt;
    return std::pair{place->width, place->height};
  };
  // Silence until the devices' change starts a recording with the device again.
  recorder.retarget = [devices = std::move(devices)](const pr::Target& last) {
    return WithSourcesPresent(last, devices());
  };
  return recorder;
}

std::shared_ptr<reelmarkInteractor> NewReelmarkInteractor(std::function<void()> initialize) {
  // Never a shared folder: without a cache folder, the user's runtime folder.
  std::string cache = base::xdg::CacheHome();
  // If the runtime folder cannot be had either, the recorder's folder stays empty instead of
  // becoming a relative "kelvara-clips".
  if (cache.empty()) cache = base::RuntimeFolder().value_or("");
  pr::Options recorder = RecorderOptions(cache.empty() ? std::string() : (fs::path(cache) / "kelvara-clips").string(),
                                         "", [] { return pa::System().Endpoints(); });
  Options options;
  options.recorder = pr::NewFfmpegRecorder(std::move(recorder));
  options.initialize = std::move(initialize);
  return std::make_shared<reelmarkInteractor>(std::move(options));
}

}  // namespace core::models::reelmark::reelmark_interactor
