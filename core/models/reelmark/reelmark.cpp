// The clip service record: its assembly, `Initialize`, the shortcut actions, the reaction-clip
// toggle, the screen-notice binding and `Shutdown`.
#include "core/models/reelmark/reelmark.h"

#include <filesystem>
#include <system_error>

#include "core/db_reelmark/db_reelmark.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/game_events/device_hooks.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/models/reelmark/reelmark_monitors/reelmark_monitors.h"
#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"
#include "core/models/reelmark/reelmark_recording_mode/reelmark_recording_mode.h"
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"
#include "core/models/reelmark/reelmark_subapp_actions_ws/reelmark_subapp_actions_ws.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/reelmark_scheduler/reelmark_scheduler.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "core/utils/shortcut_execution/shortcut_execution.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "platform/screen/screen.h"
#include "shared/reelmark_dbconfig/keyvalue_datastore.h"
#include "shared/screenres/screenres.h"

namespace core::models::reelmark {

namespace {

namespace rc = reelmark_config;
namespace rcap = reelmark_capture;

// The capture controller's and the status monitor's views of the record's collaborators.
class CaptureDesktopMode final : public rcap::ICaptureDesktopMode {
 public:
  // Shares ownership of the service, so the controller or monitor that holds this view can call it
  // for as long as it lives.
  explicit CaptureDesktopMode(std::shared_ptr<reelmark_desktop_mode::reelmarkDesktopModeService> mode)
      : mode_(std::move(mode)) {}
  base::Result<reelmark_types::ReelmarkGameInstance> GetDesktopModeGameInstance() override {
    return mode_->GetDesktopModeGameInstance();
  }
  bool IsInDesktopMode() override { return mode_->IsInDesktopMode(); }

 private:
  std::shared_ptr<reelmark_desktop_mode::reelmarkDesktopModeService> mode_;
};

// Narrows the detector to the one question the capture controller asks, the current game.
class CaptureGameDetector final : public rcap::ICaptureGameDetector {
 public:
  explicit CaptureGameDetector(std::shared_ptr<reelmark_game_detector::GameDetectorService> detector)
      : detector_(std::move(detector)) {}
  reelmark_types::ReelmarkGameInstance GetCurrentReelmarkGame() override { return detector_->GetCurrentReelmarkGame(); }

 private:
  std::shared_ptr<reelmark_game_detector::GameDetectorService> detector_;
};

// The settings record is replaced by each settings initialisation, so it is read at each call.
class CaptureEnabled final : public rcap::ICaptureEnabled {
 public:
  bool Enabled() override {
    // Fetched once into a local, so the null check and the read use the same record even if the
    // settings are replaced in between. Without a record, capture counts as off.
    auto config = rc::Config();
    return config && config->Enabled();
  }
};

// Passes the library id on at each call and keeps no list of its own, so the controller sees what
// the mode service answers at that moment.
class CaptureRecordingModes final : public rcap::ICaptureRecordingModes {
 public:
  explicit CaptureRecordingModes(std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> modes)
      : modes_(std::move(modes)) {}
  std::vector<rd::RecordMode> GetAvailableRecordingModes(const std::string& libraryId) override {
    return modes_->GetAvailableRecordingModes(libraryId);
  }

 private:
  std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> modes_;
};

// The controller hears the detector and desktop mode; it is held weakly so that neither keeps it.
class CaptureObserver final : public reelmark_game_detector::GameDetectorObserver,
                              public reelmark_desktop_mode::DesktopModeObserver {
 public:
  explicit CaptureObserver(std::shared_ptr<rcap::reelmarkCaptureService> capture) : capture_(std::move(capture)) {}
  void OnForegroundGameChanged(const std::optional<reelmark_types::ReelmarkGameInstance>& instance) override {
    // The lock keeps the controller alive for the length of the call; a notice that comes after it
    // has gone is dropped. The three methods below work the same way.
    if (auto c = capture_.lock()) c->OnForegroundGameChanged(instance);
  }
  void OnGameClosed(const reelmark_types::ReelmarkGameInstance& instance) override {
    if (auto c = capture_.lock()) c->OnGameClosed(instance);
  }
  void OnDesktopModeStarted() override {
    if (auto c = capture_.lock()) c->OnDesktopModeStarted();
  }
  void OnDesktopModeStopped() override {
    if (auto c = capture_.lock()) c->OnDesktopModeStopped();
  }

 private:
  std::weak_ptr<rcap::reelmarkCaptureService> capture_;
};

// The status dispatcher's view of the overlays: each call goes straight through, and whether an
// overlay is due is decided by the caller.
class DispatchOverlays final : public rcap::IStatusOverlays {
 public:
  explicit DispatchOverlays(std::shared_ptr<reelmark_overlays::reelmarkOverlaysService> overlays)
      : overlays_(std::move(overlays)) {}
  void CancelActiveReminderOverlay() override { overlays_->CancelActiveReminderOverlay(); }
  void ShowActiveReminderOverlay(uint64_t windowHandle, const rd::ReelmarkGame& game) override {
    overlays_->ShowActiveReminderOverlay(windowHandle, game);
  }
  void ShowDesktopModeActivatedOverlay() override { overlays_->ShowDesktopModeActivatedOverlay(); }
  void ShowDesktopModeDeactivatedOverlay() override { overlays_->ShowDesktopModeDeactivatedOverlay(); }

 private:
  std::shared_ptr<reelmark_overlays::reelmarkOverlaysService> overlays_;
};

// Bundles the settings, desktop mode, the detector, the localised texts and the frontend pushes
// behind one interface, so the dispatcher can run without knowing any of them directly. Values are
// read at the call and not cached here.
class DispatchEnvironment final : public rcap::IStatusEnvironment {
 public:
  DispatchEnvironment(std::shared_ptr<reelmark_desktop_mode::reelmarkDesktopModeService> mode,
                      std::shared_ptr<reelmark_game_detector::GameDetectorService> detector,
                      std::shared_ptr<frontend::outgoing::IOutgoingModel> pushes)
      : mode_(std::move(mode)), detector_(std::move(detector)), pushes_(std::move(pushes)) {}
  bool ReelmarkPostgameModal() override {
    // Without a settings record the answer is no.
    auto config = rc::Config();
    return config && config->ReelmarkPostgameModal();
  }
  bool IsInDesktopMode() override { return mode_->IsInDesktopMode(); }
  void StopDesktopMode(const std::string& reason) override { mode_->StopDesktopMode(reason); }
  // The process id of the game the detector reports now, which may differ from the one in the
  // status being dispatched.
  uint32_t CurrentGamePid() override { return detector_->GetCurrentReelmarkGame().Pid; }
  base::Result<std::string> LocalizedText(const std::string& key) override {
    return reelmark_localization::GetLocalizedText(key);
  }
  base::Status PushReelmarkStatus(const std::string& status, const std::string& gameId, const std::string& gameName,
                                  int64_t recordingMode, bool desktopModeRunning) override {
    // Returns the push's own status, so the dispatcher decides what a failed push means.
    return pushes_->ReelmarkStatus(status, gameId, gameName, recordingMode, desktopModeRunning);
  }

 private:
  std::shared_ptr<reelmark_desktop_mode::reelmarkDesktopModeService> mode_;
  std::shared_ptr<reelmark_game_detector::GameDetectorService> detector_;
  std::shared_ptr<frontend::outgoing::IOutgoingModel> pushes_;
};

// The dispatcher reaches the record's sessions without keeping the record alive: the record
// owns the status loop that runs the dispatcher.
class WeakSessions final : public rcap::IGameSessions {
 public:
  explicit WeakSessions(std::weak_ptr<rcap::IGameSessions> record) : record_(std::move(record)) {}
  void GameSessionStarted(const rd::ReelmarkGame& game) override {
    // A session start that arrives once the record has gone is dropped, since nothing is left to
    // hold the session.
    if (auto r = record_.lock()) r->GameSessionStarted(game);
  }
  rd::GameSession GameSessionEnded() override {
    auto r = record_.lock();
    // This call has no way to report an error, so a record that has gone gives an empty session;
    // the two queries below fail instead.
    return r ? r->GameSessionEnded() : rd::GameSession{};
  }
  base::Result<std::vector<rd::ReelmarkClip>> GetClipsBySessionId(const std::string& sessionId) override {
    auto r = record_.lock();
    // An error and not an empty list, so the caller can tell a stopped service from a session
    // without clips.
    if (!r) return base::Fail(base::Errorf("clip service stopped"));
    return r->GetClipsBySessionId(sessionId);
  }
  base::Result<bool> HasFTUEPostGameModalBeenViewed() override {
    auto r = record_.lock();
    if (!r) return base::Fail(base::Errorf("clip service stopped"));
    return r->HasFTUEPostGameModalBeenViewed();
  }

 private:
  std::weak_ptr<rcap::IGameSessions> record_;
};

class PlatformMonitors final : public IMonitorManagerService {
 public:
  std::vector<rd::Monitor> GetMonitors() override { return reelmark_monitors::GetMonitors(); }
};

// Erases the pointer's type to a bare address, so that collaborators of different types fit one
// list. It adds no ownership; the list must not outlive the config it was made from.
template <class T>
void Field(std::vector<std::pair<const char*, const void*>>& out, const char* name, const std::shared_ptr<T>& p) {
  out.emplace_back(name, static_cast<const void*>(p.get()));
}

}  // namespace

// PlatformMonitors is local to this file, so this is how other code obtains one; callers see only
// the interface.
std::shared_ptr<IMonitorManagerService> NewMonitorManagerService() { return std::make_shared<PlatformMonitors>(); }

// Shows each collaborator as an address or <nil>, which lets the error from Initialize name what
// was missing. For a config without a hub, %+v gives "{TaskBar:0x... TovaApi:<nil> ...}", %v gives
// the same without the names, and %#v puts the type name in front and commas between the fields. A
// collaborator added to the config needs a line here to be shown.
void FormatValue(base::FormatState& st, const ReelmarkConfig& c) {
  std::vector<std::pair<const char*, const void*>> fields;
  Field(fields, "TaskBar", c.TaskBar);
  Field(fields, "TovaApi", c.TovaApi);
  Field(fields, "Db", c.Db);
  Field(fields, "Interactor", c.Interactor);
  Field(fields, "ReelmarkGameDetector", c.ReelmarkGameDetector);
  Field(fields, "LibScanSvc", c.LibScanSvc);
  Field(fields, "Sentry", c.Sentry);
  Field(fields, "FXMigrator", c.FXMigrator);
  Field(fields, "FilepathSanitizer", c.FilepathSanitizer);
  Field(fields, "GifEffectDownloadHandler", c.GifEffectDownloadHandler);
  Field(fields, "ProcessManager", c.ProcessManager);
  Field(fields, "WinapiExtraService", c.WinapiExtraService);
  Field(fields, "ReelmarkOverlayService", c.ReelmarkOverlayService);
  Field(fields, "ClientManagementService", c.ClientManagementService);
  Field(fields, "WindowManager", c.WindowManager);
  Field(fields, "FfmpegService", c.FfmpegService);
  Field(fields, "PowerEventsService", c.PowerEventsService);
  Field(fields, "UserOsSessionService", c.UserOsSessionService);
  Field(fields, "ShortcutExecutor", c.ShortcutExecutor);
  Field(fields, "MMDevicesService", c.MMDevicesService);
  Field(fields, "EventManager", c.EventManager);
  Field(fields, "MonitorManagerService", c.MonitorManagerService);
  Field(fields, "RecordingModeService", c.RecordingModeService);
  Field(fields, "MontageService", c.MontageService);
  Field(fields, "SubAppActionsWs", c.SubAppActionsWs);
  Field(fields, "UploadService", c.UploadService);
  std::string text = st.SharpV() ? "reelmark.ReelmarkConfig{" : "{";
  const bool names = st.PlusV() || st.SharpV();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) text += st.SharpV() ? ", " : " ";
    if (names) text += std::string(fields[i].first) + ":";
    // A null pointer is spelled out as <nil> and is not left to what %p would print for it.
    text += fields[i].second ? base::Sprintf("%p", fields[i].second) : std::string("<nil>");
  }
  text += "}";
  st.Write(text);
}

// Removes what is in the folder, subfolders included, and keeps the folder itself. An entry that
// cannot be removed is logged and the rest are still tried.
void cleanDirectory(const std::string& folder) {
  std::error_code ec;
  // The error-code form makes a missing or unreadable folder a quiet return here instead of an
  // exception; on a first run there may be nothing to clear.
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
    if (removeError) {
      base::LogInfo("error removing %v from folder : %v", entry.path().filename().string(), folder);
    }
  }
}

// The record has to be owned by a shared_ptr from the start, because Initialize takes weak and
// shared pointers to itself.
std::shared_ptr<reelmarkService> reelmarkService::New(ReelmarkOptions options) {
  return std::shared_ptr<reelmarkService>(new reelmarkService(std::move(options)));
}

reelmarkService::reelmarkService(ReelmarkOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : base::SystemClock()) {
  // Defaults are filled in here, so the code below can use the pushes and the display without a
  // null check.
  if (!options_.pushes) options_.pushes = std::make_shared<frontend::outgoing::OutgoingModel>();
  if (!options_.display) options_.display = std::make_shared<::platform::screen::X11Display>();
  // The record owns the debouncer and stops it before it goes (Close).
  laughCountDebouncer = std::make_unique<base::Debouncer>(
      std::chrono::seconds(5),
      [this] {
        // Adds one for each firing of the 5 s debouncer, and nothing when no session is open. The
        // lock is needed because the session can be opened or ended elsewhere meanwhile.
        std::lock_guard lock(gameSessionMutex);
        if (gameSession) ++gameSession->LaughCount;
      },
      clock_);
  // Saving `enabled` asks for a status refresh through the refresher, which computes it 2 s after
  // the last save of a burst: by then switching capture on or off has taken effect.
  statusRefresher = std::make_unique<reelmark_capture::StatusRefresher>(
      [this] {
        // The monitor is made only in step 8 of Initialize, so there may be none yet.
        if (status) status->refreshStatus();
      },
      clock_);
  incomingGameEventsChan = std::make_shared<base::Channel<rd::ReelmarkVyrelEvent>>(0);
  // Sets aside room only; the list is still empty.
  reelmarkVyrelEvents.reserve(5);
}

// By now the last shared owner has gone, so the callbacks that hold the record weakly can no
// longer lock it. Those that hold a bare `this` are what Close has to end.
reelmarkService::~reelmarkService() { Close(); }

// Ends everything that can still call into the record, then waits at most 30 s for its tasks. It
// also has to work on a record whose Initialize was refused or never called, hence the null checks
// and the loop over a map that may be empty.
void reelmarkService::Close() {
  // The refresher and the status loop first: they call into this record, and once they have ended
  // no task of them can hold the record's last reference.
  statusRefresher->Stop();
  // The readiness hook is process-wide. A record that never finished Initialize leaves it alone,
  // so that it does not clear the hook of another one.
  if (initialized_) ::core::game_events::SetAutoclipReadiness({});
  // This hook holds a bare `this`, unlike the weak ones, so it has to be taken back while the
  // record still stands.
  if (interactor) interactor->SetStatusRefresh({});
  if (status) status->Stop();
  {
    // The creation tasks were given these same channels, so they are closed before the wait for
    // the tasks.
    std::lock_guard lock(clipTypesMutex);
    for (auto& [kind, data] : clipTypes) (void)data.c->Close();
  }
  (void)incomingGameEventsChan->Close();
  // Drops the daily shared-link check; there is no scheduler yet if Initialize did not reach step
  // 18.
  scheduler_.reset();
  // Its callback uses the session and the mutex through a bare `this`, so it must not fire once
  // the members are being destroyed.
  laughCountDebouncer->Stop();
  (void)tasks_.WaitFor(std::chrono::seconds(30));
}

// True only once Initialize has run to its end. Shutdown and Close do not set it back.
bool reelmarkService::Initialized() const { return initialized_.load(); }

// Calendar time, kept apart from clock_, which drives the debouncer and the refresher. A
// replacement given in the options is asked at each call.
std::chrono::system_clock::time_point reelmarkService::wallNow() const {
  return options_.wallNow ? options_.wallNow() : std::chrono::system_clock::now();
}

// Without a dispatch function in the options the notice is dropped.
void reelmarkService::dispatchNotice(const std::string& event, const nlohmann::json& data) {
  if (options_.notices.dispatch) options_.notices.dispatch(event, data);
}

void reelmarkService::trackAnalytics(const std::string& event, std::map<std::string, nlohmann::json> properties) {
  // A failed send is logged at debug level and goes no further, so analytics cannot make a user
  // action fail.
  if (auto st = reelmark_analytics::Track(event, "", std::move(properties)); !st) {
    base::LogDebug("error sending analytics event %s: %v", event, st.error());
  }
}

// Builds the running service in numbered steps whose order matters: settings before what reads
// them, callbacks before what calls them. The only failure it returns is a missing collaborator in
// step 1; later failures are logged or ignored and the start goes on. The record must already be
// owned by a shared_ptr.
base::Status reelmarkService::Initialize(const ReelmarkConfig& c) {
  // 1. The required collaborators.
  if (!c.TaskBar || !c.TovaApi || !c.Db || !c.Interactor || !c.LibScanSvc || !c.Sentry || !c.FXMigrator ||
      !c.FilepathSanitizer || !c.FfmpegService || !c.GifEffectDownloadHandler || !c.ReelmarkOverlayService ||
      !c.UserOsSessionService || !c.PowerEventsService || !c.ReelmarkGameDetector || !c.MMDevicesService ||
      !c.ShortcutExecutor || !c.EventManager || !c.MonitorManagerService || !c.RecordingModeService ||
      !c.SubAppActionsWs || !c.UploadService) {
    // Nothing has been changed at this point, so a refused record stays as constructed.
    // ProcessManager, WinapiExtraService, ClientManagementService, WindowManager and
    // MontageService are not part of the check and may be null from here on.
    return base::Fail(base::Errorf("The given ReelmarkConfig is invalid: %+v", c));
  }
  // The process-wide rules are made only for a record that runs.
  if (!options_.rules) options_.rules = &reelmark_game_events::GameEvents();
  // 2. The settings' save reactions, before the settings are made again.
  std::weak_ptr<reelmarkService> weak = weak_from_this();
  // The reactions are process-wide and can outlast this record, so they hold it weakly and do
  // nothing once it has gone.
  rc::SetSaveReactions({
      .refreshStatus =
          [weak] {
            // Only asks the refresher, so the save that led here does not wait for the status to
            // be computed.
            if (auto self = weak.lock()) self->statusRefresher->Trigger();
          },
      .micMuteChanged =
          [weak](bool muted) {
            if (auto self = weak.lock()) self->onMicMuteToggle(muted);
          },
      .screenNoticeSwitch =
          [weak](bool enabled) {
            // The notice functions are optional, so the record and the function are both checked
            // before the call.
            if (auto self = weak.lock(); self && self->options_.notices.enableNotifications) {
              self->options_.notices.enableNotifications(enabled);
            }
          },
      .rebindScreenNotices =
          [weak] {
            if (auto self = weak.lock(); self && self->options_.notices.updateBindings) {
              (void)self->options_.notices.updateBindings();
            }
          },
  });
  // 3. The settings again, now with the hub and the devices, bound to the saved table.
  (void)rc::Initialize(c.TovaApi, c.MMDevicesService, options_.enabledReadsSetting);
  // If the table cannot be opened, the settings stay unbound to it and the start goes on.
  if (auto table = ::reelmark_dbconfig::keyvalue_datastore::NewKeyValueTableInteractor(
          ::reelmark_dbconfig::keyvalue_datastore::kSettingsTable)) {
    rc::InitializeDatabaseSettings(*table);
  }
  // Taken only after the table is bound, so the steps below see the saved values. It may be null,
  // which each use below allows for. Callbacks that run later fetch the record anew, as it can be
  // replaced.
  auto settings = rc::Config();
  // 4. The collaborators the record keeps.
  db = c.Db;
  sentry = c.Sentry;
  // Close reaches the recorder through this member, which is why a record refused in step 1 skips
  // that part there.
  interactor = c.Interactor;
  processManagerService = c.ProcessManager;
  powerEventsService = c.PowerEventsService;
  reelmarkOverlayService = c.ReelmarkOverlayService;
  libScanSvc = c.LibScanSvc;
  pathsSanitizer = c.FilepathSanitizer;
  downloadHandler = c.GifEffectDownloadHandler;
  clientManagementService = c.ClientManagementService;
  shortcutExecutor = c.ShortcutExecutor;
  reelmarkGameDetector = c.ReelmarkGameDetector;
  ffmpegService = c.FfmpegService;
  mmDevicesService = c.MMDevicesService;
  winapiExtraService = c.WinapiExtraService;
  tovaApi = c.TovaApi;
  monitorManagerService = c.MonitorManagerService;
  reelmarkRecordingModeService = c.RecordingModeService;
  montageService = c.MontageService;
  subAppActionsWsService = c.SubAppActionsWs;
  uploadService = c.UploadService;
  // 5.
  isContentFulPreview = settings && settings->UseContentfulPreview();
  // 6. Desktop mode.
  reelmarkDesktopModeService = std::make_shared<reelmark_desktop_mode::reelmarkDesktopModeService>(
      reelmark_desktop_mode::reelmarkDesktopModeService::Deps{
          .enabled = [] { return CaptureEnabled().Enabled(); },
          .powerEventsService = c.PowerEventsService,
          .userOsSessionService = c.UserOsSessionService,
          .desktopModeSettings = std::make_shared<reelmark_desktop_mode::ReelmarkDesktopModeSettings>(),
          .clock = options_.clock});
  // Has to be set before step 10, which dereferences it for the game-event rules.
  eventManager = c.EventManager;
  // 7. The capture controller, which hears the detector and desktop mode.
  base::LogInfo("Creating reelmark capture service with config: %s",
                base::JsonMarshal(settings ? settings->AllSettings() : rd::ReelmarkSettings{}).value_or(""));
  // The controller sees its collaborators only through the small views above. These share
  // ownership of the services, so the services last at least as long as the controller.
  reelmarkCapture = std::make_shared<rcap::reelmarkCaptureService>(
      std::make_shared<CaptureDesktopMode>(reelmarkDesktopModeService), std::make_shared<CaptureEnabled>(), c.Interactor,
      std::make_shared<CaptureGameDetector>(c.ReelmarkGameDetector),
      std::make_shared<CaptureRecordingModes>(c.RecordingModeService));
  // One observer object serves both sources, so game changes and desktop-mode changes reach the
  // same controller.
  auto observer = std::make_shared<CaptureObserver>(reelmarkCapture);
  c.ReelmarkGameDetector->RegisterForGameDetection(observer);
  reelmarkDesktopModeService->Register(observer);
  // 8. The status monitor; its callbacks are all registered before it starts (step 23 adds the
  // dispatcher's, step 10 the screen notices').
  status = std::make_unique<rcap::reelmarkStatus>(reelmarkCapture, std::make_shared<CaptureDesktopMode>(reelmarkDesktopModeService),
                                                  std::make_shared<CaptureEnabled>());
  // 9. The screen-notice heartbeat.
  if (options_.notices.heartbeat) {
    // Runs as one of the record's tasks, so Close waits for it along with the others.
    tasks_.CallWithPanicProtectionInNewTask(options_.notices.heartbeat, std::string(reelmark_panic::kHeartbeatTask), false);
  }
  // 10. The game-event rules on the clip socket, and the screen notices' status callback.
  options_.rules->InitializeGameEvents(*eventManager);
  if (options_.notices.statusCallback) status->RegisterStatusCallback(options_.notices.statusCallback);
  // 11.
  if (auto st = db->CleanupOrphanedClips(); !st) base::LogError("error cleaning up orphaned clips: %v", st.error());
  // 12.
  (void)reelmarkOverlayService->RegisterOverlays();
  // Comes before step 14, which hands the same object its status hook and save callback.
  interactor->Initialize();
  // 13. The audio devices.
  mmDevicesService->RegisterMultimediaDevicesChangedCallback([weak] {
    // The device service calls this on the audio layer's thread, so the refresh has to return
    // quickly.
    if (auto self = weak.lock()) self->multimediaDeviceRefreshCallback();
  });
  // Started after the callback is registered, so a change heard right after the subscription is
  // passed on. A failure is only logged; clips can go on without device changes.
  if (auto st = mmDevicesService->Start(); !st) base::LogError("Failed to start multimedia devices service: %v", st.error());
  // 14. The recorder's save callback, and its way to ask for a status refresh.
  // Close clears it before the status monitor ends, and no call is in flight after that.
  interactor->SetStatusRefresh([this] {
    if (status) status->refreshStatus();
  });
  interactor->InitializeInteractor([weak](const std::string& id, std::chrono::nanoseconds length,
                                          std::chrono::system_clock::time_point end, std::chrono::nanoseconds audio,
                                          std::chrono::nanoseconds video, std::chrono::nanoseconds diff,
                                          int64_t duplicated, const std::optional<base::Error>& err) {
    // The result of a save that ends after the record has gone is dropped.
    if (auto self = weak.lock()) self->reelmarkClipSaveCallback(id, length, end, audio, video, diff, duplicated, err);
  });
  // 15. The built-in and the aim-trainer rules.
  options_.rules->RegisterBuiltinAutoclipEvents();
  // Both sets of rules are registered before the two routines below are started, so the routines
  // do not begin with half of them.
  options_.rules->RegisterDbAutoclipEvents();
  // The clip route answers the requests the service cannot serve now.
  ::core::game_events::SetAutoclipReadiness([weak]() -> base::Status {
    // The hook answers for the record even when it has gone: a failed lock becomes a refusal,
    // otherwise the record's own readiness decides.
    auto self = weak.lock();
    if (!self) return base::Fail("the clip service is closing");
    return self->clipReadiness();
  });
  // 16-17. The two rule routines.
  auto* rules = options_.rules;
  // The task shares the event channel but not the record, so it does not keep the record alive.
  // The rules are held by a bare pointer: rules given in the options have to outlive the record's
  // tasks.
  tasks_.CallWithPanicProtectionInNewTask([rules, events = incomingGameEventsChan] { rules->eventHandlerRoutine(events); },
                                          std::string(reelmark_panic::kEventHandlerTask), false);
  tasks_.CallWithPanicProtectionInNewTask(
      [rules, weak] {
        // Holds the record weakly at both levels. The routine may run for as long as the service,
        // and a strong pointer in it would stop the record from ever being destroyed; each moment
        // locks it just for the call.
        rules->clipHandlerRoutine([weak](const std::string& game, const std::string& key) {
          if (auto self = weak.lock()) self->autoClipMoment(game, key);
        });
      },
      std::string(reelmark_panic::kAutoclipHandlerTask), false);
  // 18. The daily shared-link check.
  scheduler_ = reelmark_scheduler::NewScheduler();
  (void)scheduler_->ScheduleEvery(
      [weak] {
        // The job belongs to the scheduler, so it too holds the record weakly and skips a run that
        // finds it gone.
        if (auto self = weak.lock()) self->youtubeCheck();
      },
      "24h");
  // 19-20.
  registerShortcuts();
  rsdkVersion = "0.0.0.0";
  // 21. Shared copies and extracted tracks of an earlier run go.
  if (settings) {
    // Both folders are emptied at each Initialize, so nothing that has to last may be kept in
    // them.
    cleanDirectory(settings->SharedClipDirectory());
    cleanDirectory(settings->AudioTracksDirectory());
  }
  // 22.
  clipEffectsMigrator = c.FXMigrator;
  // 23. The status dispatcher, which starts and ends the game sessions.
  dispatcher_ = std::make_shared<rcap::statusDispatch>(
      c.TaskBar,
      std::make_shared<WeakSessions>(std::static_pointer_cast<rcap::IGameSessions>(shared_from_this())),
      c.ClientManagementService,
      std::make_shared<DispatchOverlays>(c.ReelmarkOverlayService),
      std::make_shared<DispatchEnvironment>(reelmarkDesktopModeService, c.ReelmarkGameDetector, options_.pushes));
  // The callback shares ownership of the dispatcher, so a dispatch cannot meet a destroyed one.
  // This makes no ownership cycle, because the dispatcher knows the record only through
  // WeakSessions.
  status->RegisterStatusCallback([dispatcher = dispatcher_](const rd::ReelmarkStatus& s) { dispatcher->Dispatch(s); });
  status->Initialize();
  // 24. The two clip kinds and their creation tasks.
  {
    std::lock_guard lock(clipTypesMutex);
    // The delay is a function and not a number, so a changed setting applies to the next clip
    // without a restart. Without a settings record it is 5 for automatic clips and 1 for manual
    // ones.
    clipTypes[ClipType::kAutomatic] = clipTypeData{
        .clipType = ClipType::kAutomatic,
        .c = std::make_shared<base::Channel<clipChanType>>(0),
        .delayFunc = [] { return rc::Config() ? rc::Config()->CaptureDelayEvent() : int64_t{5}; },
        .analyticsString = "Clip created automatically"};
    clipTypes[ClipType::kManual] = clipTypeData{
        .clipType = ClipType::kManual,
        .c = std::make_shared<base::Channel<clipChanType>>(0),
        .delayFunc = [] { return rc::Config() ? rc::Config()->CaptureDelayManual() : int64_t{1}; },
        .analyticsString = "Clip created manually"};
    // One task for each kind, so a clip of one kind waiting out its delay does not hold up the
    // other.
    for (const auto& [kind, data] : clipTypes) {
      // Each task gets its own copy of the entry and so need not hold clipTypesMutex to read it;
      // the copy shares the channel that Close closes. The bare `this` is why Close waits for the
      // tasks.
      tasks_.CallWithPanicProtectionInNewTask([this, data = data] { createClipTask(data); },
                                              std::string(reelmark_panic::kClipCreationTask), false);
    }
  }
  // 25.
  tasks_.CallWithPanicProtectionInNewTask([this] { createReelmarkVyrelEventsTask(); },
                                          std::string(reelmark_panic::kProcessingVyrelEventsTask), false);
  // 26. The main display at start.
  if (auto size = ::screenres::getResolution(*options_.display)) {
    // If the size cannot be read, both members keep the values they had.
    startupResolutionWidth = size->width;
    startupResolutionHeight = size->height;
  }
  // 27-28.
  reelmarkDesktopModeService->InitializeDesktopCapture();
  (void)FetchAndUpdateAudioDevices();
  // 29. The sub-application actions: the manual clip and desktop mode.
  subAppActionsWsService->Register(
      [weak] {
        // The socket's actions can arrive while the record is going away, so both callbacks lock
        // it first and ignore a request that comes too late.
        if (auto self = weak.lock()) self->manualClipMoment();
      },
      [weak](bool on) {
        auto self = weak.lock();
        if (!self) return;
        if (on) {
          self->reelmarkDesktopModeService->StartDesktopModeFromSubappAction();
        } else {
          self->reelmarkDesktopModeService->StopDesktopModeFromSubappAction();
        }
      });
  // Set last, so that Shutdown and the hook reset in Close act only on a record whose steps have
  // all run.
  initialized_ = true;
  return {};
}

// Binds the action numbers the shortcut executor uses: 0 makes a manual clip, 1 toggles the
// microphone, 2 desktop mode, 3 capture as a whole and 58 the reaction clip. The executor keeps
// the actions, so each holds the record weakly and does nothing once it has gone.
void reelmarkService::registerShortcuts() {
  std::weak_ptr<reelmarkService> weak = weak_from_this();
  shortcutExecutor->RegisterShortcutAction(2, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->trackAnalytics("Toggle desktop mode hot key triggered", {});
    self->reelmarkDesktopModeService->ToggleDesktopMode();
    // Sends the state read back after the toggle and does not assume it flipped, so the
    // sub-application hears what really holds.
    self->subAppActionsWsService->DesktopModeToggle(self->reelmarkDesktopModeService->IsInDesktopMode());
  });
  shortcutExecutor->RegisterShortcutAction(0, [weak] {
    if (auto self = weak.lock()) self->manualClipMoment();
  });
  shortcutExecutor->RegisterShortcutAction(1, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Stays false when the toggle fails. The event is tracked in that case too, so `enabled` is
    // true only for a toggle that worked and muted the microphone.
    bool muted = false;
    if (auto toggled = self->toggleMicMute(); !toggled) {
      base::LogError("Error toggling mic mute: %v", toggled.error());
    } else {
      muted = *toggled;
    }
    self->trackAnalytics("Mic mute hot key triggered", {{"enabled", muted}});
  });
  shortcutExecutor->RegisterShortcutAction(3, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto config = rc::Config();
    if (!config) return;
    // The opposite of the current setting: with capture on, this saves false and reports `enabled`
    // as false. The status is not refreshed here, because the save asks for that through its
    // reaction. The event carries the wanted value even if the save fails, which is logged.
    bool enabled = !config->Enabled();
    if (auto st = config->SetEnabled(enabled); !st) base::LogError("Error toggling reelmark enabled state: %v", st.error());
    self->trackAnalytics("Reelmark on/off hot key triggered", {{"enabled", enabled}});
  });
  shortcutExecutor->RegisterShortcutAction(58, [weak] {
    if (auto self = weak.lock()) self->toggleReactionClip();
  });
}

// Flips one flag in the game options kept by the hub: reads the whole set, changes `enabled`,
// writes the set back and then tells the listeners. The other options go back as they were read.
void reelmarkService::toggleReactionClip() {
  auto options = getVoiceDetectGameOptionsFromTova();
  // Without the current options there is nothing to flip, and writing a set with the flag alone
  // would lose the rest.
  if (!options) return;
  // A missing flag counts as off; one of another kind is left alone.
  bool enabled = false;
  // With {"enabled": true} the flag becomes false, and with no flag at all it becomes true. With
  // {"enabled": "yes"} the call logs the value and returns without writing.
  if (auto it = options->find("enabled"); it != options->end()) {
    if (!it->second.is_boolean()) {
      base::LogError("VOICE_DETECT option enabled is not a boolean: %s", base::NlohmannDump(it->second));
      return;
    }
    enabled = it->second.get<bool>();
  }
  (*options)["enabled"] = !enabled;
  // The frontend and the event clients are told only after a successful write, so they do not
  // announce a change that was not stored.
  if (auto st = setGameOptionsInTova("VOICE_DETECT", *options); !st) return;
  (void)options_.pushes->VoiceclipSettings();
  (void)eventManager->BroadcastEvent("EVENT_VOICECLIP_CHANGED", nullptr);
}

void reelmarkService::InitializeVyrel() {
  if (options_.notices.updateBindings) {
    // A failed binding is logged and the switch below is still set.
    if (auto st = options_.notices.updateBindings(); !st) base::LogError("error updating reelmark bindings: %v", st.error());
  }
  auto config = rc::Config();
  // Passes the saved switch on to the notices; without a settings record they are turned off.
  if (options_.notices.enableNotifications) options_.notices.enableNotifications(config && config->EnableVyrelOLED());
}

// Stops recording and the device notices but leaves the status loop and the tasks running; those
// end in Close, which the destructor calls.
void reelmarkService::Shutdown() {
  // The members used below are set by Initialize and may be null before it has finished.
  if (!initialized_) return;
  // Capture is stopped before the clip list is brought up to date, so the list is taken after
  // recording was told to end.
  reelmarkCapture->Shutdown();
  (void)getAndUpdateClipsHelper(false);
  (void)mmDevicesService->Shutdown();
}

// Returns a copy made under the lock, so the caller can walk it freely. It is empty until step 24
// of Initialize has filled the map.
std::vector<ClipType> reelmarkService::ClipKinds() {
  std::lock_guard lock(clipTypesMutex);
  std::vector<ClipType> kinds;
  for (const auto& [kind, data] : clipTypes) kinds.push_back(kind);
  return kinds;
}

}  // namespace core::models::reelmark
