/*
 * Turns events from the game detector, desktop mode and the settings into starts and stops of the
 * recorder, and reports the outcome as a status. The controller's event handlers decide under
 * `mtx` whether something should record, then go through one start and one stop helper that keep
 * `capturingGame` in step with the recorder. The status half pulls rather than listens: a queued
 * request wakes the loop, which asks the controller and desktop mode for their present state and
 * passes the result to the callbacks. Callbacks must be registered before the loop starts, and the
 * loop must end before its object goes away.
 */
#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"

#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_capture {

// ---- Capture controller ---------------------------------------------------------------------------

reelmarkCaptureService::reelmarkCaptureService(std::shared_ptr<ICaptureDesktopMode> desktopMode,
                                               std::shared_ptr<ICaptureEnabled> config,
                                               std::shared_ptr<IReelmarkInteractor> interactor,
                                               std::shared_ptr<ICaptureGameDetector> gameDetector,
                                               std::shared_ptr<ICaptureRecordingModes> recordingMode)
    : reelmarkDesktopMode(std::move(desktopMode)),
      config(std::move(config)),
      interactor(std::move(interactor)),
      gameDetector(std::move(gameDetector)),
      recordingMode(std::move(recordingMode)) {}

void reelmarkCaptureService::Clip(const std::string& clipId, const std::string& outputPath, int64_t startTime) {
  interactor->ClipMoment(clipId, outputPath, startTime);
}

// Game and running flag are read under one lock, so no start or stop of the controller falls
// between them. The two can still disagree: a recorder that stopped by itself leaves the game set
// with the flag false.
std::pair<ReelmarkGameInstance, bool> reelmarkCaptureService::GetCapturingGame() {
  std::lock_guard lock(mtx);
  return {capturingGame, interactor->IsReelmarkRunning()};
}

std::string reelmarkCaptureService::CaptureProblem() {
  std::lock_guard lock(mtx);
  return interactor->RecordingProblem();
}

bool reelmarkCaptureService::IsCapturing() {
  std::lock_guard lock(mtx);
  return interactor->IsReelmarkRunning();
}

void reelmarkCaptureService::SetEnabled(bool enabled) {
  // The detector's lock comes before this one (it calls its observers with it held): the current
  // game is read before `mtx` is taken.
  const ReelmarkGameInstance current = enabled ? gameDetector->GetCurrentReelmarkGame() : ReelmarkGameInstance{};
  std::lock_guard lock(mtx);
  if (enabled) {
    // With nothing in front, `current` is the zero instance, which the capture flag check in
    // startReelmarkCapture turns away.
    startReelmarkCapture(current);
  } else if (interactor->IsReelmarkRunning()) {
    stopReelmarkCapture();
  }
}

void reelmarkCaptureService::Shutdown() {
  std::lock_guard lock(mtx);
  interactor->Shutdown();
}

void reelmarkCaptureService::UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game) {
  std::lock_guard lock(mtx);
  // The flag matters just for the game being captured; a change to another game's flag must not
  // disturb the recording.
  if (reelmarkDesktopMode->IsInDesktopMode() || game.Id != capturingGame.Game.Id) return;
  // Copied before the stop, which clears `capturingGame`. The restart needs the pid and window,
  // and the `game` argument carries neither.
  ReelmarkGameInstance was = capturingGame;
  if (interactor->IsReelmarkRunning()) stopReelmarkCapture();
  if (game.CaptureEnabled) startReelmarkCapture(was);
}

void reelmarkCaptureService::UpdateSettings(bool restartRequired, bool audioDevicesChanged) {
  std::lock_guard lock(mtx);
  if (!interactor->IsReelmarkRunning()) return;
  // Audio alone takes the light message. With (restart, audio) = (true, true) the restart path is
  // taken, and (false, false) sends the settings without forcing a restart.
  if (audioDevicesChanged && !restartRequired) {
    interactor->SendSettingsChangeAudio();
  } else {
    interactor->SendSettingsMaybeRestart(restartRequired);
  }
}

void reelmarkCaptureService::OnForegroundGameChanged(const std::optional<ReelmarkGameInstance>& instance) {
  std::lock_guard lock(mtx);
  if (!config->Enabled()) return;
  if (reelmarkDesktopMode->IsInDesktopMode()) {
    base::LogInfo("Desktop mode is activated, We do interrupt it with the capture of a specific game");
    return;
  }
  // No game in front, or one with capture off, leaves a running recording of an earlier game
  // untouched.
  if (!instance || !instance->Game.CaptureEnabled) return;
  // Windows are compared, not game ids. Moving from window 11 to window 22 stops first; window 11
  // again goes straight to another start request.
  if (interactor->IsReelmarkRunning() && capturingGame.Hwnd != instance->Hwnd) stopReelmarkCapture();
  startReelmarkCapture(*instance);
}

void reelmarkCaptureService::OnGameClosed(const ReelmarkGameInstance& instance) {
  std::lock_guard lock(mtx);
  // A game that closes behind desktop mode must not end the desktop recording.
  if (reelmarkDesktopMode->IsInDesktopMode()) return;
  base::LogInfo("the app we were tracking (%v) with PID %d is no longer present in the background, stopping reelmark",
                instance.Game.Id, instance.Pid);
  stopReelmarkCapture();
}

void reelmarkCaptureService::OnDesktopModeStarted() {
  std::lock_guard lock(mtx);
  // The old recording ends before the desktop instance is known, so a failure below leaves nothing
  // recording.
  if (interactor->IsReelmarkRunning()) stopReelmarkCapture();
  auto instance = reelmarkDesktopMode->GetDesktopModeGameInstance();
  if (!instance) {
    base::LogError("Not able to start reelmark capture : %s", instance.error().Text());
    return;
  }
  startReelmarkCapture(*instance);
}

void reelmarkCaptureService::OnDesktopModeStopped() {
  // Read before `mtx`, as in SetEnabled.
  const ReelmarkGameInstance current = gameDetector->GetCurrentReelmarkGame();
  std::lock_guard lock(mtx);
  stopReelmarkCapture();
  // Game id 0 means no game is in front, so the recorder stays off after the stop.
  if (current.Game.Id != 0) startReelmarkCapture(current);
}

// A refused start returns before `capturingGame` is written, so that field keeps its earlier
// value.
void reelmarkCaptureService::startReelmarkCapture(const ReelmarkGameInstance& instance) {
  base::LogInfo("Starting reelmark capture for the game: %#v", instance.Game.Name);
  if (!instance.Game.CaptureEnabled) {
    base::LogInfo("Capture is disabled for this game, not starting reelmark capture");
    return;
  }
  auto modes = recordingMode->GetAvailableRecordingModes(instance.Game.LibraryGameUniqueId);
  // The desktop is recognised by its reserved name and records in the fixed monitor mode; a game
  // is started with the list of modes available to it.
  if (instance.Game.Name == kDesktopModeGameName) {
    interactor->StartReelmarkExecutable(instance.Game.Name, instance.Pid, instance.Hwnd, rd::RecordMode::kMonitor);
  } else {
    interactor->StartReelmarkExecutableAuto(instance.Game.Name, instance.Pid, instance.Hwnd, modes);
  }
  capturingGame = instance;
}

void reelmarkCaptureService::stopReelmarkCapture() {
  base::LogInfo("Stopping reelmark capture");
  interactor->StopReelmarkExecutable();
  // Back to the zero instance, so a later flag change for a real game no longer matches the
  // captured id.
  capturingGame = {};
}

// ---- Status ---------------------------------------------------------------------------------------

namespace {
// Shared by all status objects in the process, hence atomic and outside the class.
std::atomic<bool> overflowLogged{false};
}  // namespace

reelmarkStatus::reelmarkStatus(std::shared_ptr<ICapturingGame> capture, std::shared_ptr<ICaptureDesktopMode> desktopMode,
                               std::shared_ptr<ICaptureEnabled> config)
    : reelmarkCapture(std::move(capture)), reelmarkDesktopMode(std::move(desktopMode)), reelmarkConfig(std::move(config)) {}

// The loop reads the queue, the callbacks and the collaborators through `this`, so it is stopped
// before the members are destroyed.
reelmarkStatus::~reelmarkStatus() {
  Stop();
  // Whatever the loop left queued.
  while (queue_.TryReceive()) {
  }
}

void reelmarkStatus::RegisterStatusCallback(StatusCallback callback) { statusCallbacks.push_back(std::move(callback)); }

void reelmarkStatus::Initialize() {
  tasks_.CallWithPanicProtectionInNewTask([this] { loop(); }, std::string(reelmark_panic::kStatusLoopTask), false);
}

rd::ReelmarkStatus reelmarkStatus::GetLastStatus() {
  rd::ReelmarkStatus status;
  if (!reelmarkConfig->Enabled()) {
    status.Status = "disabled";
    return status;
  }
  auto [game, running] = reelmarkCapture->GetCapturingGame();
  // Filled in before the running check, so an "enabled" status can also say why nothing is being
  // recorded.
  status.Reason = reelmarkCapture->CaptureProblem();
  if (!running) {
    status.Status = "enabled";
    return status;
  }
  status.Status = "running";
  if (reelmarkDesktopMode->IsInDesktopMode()) {
    status.RecordingMode = rd::RecordMode::kMonitor;
    status.DesktopModeRunning = true;
  } else if (game.Game.Id != 0) {
    status.RecordingMode = rd::RecordMode::kAuto;
    status.Game = game.Game;
    status.WindowHandle = game.Hwnd;
  }
  return status;
}

void reelmarkStatus::ResetOverflowLogForTesting() { overflowLogged.store(false); }

void reelmarkStatus::refreshStatus() {
  if (queue_.TrySend(true)) return;
  // TrySend fails on a closed queue as well as on a full one. A request after Stop is expected and
  // is not logged as an overflow.
  if (queue_.Closed()) return;
  // exchange returns the old value, so one caller alone sees false and logs, even when several
  // threads overflow together.
  if (!overflowLogged.exchange(true)) base::LogError("Could not refresh Reelmark status due to channel buffer overflow");
}

void reelmarkStatus::Stop() {
  (void)queue_.Close();
  // A callback may call Stop on the loop's own thread; waiting there would mean waiting for
  // itself.
  if (loopThread_.load() == std::this_thread::get_id()) return;
  tasks_.WaitFor(std::chrono::hours(1));
}

void reelmarkStatus::loop() {
  loopThread_.store(std::this_thread::get_id());
  // Blocks until a request arrives or the queue closes, which ends the loop. The status is
  // computed when the request is handled, so a late request reports the state at that time.
  while (queue_.Receive()) {
    auto status = GetLastStatus();
    for (auto& callback : statusCallbacks) callback(status);
  }
}

}  // namespace core::models::reelmark::reelmark_capture
