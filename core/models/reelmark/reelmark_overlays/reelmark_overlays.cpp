#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"

#include <map>

#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::models::reelmark::reelmark_overlays {

namespace analytics = ::core::models::reelmark::reelmark_analytics;

namespace {

constexpr const char* kOverlayKeys = "reelmark.settings.overlaysNotifications.gameOverlay.overlays.";
constexpr int64_t kDefaultReminderDelaySeconds = 7;
// The icon every clip notice shows.
constexpr overlays::OverlayIcon kReelmarkIcon = 2;

std::string Key(const char* name) { return std::string(kOverlayKeys) + name; }

// Per-game reminder delays; nothing fills it.
const std::map<std::string, int64_t>& ReminderDelays() {
  static const std::map<std::string, int64_t> delays;
  return delays;
}

std::string Name(const char* name) { return name; }

}  // namespace

int64_t ReelmarkOverlaysConfigStruct::ReminderOverlayDelaySeconds(const std::string& gameName) const {
  auto it = ReminderDelays().find(gameName);
  return it == ReminderDelays().end() ? kDefaultReminderDelaySeconds : it->second;
}

std::vector<overlays::OverlayData> ReelmarkOverlays() {
  auto overlay = [](const char* name, const char* displayKey, bool enabled) {
    return overlays::OverlayData{.Name = name,
                                 .DisplayName = Key(displayKey),
                                 .Type = 0,
                                 .DefaultEnabledValue = enabled,
                                 .Duration = 5,
                                 .DefaultPosition = 0,
                                 .SoundFilename = ""};
  };
  return {overlay("reelmarkActive", "reelmarkActive", true), overlay("clipCaptured", "clipCaptured", true),
          overlay("desktopModeActivated", "desktopModeActivated", true),
          overlay("desktopModeDeactivated", "desktopModeDeactivated", true),
          overlay("voiceClipCaptured", "reactionClipOverlay", false)};
}

std::string KeyCapText(const std::vector<std::string>& labels) {
  std::vector<std::string> caps;
  for (const auto& label : labels) caps.push_back("K[" + label + "]");
  return base::strings::Join(caps, " + ");
}

reelmarkOverlaysService::reelmarkOverlaysService(Deps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : base::SystemClock()) {}

reelmarkOverlaysService::~reelmarkOverlaysService() {
  stopping_.request_stop();
  (void)tasks_.WaitFor(std::chrono::seconds(30));
}

base::Status reelmarkOverlaysService::RegisterOverlays() {
  overlays::RegisterOverlaysPayload payload{.SubAppId = "", .ProductName = kProductName, .Overlays = ReelmarkOverlays()};
  if (payload.Overlays.empty()) return base::Fail("error RegisterOverlays : no overlay data to init");
  if (!deps_.TovaApi) return base::Fail("no hub to register the overlays with");
  auto answer = deps_.TovaApi->PostJson("overlays", payload);
  if (answer.Err) return base::Fail(*answer.Err);
  return {};
}

bool reelmarkOverlaysService::bigEnough(uint64_t windowHandle) const {
  if (!deps_.wm) return false;
  auto [width, height] = deps_.wm->GetWindowSize(windowHandle);
  return width >= kMinimumWindowSide && height >= kMinimumWindowSide;
}

std::string reelmarkOverlaysService::textOrEmpty(const std::string& key) {
  if (!deps_.localizationService) return "";
  auto text = deps_.localizationService->GetLocalizedText(key);
  return text ? *text : "";
}

base::Status reelmarkOverlaysService::showOverlayOnWindow(const std::string& product, const std::string& name,
                                                          const std::string& title, const std::string& content,
                                                          uint64_t windowHandle) {
  overlays::ShowOverlayPayload payload;
  payload.Title = title;
  payload.Icon = kReelmarkIcon;
  payload.Content = content;
  payload.Handle = static_cast<std::uintptr_t>(windowHandle);
  if (!deps_.TovaApi) return base::Fail("no hub to show the overlay");
  auto answer = deps_.TovaApi->PostJson("overlays/" + product + "/" + name + "/show", payload);
  if (answer.Err) return base::Fail(*answer.Err);
  return {};
}

void reelmarkOverlaysService::postLater(std::string name, std::string title, std::string content, uint64_t windowHandle) {
  tasks_.CallWithPanicProtectionInNewTask(
      [this, name = std::move(name), title = std::move(title), content = std::move(content), windowHandle] {
        (void)showOverlayOnWindow(kProductName, name, title, content, windowHandle);
      },
      "reelmark overlay", false);
}

base::Status reelmarkOverlaysService::ShowClipCapturedOverlay(uint64_t windowHandle, bool voiceClip,
                                                              const rd::ReelmarkGame& game) {
  if (!bigEnough(windowHandle)) return {};
  if (!deps_.localizationService) return base::Fail("no texts to show the overlay with");
  auto title = deps_.localizationService->GetLocalizedText(Key("clipCaptured"));
  if (!title) return base::Fail(title.error());
  auto tracked = analytics::Track(analytics::OverlayViewed("reelmark_overlays_notification_clipcaptured", game));
  postLater(voiceClip ? Name("voiceClipCaptured") : Name("clipCaptured"), *title, "", windowHandle);
  return tracked;
}

void reelmarkOverlaysService::ShowActiveReminderOverlay(uint64_t windowHandle, const rd::ReelmarkGame& game) {
  shouldCancelActiveReminderOverlay.store(false);
  if (!bigEnough(windowHandle)) return;
  {
    std::lock_guard lock(reminderMu_);
    const auto now = clock_.Now();
    if (lastReminder_ && now - *lastReminder_ < std::chrono::seconds(overlaysConfig.ReminderOverlaySilentSeconds())) {
      return;
    }
    lastReminder_ = now;
  }
  tasks_.CallWithPanicProtectionInNewTask(
      [this, game] {
        auto labels = deps_.reelmarkShortcutService ? deps_.reelmarkShortcutService->GetReelmarkClippingShortcut()
                                                    : base::Result<std::vector<std::string>>(base::Fail("no shortcuts"));
        if (!labels) {
          base::LogInfo("Error GetReelmarkClippingShortcut to Show Overlay : %s", labels.error());
          return;
        }
        const std::string content = KeyCapText(*labels) + " " + textOrEmpty(Key("reelmarkActiveContent"));
        const std::string title = textOrEmpty(Key("reelmarkActiveTitle"));
        if (!clock_.SleepFor(std::chrono::seconds(overlaysConfig.ReminderOverlayDelaySeconds(game.Name)),
                             stopping_.get_token())) {
          return;
        }
        const auto current = deps_.gameDetector ? deps_.gameDetector->GetCurrentReelmarkGame()
                                                : reelmark_types::ReelmarkGameInstance{};
        if (current.Hwnd == 0) return;
        if (shouldCancelActiveReminderOverlay.exchange(false)) {
          base::LogInfo("ShowActiveReminderOverlay has been cancelled");
          return;
        }
        (void)analytics::Track(analytics::OverlayViewed("reelmark_overlays_reminder_active", game));
        if (auto st = showOverlayOnWindow(kProductName, "reelmarkActive", title, content, current.Hwnd); !st) {
          base::LogInfo("Error calling ShowOverlay : %s", st.error());
        }
      },
      "reelmark reminder overlay", false);
}

void reelmarkOverlaysService::ShowDesktopModeActivatedOverlay() {
  auto labels = deps_.reelmarkShortcutService ? deps_.reelmarkShortcutService->GetReelmarkClippingShortcut()
                                              : base::Result<std::vector<std::string>>(base::Fail("no shortcuts"));
  if (!labels) {
    base::LogInfo("Error GetReelmarkClippingShortcut to Show Overlay : %s", labels.error());
    return;
  }
  std::string content = KeyCapText(*labels) + " " + textOrEmpty(Key("desktopModeActivatedContent"));
  std::string title = textOrEmpty(Key("desktopModeActivatedTitle"));
  (void)analytics::Track("Overlay Viewed on Screen", "",
                         {{"triggered_name", "reelmark_overlays_desktop_notification_activated"}});
  postLater("desktopModeActivated", std::move(title), std::move(content), 0);
}

void reelmarkOverlaysService::ShowDesktopModeDeactivatedOverlay() {
  std::string title = textOrEmpty(Key("desktopModeDeactivatedTitle"));
  (void)analytics::Track("Overlay Viewed on Screen", "",
                         {{"triggered_name", "reelmark_overlays_desktop_notification_deactivated"}});
  postLater("desktopModeDeactivated", std::move(title), "", 0);
}

base::Status reelmarkOverlaysService::ShowDesktopModeClipCapturedOverlay() {
  if (!deps_.localizationService) return base::Fail("no texts to show the overlay with");
  auto title = deps_.localizationService->GetLocalizedText(Key("clipCaptured"));
  if (!title) return base::Fail(title.error());
  auto tracked = analytics::Track("Overlay Viewed on Screen", "",
                                  {{"triggered_name", "reelmark_overlays_desktop_notification_clipcaptured"}});
  postLater("clipCaptured", *title, "", 0);
  return tracked;
}

}  // namespace core::models::reelmark::reelmark_overlays
