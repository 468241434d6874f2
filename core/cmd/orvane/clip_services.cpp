#include "core/cmd/orvane/clip_services.h"

#include "core/db_reelmark/db_reelmark.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_effects_downloadgif/reelmark_effects_downloadgif.h"
#include "core/models/reelmark/reelmark_effects_migrations/reelmark_effects_migrations.h"
#include "core/models/reelmark/reelmark_capture/status_dispatch.h"
#include "core/models/reelmark/reelmark_interactor/reelmark_interactor.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/models/reelmark/reelmark_game_events/screen_notices.h"
#include "core/models/reelmark/reelmark_montage/reelmark_montage.h"
#include "core/config/promos_settings.h"
#include "parenth/json.h"
#include "core/tova_events_reelmark/tova_events_reelmark.h"
#include "core/utils/core_module_ipc/client_management.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/json_any.h"
#include "lib/base/log.h"
#include "shared/eventing/event_manager.h"
#include "shared/power_events/power_events.h"

namespace orvane {

namespace {

namespace clip = ::core::models::reelmark;

// The clip socket as the record uses it.
class ClipSocket final : public clip::ReelmarkEventManager {
 public:
  explicit ClipSocket(std::shared_ptr<eventing::eventManager> socket) : socket_(std::move(socket)) {}
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    return socket_->Register(std::move(event), std::move(handler));
  }
  void Shutdown() override { socket_->Shutdown(); }
  void Unregister(const std::string& event, const std::string& id) override { socket_->Unregister(event, id); }
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    socket_->registerWithHandler(std::move(event), std::move(handler));
  }
  base::Status BroadcastEvent(std::string_view event, const nlohmann::json& data) override {
    return socket_->BroadcastEvent(event, base::JsonAny(data));
  }

 private:
  std::shared_ptr<eventing::eventManager> socket_;
};

class ClientStarter final : public clip::reelmark_capture::IClientManagement {
 public:
  explicit ClientStarter(std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> hub) : service_(std::move(hub)) {}
  base::Status SendStartClientToTova(const std::optional<std::vector<std::string>>& arguments) override {
    return service_.SendStartClientToTova(arguments);
  }

 private:
  core::utils::core_module_ipc::tovaClientManagmementService service_;
};

}  // namespace

std::shared_ptr<clip::reelmark_capture::ITaskbarStatus> BuildReelmarkTaskbar() {
  return std::make_shared<clip::reelmark_capture::TovaVersion>();
}

std::shared_ptr<clip::reelmark_capture::IReelmarkInteractor> BuildReelmarkInteractor() {
  return clip::reelmark_interactor::NewReelmarkInteractor(
      [] {
        if (auto st = core::reelmark_ffmpeg::PrepareVideoEncoder({}); !st) base::LogError("%s", st.error().Text());
      });
}

std::shared_ptr<clip::reelmarkService> BuildClipService() { return BuildClipService({}); }

std::shared_ptr<clip::reelmarkService> BuildClipService(const core::config::ConfigI& config) {
  return BuildClipService(config, {});
}

std::shared_ptr<clip::reelmarkService> BuildClipService(const core::config::ConfigI& config,
                                                        clip::ReelmarkOptions options) {
  auto notices = NewClipScreenNotices();
  // The settings' save reactions and the rules reach the notices through the process's
  // instance, which only a clip service that runs sets.
  if (config.IsReelmarkSupported()) clip::reelmark_game_events::SetInstance(notices);
  options.notices = BindClipScreenNotices(notices);
  options.videoCheckHost = core::config::ReelmarkVideoOEmbedHost(config);
  return BuildClipService(std::move(options));
}

std::shared_ptr<clip::reelmark_game_events::ScreenNotices> NewClipScreenNotices() {
  namespace events = clip::reelmark_game_events;
  // The notice settings are read at each use: the clip settings are made again when the record
  // initialises.
  auto setting = [](bool (clip::reelmark_config::ReelmarkConfigI::*get)()) {
    return [get] {
      auto settings = clip::reelmark_config::Config();
      return settings && (settings.get()->*get)();
    };
  };
  return std::make_shared<events::ScreenNotices>(events::ScreenNoticeServices{
      .settings = events::NoticeSettingsOf(setting(&clip::reelmark_config::ReelmarkConfigI::VyrelCaptureStartedOLED),
                                           setting(&clip::reelmark_config::ReelmarkConfigI::VyrelClipSavedOLED),
                                           setting(&clip::reelmark_config::ReelmarkConfigI::VyrelMicMutedOLED)),
      .toggleInTova = nullptr,
      .clock = nullptr});
}

clip::ScreenNotices BindClipScreenNotices(std::shared_ptr<clip::reelmark_game_events::ScreenNotices> notices) {
  namespace events = clip::reelmark_game_events;
  return clip::ScreenNotices{
      // The notices run their heartbeat on a task of their own, under the same name.
      .heartbeat = [notices] { notices->StartHeartbeat(); },
      .statusCallback = [notices](const core::reelmark_domains::ReelmarkStatus& status) { notices->statusCallback(status); },
      .updateBindings = [notices] { return notices->UpdateBindings(); },
      .enableNotifications = [notices](bool enabled) { notices->EnableReelmarkOLEDNotifications(enabled); },
      .dispatch =
          [notices](const std::string& event, const nlohmann::json& data) {
            auto frame = parenth::JsonToLispWithFrames(data);
            events::ScreenNotices::dispatch(event, frame.get());
          },
  };
}

std::shared_ptr<clip::reelmarkService> BuildClipService(clip::ReelmarkOptions options) {
  return clip::reelmarkService::New(std::move(options));
}

bool InitializeClipService(const core::config::ConfigI& config, const std::shared_ptr<clip::reelmarkService>& record,
                           const ClipServiceParts& parts, const PushShutdown& push) {
  if (!config.IsReelmarkSupported() || !record || !parts.socket) return false;
  namespace stubs = core::utils::platform_stubs;
  auto settings = clip::reelmark_config::Config();
  namespace gif = clip::reelmark_effects_downloadgif;
  clip::ReelmarkConfig c;
  c.TaskBar = parts.taskbar ? parts.taskbar : BuildReelmarkTaskbar();
  c.TovaApi = parts.clipHub;
  c.Db = std::make_shared<core::db_reelmark::reelmarkDB>();
  c.Interactor = parts.interactor ? parts.interactor : BuildReelmarkInteractor();
  c.ReelmarkGameDetector = parts.detection.detector;
  c.LibScanSvc = parts.library.libraryScanning;
  c.Sentry = parts.detection.sentry;
  c.FXMigrator = std::make_shared<clip::reelmark_effects_migrations::ClipEffectsMigrator>();
  c.FilepathSanitizer = std::make_shared<stubs::filePathSanitizer>();
  c.GifEffectDownloadHandler = std::make_shared<gif::service>(
      gif::DefaultLogger(), settings ? settings->ReelmarkStaticAssetsPath() : std::string(), gif::NewDownloadClient());
  c.ProcessManager = std::make_shared<stubs::processManager>();
  c.WinapiExtraService = parts.platformExtras ? parts.platformExtras : std::make_shared<clip::IWinapiExtraService>();
  c.ReelmarkOverlayService = parts.overlays;
  c.ClientManagementService = std::make_shared<ClientStarter>(parts.clipHub);
  c.WindowManager = std::make_shared<stubs::windowManager>();
  c.FfmpegService = parts.ffmpeg;
  auto powerEvents = std::make_shared<power_events::LinuxPowerEvents>();
  c.PowerEventsService = powerEvents;
  c.UserOsSessionService = std::make_shared<stubs::logindUserOsSession>();
  c.ShortcutExecutor = parts.shortcuts;
  c.MMDevicesService = std::make_shared<clip::multimedia_devices::multimediaDevicesService>();
  c.EventManager = std::make_shared<ClipSocket>(parts.socket);
  c.MonitorManagerService = clip::NewMonitorManagerService();
  c.MontageService = std::make_shared<clip::reelmark_montage::reelmarkCreateMontageManagerService>();
  c.RecordingModeService = parts.library.recordingMode;
  c.SubAppActionsWs = parts.socketServices.subAppActions;
  c.UploadService = parts.socketServices.upload;
  // The start-up goes on without the clip service when the record refuses its collaborators.
  (void)record->Initialize(c);
  push("reelmark", [record] { record->Shutdown(); });
  return record->Initialized();
}

void RegisterClipScreenResHandler(const std::shared_ptr<clip::reelmarkService>& record) {
  std::weak_ptr<clip::reelmarkService> weak = record;
  core::tova_events_reelmark::tovaScreenResEvents([weak] {
    if (auto r = weak.lock()) r->OnScreenResChange();
  }).RegisterScreenResEvents();
}

bool RefreshClipLibrary(const core::config::ConfigI& config, const std::shared_ptr<clip::reelmarkService>& record) {
  if (!config.IsReelmarkSupported() || !record || !record->Initialized()) return false;
  (void)record->getAndUpdateClipsHelper(true);
  return true;
}

void InitializeClipVyrel(const core::config::ConfigI& config, const std::shared_ptr<clip::reelmarkService>& record) {
  if (config.IsReelmarkSupported() && record && record->Initialized()) record->InitializeVyrel();
}

}  // namespace orvane
