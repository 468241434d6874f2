// The clip service's recorder interactor on this platform: the recorder (platform/recorder) driven
// for the capture controller.
//
// Starting: a game is recorded as its window when the allowed modes hold window (2) or auto (3)
// and the window is viewable, else as the monitor holding the window's centre; desktop mode and a
// request for monitor mode (1) record the monitor the setting `selectedMonitor` names, the
// primary one when it is empty or unknown. The picture follows `videoFps`, fits
// `videoWidth`×`videoHeight` (aspect kept), shows the pointer when `captureCursor` says so and is
// encoded at `encodingCrf`. The tracks: "Game" (the mapped output's monitor, silence when it maps
// to none), then "Chat" (the communication output's monitor) and "Mic" (the input) when they map
// to a device. Every setting is read again at each start. A mapped device the sound server does
// not have (gone, or no server runs) is recorded as unmapped: the Game track records silence and
// the others are left out, so that no recording fails on a missing device.
//
// Settings while recording: a change of the sound devices moves the running streams to the new
// ones, and muting the microphone mutes its stream (its track stays, silent). Only a change of
// the picture, or of the set of tracks, starts a new recording (a new generation): no clip joins
// two.
//
// Clips: ClipMoment returns at once (the caller holds a lock the save callback takes); the cut
// runs on a task of its own and the save callback is called exactly once per ClipMoment, with an
// error when nothing could be cut (no recording, no save callback yet, a failed cut).
//
// Status: the recorder runs once its first segment is written, and goes on running while it
// starts its child again (a restart is no stop: the game session and desktop mode stay). A
// start, a stop and every change the recorder tells of (its first segment, a wait for the display
// or for room, a stop for good, a new child) ask for a status refresh, so the status follows the
// recorder without waiting for a setting to be saved, and without looking at it in between.
// RecordingProblem says why the recording waits or stopped by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"
#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"
#include "platform/audio/audio.h"
#include "platform/recorder/recorder.h"
#include "platform/screen/x11_screen.h"

namespace core::models::reelmark::reelmark_interactor {

namespace rd = ::core::reelmark_domains;

// The settings a start reads.
struct CaptureSettings {
  int fps = 30;
  int width = 1920, height = 1080;
  bool cursor = true;
  int crf = 23;
  int clipLength = 30;  // seconds
  std::string selectedMonitor;
  // The mapped audio devices: a sound server's sink or source name, or "none".
  std::string gameOutput = "none", chatOutput = "none", micInput = "none";
  bool micMuted = false;
  int audioBitrate = 192;  // kbit/s
  int sampleRate = 48000;
  std::string thumbsFolder;
};
// The clip service's settings now.
CaptureSettings CurrentCaptureSettings();

// What a start reads of the X display; a seam for tests.
struct Screen {
  std::string display;  // empty: $DISPLAY
  std::function<base::Result<std::vector<platform::screen::Monitor>>()> monitors;
  std::function<base::Result<platform::screen::WindowPlace>(unsigned long window)> window;
};
Screen X11Screen(const std::string& display = "");

// What a start records and in which mode (1 monitor, 2 window).
struct Choice {
  platform::recorder::Target target;
  rd::RecordMode mode = rd::RecordMode::kNone;
};
// The target for a game's window `hwnd` with the allowed modes (none: monitor only), or an error
// when there is no monitor to record.
base::Result<Choice> ChooseTarget(const CaptureSettings& settings, const Screen& screen, uint64_t hwnd,
                                  const std::vector<rd::RecordMode>& modes);

// How the recorder encodes: as the encoder detection chose (libx264 tuned for recording until it
// has chosen), with that encoder's device, upload and constant quality `crf`.
platform::recorder::Encoder RecorderEncoder(int crf);

// `target` with every track whose source the sound server (`devices`) does not have recorded
// as silence: what a child started again after its sound server went away records.
platform::recorder::Target WithSourcesPresent(platform::recorder::Target target,
                                              const std::vector<platform::audio::Endpoint>& devices);

// The recorder's options for this interactor: its segments in `folder`, a recorded window followed
// as its size changes (asked of the X server of `display`; empty: $DISPLAY), and a track whose
// device went away (as `devices` lists the sound server's) recorded as silence.
platform::recorder::Options RecorderOptions(std::string folder, std::string display,
                                            std::function<std::vector<platform::audio::Endpoint>()> devices);

struct Options {
  std::shared_ptr<platform::recorder::Recorder> recorder;
  std::function<CaptureSettings()> settings = CurrentCaptureSettings;
  Screen screen = X11Screen();
  // How the recorder encodes at the given quality.
  std::function<platform::recorder::Encoder(int crf)> encoder = RecorderEncoder;
  // Moves or mutes the recording child's stream of a track (platform/audio by default).
  std::function<base::Status(int pid, const std::string& track, const std::string& source)> moveStream;
  std::function<base::Status(int pid, const std::string& track, bool mute)> muteStream;
  // The sound server's devices now (platform/audio's connection by default; empty: no server).
  std::function<std::vector<platform::audio::Endpoint>()> devices;
  // Runs at Initialize (the encoder probe).
  std::function<void()> initialize;
};

class reelmarkInteractor final : public reelmark_capture::IReelmarkInteractor {
 public:
  explicit reelmarkInteractor(Options options);
  // Ends the watcher, waits for the cuts in progress, stops the recorder.
  ~reelmarkInteractor() override;

  void InitializeInteractor(reelmark_capture::ClipSaveCallback callback) override;
  // The refresh must not call into the interactor; after this returns the previous one is not running.
  void SetStatusRefresh(std::function<void()> refresh) override;
  void ClipMoment(const std::string& clipId, const std::string& outputPath, int64_t startTime) override;
  rd::RecordMode GetCurrentCaptureMode() override;
  void Initialize() override;
  bool IsReelmarkRunning() override;
  std::string RecordingProblem() override;
  void RestartReelmarkExecutable() override;
  void SendSettingsChangeAudio() override;
  void SendSettingsMaybeRestart(bool restart) override;
  void Shutdown() override;
  void StartReelmarkExecutable(const std::string& gameName, uint32_t pid, uint64_t hwnd, rd::RecordMode mode) override;
  void StartReelmarkExecutableAuto(const std::string& gameName, uint32_t pid, uint64_t hwnd,
                                   const std::vector<rd::RecordMode>& modes) override;
  void StopReelmarkExecutable() override;

 private:
  // The settings now, with the devices the sound server does not have mapped to none.
  CaptureSettings settingsNow();
  // Under mu_.
  void startLocked(uint64_t hwnd, const std::vector<rd::RecordMode>& modes);
  void stopLocked();
  // Applies changed sound settings to the running child; false when that needs a new recording.
  bool applyAudioLocked();
  void refresh();
  // The recorder's change notice, on its thread: hands the change to the watcher.
  void recorderChanged();
  // The watcher task: wakes only for the recorder's changes.
  void watch();

  Options options_;
  std::mutex mu_;
  reelmark_capture::ClipSaveCallback callback_;  // guarded by mu_
  // Held while a refresh runs, so that once SetStatusRefresh returns the old one is not running.
  std::mutex refreshMu_;
  std::function<void()> refresh_;  // guarded by refreshMu_
  // What the last start asked for, to start it again; `started` false when stopped.
  bool started_ = false;
  uint64_t hwnd_ = 0;
  std::vector<rd::RecordMode> modes_;
  rd::RecordMode mode_ = rd::RecordMode::kNone;
  std::optional<platform::recorder::Target> target_;
  bool micMuted_ = false;
  std::string startProblem_;  // why the last start recorded nothing; guarded by mu_
  int knownChild_ = 0;        // the child whose streams were set up; guarded by mu_
  // The recorder's changes not yet handled, and the end; guarded by changeMu_, which is taken
  // with no other lock held.
  std::mutex changeMu_;
  std::condition_variable wake_;
  bool changed_ = false;
  bool ending_ = false;
  std::thread watcher_;
  reelmark_panic::TaskSet cuts_;
};

// The interactor over the ffmpeg recorder, its segments in the user's cache folder.
std::shared_ptr<reelmarkInteractor> NewReelmarkInteractor(std::function<void()> initialize);

}  // namespace core::models::reelmark::reelmark_interactor
