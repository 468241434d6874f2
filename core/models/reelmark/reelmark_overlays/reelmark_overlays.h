// The clip service's notices, drawn by the hub's overlay queue: a clip was captured; recording is
// active and these keys make a clip (the reminder, 7 s after it is asked for); desktop capture
// mode went on or off. The service registers its five overlays with the hub once, composes each
// notice's localized title and text with the clipping shortcut as key caps (K[Ctrl] + K[X]),
// sends the matching analytics event and posts the show request from a task of its own, so a slow
// hub never holds up the caller. In-game notices need a game window of at least 600 by 600
// pixels, as the window manager measures it (X); a window that cannot be measured (gone, or no
// display: 0 by 0) gets none, and only the desktop notices are posted.
//
// Threading: called from the clip-saving and status-dispatch tasks. The cancel flag is atomic;
// `reminderMu_` guards the last accepted reminder's time. The posting tasks belong to the
// service, which waits for them (and cuts a reminder's wait short) when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"
#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"
#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/utils/localization/localization.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/error.h"
#include "lib/base/timer.h"
#include "shared/types/overlays/overlays.h"

namespace core::models::reelmark::reelmark_overlays {

namespace rd = ::core::reelmark_domains;

inline constexpr const char* kProductName = "Reelmark";
inline constexpr uint32_t kMinimumWindowSide = 600;

// No fields: the reminder's delay and silence per game.
struct ReelmarkOverlaysConfigStruct {
  // The seconds a game's reminder waits (7 unless the process-wide map names the game; nothing
  // fills it).
  int64_t ReminderOverlayDelaySeconds(const std::string& gameName) const;
  int64_t ReminderOverlaySilentSeconds() const { return 0; }
};

// The five overlays the clip service registers, in order.
std::vector<overlays::OverlayData> ReelmarkOverlays();
// "K[" + label + "]" for each label, joined by " + ".
std::string KeyCapText(const std::vector<std::string>& labels);

class reelmarkOverlaysService {
 public:
  struct Deps {
    std::shared_ptr<reelmark_shortcuts::reelmarkShortcutsService> reelmarkShortcutService;
    std::shared_ptr<utils::localization::ILocaleUtils> localizationService;
    std::shared_ptr<const utils::platform_stubs::IWindowManager> wm;
    std::shared_ptr<reelmark_types::ICurrentReelmarkGame> gameDetector;
    std::shared_ptr<tova_api::ApiInstanceI> TovaApi;
    // The clock of the reminder's delay (the real one when null).
    base::Clock* clock = nullptr;
  };
  explicit reelmarkOverlaysService(Deps deps);
  ~reelmarkOverlaysService();

  base::Status RegisterOverlays();
  base::Status ShowClipCapturedOverlay(uint64_t windowHandle, bool voiceClip, const rd::ReelmarkGame& game);
  void ShowActiveReminderOverlay(uint64_t windowHandle, const rd::ReelmarkGame& game);
  void CancelActiveReminderOverlay() { shouldCancelActiveReminderOverlay.store(true); }
  void ShowDesktopModeActivatedOverlay();
  void ShowDesktopModeDeactivatedOverlay();
  base::Status ShowDesktopModeClipCapturedOverlay();

 private:
  bool bigEnough(uint64_t windowHandle) const;
  std::string textOrEmpty(const std::string& key);
  base::Status showOverlayOnWindow(const std::string& product, const std::string& name, const std::string& title,
                                   const std::string& content, uint64_t windowHandle);
  base::Status showOverlayOnScreen(const std::string& product, const std::string& name, const std::string& title,
                                   const std::string& content) {
    return showOverlayOnWindow(product, name, title, content, 0);
  }
  // Posts on a task of its own, the error dropped.
  void postLater(std::string name, std::string title, std::string content, uint64_t windowHandle);

  Deps deps_;
  base::Clock& clock_;
  ReelmarkOverlaysConfigStruct overlaysConfig;
  std::atomic<bool> shouldCancelActiveReminderOverlay{false};
  std::mutex reminderMu_;
  std::optional<base::Clock::TimePoint> lastReminder_;  // guarded by reminderMu_
  std::stop_source stopping_;
  reelmark_panic::TaskSet tasks_;  // last: its tasks use the fields above
};

}  // namespace core::models::reelmark::reelmark_overlays
