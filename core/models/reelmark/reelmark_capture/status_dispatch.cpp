/*
 * Compares every new clip service status with the previous one and acts on the difference.
 * Dispatch first settles game sessions and the post-game dialog, then overlays, then desktop mode,
 * and finally updates the task bar and the client. It ends by storing the status as the base of
 * the next comparison, so the steps depend on statuses arriving one after another. Failures of the
 * clip lookup, the hub post and the client push are logged and do not interrupt the sequence.
 */
#include "core/models/reelmark/reelmark_capture/status_dispatch.h"

#include <nlohmann/json.hpp>

#include "core/models/reelmark/tova_api/tova_api.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::reelmark::reelmark_capture {

void TovaVersion::SetTaskBarStatus(int status, const std::string& hoverText) {
  auto hub = tova_api::Instance();
  if (!hub) {
    base::LogError("SetTaskBarStatus: %v", "hub instance not initialized");
    return;
  }
  nlohmann::json body = {{"hoverText", hoverText}, {"isRecording", status == 1}};
  auto answer = hub->Post("taskbar/icon", base::NlohmannDump(body));
  if (answer.Err) base::LogError("SetTaskBarStatus: %v", *answer.Err);
}

statusDispatch::statusDispatch(std::shared_ptr<ITaskbarStatus> taskbarStatus, std::shared_ptr<IGameSessions> reelmarkService,
                               std::shared_ptr<IClientManagement> clientManagementService,
                               std::shared_ptr<IStatusOverlays> overlayService,
                               std::shared_ptr<IStatusEnvironment> environment, base::Clock& clock)
    : taskbarStatus(std::move(taskbarStatus)),
      reelmarkService(std::move(reelmarkService)),
      clientManagementService(std::move(clientManagementService)),
      overlayService(std::move(overlayService)),
      environment(std::move(environment)),
      clock_(clock) {}

namespace {
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a game name that itself contains the
  // placeholder is not expanded again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}
}  // namespace

void statusDispatch::Dispatch(const rd::ReelmarkStatus& newStatus) {
  // A copy, because the desktop flag may be cleared below before the status is pushed and stored.
  rd::ReelmarkStatus status = newStatus;
  const bool was = lastStatus.Status == "running";
  const bool is = status.Status == "running";
  const bool started = !was && is;
  const bool stopped = was && !is;
  const bool both = was && is;
  // Entering desktop mode from game 5 while recording counts as a change too, since the desktop
  // status carries game id 0.
  const bool gameChanged = both && lastStatus.Game.Id != status.Game.Id;
  const bool desktopStarted = status.DesktopModeRunning && !lastStatus.DesktopModeRunning;
  const bool desktopStopped = !status.DesktopModeRunning && lastStatus.DesktopModeRunning;

  if (started || gameChanged) reelmarkService->GameSessionStarted(status.Game);

  if (stopped) {
    auto session = reelmarkService->GameSessionEnded();
    base::LogDebug("Reelmark clips made: %d", session.ClipCapturedCount);
    auto clipCount = static_cast<int64_t>(session.ClipCapturedCount);
    auto clips = reelmarkService->GetClipsBySessionId(session.Id);
    // The session's own counter is the fallback. With a counter of 3 and two clips found for the
    // session, the dialog gets 2.
    if (!clips) {
      base::LogWarn("Error getting clips by session %s: %v", session.Id, clips.error());
    } else {
      clipCount = static_cast<int64_t>(clips->size());
    }
    // The dialog is held back while a game is still in front.
    if (environment->CurrentGamePid() == 0) postGame(clipCount, session.Id);
  }

  if (both) {
    if (desktopStarted) {
      // The game's reminder is cancelled first, as the desktop overlay takes its place.
      overlayService->CancelActiveReminderOverlay();
      overlayService->ShowDesktopModeActivatedOverlay();
    } else if (desktopStopped) {
      overlayService->ShowDesktopModeDeactivatedOverlay();
      overlayService->ShowActiveReminderOverlay(status.WindowHandle, status.Game);
    }
  } else if (stopped) {
    if (desktopStopped) overlayService->ShowDesktopModeDeactivatedOverlay();
  } else if (started) {
    // Set when recording starts, not on a game change, so postGame measures the whole unbroken
    // stretch of "running" statuses.
    gameStartedTime = clock_.Now();
    if (desktopStarted) {
      overlayService->ShowDesktopModeActivatedOverlay();
    } else {
      overlayService->ShowActiveReminderOverlay(status.WindowHandle, status.Game);
    }
  }

  if (stopped && environment->IsInDesktopMode()) {
    base::LogDebug("Capture stopped, stopping desktop mode");
    environment->StopDesktopMode("Capture failed");
    // Keeps the pushed and the stored status in line with the stop just requested.
    status.DesktopModeRunning = false;
  }

  if (is) {
    // A missing translation gives an empty hover text; the icon is updated all the same.
    auto text = environment->LocalizedText("reelmark.status.runningGameDetected");
    taskbarStatus->SetTaskBarStatus(1, replaceAll(text ? *text : std::string(), "#GAME_NAME#", status.Game.Name));
  } else {
    auto text = environment->LocalizedText("main.windowTitle");
    taskbarStatus->SetTaskBarStatus(0, text ? *text : std::string());
  }

  auto pushed = environment->PushReelmarkStatus(status.Status, std::to_string(status.Game.Id), status.Game.Name,
                                                static_cast<int64_t>(status.RecordingMode), status.DesktopModeRunning);
  if (!pushed) base::LogError("Error sending reelmark status to frontend: %v", pushed.error());

  // Stored even when the push failed, so the next status does not repeat the session and overlay
  // steps.
  lastStatus = status;
}

// Session "s1" with 3 clips opens the post-game link ending in "s1/3". Clips with the setting off
// open nothing, and a session without clips may get the first-time dialog instead.
void statusDispatch::postGame(int64_t clipCount, const std::string& sessionId) {
  if (clipCount > 0 && environment->ReelmarkPostgameModal()) {
    (void)clientManagementService->SendStartClientToTova(
        std::vector<std::string>{kPostgameLink + sessionId + "/" + std::to_string(clipCount)});
    return;
  }
  if (clipCount != 0) return;
  auto viewed = reelmarkService->HasFTUEPostGameModalBeenViewed();
  // A failed lookup does not count as viewed, so the dialog can still be shown.
  if (viewed && *viewed) return;
  // Fractional minutes: 4 min 30 s is 4.5 and returns below, while exactly 5.0 goes on.
  std::chrono::duration<double, std::ratio<60>> played = clock_.Now() - gameStartedTime;
  if (played.count() < 5.0) return;
  (void)clientManagementService->SendStartClientToTova(std::vector<std::string>{kFirstPostgameLink});
}

}  // namespace core::models::reelmark::reelmark_capture
