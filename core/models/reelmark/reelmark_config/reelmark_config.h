// The clip service's settings: one process-wide record of typed settings whose defaults come from
// constants and the process environment and whose saved values live in the clip database's
// key/value table "reelmark_settings"; around it the folders derived from the settings, the audio
// devices the recorder is to use, the client's view of all settings and their update, the
// microphone toggle and the environment tests.
//
// Life cycle: the core's start-up calls Initialize once; the clip service's set-up fills the save
// reactions, calls Initialize again and then InitializeDatabaseSettings once the clip database is
// open. Each Initialize reads the environment again and replaces the whole record, so a record
// handed out earlier is no longer the process-wide one. Until InitializeDatabaseSettings runs only
// the settings that are not saved may be read (a saved one answers its default).
//
// Locks: CalculatedAudioMutex guards the six calculated and mapped device texts and the device
// remembered by the communication-device search. UpdateCalculatedAudioDevices, UpdateSettings
// (after its first read of all settings) and ToggleMicMute hold it for writing, and the save
// reactions they cause run under it; code holding it reads micMute directly, never through
// IsMicMuted. The other settings are not locked here: the settings table serialises its access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/dbconfig/table_interactors/table_interactors.h"
#include "shared/dbconfig/types/types.h"
#include "shared/reelmark_dbconfig/connector.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::models::reelmark::reelmark_config {

namespace rd = ::core::reelmark_domains;
using ::dbconfig::table_interactors::IKeyValueTableInteractor;
using ::dbconfig::types::ConfigurationBool;
using ::dbconfig::types::ConfigurationInt;
using ::dbconfig::types::ConfigurationString;

// ---- External configuration -------------------------------------------------------------------

// The clip database's folder (holding dbconf.yml), environment name and the installation's
// folder of the shipped copy.
class ReelmarkDatabaseConfigI : public ::reelmark_dbconfig::IDBConnectorConfig {};

struct ReelmarkDatabaseConfigStruct final : ReelmarkDatabaseConfigI {
  std::string dbPath;
  std::string dbEnv;
  std::string shippedPath;
  std::string DatabasePath() const override { return dbPath; }
  std::string DBEnvironment() const override { return dbEnv; }
  std::string ShippedDatabaseFolder() const override { return shippedPath; }
};

class ReelmarkExternalConfigI {
 public:
  virtual ~ReelmarkExternalConfigI() = default;
  virtual std::string GetReelmarkDataPath() const = 0;
  virtual const ReelmarkDatabaseConfigStruct& GetReelmarkDbConfig() const = 0;
  virtual std::string GetAppInstallPath() const = 0;
  virtual std::string GetAppVersion() const = 0;
  virtual std::string GetLogPath() const = 0;
  virtual std::string GetTovaSharedDataPath() const = 0;
  virtual std::string GetGuidPath() const = 0;
  virtual bool GetSampleAllErrors() const = 0;
  virtual bool UseContentfulPreview() const = 0;
  // The data folder joined with "Videos".
  virtual std::string UserVideosPath() const = 0;
  virtual std::string GetAppDataPath() const = 0;
  virtual std::string GetReelmarkRecordingMode() const = 0;
  virtual std::string ReelmarkInstallPath() const = 0;
};

// Read from the environment (an empty variable counts as unset; see NewReelmarkExternalConfig).
struct ReelmarkExternalConfig final : ReelmarkExternalConfigI {
  std::string reelmarkDataPath;
  ReelmarkDatabaseConfigStruct reelmarkDbConfig;
  std::string reelmarkInstallPath;
  std::string appVersion;
  std::string appDataPath;
  std::string appInstallPath;
  std::string logPath;
  std::string tovaSharedDataPath;
  std::string guidPath;
  bool useContentfulPreview = false;
  bool sampleAllErrors = false;
  std::string reelmarkRecordingMode;

  std::string GetReelmarkDataPath() const override { return reelmarkDataPath; }
  const ReelmarkDatabaseConfigStruct& GetReelmarkDbConfig() const override { return reelmarkDbConfig; }
  std::string GetAppInstallPath() const override { return appInstallPath; }
  std::string GetAppVersion() const override { return appVersion; }
  std::string GetLogPath() const override { return logPath; }
  std::string GetTovaSharedDataPath() const override { return tovaSharedDataPath; }
  std::string GetGuidPath() const override { return guidPath; }
  bool GetSampleAllErrors() const override { return sampleAllErrors; }
  bool UseContentfulPreview() const override { return useContentfulPreview; }
  std::string UserVideosPath() const override;
  std::string GetAppDataPath() const override { return appDataPath; }
  std::string GetReelmarkRecordingMode() const override { return reelmarkRecordingMode; }
  std::string ReelmarkInstallPath() const override { return reelmarkInstallPath; }
};

// The folder of the running program (/proc/self/exe); "could not retrieve executable folder".
base::Result<std::string> ExecutableFolder();

// REELMARK_DATA_PATH, REELMARK_DATABASE_PATH (else the data folder joined with "db"), DBENV (else
// "production"), REELMARK_INSTALL_PATH, TOVA_VERSION, APP_DATA_PATH, APP_INSTALL_PATH, LOGPATH,
// TOVA_SHARED_DATA_PATH, GUID_PATH, USE_CONTENTFUL_PREVIEW and TOVA_SAMPLE_ALL_ERRORS (true only
// for the exact text "true"), REELMARK_RECORDING_MODE; the folders default to the executable
// folder, the other texts to empty.
base::Result<std::shared_ptr<ReelmarkExternalConfig>> NewReelmarkExternalConfig();

// ---- Devices ------------------------------------------------------------------------------------

// What the device source reports: render and capture devices and two counts.
struct MultimediaDevices {
  std::vector<rd::ReelmarkMultimediaDevice> render;
  std::vector<rd::ReelmarkMultimediaDevice> capture;
  int64_t firstCount = 0;
  int64_t secondCount = 0;
};

class multimediaDevicesService {
 public:
  virtual ~multimediaDevicesService() = default;
  virtual base::Result<MultimediaDevices> GetMultimediaDevices() = 0;
};

// The maker's headset hardware-identifier fragments, lower case, in search order.
const std::vector<std::string>& CommunicationDeviceFragments();

struct AudioDevicesChange {
  bool audioDevicesChanged = false;
  bool restartNeeded = false;
  bool operator==(const AudioDevicesChange&) const = default;
};

struct UpdateSettingsResult {
  bool restartNeeded = false;
  bool audioDevicesChanged = false;
};

// ---- The settings record ------------------------------------------------------------------------

class ReelmarkConfigI {
 public:
  virtual ~ReelmarkConfigI() = default;
  virtual rd::ReelmarkSettings AllSettings() = 0;
  virtual rd::ReelmarkSettings AllDefaultSettings() = 0;
  // Stores the changed settings group by group; the first failed store ends it with what was
  // gathered so far and that error (earlier stores stay).
  virtual std::pair<UpdateSettingsResult, base::Status> UpdateSettings(const rd::ReelmarkSettings& settings) = 0;
  virtual base::Status SetEnabled(bool enabled) = 0;
  // The new muted state and the store error.
  virtual std::pair<bool, base::Status> ToggleMicMute() = 0;
  // Whether the clip service is switched on; false on this platform (see Initialize).
  virtual bool Enabled() = 0;
  virtual bool IsMicMuted() = 0;
  virtual std::string AudioOutputDevice() = 0;
  virtual std::string AudioCommOutputDevice() = 0;
  virtual std::string AudioInputDevice() = 0;
  virtual std::string AudioMappedOutputDevice() = 0;
  virtual std::string AudioMappedCommOutputDevice() = 0;
  virtual std::string AudioMappedInputDevice() = 0;
  virtual int64_t CaptureDelayEvent() = 0;
  virtual int64_t CaptureDelayManual() = 0;
  virtual std::string CaptureDirectory() = 0;
  virtual std::string TrimmedClipDirectory() = 0;
  virtual std::string SharedClipDirectory() = 0;
  virtual std::string ThumbsDirectory() = 0;
  virtual std::string AudioTracksDirectory() = 0;
  virtual std::string ReelmarkStaticAssetsPath() = 0;
  virtual std::string ReelmarkDataPath() = 0;
  virtual std::string LogPath() = 0;
  virtual std::string GuidPath() = 0;
  virtual std::string GetAppInstallPath() = 0;
  virtual std::string GetTovaAppVersion() = 0;
  virtual const ReelmarkDatabaseConfigStruct& DatabaseConfig() = 0;
  virtual int64_t AudioBitRate() = 0;
  virtual int64_t AudioSampleRate() = 0;
  virtual int64_t ClipLength() = 0;
  virtual int64_t EncodingCrf() = 0;
  virtual int64_t VideoFps() = 0;
  virtual int64_t VideoHeight() = 0;
  virtual int64_t VideoWidth() = 0;
  virtual int64_t ClipSaveSoundVolume() = 0;
  virtual bool ClipSaveSoundEnabled() = 0;
  virtual bool BrandExportedClips() = 0;
  virtual std::string BrandOverlayPosition() = 0;
  virtual bool CaptureCursor() = 0;
  virtual bool DisplayNotifications() = 0;
  virtual bool EnableGameEventClips() = 0;
  virtual bool EnableVyrelOLED() = 0;
  virtual bool VyrelCaptureStartedOLED() = 0;
  virtual bool VyrelClipSavedOLED() = 0;
  virtual bool VyrelMicMutedOLED() = 0;
  virtual std::string GetSelectedMonitor() = 0;
  virtual bool ReelmarkPostgame() = 0;
  virtual bool ReelmarkPostgameModal() = 0;
  virtual bool DebugLoggingEnabled() = 0;
  virtual bool UseContentfulPreview() = 0;
  virtual bool IsDevelopmentEnv() = 0;
  virtual bool IsProductionEnv() = 0;
  virtual bool IsTestEnv() = 0;
  virtual bool IsPreReleaseBuild() = 0;
  // sampleAllErrors, and a pre-release build or the development environment.
  virtual bool ShouldSampleAllErrors() = 0;
};

// The record. Fields in their declared order; the typed settings own their saved-row accessors.
class ReelmarkConfigStruct final : public ReelmarkConfigI {
 public:
  ReelmarkConfigStruct(std::shared_ptr<const ReelmarkExternalConfig> external, bool enabledReadsSetting);

  ConfigurationBool EnabledSetting;
  ConfigurationInt AudioBitRateValue;
  ConfigurationInt AudioSampleRateValue;
  ConfigurationInt CaptureDelayEventSeconds;
  ConfigurationInt CaptureDelayManualSeconds;
  ConfigurationString CaptureDirectoryValue;
  ConfigurationBool CaptureCursorEnabled;
  ConfigurationInt ClipLengthSeconds;
  ConfigurationInt EncodingCRFValue;
  ConfigurationInt VideoFpsValue;
  ConfigurationInt VideoHeightValue;
  ConfigurationInt VideoWidthValue;
  ConfigurationString AudioOutputDeviceValue;
  ConfigurationString AudioCommOutputDeviceValue;
  ConfigurationString AudioInputDeviceValue;
  ConfigurationBool DisplayNotificationsValue;
  ConfigurationBool EnableGameEventClipsValue;
  ConfigurationBool IsMicMutedValue;
  ConfigurationBool ClipSaveSoundEnabledValue;
  ConfigurationInt ClipSaveSoundVolumeValue;
  ConfigurationBool BrandExportedClipsValue;
  ConfigurationString BrandOverlayPositionValue;
  ConfigurationBool ReelmarkPostgameValue;
  ConfigurationBool ReelmarkPostgameModalValue;
  ConfigurationString SelectedMonitor;
  ConfigurationBool EnableVyrelOLEDValue;
  ConfigurationBool VyrelCaptureStartedOLEDEnabled;
  ConfigurationBool VyrelClipSavedOLEDEnabled;
  ConfigurationBool VyrelMicMutedOLEDEnabled;
  // Guarded by CalculatedAudioMutex.
  std::string CalculatedAudioOutput;
  std::string CalculatedAudioCommOutput;
  std::string CalculatedAudioInput;
  std::string MappedAudioOutput;
  std::string MappedAudioCommOutput;
  std::string MappedAudioInput;
  base::RWMutex CalculatedAudioMutex;
  ConfigurationBool IsDebugLoggingEnabled;
  ConfigurationBool IsReelmarkTracingEnabled;
  ConfigurationString LogPathString;
  ConfigurationString AppInstallPath;
  ConfigurationString AppDataPath;
  ConfigurationString TovaAppVersion;
  ConfigurationString DatabaseEnvironment;
  ConfigurationString TovaSharedDataPath;
  ConfigurationString GuidFilePath;
  ConfigurationBool SampleAllErrors;
  // Enabled reads the saved `enabled` (off for a new user) once the clip service initialises,
  // which it does only where clip capture is supported; before that, and where it is not,
  // Enabled answers false.
  const bool EnabledReadsSetting;

  // Every typed setting in declared order (the binder's walk).
  std::vector<dbconfig::types::TypedSetting*> TypedSettings();
  // Binds every typed setting to the table.
  void BindSettings(const std::shared_ptr<IKeyValueTableInteractor>& interactor);

  // The audio calculation under the write lock, with the communication-device search.
  AudioDevicesChange UpdateCalculatedAudioDevices(const std::vector<rd::ReelmarkMultimediaDevice>& render,
                                                  const std::vector<rd::ReelmarkMultimediaDevice>& capture,
                                                  int64_t firstCount, int64_t secondCount);
  std::string SharedDataPath();

  rd::ReelmarkSettings AllSettings() override;
  rd::ReelmarkSettings AllDefaultSettings() override;
  std::pair<UpdateSettingsResult, base::Status> UpdateSettings(const rd::ReelmarkSettings& settings) override;
  base::Status SetEnabled(bool enabled) override;
  std::pair<bool, base::Status> ToggleMicMute() override;
  bool Enabled() override;
  bool IsMicMuted() override;
  std::string AudioOutputDevice() override;
  std::string AudioCommOutputDevice() override;
  std::string AudioInputDevice() override;
  std::string AudioMappedOutputDevice() override;
  std::string AudioMappedCommOutputDevice() override;
  std::string AudioMappedInputDevice() override;
  int64_t CaptureDelayEvent() override { return CaptureDelayEventSeconds.Value(); }
  int64_t CaptureDelayManual() override { return CaptureDelayManualSeconds.Value(); }
  std::string CaptureDirectory() override { return CaptureDirectoryValue.Value(); }
  std::string TrimmedClipDirectory() override;
  std::string SharedClipDirectory() override;
  std::string ThumbsDirectory() override;
  std::string AudioTracksDirectory() override;
  std::string ReelmarkStaticAssetsPath() override;
  std::string ReelmarkDataPath() override { return external_->reelmarkDataPath; }
  std::string LogPath() override;
  std::string GuidPath() override;
  std::string GetAppInstallPath() override { return AppInstallPath.Value(); }
  std::string GetTovaAppVersion() override { return TovaAppVersion.Value(); }
  const ReelmarkDatabaseConfigStruct& DatabaseConfig() override { return external_->reelmarkDbConfig; }
  int64_t AudioBitRate() override { return AudioBitRateValue.Value(); }
  int64_t AudioSampleRate() override { return AudioSampleRateValue.Value(); }
  int64_t ClipLength() override { return ClipLengthSeconds.Value(); }
  int64_t EncodingCrf() override { return EncodingCRFValue.Value(); }
  int64_t VideoFps() override { return VideoFpsValue.Value(); }
  int64_t VideoHeight() override { return VideoHeightValue.Value(); }
  int64_t VideoWidth() override { return VideoWidthValue.Value(); }
  int64_t ClipSaveSoundVolume() override { return ClipSaveSoundVolumeValue.Value(); }
  bool ClipSaveSoundEnabled() override { return ClipSaveSoundEnabledValue.Value(); }
  bool BrandExportedClips() override { return BrandExportedClipsValue.Value(); }
  std::string BrandOverlayPosition() override { return BrandOverlayPositionValue.Value(); }
  bool CaptureCursor() override { return CaptureCursorEnabled.Value(); }
  bool DisplayNotifications() override { return DisplayNotificationsValue.Value(); }
  bool EnableGameEventClips() override { return EnableGameEventClipsValue.Value(); }
  bool EnableVyrelOLED() override { return EnableVyrelOLEDValue.Value(); }
  bool VyrelCaptureStartedOLED() override { return VyrelCaptureStartedOLEDEnabled.Value(); }
  bool VyrelClipSavedOLED() override { return VyrelClipSavedOLEDEnabled.Value(); }
  bool VyrelMicMutedOLED() override { return VyrelMicMutedOLEDEnabled.Value(); }
  std::string GetSelectedMonitor() override { return SelectedMonitor.Value(); }
  bool ReelmarkPostgame() override { return ReelmarkPostgameValue.Value(); }
  bool ReelmarkPostgameModal() override { return ReelmarkPostgameModalValue.Value(); }
  bool DebugLoggingEnabled() override { return IsDebugLoggingEnabled.Value(); }
  bool UseContentfulPreview() override { return external_->useContentfulPreview; }
  bool IsDevelopmentEnv() override { return DatabaseEnvironment.Value() == "development"; }
  bool IsProductionEnv() override { return DatabaseEnvironment.Value() == "production"; }
  bool IsTestEnv() override { return DatabaseEnvironment.Value() == "test"; }
  bool IsPreReleaseBuild() override;
  bool ShouldSampleAllErrors() override;

 private:
  // Steps 1 to 11 of the audio calculation; the caller holds the write lock.
  AudioDevicesChange CalculateAudioDevices(const std::vector<rd::ReelmarkMultimediaDevice>& render,
                                           const std::vector<rd::ReelmarkMultimediaDevice>& capture,
                                           int64_t firstCount, int64_t secondCount, bool allowSearch);
  std::shared_ptr<const ReelmarkExternalConfig> external_;
};

// ---- Package operations -------------------------------------------------------------------------

// The save reactions, filled by the clip service's set-up before its Initialize; empty slots do
// nothing (so at the core's first Initialize those settings have no reaction).
struct SaveReactions {
  std::function<void()> refreshStatus;                  // `enabled` stored
  std::function<void(bool muted)> micMuteChanged;       // `micMute` stored
  std::function<void(bool enabled)> screenNoticeSwitch; // `EnableVyrelOLED` stored
  std::function<void()> rebindScreenNotices;            // one of the three per-event screen settings stored
};
void SetSaveReactions(SaveReactions reactions);

// Builds the external configuration (its error is returned and nothing changes) and a fresh
// record with the defaults, and installs both as the process-wide ones; keeps the hub instance
// and the device source. `enabledReadsSetting` is off at the start-up's first initialisation and
// on at the clip service's own (`Initialize` of the record).
base::Status Initialize(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub,
                        std::shared_ptr<multimediaDevicesService> devices, bool enabledReadsSetting = false);
// The process-wide record; null before Initialize.
std::shared_ptr<ReelmarkConfigStruct> Config();
std::shared_ptr<const ReelmarkExternalConfig> ExternalConfig();
// Binds every typed setting of the process-wide record to the table.
void InitializeDatabaseSettings(const std::shared_ptr<IKeyValueTableInteractor>& interactor);
// The audio calculation on the process-wide record.
AudioDevicesChange UpdateCalculatedAudioDevices(const std::vector<rd::ReelmarkMultimediaDevice>& render,
                                                const std::vector<rd::ReelmarkMultimediaDevice>& capture,
                                                int64_t firstCount, int64_t secondCount);
// True for a version with pre-release identifiers and for one that is not a semantic version
// (the empty text among them; that case is logged).
bool IsBuildPreRelease(std::string_view version);

}  // namespace core::models::reelmark::reelmark_config
