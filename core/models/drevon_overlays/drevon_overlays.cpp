#include "core/models/drevon_overlays/drevon_overlays.h"

#include "core/config/config.h"
#include "core/models/game_overlay_service/game_overlay_service.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/localization/localization.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"

namespace core::models::drevon_overlays {

drevonOverlaysService::drevonOverlaysService(std::shared_ptr<const config::ConfigI> configService,
                                             std::shared_ptr<game_overlay_service::gameOverlayServiceI> overlayService,
                                             std::shared_ptr<utils::localization::ILocaleUtils> localizationService,
                                             std::shared_ptr<utils::analytics::Tracker> tracker)
    : configService_(std::move(configService)),
      overlayService_(std::move(overlayService)),
      localizationService_(std::move(localizationService)),
      tracker_(std::move(tracker)) {}

overlays::OverlayData drevonOverlaysService::LowBatteryOverlay() const {
  overlays::OverlayData d;
  d.Name = std::string(kLowBatteryOverlay);
  d.DisplayName = std::string(kLowBatteryTitleKey);
  d.Type = 0;
  d.DefaultEnabledValue = true;
  d.Duration = 5;
  d.DefaultPosition = 0;
  d.SoundFilename = base::path::Join(configService_ ? configService_->InstallDirPath() : std::string(), "sounds", "low-battery.wav");
  return d;
}

base::Status drevonOverlaysService::RegisterOverlays() {
  if (!overlayService_) return base::Fail("no game overlay service");
  return overlayService_->RegisterOverlays(std::string(kProductName), {LowBatteryOverlay()});
}

void drevonOverlaysService::ShowLowBatteryOverlay(const domains::Device& device, std::int64_t percentage, bool sound) {
  // 1. A missing text gives an empty title.
  std::string title;
  if (localizationService_) {
    if (auto t = localizationService_->GetLocalizedText(std::string(kLowBatteryTitleKey))) title = std::move(*t);
  }
  // 2.
  std::string content = base::Sprintf("%s %d%%", device.FullName, percentage);
  // 3.
  if (tracker_) {
    utils::analytics::Event event;
    event.Event = "Overlay Viewed on Screen";
    event.Properties = {{"product_id", device.ProductId},
                        {"name", device.Name},
                        {"full_name", device.FullName},
                        {"display_name", device.DisplayName},
                        {"type", device.DeviceTypeName},
                        {"type_id", device.DeviceType},
                        {"triggered_name", "drevon_overlays_low_battery"},
                        {"source", "drevon"}};
    if (auto st = tracker_->Track(event); !st) base::LogDebug("Overlay Viewed on Screen not sent: %v", st.error());
  }
  // 4.
  if (!overlayService_) return;
  requests_.Start("low battery overlay", [overlays = overlayService_, title = std::move(title), content = std::move(content), sound] {
    (void)overlays->ShowOverlayOnScreen(std::string(kProductName), std::string(kLowBatteryOverlay), title, 1, 3, content, 1, 0,
                                        sound ? 100 : 0);
  });
}

}  // namespace core::models::drevon_overlays
