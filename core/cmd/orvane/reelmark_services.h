// The core's start-up steps that build the clip service's hub connection and small services,
// each called by its step of the services phase. Where the clip service is not supported (the
// configuration's gate, shut on this platform) the clip database and the clip event socket are
// not made; everything else is built at every start, and registrations on the clip socket's
// registry wait there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/config/config.h"
#include "shared/eventing/event_manager.h"

namespace core::utils::core_module_ipc {
class service;
namespace tova_api {
class ApiInstanceI;
}
}  // namespace core::utils::core_module_ipc
namespace core::tova_settings_core {
class service;
}
namespace core::reelmark_domains::tova_events {
class service;
}
namespace core::models::reelmark {
namespace reelmark_recording_mode {
class ReelmarkRecordingModeService;
}
namespace reelmark_library_scanning {
class reelmarkLibraryScanning;
}
namespace reelmark_game_detector {
class GameDetectorService;
}
namespace reelmark_sentry {
class reelmarkSentry;
}
namespace reelmark_shortcuts {
class reelmarkShortcutsService;
}
namespace reelmark_overlays {
class reelmarkOverlaysService;
}
namespace upload {
class uploadService;
}
namespace reelmark_subapp_actions_ws {
class reelmarkSubAppActionsWs;
}
}  // namespace core::models::reelmark
namespace core::models::cv_vyrel {
class cvvyrel;
}

namespace orvane {

// Pushes a named shutdown callback with the stack's default time limit.
using PushShutdown = std::function<void(std::string name, std::function<void()> fn)>;

// Step 1: the clip settings with no hub instance yet and this platform's audio-device source.
// Raises "error creating reelmark config : %s".
void InitializeReelmarkConfig();
// Step 2: the clip database, only where the clip service is supported. Logged on failure.
void OpenReelmarkDatabase(const core::config::ConfigI& config);
// Step 5: the clip module client with the hub's certificate and token (the address read from
// the configuration at each request), over an empty client cache.
void BuildReelmarkModuleIpc(const std::shared_ptr<core::config::ConfigI>& config);
// Step 33: the clip error reports.
void InitReelmarkErrorReports();
// Step 34: the clip service's own hub API instance, its localization and its user service.
std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> BuildReelmarkHubClients(
    const core::config::ConfigI& config);
// Step 36: the recording modes and the clip library scanning over the clip database, asking the
// hub through `hubService`, with its applications-scanned handler on the clip registry; its
// shutdown is pushed as "reelmark library scanning".
struct ReelmarkLibraryServices {
  std::shared_ptr<core::models::reelmark::reelmark_recording_mode::ReelmarkRecordingModeService> recordingMode;
  std::shared_ptr<core::models::reelmark::reelmark_library_scanning::reelmarkLibraryScanning> libraryScanning;
  std::shared_ptr<core::reelmark_domains::tova_events::service> applicationsScanned;
};
ReelmarkLibraryServices BuildReelmarkLibraryScanning(const core::config::ConfigI& config,
                                                     std::shared_ptr<core::utils::core_module_ipc::service> hubService,
                                                     const PushShutdown& push);
// Step 37: the clip log-in and log-out registrations on the core's main socket.
void RegisterReelmarkUserSessionEvents();
// Step 37: the game detector on the core's process-wide event manager, the clip database, the
// library scanning, this platform's process and file-version services and the hub settings (may
// be null); the error tags over it; the shortcut labels on the clip hub instance and the
// keyboard layout.
struct ReelmarkDetection {
  std::shared_ptr<core::models::reelmark::reelmark_game_detector::GameDetectorService> detector;
  std::shared_ptr<core::models::reelmark::reelmark_sentry::reelmarkSentry> sentry;
  std::shared_ptr<core::models::reelmark::reelmark_shortcuts::reelmarkShortcutsService> shortcuts;
};
ReelmarkDetection BuildReelmarkGameDetection(
    std::shared_ptr<eventing::IEventManager> events,
    std::shared_ptr<core::models::reelmark::reelmark_library_scanning::reelmarkLibraryScanning> libraryScanning,
    std::shared_ptr<core::tova_settings_core::service> tovaSettings,
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub);
// Step 38: the overlays, with the core's texts and this platform's window sizes.
std::shared_ptr<core::models::reelmark::reelmark_overlays::reelmarkOverlaysService> BuildReelmarkOverlays(
    const ReelmarkDetection& detection, std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub);
// Step 47 (its socket): only where the clip service is supported, the clip event socket, which
// takes over the registrations waiting for it, and its "reelmarkEventManager" push (made even
// when the socket cannot be built, as for the main socket); `onError` is called once the socket
// is lost for good. Null otherwise and when it cannot be built.
std::shared_ptr<eventing::eventManager> BuildReelmarkEventSocket(const core::config::ConfigI& config,
                                                                 std::function<void()> onError,
                                                                 const PushShutdown& push);
// Step 47, where the clip socket was built: the upload service (FFmpeg's upload encode, the
// error tags' reports) and the sub-application action bridge on that socket. Null without one.
struct ReelmarkSocketServices {
  std::shared_ptr<core::models::reelmark::upload::uploadService> upload;
  std::shared_ptr<core::models::reelmark::reelmark_subapp_actions_ws::reelmarkSubAppActionsWs> subAppActions;
};
ReelmarkSocketServices BuildReelmarkSocketServices(
    std::shared_ptr<eventing::eventManager> socket, const ReelmarkDetection& detection,
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub);
// Step 48: the computer-vision game-event service over the hub API instance, the clip game
// detector and the clip configuration, registered with the detector for game detection.
std::shared_ptr<core::models::cv_vyrel::cvvyrel> BuildCvVyrel(
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub, const ReelmarkDetection& detection);
// Step 89: the promotional content source for the clip routes over the configuration's two base
// addresses, test content while the giveaways-test-data setting is on.
void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config);
void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config, std::string testBase, std::string base);

}  // namespace orvane
