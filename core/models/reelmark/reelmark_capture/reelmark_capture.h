// When the recorder records, and what the clip service tells about it.
//
// The capture controller starts and stops the recorder for the foreground game, or for the
// desktop while desktop capture mode is on (desktop mode wins: a game coming to the front does
// not interrupt it). Every operation but Clip runs under the controller's lock; desktop mode
// tells its observers after releasing its own lock, so asking it IsInDesktopMode from here keeps
// one lock order.
//
// The status module computes the clip service status ("disabled", "enabled", "running", with the
// reason when the recording waits or stopped by itself) and hands it to its callbacks, in
// registration order, on one loop task whenever a refresh is requested.
// Requests queue up to 10; further ones are dropped (logged once per process). The refresher
// turns a burst of requests into one, 2 s after the last.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"
#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/timer.h"

namespace core::models::reelmark::reelmark_capture {

namespace rd = ::core::reelmark_domains;
using reelmark_types::ReelmarkGameInstance;

inline constexpr const char* kDesktopModeGameName = "reelmark.desktopModeGameName";
inline constexpr size_t kStatusQueueSize = 10;
inline constexpr std::chrono::seconds kStatusRefreshQuietTime{2};

// What a recorder reports once per clip it was asked for: the clip's id, its length, the
// wall-clock time it ends, the audio and video it dropped, the difference of its last video and
// audio time stamps, its duplicated frames and its error (none on success).
using ClipSaveCallback = std::function<void(const std::string& clipId, std::chrono::nanoseconds length,
                                            std::chrono::system_clock::time_point end,
                                            std::chrono::nanoseconds audioDropped, std::chrono::nanoseconds videoDropped,
                                            std::chrono::nanoseconds videoAudioDiff, int64_t duplicatedFrames,
                                            const std::optional<base::Error>& err)>;

// The clip service's only way to the recorder.
class IReelmarkInteractor {
 public:
  virtual ~IReelmarkInteractor() = default;
  // Hands the recorder the clip service's save callback, called once per ClipMoment.
  virtual void InitializeInteractor(ClipSaveCallback) {}
  // How the recorder asks for a status refresh (its start, its stop, its child's end).
  virtual void SetStatusRefresh(std::function<void()>) {}
  virtual void ClipMoment(const std::string& clipId, const std::string& outputPath, int64_t startTime) = 0;
  virtual rd::RecordMode GetCurrentCaptureMode() = 0;
  virtual void Initialize() = 0;
  // Whether the recorder records; true also while it starts its child again.
  virtual bool IsReelmarkRunning() = 0;
  // Why the recording waits or stopped by itself ("" when nothing is amiss).
  virtual std::string RecordingProblem() { return {}; }
  virtual void RestartReelmarkExecutable() = 0;
  virtual void SendSettingsChangeAudio() = 0;
  virtual void SendSettingsMaybeRestart(bool restart) = 0;
  virtual void Shutdown() = 0;
  virtual void StartReelmarkExecutable(const std::string& gameName, uint32_t pid, uint64_t hwnd, rd::RecordMode mode) = 0;
  virtual void StartReelmarkExecutableAuto(const std::string& gameName, uint32_t pid, uint64_t hwnd,
                                           const std::vector<rd::RecordMode>& modes) = 0;
  virtual void StopReelmarkExecutable() = 0;
};

// What the controller needs of desktop capture mode.
class ICaptureDesktopMode {
 public:
  virtual ~ICaptureDesktopMode() = default;
  virtual base::Result<ReelmarkGameInstance> GetDesktopModeGameInstance() = 0;
  virtual bool IsInDesktopMode() = 0;
};

// What the controller needs of the foreground-game detector.
class ICaptureGameDetector {
 public:
  virtual ~ICaptureGameDetector() = default;
  virtual ReelmarkGameInstance GetCurrentReelmarkGame() = 0;
};

class ICaptureEnabled {
 public:
  virtual ~ICaptureEnabled() = default;
  virtual bool Enabled() = 0;
};

class ICaptureRecordingModes {
 public:
  virtual ~ICaptureRecordingModes() = default;
  virtual std::vector<rd::RecordMode> GetAvailableRecordingModes(const std::string& libraryId) = 0;
};

// What the status module asks of the controller.
class ICapturingGame {
 public:
  virtual ~ICapturingGame() = default;
  // A copy of the game being captured (zero when none) and whether the recorder runs.
  virtual std::pair<ReelmarkGameInstance, bool> GetCapturingGame() = 0;
  // Why the recording waits or stopped by itself ("" when nothing is amiss).
  virtual std::string CaptureProblem() { return {}; }
};

class reelmarkCaptureService final : public ICapturingGame {
 public:
  // The caller registers the controller as the detector's and desktop mode's observer (their
  // observer interfaces are met by the On… operations below).
  reelmarkCaptureService(std::shared_ptr<ICaptureDesktopMode> desktopMode, std::shared_ptr<ICaptureEnabled> config,
                         std::shared_ptr<IReelmarkInteractor> interactor,
                         std::shared_ptr<ICaptureGameDetector> gameDetector,
                         std::shared_ptr<ICaptureRecordingModes> recordingMode);

  void Clip(const std::string& clipId, const std::string& outputPath, int64_t startTime);
  std::pair<ReelmarkGameInstance, bool> GetCapturingGame() override;
  std::string CaptureProblem() override;
  bool IsCapturing();
  void SetEnabled(bool enabled);
  // Shuts the recorder down; the caller unregisters the controller from game detection.
  void Shutdown();
  void UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game);
  void UpdateSettings(bool restartRequired, bool audioDevicesChanged);

  void OnForegroundGameChanged(const std::optional<ReelmarkGameInstance>& instance);
  void OnGameClosed(const ReelmarkGameInstance& instance);
  void OnDesktopModeStarted();
  void OnDesktopModeStopped();

 private:
  // Called with mtx held.
  void startReelmarkCapture(const ReelmarkGameInstance& instance);
  void stopReelmarkCapture();

  // Lock order: the game detector's detectingGameMutex, then mtx. The detector calls
  // OnForegroundGameChanged and OnGameClosed with its lock held, so the detector is never asked
  // anything while mtx is held.
  std::mutex mtx;
  std::shared_ptr<ICaptureDesktopMode> reelmarkDesktopMode;
  std::shared_ptr<ICaptureEnabled> config;
  std::shared_ptr<IReelmarkInteractor> interactor;
  std::shared_ptr<ICaptureGameDetector> gameDetector;
  ReelmarkGameInstance capturingGame;  // guarded by mtx
  std::shared_ptr<ICaptureRecordingModes> recordingMode;
};

using StatusCallback = std::function<void(const rd::ReelmarkStatus&)>;

// The status module and its refresh queue.
class reelmarkStatus {
 public:
  reelmarkStatus(std::shared_ptr<ICapturingGame> capture, std::shared_ptr<ICaptureDesktopMode> desktopMode,
                 std::shared_ptr<ICaptureEnabled> config);
  // Ends the loop (requests still queued are dropped) and waits for it.
  ~reelmarkStatus();
  reelmarkStatus(const reelmarkStatus&) = delete;
  reelmarkStatus& operator=(const reelmarkStatus&) = delete;

  // Register every callback before Initialize; the list is not changed afterwards.
  void RegisterStatusCallback(StatusCallback callback);
  // Starts the status loop.
  void Initialize();
  // Ends the loop (requests still queued are dropped) and, unless called from the loop itself,
  // waits until it has ended.
  void Stop();
  // The status computed now.
  rd::ReelmarkStatus GetLastStatus();
  // Queues one refresh without waiting; dropped when 10 are queued.
  void refreshStatus();
  // The overflow line is logged once per process; tests that repeat in one process re-arm it.
  static void ResetOverflowLogForTesting();

 private:
  void loop();

  std::shared_ptr<ICapturingGame> reelmarkCapture;
  std::vector<StatusCallback> statusCallbacks;
  std::shared_ptr<ICaptureDesktopMode> reelmarkDesktopMode;
  std::shared_ptr<ICaptureEnabled> reelmarkConfig;
  base::Channel<bool> queue_{kStatusQueueSize};
  std::atomic<std::thread::id> loopThread_{};
  reelmark_panic::TaskSet tasks_;
};

// Calls `refresh` once, 2 s after the last of a burst of Trigger calls.
class StatusRefresher {
 public:
  explicit StatusRefresher(std::function<void()> refresh, base::Clock& clock = base::SystemClock())
      : debouncer_(kStatusRefreshQuietTime, std::move(refresh), clock) {}
  void Trigger() { debouncer_.Trigger(); }
  // Drops a pending refresh and ignores later triggers; waits for a refresh being requested.
  void Stop() { debouncer_.Stop(); }

 private:
  base::Debouncer debouncer_;
};

}  // namespace core::models::reelmark::reelmark_capture
