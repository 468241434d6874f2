// The game overlay service: asks the hub's overlay host to register a product's overlays and to
// show one of them, through the hub's main API. It keeps no state besides the hub client, so any
// task may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/overlays/overlays.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::models::game_overlay_service {

// "error RegisterOverlays : no overlay data to init"
const base::Error& ErrNoOverlayData();

class gameOverlayServiceI {
 public:
  virtual ~gameOverlayServiceI() = default;
  virtual base::Status RegisterOverlays(const std::string& productName, const std::vector<overlays::OverlayData>& data) = 0;
  virtual base::Status ShowOverlayOnScreen(const std::string& productName, const std::string& overlayName, const std::string& title,
                                           overlays::OverlayIcon icon, overlays::OverlayIcon secondaryIcon,
                                           const std::string& content, overlays::OverlayColor color,
                                           overlays::OverlayPriority priority, std::int64_t soundVolume) = 0;
};

class gameOverlayService final : public gameOverlayServiceI {
 public:
  explicit gameOverlayService(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi)
      : TovaApi(std::move(tovaApi)) {}

  // POST "overlays" {subAppId "", productName, overlays}; an empty list posts nothing and fails
  // with ErrNoOverlayData. The post's error (every answer but 200) is returned.
  base::Status RegisterOverlays(const std::string& productName, const std::vector<overlays::OverlayData>& data) override;
  // POST "overlays/<product>/<overlay>/show" with handle 0 and no analytics event.
  base::Status ShowOverlayOnScreen(const std::string& productName, const std::string& overlayName, const std::string& title,
                                   overlays::OverlayIcon icon, overlays::OverlayIcon secondaryIcon, const std::string& content,
                                   overlays::OverlayColor color, overlays::OverlayPriority priority,
                                   std::int64_t soundVolume) override;

  const std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> TovaApi;
};

}  // namespace core::models::game_overlay_service
