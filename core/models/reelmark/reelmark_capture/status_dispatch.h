// Reactions to clip service status changes: game sessions, the post-game dialog in the client,
// overlays, stopping desktop mode when capture fails under it, the task-bar icon and the client's
// status push. Dispatch runs on the status loop only, so dispatches never overlap.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"
#include "lib/base/timer.h"

namespace core::models::reelmark::reelmark_capture {

namespace rd = ::core::reelmark_domains;

inline constexpr const char* kPostgameLink = "kvtova://tova/reelmark/postgame/";
inline constexpr const char* kFirstPostgameLink = "kvtova://tova/reelmark/FTUE_postgame/";
inline constexpr std::chrono::minutes kFirstPostgameMinimumGame{5};

class ITaskbarStatus {
 public:
  virtual ~ITaskbarStatus() = default;
  // 1 recording, 0 not recording.
  virtual void SetTaskBarStatus(int status, const std::string& hoverText) = 0;
};

// Posts "taskbar/icon" to the hub through the clip service's hub instance.
class TovaVersion final : public ITaskbarStatus {
 public:
  void SetTaskBarStatus(int status, const std::string& hoverText) override;
};

// The clip service's game sessions.
class IGameSessions {
 public:
  virtual ~IGameSessions() = default;
  virtual void GameSessionStarted(const rd::ReelmarkGame& game) = 0;
  virtual rd::GameSession GameSessionEnded() = 0;
  virtual base::Result<std::vector<rd::ReelmarkClip>> GetClipsBySessionId(const std::string& sessionId) = 0;
  virtual base::Result<bool> HasFTUEPostGameModalBeenViewed() = 0;
};

class IClientManagement {
 public:
  virtual ~IClientManagement() = default;
  virtual base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& clientArguments) = 0;
};

class IStatusOverlays {
 public:
  virtual ~IStatusOverlays() = default;
  virtual void CancelActiveReminderOverlay() = 0;
  virtual void ShowActiveReminderOverlay(uint64_t windowHandle, const rd::ReelmarkGame& game) = 0;
  virtual void ShowDesktopModeActivatedOverlay() = 0;
  virtual void ShowDesktopModeDeactivatedOverlay() = 0;
};

// The rest the dispatcher asks: one setting, desktop mode, the foreground game, the localized
// texts and the client push.
class IStatusEnvironment {
 public:
  virtual ~IStatusEnvironment() = default;
  virtual bool ReelmarkPostgameModal() = 0;
  virtual bool IsInDesktopMode() = 0;
  virtual void StopDesktopMode(const std::string& reason) = 0;
  virtual uint32_t CurrentGamePid() = 0;
  virtual base::Result<std::string> LocalizedText(const std::string& key) = 0;
  virtual base::Status PushReelmarkStatus(const std::string& status, const std::string& gameId,
                                          const std::string& gameName, int64_t recordingMode,
                                          bool desktopModeRunning) = 0;
};

class statusDispatch {
 public:
  statusDispatch(std::shared_ptr<ITaskbarStatus> taskbarStatus, std::shared_ptr<IGameSessions> reelmarkService,
                 std::shared_ptr<IClientManagement> clientManagementService,
                 std::shared_ptr<IStatusOverlays> overlayService, std::shared_ptr<IStatusEnvironment> environment,
                 base::Clock& clock = base::SystemClock());

  void Dispatch(const rd::ReelmarkStatus& status);

 private:
  void postGame(int64_t clipCount, const std::string& sessionId);

  std::shared_ptr<ITaskbarStatus> taskbarStatus;
  rd::ReelmarkStatus lastStatus;
  std::shared_ptr<IGameSessions> reelmarkService;
  std::shared_ptr<IClientManagement> clientManagementService;
  std::shared_ptr<IStatusOverlays> overlayService;
  std::shared_ptr<IStatusEnvironment> environment;
  base::Clock& clock_;
  base::Clock::TimePoint gameStartedTime{};
};

}  // namespace core::models::reelmark::reelmark_capture
