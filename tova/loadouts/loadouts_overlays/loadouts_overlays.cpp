// The profile-switch overlays.
#include "tova/loadouts/loadouts_overlays/loadouts_overlays.h"

#include <thread>

#include "lib/base/strings.h"

namespace tova::loadouts::loadouts_overlays {

std::vector<overlays::OverlayData> LoadoutOverlays() {
  auto overlay = [](std::string_view name, std::string_view displayKey, bool enabled) {
    overlays::OverlayData d;
    d.Name = std::string(name);
    d.DisplayName = std::string(displayKey);
    d.DefaultEnabledValue = enabled;
    d.Duration = 5;
    return d;
  };
  return {overlay(kManualOverlay, "loadouts.settings.overlaysNotifications.loadoutSwitchedManual.title", false),
          overlay(kShortcutOverlay, "loadouts.settings.overlaysNotifications.loadoutSwitchedShortcut.title", true),
          overlay(kAutoOverlay, "loadouts.settings.overlaysNotifications.loadoutSwitchedAuto.title", true)};
}

base::Status loadoutsOverlaysService::RegisterLoadoutsOverlays() {
  return overlays_->RegisterOverlays(kProductName, LoadoutOverlays());
}

void loadoutsOverlaysService::ShowLoadoutDeployedOverlay(const std::string& profileName, std::string_view switchType) {
  auto title = localization_->GetLocalizedText("loadouts.overlays.loadoutSwitched.title");
  auto content = localization_->GetLocalizedText("loadouts.overlays.loadoutSwitched.content");
  overlays::ShowOverlayPayload payload;
  payload.Title = title ? *title : std::string();
  payload.Icon = 1;
  payload.Content = base::strings::ReplaceAll(content ? *content : std::string(), "#PROFILENAME#", profileName);
  payload.Color = 0;
  payload.Priority = 0;
  types::AnalyticsEvent viewed;
  viewed.Event = "Overlay Viewed on Screen";
  viewed.Properties = {{"name", profileName}, {"triggered_name", "tova_overlays_loadout_deployed"}, {"app", "tova"}};
  payload.AnalyticsEvent = std::move(viewed);
  std::string name;
  if (switchType == ::loadouts::kSwitchManual) {
    name = std::string(kManualOverlay);
  } else if (switchType == ::loadouts::kSwitchShortcut) {
    name = std::string(kShortcutOverlay);
  } else if (switchType == ::loadouts::kSwitchAutomatic) {
    name = std::string(kAutoOverlay);
  }
  // The queue's answer is not looked at.
  std::thread([overlays = overlays_, name = std::move(name), payload = std::move(payload)] {
    (void)overlays->QueueOverlay(kProductName, name, payload);
  }).detach();
}

}  // namespace tova::loadouts::loadouts_overlays
