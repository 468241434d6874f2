// The profile-switch overlays: three overlays registered under the product "pivra", and one
// queued, on a task of its own, each time a profile is deployed. The caller never waits.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/overlays/overlays.h"
#include "tova/loadouts/service.h"

namespace tova::loadouts::loadouts_overlays {

inline constexpr std::string_view kProductName = "pivra";
inline constexpr std::string_view kManualOverlay = "tovaLoadoutDeployed";
inline constexpr std::string_view kShortcutOverlay = "tovaLoadoutShortcutDeployed";
inline constexpr std::string_view kAutoOverlay = "tovaLoadoutAutoDeployed";

class localizationService {
 public:
  virtual ~localizationService() = default;
  virtual base::Result<std::string> GetLocalizedText(std::string_view key) = 0;
};

class overlaysService {
 public:
  virtual ~overlaysService() = default;
  virtual base::Status RegisterOverlays(std::string_view productName, const std::vector<overlays::OverlayData>& list) = 0;
  virtual base::Status QueueOverlay(std::string_view productName, std::string_view overlayName,
                                    const overlays::ShowOverlayPayload& payload) = 0;
};

// The three overlays, in registration order.
std::vector<overlays::OverlayData> LoadoutOverlays();

class loadoutsOverlaysService final : public ::tova::loadouts::loadoutsOverlays {
 public:
  loadoutsOverlaysService(std::shared_ptr<localizationService> localization, std::shared_ptr<overlaysService> overlays)
      : localization_(std::move(localization)), overlays_(std::move(overlays)) {}

  base::Status RegisterLoadoutsOverlays();
  void ShowLoadoutDeployedOverlay(const std::string& profileName, std::string_view switchType) override;

 private:
  std::shared_ptr<localizationService> localization_;
  std::shared_ptr<overlaysService> overlays_;
};

}  // namespace tova::loadouts::loadouts_overlays
