#include "core/cmd/orvane/reelmark_services.h"

#include <stdexcept>

#include "core/config/promos_settings.h"
#include "core/db_reelmark/db_reelmark.h"
#include "core/game_events/dispatch.h"
#include "core/models/cv_vyrel/cv_vyrel.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"
#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"
#include "core/models/reelmark/reelmark_recording_mode/reelmark_recording_mode.h"
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"
#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"
#include "core/models/reelmark/reelmark_subapp_actions_ws/reelmark_subapp_actions_ws.h"
#include "core/models/reelmark/upload/upload.h"
#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/reelmark/promos/promos.h"
#include "core/reelmark_domains/eventing/eventing.h"
#include "core/reelmark_error_reports/reelmark_error_reports.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "core/reelmark_user/reelmark_user.h"
#include "core/reelmark_domains/tova_events/tova_events.h"
#include "core/tova_events_reelmark/tova_events_reelmark.h"
#include "core/tova_settings_core/tova_settings_core.h"
#include "core/utils/core_module_ipc/application_scanning.h"
#include "core/utils/keyboardregion/keyboardregion.h"
#include "core/utils/localization/localization.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace orvane {

namespace {

namespace clip = ::core::models::reelmark;

// The clip library scanning as the game detector runs it.
class DetectorLibraryScan final : public clip::reelmark_game_detector::LibraryScanning {
 public:
  explicit DetectorLibraryScan(std::shared_ptr<clip::reelmark_library_scanning::reelmarkLibraryScanning> scanning)
      : scanning_(std::move(scanning)) {}
  base::Status RunLibraryScanAndReelmarkHandler(bool extractIconsSynchronously) override {
    return scanning_->RunLibraryScanAndReelmarkHandler(extractIconsSynchronously);
  }

 private:
  std::shared_ptr<clip::reelmark_library_scanning::reelmarkLibraryScanning> scanning_;
};

// The copy of the hub's settings as the game detector reads it.
class DetectorHubSettings final : public clip::reelmark_game_detector::TovaSettings {
 public:
  explicit DetectorHubSettings(std::shared_ptr<core::tova_settings_core::service> settings)
      : settings_(std::move(settings)) {}
  base::Result<bool> Bool(const std::string& key) override { return settings_->Bool(key); }

 private:
  std::shared_ptr<core::tova_settings_core::service> settings_;
};

// The clip game detector and the clip configuration as the vision game events follow them.
class CvGameDetector final : public core::models::cv_vyrel::GameDetector {
 public:
  explicit CvGameDetector(std::shared_ptr<clip::reelmark_game_detector::GameDetectorService> detector)
      : detector_(std::move(detector)) {}
  void RegisterForGameDetection(std::shared_ptr<clip::reelmark_game_detector::GameDetectorObserver> observer) override {
    detector_->RegisterForGameDetection(std::move(observer));
  }

 private:
  std::shared_ptr<clip::reelmark_game_detector::GameDetectorService> detector_;
};
class CvClipConfig final : public core::models::cv_vyrel::ReelmarkConfig {
 public:
  bool Enabled() override {
    auto config = clip::reelmark_config::Config();
    return config && config->Enabled();
  }
};

// The error tags' reports as the upload service files them.
class UploadErrorReports final : public clip::upload::ErrorReporter {
 public:
  explicit UploadErrorReports(std::shared_ptr<clip::reelmark_sentry::reelmarkSentry> sentry) : sentry_(std::move(sentry)) {}
  void LogReelmarkError(const base::Error& err) override { sentry_->LogReelmarkError(err); }

 private:
  std::shared_ptr<clip::reelmark_sentry::reelmarkSentry> sentry_;
};

}  // namespace

void InitializeReelmarkConfig() {
  namespace rc = core::models::reelmark::reelmark_config;
  auto devices = std::make_shared<core::models::reelmark::multimedia_devices::multimediaDevicesService>();
  if (auto st = rc::Initialize(nullptr, devices); !st) {
    panicprotection::RaiseStartupFailure(
        std::runtime_error(base::Sprintf("error creating reelmark config : %s", st.error())));
  }
}

void OpenReelmarkDatabase(const core::config::ConfigI& config) {
  if (!config.IsReelmarkSupported()) return;
  auto settings = core::models::reelmark::reelmark_config::Config();
  if (!settings) return;
  if (auto st = core::db_reelmark::Init(settings->DatabaseConfig()); !st) {
    base::LogError("Error initializing reelmark database: %v", st.error());
  }
}

void BuildReelmarkModuleIpc(const std::shared_ptr<core::config::ConfigI>& config) {
  namespace ipc = core::reelmark_module_ipc;
  ipc::InitClientCache();
  ipc::SetInstance(std::make_shared<ipc::ReelmarkModuleIPC>(config->TovaTlsCertText(), config->TovaApiAuthToken(),
                                                            [config] { return config->TovaServerAddress(); }));
}

void InitReelmarkErrorReports() { core::reelmark_error_reports::Init(); }

std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> BuildReelmarkHubClients(
    const core::config::ConfigI& config) {
  namespace clip_api = core::models::reelmark::tova_api;
  std::shared_ptr<clip_api::ApiInstanceI> hub = std::make_shared<clip_api::ApiInstance>(
      config.TovaServerAddress(), config.TovaTlsCertText(), config.TovaApiAuthToken());
  clip_api::SetInstance(hub);
  core::reelmark_localization::Initialize(hub);
  core::reelmark_user::SetService(std::make_shared<core::reelmark_user::UserService>(hub));
  return hub;
}

ReelmarkLibraryServices BuildReelmarkLibraryScanning(const core::config::ConfigI& config,
                                                     std::shared_ptr<core::utils::core_module_ipc::service> hubService,
                                                     const PushShutdown& push) {
  ReelmarkLibraryServices built;
  auto db = std::make_shared<core::db_reelmark::reelmarkDB>();
  built.recordingMode = std::make_shared<clip::reelmark_recording_mode::ReelmarkRecordingModeService>(db);
  built.libraryScanning = std::make_shared<clip::reelmark_library_scanning::reelmarkLibraryScanning>(
      db, built.recordingMode, config.TovaServerAddress(), std::move(hubService));
  push("reelmark library scanning", [scanning = built.libraryScanning] { scanning->Shutdown(); });
  built.applicationsScanned = std::make_shared<core::reelmark_domains::tova_events::service>(built.libraryScanning);
  built.applicationsScanned->RegisterEvents();
  return built;
}

ReelmarkDetection BuildReelmarkGameDetection(
    std::shared_ptr<eventing::IEventManager> events,
    std::shared_ptr<clip::reelmark_library_scanning::reelmarkLibraryScanning> libraryScanning,
    std::shared_ptr<core::tova_settings_core::service> tovaSettings,
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub) {
  namespace stubs = core::utils::platform_stubs;
  auto db = std::make_shared<core::db_reelmark::reelmarkDB>();
  ReelmarkDetection built;
  built.detector = clip::reelmark_game_detector::GameDetectorService::New(
      std::move(events), db, libraryScanning ? std::make_shared<DetectorLibraryScan>(std::move(libraryScanning)) : nullptr,
      std::make_shared<stubs::processManager>(), std::make_shared<stubs::fileVersionInfoService>(),
      tovaSettings ? std::make_shared<DetectorHubSettings>(std::move(tovaSettings)) : nullptr);
  built.sentry = std::make_shared<clip::reelmark_sentry::reelmarkSentry>(db, built.detector);
  built.shortcuts = std::make_shared<clip::reelmark_shortcuts::reelmarkShortcutsService>(
      std::move(clipHub), core::utils::keyboardregion::KeyboardRegionService());
  return built;
}

std::shared_ptr<clip::reelmark_overlays::reelmarkOverlaysService> BuildReelmarkOverlays(
    const ReelmarkDetection& detection, std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub) {
  return std::make_shared<clip::reelmark_overlays::reelmarkOverlaysService>(clip::reelmark_overlays::reelmarkOverlaysService::Deps{
      .reelmarkShortcutService = detection.shortcuts,
      .localizationService = core::utils::localization::LocaleUtils(),
      .wm = std::make_shared<core::utils::platform_stubs::windowManager>(),
      .gameDetector = detection.detector,
      .TovaApi = std::move(clipHub),
      .clock = nullptr});
}

ReelmarkSocketServices BuildReelmarkSocketServices(std::shared_ptr<eventing::eventManager> socket,
                                                   const ReelmarkDetection& detection,
                                                   std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub) {
  if (!socket) return {};
  auto clipSocket = core::reelmark_domains::eventing::AsClipEventSocket(std::move(socket));
  ReelmarkSocketServices built;
  built.upload = clip::upload::uploadService::New(
      detection.sentry ? std::make_shared<UploadErrorReports>(detection.sentry) : nullptr, std::move(clipHub),
      std::make_shared<core::utils::platform_stubs::filePathSanitizer>(), clipSocket);
  built.subAppActions = std::make_shared<clip::reelmark_subapp_actions_ws::reelmarkSubAppActionsWs>(clipSocket);
  return built;
}

std::shared_ptr<core::models::cv_vyrel::cvvyrel> BuildCvVyrel(
    std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub, const ReelmarkDetection& detection) {
  auto service = std::make_shared<core::models::cv_vyrel::cvvyrel>(
      std::move(hub), std::make_shared<CvGameDetector>(detection.detector), std::make_shared<CvClipConfig>());
  service->StartCVOnGameDetection();
  return service;
}

void RegisterReelmarkUserSessionEvents() {
  // The registrations keep no reference to the service: it holds nothing they use.
  core::tova_events_reelmark::tovaUserSessionEvents().RegisterUserSessionEvents();
}

std::shared_ptr<eventing::eventManager> BuildReelmarkEventSocket(const core::config::ConfigI& config,
                                                                 std::function<void()> onError,
                                                                 const PushShutdown& push) {
  if (!config.IsReelmarkSupported()) return nullptr;
  // The dispatcher's announcements reach its handlers from the core itself (orvane's
  // HubEventBroadcaster), not through the hub.
  auto built = core::reelmark_domains::eventing::BuildEventManager(
      config.TovaWsEndpoint(), config.TovaTlsCertText(), config.TovaApiAuthToken(), true, std::move(onError),
      {.localEvents = {std::string(core::game_events::kGameEventDispatchedEvent)}});
  // As the main socket: "reelmarkEventManager" is pushed whether or not the socket could be built.
  std::shared_ptr<eventing::eventManager> socket;
  if (!built) {
    base::LogCritical("Error initializing event manager: %s", built.error());
  } else {
    socket = *built;
    if (auto st = socket->ConnectAndRun(); !st) base::LogCritical("Error connecting to websocket event server: %s", st.error());
  }
  push("reelmarkEventManager", [socket] {
    if (socket) socket->Shutdown();
  });
  return socket;
}

void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config) {
  auto bases = core::config::ReelmarkPromosBaseUrls(*config);
  BuildReelmarkPromos(config, std::move(bases.test), std::move(bases.normal));
}

void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config, std::string testBase, std::string base) {
  namespace promos = core::reelmark::promos;
  promos::ContentURL url{[config] { return config->UseGiveawaysTestData(); }, std::move(testBase), std::move(base)};
  auto source = promos::NewContentSource(std::move(url));
  if (!source) {
    base::LogError("Error creating the promotions content source: %v", source.error());
    return;
  }
  promos::SetProcessContentSource(std::make_shared<const promos::ContentSource>(std::move(*source)));
}

}  // namespace orvane
