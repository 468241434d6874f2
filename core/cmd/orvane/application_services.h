// The application-side services at their start-up steps: the installation's metadata and its
// report, the Discord certified-device report and the foreground detector that asks for it, and
// the companion applications. Each builder only joins what it is given to the core's own
// services; the services keep their tasks and stop them themselves.
#pragma once

#include <memory>

#include "core/config/config.h"
#include "core/models/app_metadata/app_metadata.h"
#include "core/models/application/application.h"
#include "core/models/application/application_detector/application_detector.h"
#include "core/tova_events/tova_events.h"
#include "core/utils/analytics/analytics.h"
#include "core/utils/discord_devices/discord_devices.h"
#include "shared/shutdown/shutdown.h"

namespace core::models::device {
class DeviceModel;
}
namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}
namespace core::tova_settings_core {
class service;
}

namespace orvane {

// The metadata record over the version utilities, the user service and the device records; the
// report from the installation record and the analytics client. Installed process-wide and its
// start-up task started.
std::shared_ptr<core::models::app_metadata::AppMetadata> BuildAppMetadata(
    std::shared_ptr<const core::config::ConfigI> config, std::shared_ptr<core::utils::version::IVersionUtils> versions,
    std::shared_ptr<core::models::device::DeviceModel> records);

struct ForegroundApplications {
  std::shared_ptr<core::utils::discord_devices::service> discord;
  std::shared_ptr<core::models::application::application_detector::applicationDetectorService> detector;
  // The hub's foreground events reach the detector through this.
  std::shared_ptr<core::tova_events::ApplicationDetector> foregroundEvents;
};

// The Discord report sender (its task started) and the platform's detector over it, installed
// process-wide; the detector signals the device poll jobs of the process's job executor once it
// exists. The detector's job is started later (StartApplicationDetection).
ForegroundApplications BuildForegroundApplications(std::shared_ptr<core::models::device::DeviceModel> records);

// Debounce 0, a new path queue and the job "appNameChannelJob".
void StartApplicationDetection(core::models::application::application_detector::applicationDetectorService& detector);

// The copy of the hub's settings as the applications model reads "loadoutsEligible" from it.
std::shared_ptr<core::models::application::settingsService> ApplicationsHubSettings(
    std::shared_ptr<core::tova_settings_core::service> settings);

// The companion-application launcher over the hub, the analytics client, the client's pushes
// and the game-event side; every app marked launched is started, and "appLaunch" pushed.
void InitCompanionApps(const std::shared_ptr<shutdown::shutdownStack>& stack, std::shared_ptr<const core::config::ConfigI> config,
                       std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub,
                       std::shared_ptr<core::utils::analytics::Tracker> analytics);

}  // namespace orvane
