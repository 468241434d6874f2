#include "core/models/game_overlay_service/game_overlay_service.h"

#include "core/utils/core_module_ipc/tova_api/tova_api.h"

namespace core::models::game_overlay_service {

const base::Error& ErrNoOverlayData() {
  static const base::Error e = base::Error::New("error RegisterOverlays : no overlay data to init");
  return e;
}

namespace {
base::Status Posted(const utils::core_module_ipc::tova_api::Response& r) {
  if (r.Err) return base::Fail(*r.Err);
  return {};
}
}  // namespace

base::Status gameOverlayService::RegisterOverlays(const std::string& productName, const std::vector<overlays::OverlayData>& data) {
  if (data.empty()) return base::Fail(ErrNoOverlayData());
  if (!TovaApi) return base::Fail("no hub API client");
  overlays::RegisterOverlaysPayload payload;
  payload.ProductName = productName;
  payload.Overlays = data;
  return Posted(TovaApi->PostJson("overlays", payload));
}

base::Status gameOverlayService::ShowOverlayOnScreen(const std::string& productName, const std::string& overlayName,
                                                     const std::string& title, overlays::OverlayIcon icon,
                                                     overlays::OverlayIcon secondaryIcon, const std::string& content,
                                                     overlays::OverlayColor color, overlays::OverlayPriority priority,
                                                     std::int64_t soundVolume) {
  if (!TovaApi) return base::Fail("no hub API client");
  overlays::ShowOverlayPayload payload;
  payload.Title = title;
  payload.Icon = icon;
  payload.SecondaryIcon = secondaryIcon;
  payload.Content = content;
  payload.Color = color;
  payload.Priority = priority;
  payload.SoundVolume = soundVolume;
  return Posted(TovaApi->PostJson("overlays/" + productName + "/" + overlayName + "/show", payload));
}

}  // namespace core::models::game_overlay_service
