// The clip service record: the collaborators the core's start-up hands it, the clips being made,
// the recent game events, the current game session, and the tasks that make clips.
//
// Life: built at every start (also with the clip gate shut, when it stays uninitialised), then
// `Initialize` once where clips are supported, running until `Shutdown`. The tasks `Initialize`
// starts live in the record's task set; `Close` ends them (queues closed), which the core never
// does: they run for the life of the process.
//
// Lock order, one for the whole record (each crossing is commented where it happens):
//   pendingClipsMutex -> gameSessionMutex -> reelmarkVyrelEventsMutex -> systemInfoMutex.
// `getClipsMutex` (refreshes, and a scan's reading of the stored rows) is taken before all of
// them, and `scanMutex` (the scans) before that.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frontend/reelmark_service.h"
#include "core/models/reelmark/reelmark_capture/reelmark_capture.h"
#include "core/models/reelmark/reelmark_capture/status_dispatch.h"
#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"
#include "core/models/reelmark/reelmark_sentry/os_info.h"
#include "core/models/reelmark/reelmark_types/reelmark_types.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/timer.h"
#include "shared/eventing/local_event_manager.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}
namespace core::db_reelmark {
class IReelmarkServiceDB;
}
namespace core::utils::platform_stubs {
class IProcessManager;
class IWindowManager;
class IFilePathSanitizer;
class IUserOsSession;
}  // namespace core::utils::platform_stubs
namespace core::utils::shortcut_execution {
class ShortcutRegistry;
}
namespace core::reelmark_ffmpeg {
class FfmpegService;
}
namespace core::frontend::outgoing {
class IOutgoingModel;
}
namespace power_events {
class IPowerEvents;
}
namespace platform::screen {
class Display;
}
namespace scheduler {
class IScheduler;
}
namespace core::models::reelmark {
namespace reelmark_game_detector {
class GameDetectorService;
}
namespace reelmark_library_scanning {
class reelmarkLibraryScanning;
}
namespace reelmark_sentry {
class reelmarkSentry;
}
namespace reelmark_effects_migrations {
class ClipEffectsMigrator;
}
namespace reelmark_effects_downloadgif {
class service;
}
namespace reelmark_overlays {
class reelmarkOverlaysService;
}
namespace multimedia_devices {
class multimediaDevicesService;
}
namespace reelmark_recording_mode {
class ReelmarkRecordingModeService;
}
namespace reelmark_montage {
class MontageService;
}
namespace reelmark_subapp_actions_ws {
class reelmarkSubAppActionsWs;
}
namespace upload {
class uploadService;
}
namespace reelmark_desktop_mode {
class reelmarkDesktopModeService;
}
namespace reelmark_game_events {
class gameEvents;
}
}  // namespace core::models::reelmark

namespace core::models::reelmark {

namespace rd = ::core::reelmark_domains;
using reelmark_types::ClipType;

// The platform extras: no operations.
class IWinapiExtraService {
 public:
  virtual ~IWinapiExtraService() = default;
};

// The monitors desktop capture may record.
class IMonitorManagerService {
 public:
  virtual ~IMonitorManagerService() = default;
  virtual std::vector<rd::Monitor> GetMonitors() = 0;
};
// The X server's: reelmark_monitors::GetMonitors.
std::shared_ptr<IMonitorManagerService> NewMonitorManagerService();

// The clip event socket as the record uses it: the registrations of the game-event rules and the
// broadcasts of the reaction-clip toggle.
class ReelmarkEventManager : public ::eventing::IEventManager {
 public:
  virtual base::Status BroadcastEvent(std::string_view event, const nlohmann::json& data) = 0;
};

// The collaborators, in the order the core's start-up fills them. Null is unset; `Initialize`
// refuses a record with one of its 21 required fields unset.
struct ReelmarkConfig {
  std::shared_ptr<reelmark_capture::ITaskbarStatus> TaskBar;
  std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> TovaApi;
  std::shared_ptr<db_reelmark::IReelmarkServiceDB> Db;
  std::shared_ptr<reelmark_capture::IReelmarkInteractor> Interactor;
  std::shared_ptr<reelmark_game_detector::GameDetectorService> ReelmarkGameDetector;
  std::shared_ptr<reelmark_library_scanning::reelmarkLibraryScanning> LibScanSvc;
  std::shared_ptr<reelmark_sentry::reelmarkSentry> Sentry;
  std::shared_ptr<reelmark_effects_migrations::ClipEffectsMigrator> FXMigrator;
  std::shared_ptr<const utils::platform_stubs::IFilePathSanitizer> FilepathSanitizer;
  std::shared_ptr<reelmark_effects_downloadgif::service> GifEffectDownloadHandler;
  std::shared_ptr<const utils::platform_stubs::IProcessManager> ProcessManager;
  std::shared_ptr<IWinapiExtraService> WinapiExtraService;
  std::shared_ptr<reelmark_overlays::reelmarkOverlaysService> ReelmarkOverlayService;
  std::shared_ptr<reelmark_capture::IClientManagement> ClientManagementService;
  std::shared_ptr<const utils::platform_stubs::IWindowManager> WindowManager;
  std::shared_ptr<reelmark_ffmpeg::FfmpegService> FfmpegService;
  std::shared_ptr<power_events::IPowerEvents> PowerEventsService;
  std::shared_ptr<const utils::platform_stubs::IUserOsSession> UserOsSessionService;
  std::shared_ptr<utils::shortcut_execution::ShortcutRegistry> ShortcutExecutor;
  std::shared_ptr<multimedia_devices::multimediaDevicesService> MMDevicesService;
  std::shared_ptr<ReelmarkEventManager> EventManager;
  std::shared_ptr<IMonitorManagerService> MonitorManagerService;
  std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> RecordingModeService;
  std::shared_ptr<reelmark_montage::MontageService> MontageService;
  std::shared_ptr<reelmark_subapp_actions_ws::reelmarkSubAppActionsWs> SubAppActionsWs;
  std::shared_ptr<upload::uploadService> UploadService;
};
// "{TaskBar:0x… TovaApi:<nil> …}" for %+v: each field by name, its address or <nil>.
void FormatValue(base::FormatState& st, const ReelmarkConfig& config);

// The clip service's screen notices, bound by whoever owns them; an empty slot does nothing.
struct ScreenNotices {
  // The "reelmark heartbeat" task's body (it returns when the notices stop).
  std::function<void()> heartbeat;
  // Called with every status the status monitor computes.
  std::function<void(const rd::ReelmarkStatus&)> statusCallback;
  std::function<base::Status()> updateBindings;
  std::function<void(bool enabled)> enableNotifications;
  // One event of the game "REELMARK" (RECORDING-START, CLIP-AUTOMATIC, CLIP-MANUAL, MIC-MUTED).
  std::function<void(const std::string& event, const nlohmann::json& data)> dispatch;
};

// What the record takes besides the collaborators: process-wide services by default, fakes in tests.
struct ReelmarkOptions {
  // The game-event rules; null: the process-wide ones.
  reelmark_game_events::gameEvents* rules = nullptr;
  // The client pushes; null: the push server's.
  std::shared_ptr<frontend::outgoing::IOutgoingModel> pushes;
  // The main display; null: the X server's primary monitor, else DRM's.
  std::shared_ptr<const ::platform::screen::Display> display;
  // Waits of the clip creation (capture delay and cap); null: the real clock.
  base::Clock* clock = nullptr;
  // Wall-clock time (timestamps, start points); empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> wallNow;
  // Whether the clip settings' `enabled` reads its saved value (where clips are supported).
  bool enabledReadsSetting = true;
  ScreenNotices notices;
  // Whether an uploaded video still exists (the daily shared-link check); empty: asked from
  // `videoCheckHost`'s /oembed.
  std::function<base::Result<bool>(const std::string& url)> videoExists;
  std::string videoCheckHost = "https://www.youtube.com";
  // Where /proc, /sys and /etc are read below ("" for the running system).
  std::string systemRoot;
};

// A failed link operation on a clip's files (the final rename of a rewritten video file), carried
// by the error so that callers can tell it from the others.
struct LinkError {
  std::string Op;
  std::string Old;
  std::string New;
};
bool isRenameLinkError(const base::Error& err);

inline constexpr int64_t kMaxCaptureDelaySeconds = 30;

// One clip request.
struct clipChanType {
  std::string vyrelGame;          // empty for a request of the user
  std::string vyrelEventTrigger;  // the trigger's name (an automatic clip's rule key)
};

// One clip kind with its request queue and its capture delay, read anew for each clip.
struct clipTypeData {
  ClipType clipType = ClipType::kAutomatic;
  std::shared_ptr<base::Channel<clipChanType>> c;
  std::function<int64_t()> delayFunc;
  std::string analyticsString;
};

// Empties `folder`: each entry with everything under it; failures logged, the next one tried.
// An unreadable folder is left alone; the folder itself stays.
void cleanDirectory(const std::string& folder);

struct fileMetadata;

class reelmarkService final : public reelmark_capture::IGameSessions,
                              public frontend::reelmarkService,
                              public std::enable_shared_from_this<reelmarkService> {
 public:
  static std::shared_ptr<reelmarkService> New(ReelmarkOptions options = {});
  ~reelmarkService() override;
  reelmarkService(const reelmarkService&) = delete;
  reelmarkService& operator=(const reelmarkService&) = delete;

  // Checks the required fields ("The given ReelmarkConfig is invalid: %+v", nothing changed),
  // then wires and starts everything. Once.
  base::Status Initialize(const ReelmarkConfig& config);
  // Binds the screen notices and switches them with the setting EnableVyrelOLED.
  void InitializeVyrel();
  // Stops capture and the audio-device list; the tasks keep waiting on their queues.
  void Shutdown();
  // Ends the record's tasks (tests): closes the request and event queues and waits.
  void Close();
  bool Initialized() const;

  // The shortcut actions.
  void registerShortcuts();
  void toggleReactionClip();

  // Game sessions.
  void GameSessionStarted(const rd::ReelmarkGame& game) override;
  rd::GameSession GameSessionEnded() override;
  base::Result<std::vector<rd::ReelmarkClip>> GetClipsBySessionId(const std::string& sessionId) override;
  base::Result<bool> HasFTUEPostGameModalBeenViewed() override;
  std::optional<rd::GameSession> CurrentGameSession();

  // Per-game options the hub keeps.
  base::Result<std::map<std::string, nlohmann::json>> getVoiceDetectGameOptionsFromTova();
  base::Result<std::map<std::string, nlohmann::json>> getGameOptionsFromTova(const std::string& libraryGameUniqueId);
  base::Status setGameOptionsInTova(const std::string& gameName, const std::map<std::string, nlohmann::json>& options);

  // Microphone and audio devices.
  base::Result<bool> toggleMicMute();
  void onMicMuteToggle(bool muted);
  struct AudioDevices {
    std::vector<rd::ReelmarkMultimediaDevice> render;
    std::vector<rd::ReelmarkMultimediaDevice> capture;
    bool audioDevicesChanged = false;
    bool restartRequired = false;
  };
  AudioDevices FetchAndUpdateAudioDevices();
  void multimediaDeviceRefreshCallback();
  // Sends "Screen Resolution Change" only while the status is "running" (nothing uninitialised).
  void OnScreenResChange();

  // Clip triggers: each queues its request by kind from a task of its own; the waiting clip of
  // that kind, or the next one, takes it.
  void manualClipMoment();
  // Whether an automatic clip can be made now: the service is on and records, with a game
  // session. Takes no lock a clip holds.
  base::Status clipReadiness();
  void autoClipMoment(const std::string& vyrelGame, const std::string& trigger);
  // One clip of the kind, from request to the capture controller's Clip.
  base::Result<rd::ReelmarkClip> createClip(const clipTypeData& kind, const std::string& vyrelGame,
                                            const std::string& trigger);
  void addReelmarkVyrelEvents(const rd::ReelmarkVyrelEvent& event);

  // Saving: the recorder's callback, from the pending record to the stored row and its files.
  void reelmarkClipSaveCallback(const std::string& clipId, std::chrono::nanoseconds length,
                                std::chrono::system_clock::time_point end, std::chrono::nanoseconds audioDropped,
                                std::chrono::nanoseconds videoDropped, std::chrono::nanoseconds videoAudioDiff,
                                int64_t duplicatedFrames, const std::optional<base::Error>& err);
  base::Status initializeClipProcessing(rd::ReelmarkClip& clip);
  base::Status completeClipProcessing(rd::ReelmarkClip& clip, const std::string& id);
  base::Status attachFileInfoToClip(rd::ReelmarkClip& clip);
  void attachClipResolution(rd::ReelmarkClip& clip);
  void attachClipAudioTrack(rd::ReelmarkClip& clip);
  base::Status attachThumbnailPath(rd::ReelmarkClip& clip);
  base::Status attachFilesize(rd::ReelmarkClip& clip);
  base::Result<std::string> generateThumbnail(const rd::ReelmarkClip& clip);
  // The clip's record written into its video file through a temporary copy renamed over it.
  base::Status saveClipInfoToFile(const rd::ReelmarkClip& clip);
  // Removes the record (marked first) and, with `removeFiles`, its video file, thumbnail and
  // extracted audio tracks; a missing file is no error. Sends "Clip Deleted".
  base::Status DeleteClip(const std::string& clipId, bool removeFiles, const std::string& reason,
                          const std::string& source) override;

  // The library refresh (serialised by getClipsMutex, which no child process outlives: the
  // corrections that rewrite a clip's file run once it is released) and the folder scan it may
  // start.
  base::Result<std::vector<rd::ReelmarkClip>> getAndUpdateClipsHelper(bool scan);
  base::Result<std::vector<rd::ReelmarkClip>> getAndUpdateClipsHelperForSession(bool scan, const std::string& sessionId);
  // One scan at a time, under scanMutex; a call while one runs makes the running one look again
  // and returns. Only regular files are probed, each within reelmark_ffmpeg::kProbeTimeLimit, and
  // no lock of the library is held across a probe or an adoption.
  void scanForNewFiles();
  base::Result<std::vector<std::filesystem::directory_entry>> getFilesWithExtensions(
      const std::vector<std::string>& extensions);
  // An empty name, an empty effect list and the version -1 leave their fields as they are.
  base::Result<rd::ReelmarkClip> saveClipHelperWithParams(const std::string& clipId, const std::string& lastGameName,
                                                          const std::vector<rd::Effect>& effects,
                                                          int64_t effectsSchemaVersion);
  // Adopting a file the scan found: the clip and its shared clips wait in the pending maps.
  void reelmarkClipSaveCallbackFromExistingFile(const std::string& clipId);
  std::pair<bool, base::Status> attachFileInfoToExistingClip(rd::ReelmarkClip& clip);
  std::pair<rd::ReelmarkClip, std::vector<rd::ReelmarkSharedClip>> fileMetadataToClip(const fileMetadata& metadata);
  void youtubeCheck();
  // Stores an edited clip: the stored thumbnail replaced when `regenerateThumbnail`, the clip's
  // record rewritten into its file (a failed final rename counts as success).
  std::pair<rd::ReelmarkClip, base::Status> saveClipHelper(bool stampEdit, bool regenerateThumbnail,
                                                           const std::string& source, const rd::ReelmarkClip& clip);
  std::string getDefaultClipPath(const rd::ReelmarkClip& clip);
  std::string getDefaultScreenshotFolder();
  std::string getDefaultScreenshotPath(const rd::ReelmarkClip& clip);
  std::string formatTrimName(std::chrono::system_clock::time_point t);
  base::Status exportReelmarkClip(std::stop_token cancel, const std::string& exportSession,
                                  const std::string& outputPath, const rd::ReelmarkClip& clip,
                                  const rd::ClipEncodingParams& params,
                                  const std::vector<rd::ReelmarkTextEffectBase64>& textEffects);

  // ---- The client's operations ----
  base::Status AddReelmarkGame(const rd::CondensedReelmarkGame& game) override;
  base::Status CancelUpload(const rd::ReelmarkUpload& upload) override;
  base::Status ClearLocalData(const std::string& uploadService) override;
  base::Status CopyURL(const std::string& url) override;
  // Refuses an empty list, and a pending record that cannot be made, before any file is touched.
  base::Result<rd::ReelmarkClip> CreateMontage(std::stop_token cancel, const std::vector<rd::ReelmarkClip>& clips,
                                               const std::string& montageSession) override;
  base::Result<std::string> DownloadGifEffect(const std::string& url) override;
  // A given output path must be absolute and end in ".mp4" (any case).
  base::Result<rd::ReelmarkClip> ExportClipAndSavePath(
      std::stop_token cancel, const std::string& exportSession, const rd::ReelmarkClip& clip,
      const rd::ClipEncodingParams& params, const std::string& outputPath,
      const std::vector<rd::ReelmarkTextEffectBase64>& textEffects) override;
  base::Result<std::vector<rd::ReelmarkExtractedAudioTrack>> ExtractAudioTracks(
      const std::string& clipPath, const std::string& clipId,
      const std::vector<rd::ReelmarkAudioTrackIndexes>& tracks) override;
  base::Result<std::vector<rd::DesktopModeSettings>> GetAllDesktopModeSettings() override;
  base::Result<rd::ReelmarkMultimediaDevices> GetAllMultimediaDevices() override;
  rd::ReelmarkSettings GetAllSettings() override;
  base::Result<std::vector<rd::Monitor>> GetAvailableMonitors() override;
  base::Result<rd::ReelmarkClip> GetClipById(const std::string& clipId) override;
  base::Result<std::vector<rd::ReelmarkClip>> GetClips() override;
  rd::ReelmarkSettings GetDefaultSettings() override;
  base::Result<std::string> GetRsdkLongVersion() override;
  rd::ReelmarkStatus GetLastStatus() override;
  base::Result<rd::ReelmarkMemoryStatus> GetMemoryInfo() override;
  base::Result<std::vector<rd::ReelmarkDisabledGameRecordingMode>> GetReelmarkDisabledGameRecordingModes() override;
  base::Result<rd::ReelmarkGame> GetReelmarkGame(int64_t gameId) override;
  base::Result<std::vector<rd::ReelmarkGame>> GetReelmarkGames() override;
  base::Result<std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>> GetReelmarkVyrelGameNames() override;
  base::Result<rd::ReelmarkStorageInfo> GetStorageInfo() override;
  base::Result<bool> HasContentBeenViewed(const std::string& name) override;
  bool IsContentfulPreview() override;
  void PlayClipSaveSound(int64_t volume) override;
  std::pair<rd::ReelmarkClip, base::Status> SaveClip(const rd::ReelmarkClip& clip, bool manuallyTrimmed, bool userEdit,
                                                     const std::string& source) override;
  base::Status ScanGameLibraryForReelmark() override;
  base::Status SetContentViewed(const std::string& name) override;
  base::Status SetDesktopModeSetting(const std::string& key, const std::string& value) override;
  base::Status SetEnabled(bool enabled) override;
  void StartDesktopModeFromFrontEnd() override;
  void StopDesktopModeFromFrontEnd() override;
  base::Result<std::string> TakeScreenShot(std::stop_token cancel, const std::string& clipId, double seconds,
                                           const std::vector<rd::Effect>& effects,
                                           const std::vector<rd::ReelmarkTextEffectBase64>& textEffects) override;
  base::Result<rd::ReelmarkClip> TrimReelmarkClip(std::stop_token cancel, const rd::ReelmarkClip& clip) override;
  base::Status UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game) override;
  base::Status UpdateSettings(const rd::ReelmarkSettings& settings) override;
  base::Result<rd::UploadResponse> UploadClip(const rd::ReelmarkUpload& upload) override;

  // Inspection (tests).
  std::vector<ClipType> ClipKinds();
  std::optional<rd::ReelmarkClip> PendingClip(const std::string& id);
  std::vector<rd::ReelmarkVyrelEvent> RecentEvents();
  reelmark_capture::reelmarkStatus* Status() { return status.get(); }
  reelmark_desktop_mode::reelmarkDesktopModeService* DesktopMode() { return reelmarkDesktopModeService.get(); }
  int64_t RunningTasks() const { return tasks_.Running(); }
  std::pair<uintptr_t, uintptr_t> StartupResolution() const { return {startupResolutionWidth, startupResolutionHeight}; }
  const std::string& RsdkVersion() const { return rsdkVersion; }

 private:
  explicit reelmarkService(ReelmarkOptions options);
  void autoClipMomentOfKind(ClipType kind, clipChanType request);
  void createClipTask(clipTypeData kind);
  void createReelmarkVyrelEventsTask();
  // A stored clip's correction, found by the refresh and stored once getClipsMutex is released.
  struct clipCorrection {
    size_t index = 0;  // in the refresh's list
    std::string lastGameName;
    std::vector<rd::Effect> effects;
    int64_t effectsSchemaVersion = -1;
  };
  base::Result<std::vector<rd::ReelmarkClip>> refreshClips(
      bool scan, const std::function<base::Result<std::vector<rd::ReelmarkClip>>()>& read);
  std::vector<rd::ReelmarkClip> updateClips(std::vector<rd::ReelmarkClip> stored, std::vector<clipCorrection>& corrections);
  void scanOnce();
  // A clip whose creation failed after its row was made: deleted on a task of its own.
  void deleteAfterCreationFailure(const std::string& clipId, bool removeFiles);
  std::chrono::system_clock::time_point wallNow() const;
  void dispatchNotice(const std::string& event, const nlohmann::json& data);
  base::Result<std::vector<rd::AutoclipRuleData>> getAutoclipRulesForGame(const std::string& vyrelGame);
  std::string formatClipName(std::chrono::system_clock::time_point t);
  void trackAnalytics(const std::string& event, std::map<std::string, nlohmann::json> properties);

  ReelmarkOptions options_;
  base::Clock& clock_;

  std::shared_ptr<reelmark_game_detector::GameDetectorService> reelmarkGameDetector;
  std::mutex pendingClipsMutex;  // first of the record's locks
  std::map<std::string, rd::ReelmarkClip> pendingClips;                         // guarded by pendingClipsMutex
  std::map<std::string, std::vector<rd::ReelmarkSharedClip>> pendingSharedClips;  // guarded by pendingClipsMutex
  std::mutex clipTypesMutex;  // guards clipTypes; taken alone
  std::map<ClipType, clipTypeData> clipTypes;
  std::shared_ptr<base::Channel<rd::ReelmarkVyrelEvent>> incomingGameEventsChan;
  std::mutex reelmarkVyrelEventsMutex;  // after gameSessionMutex
  std::vector<rd::ReelmarkVyrelEvent> reelmarkVyrelEvents;  // oldest first; guarded by reelmarkVyrelEventsMutex
  std::optional<rd::GameSession> gameSession;             // guarded by gameSessionMutex
  std::mutex gameSessionMutex;                             // after pendingClipsMutex
  reelmark_sentry::OSInfoStruct systemInfo;                // guarded by systemInfoMutex
  base::Status systemInfoError;                            // guarded by systemInfoMutex
  std::mutex systemInfoMutex;                              // last
  std::mutex scanMutex;                                    // the scans'; before getClipsMutex
  std::atomic<bool> scanWanted{false};                     // a scan was asked for since the last one began
  std::mutex getClipsMutex;                                // before all the others but scanMutex
  std::map<std::string, int64_t> nonClipFiles;             // path -> Unix nanoseconds; guarded by scanMutex
  std::shared_ptr<reelmark_effects_migrations::ClipEffectsMigrator> clipEffectsMigrator;
  std::shared_ptr<db_reelmark::IReelmarkServiceDB> db;
  std::shared_ptr<reelmark_sentry::reelmarkSentry> sentry;
  std::shared_ptr<reelmark_capture::IReelmarkInteractor> interactor;
  std::unique_ptr<reelmark_capture::reelmarkStatus> status;
  std::shared_ptr<reelmark_library_scanning::reelmarkLibraryScanning> libScanSvc;
  std::shared_ptr<const utils::platform_stubs::IFilePathSanitizer> pathsSanitizer;
  std::shared_ptr<reelmark_effects_downloadgif::service> downloadHandler;
  std::shared_ptr<reelmark_capture::IClientManagement> clientManagementService;
  std::shared_ptr<reelmark_overlays::reelmarkOverlaysService> reelmarkOverlayService;
  std::shared_ptr<reelmark_ffmpeg::FfmpegService> ffmpegService;
  std::shared_ptr<power_events::IPowerEvents> powerEventsService;
  std::shared_ptr<const utils::platform_stubs::IProcessManager> processManagerService;
  std::shared_ptr<reelmark_desktop_mode::reelmarkDesktopModeService> reelmarkDesktopModeService;
  std::shared_ptr<utils::shortcut_execution::ShortcutRegistry> shortcutExecutor;
  std::shared_ptr<reelmark_capture::reelmarkCaptureService> reelmarkCapture;
  std::shared_ptr<multimedia_devices::multimediaDevicesService> mmDevicesService;
  std::shared_ptr<ReelmarkEventManager> eventManager;
  std::shared_ptr<IWinapiExtraService> winapiExtraService;
  std::shared_ptr<IMonitorManagerService> monitorManagerService;
  std::shared_ptr<reelmark_recording_mode::ReelmarkRecordingModeService> reelmarkRecordingModeService;
  std::shared_ptr<reelmark_montage::MontageService> montageService;
  std::shared_ptr<reelmark_subapp_actions_ws::reelmarkSubAppActionsWs> subAppActionsWsService;
  std::shared_ptr<upload::uploadService> uploadService;
  uintptr_t startupResolutionWidth = 0;
  uintptr_t startupResolutionHeight = 0;
  std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi;
  std::string rsdkVersion;
  bool isContentFulPreview = false;
  std::unique_ptr<base::Debouncer> laughCountDebouncer;
  std::unique_ptr<reelmark_capture::StatusRefresher> statusRefresher;

  std::shared_ptr<reelmark_capture::statusDispatch> dispatcher_;
  std::unique_ptr<::scheduler::IScheduler> scheduler_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> sessionOpen_{false};  // a game session is open (set with gameSession)
  reelmark_panic::TaskSet tasks_;  // last: its tasks use everything above
};

// ---- The clip file metadata record ------------------------------------------------------------

// The clip's data stored inside its video file, in the order of its JSON keys.
struct fileMetadata {
  std::string Name;
  std::string Description;
  double ClipStartPoint = 0;
  double ClipEndPoint = 0;
  bool IsAutoclipped = false;
  std::string AutoclipTrigger;
  std::string TriggerType;
  std::string TriggerName;
  bool IsManuallyTrimmed = false;
  int64_t Framerate = 0;
  int64_t AudioBitrate = 0;
  int64_t AudioSampleRate = 0;
  int64_t VideoBitrate = 0;
  int64_t ResolutionHeight = 0;
  int64_t ResolutionWidth = 0;
  std::string RecordingTimestamp;
  std::string LastEditTimestamp;
  std::string LibraryGameUniqueId;
  std::string LastGameName;
  double FullLength = 0;
  std::optional<std::vector<rd::ReelmarkVyrelEvent>> VyrelEvents;
  std::optional<std::vector<rd::ReelmarkClipTag>> Tags;
  std::optional<std::vector<rd::Effect>> Effects;
  std::string LastViewTimestamp;
  std::string LastUserEditTimestamp;
  int64_t EffectsSchemaVersion = 0;
  int64_t FileResolutionHeight = 0;
  int64_t FileResolutionWidth = 0;
  std::string ThumbnailPath;
  std::optional<std::vector<rd::ReelmarkAudioTrackProps>> AudioTracksProps;
  double AudioDrop = 0;
  double VideoDrop = 0;
  double VideoAudioDiff = 0;
  bool HdrEnabled = false;
  int64_t DuplicatedFramesCount = 0;
  std::string GameSessionId;
  std::string RSDKVersion;
  std::string CaptureMode;
  rd::CropFormat CropFormat;
  std::optional<rd::Point> CropTopLeft;
  std::optional<std::vector<rd::ReelmarkSharedClip>> SharedClips;
  static base::JsonFields JsonDecl();
};

// `is_autoclipped` is always false and `autoclip_trigger` always empty.
fileMetadata clipToFileMetadata(const std::vector<rd::ReelmarkSharedClip>& sharedClips, const rd::ReelmarkClip& clip);

// Whether a process of this user other than this one has `path` open (its /proc/<pid>/fd);
// tried `attempts` times `interval` apart, then ".meta file remains locked after %d attempts".
base::Status waitForFileRelease(const std::string& path, int attempts, std::chrono::milliseconds interval);

// The game events of a clip of length `lengthSeconds` ending at `endNanos` (Unix): those recorded
// strictly inside it with their position, and the position the recent list is cut to (the last
// event older than 12 minutes, 0 without one).
struct ClipEventWindow {
  std::vector<rd::ReelmarkVyrelEvent> events;
  size_t cut = 0;
};
ClipEventWindow clipEventsInWindow(const std::vector<rd::ReelmarkVyrelEvent>& recent, double lengthSeconds,
                                   int64_t endNanos);
// Where the thumbnail is taken: the start point, or half the length for an untrimmed clip.
double thumbnailTime(const rd::ReelmarkClip& clip);
// One track per audio stream (volume 1, not muted); a first stream "SoundHandler" is "Game".
std::vector<rd::ReelmarkAudioTrackProps> audioTracksFromStreams(const std::vector<std::string>& names);

// ---- Names and paths of clips ---------------------------------------------------------------

// Line breaks, space and ! * / : < > ? \ | become "-", quotes and commas go, runs of "-" become
// one and "-" is trimmed from both ends.
std::string removeSpecialCharsFromFilename(std::string_view text);
// "<safe name>__YYYY-MM-DD__hh-mm-ss" in the time's local zone; the desktop pseudo game is
// "DESKTOPCAPTURE", an empty name "Unknown", names cut to 50 bytes.
std::string convertGameNameForFilename(std::string_view gameName, std::chrono::system_clock::time_point t);
// "Mar 05, 2024" for every "#DAY#" of `title`.
std::string replaceDay(std::string title, std::chrono::system_clock::time_point t);
// The effects read from a file, without overlays that do not decode, whose picture is missing or
// whose picture is not a file of the clip service's own effect folders (the downloaded effects'
// static-files folder and the clip data folder with its watermark pictures): a clip file from
// outside names no picture of the user's to burn into exports.
std::vector<rd::Effect> removeInvalidEffects(const std::vector<rd::Effect>& effects);
// `path` when it names a file directly in `folder`, one of the clip service's own folders, as
// base::path::JoinWithin makes it; a path elsewhere (which only a record from outside can carry)
// or an empty folder fails. Every file the service removes is checked by this first.
base::Result<std::string> fileWithin(const std::string& folder, const std::string& path);
// The window [start, end] snapped down to the frame grid of `framerate` and its duration.
struct TrimWindow {
  double start = 0;
  double end = 0;
  double duration = 0;
};
TrimWindow trimWindow(double start, double end, int64_t framerate);
// The effects and game events of a trim to [start, end], moved to the new time base.
std::vector<rd::Effect> trimEffects(const std::vector<rd::Effect>& effects, double start, double end);
std::vector<rd::ReelmarkVyrelEvent> trimEvents(const std::vector<rd::ReelmarkVyrelEvent>& events, double start,
                                               double end);
// The one-second window around the frame at `seconds` and the still's offset inside it; at the
// clip's end the offset is the last frame's.
struct ScreenshotWindow {
  double start = 0;
  double end = 0;
  double offset = 0;
};
ScreenshotWindow screenshotWindow(double seconds, int64_t framerate, double fullLength);

// True only for "1_730" recorded before 2023-09-27 22:50:00 +02:00.
bool isCSGO(std::string_view libraryGameUniqueId, std::string_view recordingTimestamp);

}  // namespace core::models::reelmark
