// The core's own overlay: one low-battery overlay, registered with the hub's overlay host at
// start and shown when a device enters its low-battery state. The show request goes out on a
// task of its own, so a caller never waits for the hub's overlay host (the analytics event
// before it is sent on the caller's task).
//
// The service keeps no state besides its collaborators and the tasks of requests still being
// sent, which own themselves; any task may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "lib/base/task_set.h"
#include "shared/types/overlays/overlays.h"

namespace core::config {
class ConfigI;
}
namespace core::models::game_overlay_service {
class gameOverlayServiceI;
}
namespace core::utils::analytics {
class Tracker;
}
namespace core::utils::localization {
class ILocaleUtils;
}

namespace core::models::drevon_overlays {

inline constexpr std::string_view kProductName = "drevon";
inline constexpr std::string_view kLowBatteryOverlay = "drevonLowBattery";
inline constexpr std::string_view kLowBatteryTitleKey = "drevon.settings.overlaysNotifications.batteryOverlays.lowBattery.title";

class drevonOverlaysService {
 public:
  // `tracker` may be null: no analytics event is sent.
  drevonOverlaysService(std::shared_ptr<const config::ConfigI> configService,
                        std::shared_ptr<game_overlay_service::gameOverlayServiceI> overlayService,
                        std::shared_ptr<utils::localization::ILocaleUtils> localizationService,
                        std::shared_ptr<utils::analytics::Tracker> tracker);

  // The low-battery overlay, its sound file in the installation's "sounds" folder.
  overlays::OverlayData LowBatteryOverlay() const;
  // Registers the one overlay under the product "drevon".
  base::Status RegisterOverlays();
  // Title from the localised texts, content "<full name> <percentage>%"; the analytics event
  // "Overlay Viewed on Screen", then the show request (sound volume 100, or 0 without sound).
  void ShowLowBatteryOverlay(const domains::Device& device, std::int64_t percentage, bool sound);

 private:
  std::shared_ptr<const config::ConfigI> configService_;
  std::shared_ptr<game_overlay_service::gameOverlayServiceI> overlayService_;
  std::shared_ptr<utils::localization::ILocaleUtils> localizationService_;
  std::shared_ptr<utils::analytics::Tracker> tracker_;
  base::TaskSet requests_;
};

}  // namespace core::models::drevon_overlays
