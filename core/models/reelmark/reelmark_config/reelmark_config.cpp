// The clip settings record, its defaults, the audio calculation and the settings update.
#include "core/models/reelmark/reelmark_config/reelmark_config.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/semver.h"
#include "lib/base/strings.h"

namespace core::models::reelmark::reelmark_config {

namespace {

std::mutex gConfigMu;  // guards the process-wide values below
// Replaced as a whole by Initialize. Callers get their own shared_ptr, so a record still in use
// outlives its replacement.
std::shared_ptr<ReelmarkConfigStruct> gConfig;
std::shared_ptr<const ReelmarkExternalConfig> gExternal;
std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> gHub;
std::shared_ptr<multimediaDevicesService> gDevices;
SaveReactions gReactions;

// The communication device the last hardware-id search found; lives for the process. Written
// only under a record's CalculatedAudioMutex; its own lock because records are replaced.
std::mutex gRememberedMu;
// Empty means there is nothing to keep: no search has matched yet, or the user has since stored a
// communication output of their own.
std::string gRememberedCommDevice;

// Hands out a copy so that the device query runs without gConfigMu. UpdateSettings calls this
// while it holds CalculatedAudioMutex, so the lock order is that mutex first and gConfigMu second;
// code holding gConfigMu must not call into a record that takes the audio lock.
std::shared_ptr<multimediaDevicesService> DeviceSource() {
  std::lock_guard lock(gConfigMu);
  return gDevices;
}

// Returns a copy, so gConfigMu is free again by the time a reaction runs and the reaction may
// itself call Config() or ExternalConfig().
SaveReactions Reactions() {
  std::lock_guard lock(gConfigMu);
  return gReactions;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
// A variable that is set but empty counts as not set.
std::string EnvOr(const char* name, const std::string& fallback) {
  std::string v = EnvOrEmpty(name);
  return v.empty() ? fallback : v;
}

base::Status NotBound(const std::string& key) {
  return base::Fail(base::Sprintf("the setting %q is not bound to the settings table", key));
}
// Each overload refuses to write while the value has no table setting behind it, and names the key
// in the error, so an update made before BindSettings is reported to the caller instead of being
// lost.
base::Status Store(ConfigurationBool& s, bool v) { return s.Setting ? s.Setting->SetValue(v) : NotBound(s.key); }
base::Status Store(ConfigurationInt& s, int64_t v) { return s.Setting ? s.Setting->SetValue(v) : NotBound(s.key); }
base::Status Store(ConfigurationString& s, const std::string& v) {
  return s.Setting ? s.Setting->SetValue(v) : NotBound(s.key);
}

bool HasDevice(const std::vector<rd::ReelmarkMultimediaDevice>& devices, const std::string& id) {
  for (const auto& d : devices) {
    if (d.Id == id) return true;
  }
  return false;
}

// Steps 4 to 6: a special value stays, a present device stays, anything else falls back.
std::string CheckDevice(const std::string& wanted, const std::vector<rd::ReelmarkMultimediaDevice>& devices,
                        const char* fallback) {
  // The special values are kept as words here and turned into device ids only in steps 8 and 9.
  // The saved setting is not touched, so a chosen device that is unplugged falls back for now and
  // is picked again by the next calculation that sees it.
  if (wanted == "none" || wanted == "default" || wanted == "defaultCommunication") return wanted;
  return HasDevice(devices, wanted) ? wanted : std::string(fallback);
}

}  // namespace

// ---- External configuration -------------------------------------------------------------------

std::string ReelmarkExternalConfig::UserVideosPath() const { return base::path::Join(reelmarkDataPath, "Videos"); }

base::Result<std::string> ExecutableFolder() {
  char buf[4096];
  // readlink adds no terminating zero, which is why the string below is built from the returned
  // length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::Fail("could not retrieve executable folder");
  return base::path::Dir(std::string(buf, static_cast<size_t>(n)));
}

// The executable's folder is the fallback for most paths, so it is looked up first, and a failure
// there fails the whole call even if the variables are set. The data and install paths must be
// filled before the database paths derived from them: with REELMARK_DATA_PATH=/data and no
// REELMARK_DATABASE_PATH, dbPath becomes /data/db.
base::Result<std::shared_ptr<ReelmarkExternalConfig>> NewReelmarkExternalConfig() {
  auto exe = ExecutableFolder();
  if (!exe) return base::Fail(exe.error());
  auto c = std::make_shared<ReelmarkExternalConfig>();
  c->reelmarkDataPath = EnvOr("REELMARK_DATA_PATH", *exe);
  c->reelmarkDbConfig.dbPath = EnvOr("REELMARK_DATABASE_PATH", base::path::Join(c->reelmarkDataPath, "db"));
  c->reelmarkDbConfig.dbEnv = EnvOr("DBENV", "production");
  c->reelmarkInstallPath = EnvOr("REELMARK_INSTALL_PATH", *exe);
  c->reelmarkDbConfig.shippedPath = base::path::Join(c->reelmarkInstallPath, "db");
  // Has no fallback, unlike the paths: an unset TOVA_VERSION leaves the version empty.
  c->appVersion = EnvOrEmpty("TOVA_VERSION");
  c->appDataPath = EnvOr("APP_DATA_PATH", *exe);
  c->appInstallPath = EnvOr("APP_INSTALL_PATH", *exe);
  c->logPath = EnvOr("LOGPATH", *exe);
  c->tovaSharedDataPath = EnvOr("TOVA_SHARED_DATA_PATH", *exe);
  c->guidPath = EnvOrEmpty("GUID_PATH");
  // Only the exact text "true" switches a flag on; "1" or "TRUE" leave it off.
  c->useContentfulPreview = EnvOrEmpty("USE_CONTENTFUL_PREVIEW") == "true";
  c->sampleAllErrors = EnvOrEmpty("TOVA_SAMPLE_ALL_ERRORS") == "true";
  c->reelmarkRecordingMode = EnvOrEmpty("REELMARK_RECORDING_MODE");
  return c;
}

// The fragments must be written in lower case, because the search lowers the device's hardware id
// before looking for them. The list is built once, on first use.
const std::vector<std::string>& CommunicationDeviceFragments() {
  static const std::vector<std::string> fragments = {
      "vid_2f1a&pid_1201&mi_00", "vid_2f1a&pid_1202&mi_00", "vid_2f1a&pid_1203&mi_00", "vid_2f1a&pid_1204&mi_00",
      "vid_2f1a&pid_1205&mi_00", "vid_2f1a&pid_1206&mi_00", "vid_2f1a&pid_1207&mi_00", "vid_2f1a&pid_1208&mi_00",
      "vid_2f1a&pid_1209&mi_00", "vid_2f1a&pid_120a&mi_00",
  };
  return fragments;
}

// ---- The record --------------------------------------------------------------------------------

ReelmarkConfigStruct::ReelmarkConfigStruct(std::shared_ptr<const ReelmarkExternalConfig> external,
                                           bool enabledReadsSetting)
    : EnabledSetting("enabled", false, "Whether Reelmark is enabled", false, true),
      AudioBitRateValue("audioBitRate", 192, "Audio bit rate for Reelmark", false, true, {192}),
      AudioSampleRateValue("audioSampleRate", 48000, "Audio sample rate for Reelmark", false, true, {48000}),
      CaptureDelayEventSeconds("captureDelayEventSeconds", 5, "Delay between capture vyrel event and actual capture",
                               false, true, {5}),
      CaptureDelayManualSeconds("captureDelayManualSeconds", 1,
                                "Delay between capture manual trigger and actual capture", false, true, {1}),
      CaptureDirectoryValue("captureDir", base::path::Join(external->UserVideosPath(), "Kelvara Reelmark"),
                            "Clip capture directory for Reelmark", false, true),
      CaptureCursorEnabled("captureCursor", true, "Whether reelmark captures mouse cursor", false, true),
      ClipLengthSeconds("clipLength", 60, "Clip length for Reelmark clips", false, true),
      EncodingCRFValue("encodingCrf", 25, "CRF (Constant Rate Factor) for encoding Reelmark clips", false, true,
                       {19, 22, 25, 28, 31, 34}),
      VideoFpsValue("videoFps", 30, "Video FPS for Reelmark", false, true, {30, 60}),
      VideoHeightValue("videoHeight", 1080, "Video height for Reelmark", false, true, {720, 1080, 1440}),
      VideoWidthValue("videoWidth", 1920, "Video width for Reelmark", false, true, {1280, 1920, 2560}),
      AudioOutputDeviceValue("outputDevice", "default", "Audio output device to record audio from", false, true),
      AudioCommOutputDeviceValue("outputCommDevice", "defaultCommunication",
                                 "Audio communication output device to record audio from", false, true),
      AudioInputDeviceValue("inputDevice", "default", "Audio input device to record audio from", false, true),
      DisplayNotificationsValue("displayNotifications", true,
                                "Whether to display a notification upon new clip creation after game ends.", false,
                                true),
      EnableGameEventClipsValue("enableGameEventClips", true,
                                "Global flag for whether clips are created from all Vyrel Events", false, true),
      IsMicMutedValue("micMute", false, "Flag for whether the mic is muted or not", false, true),
      ClipSaveSoundEnabledValue("clipSaveSoundEnabled", true,
                                "Whether to play the clip save sound during clip creation", false, true),
      ClipSaveSoundVolumeValue("clipSaveSoundVolume", 100, "Define the clip save sound the volume ", false, true,
                               {100, 50, 25}),
      BrandExportedClipsValue("brandExportedClips", false, "Whether to overlay the brand asset ontop of exported clips",
                              false, true),
      BrandOverlayPositionValue("brandOverlayPosition", "bottom-left", "Brand overlay position on video", false, true),
      ReelmarkPostgameValue("reelmarkPostgame", true, "Launch Reelmark after post-game", false, true),
      ReelmarkPostgameModalValue("reelmarkPostgameModal", true, "Highlight clips after post-game", false, true),
      SelectedMonitor("selectedMonitor", "", "Selected monitor for desktop capture", false, true),
      EnableVyrelOLEDValue("EnableVyrelOLED", false, "Global flag for reelmark OLED notifications", false, true),
      VyrelCaptureStartedOLEDEnabled("vyrelCaptureStartedOLED", true, "capture started OLED events", false, true),
      VyrelClipSavedOLEDEnabled("vyrelClipSavedOLED", true, "clip saved OLED events", false, true),
      VyrelMicMutedOLEDEnabled("vyrelMicMutedOLED", true, "mic muted/unmuted OLED events", false, true),
      IsDebugLoggingEnabled("enableDebugLog", false, "Whether extra debug logging is enabled.  Defaults to false.", true,
                            false),
      IsReelmarkTracingEnabled("reelmarkTrace", false, "Turns on extra tracing for Reelmark.", true, false),
      LogPathString("logPath", external->logPath, "The path to application logs directory to use", true, false),
      AppInstallPath("installPath", external->appInstallPath, "The path to the program install directory", true, false),
      AppDataPath("dataPath", external->reelmarkDataPath, "The path to application data directory to use", true, false),
      TovaAppVersion("appVersion", external->appVersion, "The app version", false, false),
      DatabaseEnvironment("dbEnv", external->reelmarkDbConfig.dbEnv, "Which database environment to use", true, false),
      TovaSharedDataPath("sharedDataPath", external->tovaSharedDataPath,
                         "The path to application shared data directory to use", true, false),
      GuidFilePath("guidPath", external->guidPath, "The path to the guid json file", true, false),
      SampleAllErrors("sampleAllErrors", external->sampleAllErrors,
                      "Set Sentry sample rate to 100 percent.  Valid only for prerelease builds and development", true,
                      false),
      EnabledReadsSetting(enabledReadsSetting),
      external_(std::move(external)) {
  // Reactions read their slots when they run, so a slot filled later still counts for a record
  // built after it; the record itself never outlives the slots' owner's set-up.
  EnabledSetting.onSettingSave = [](bool) {
    // The slot is copied into f before the test and the call, so an empty slot is skipped and a
    // replacement made meanwhile can't pull the function away.
    if (auto f = Reactions().refreshStatus) f();
  };
  IsMicMutedValue.onSettingSave = [](bool muted) {
    if (auto f = Reactions().micMuteChanged) f(muted);
  };
  EnableVyrelOLEDValue.onSettingSave = [](bool enabled) {
    if (auto f = Reactions().screenNoticeSwitch) f(enabled);
  };
  // One reaction serves the three notice settings below. It drops the new value, since the slot
  // takes no argument.
  auto rebind = [](bool) {
    if (auto f = Reactions().rebindScreenNotices) f();
  };
  VyrelCaptureStartedOLEDEnabled.onSettingSave = rebind;
  VyrelClipSavedOLEDEnabled.onSettingSave = rebind;
  VyrelMicMutedOLEDEnabled.onSettingSave = rebind;
}

// The single list that BindSettings walks. A new setting has to be added here as well as to the
// constructor, or BindSettings passes it by. The pointers lead into this record and are good only
// as long as it lives.
std::vector<dbconfig::types::TypedSetting*> ReelmarkConfigStruct::TypedSettings() {
  return {&EnabledSetting,
          &AudioBitRateValue,
          &AudioSampleRateValue,
          &CaptureDelayEventSeconds,
          &CaptureDelayManualSeconds,
          &CaptureDirectoryValue,
          &CaptureCursorEnabled,
          &ClipLengthSeconds,
          &EncodingCRFValue,
          &VideoFpsValue,
          &VideoHeightValue,
          &VideoWidthValue,
          &AudioOutputDeviceValue,
          &AudioCommOutputDeviceValue,
          &AudioInputDeviceValue,
          &DisplayNotificationsValue,
          &EnableGameEventClipsValue,
          &IsMicMutedValue,
          &ClipSaveSoundEnabledValue,
          &ClipSaveSoundVolumeValue,
          &BrandExportedClipsValue,
          &BrandOverlayPositionValue,
          &ReelmarkPostgameValue,
          &ReelmarkPostgameModalValue,
          &SelectedMonitor,
          &EnableVyrelOLEDValue,
          &VyrelCaptureStartedOLEDEnabled,
          &VyrelClipSavedOLEDEnabled,
          &VyrelMicMutedOLEDEnabled,
          &IsDebugLoggingEnabled,
          &IsReelmarkTracingEnabled,
          &LogPathString,
          &AppInstallPath,
          &AppDataPath,
          &TovaAppVersion,
          &DatabaseEnvironment,
          &TovaSharedDataPath,
          &GuidFilePath,
          &SampleAllErrors};
}

// Tries the three concrete kinds in turn, because the list holds base pointers and each kind has
// its own init method. A setting of a fourth kind would be passed over without an error.
void ReelmarkConfigStruct::BindSettings(const std::shared_ptr<IKeyValueTableInteractor>& interactor) {
  for (dbconfig::types::TypedSetting* s : TypedSettings()) {
    if (auto* b = dynamic_cast<ConfigurationBool*>(s)) {
      b->InitSettingBool(interactor);
    } else if (auto* i = dynamic_cast<ConfigurationInt*>(s)) {
      i->InitSettingInt(interactor);
    } else if (auto* t = dynamic_cast<ConfigurationString*>(s)) {
      t->InitSettingString(interactor);
    }
  }
}

// With EnabledReadsSetting false this is false whatever is stored, although SetEnabled still
// writes the setting.
bool ReelmarkConfigStruct::Enabled() { return EnabledReadsSetting && EnabledSetting.Value(); }

// Takes the audio lock, so code that already holds it must read IsMicMutedValue directly, as
// ToggleMicMute and CalculateAudioDevices do; a shared_mutex may not be locked again by the thread
// that owns it.
bool ReelmarkConfigStruct::IsMicMuted() {
  std::shared_lock lock(CalculatedAudioMutex);
  return IsMicMutedValue.Value();
}

// The calculated devices are the user's choices after the check against present devices, and may
// still be words such as "default". They are what AllSettings reports.
std::string ReelmarkConfigStruct::AudioOutputDevice() {
  std::shared_lock lock(CalculatedAudioMutex);
  return CalculatedAudioOutput;
}
std::string ReelmarkConfigStruct::AudioCommOutputDevice() {
  std::shared_lock lock(CalculatedAudioMutex);
  return CalculatedAudioCommOutput;
}
std::string ReelmarkConfigStruct::AudioInputDevice() {
  std::shared_lock lock(CalculatedAudioMutex);
  return CalculatedAudioInput;
}
// The mapped devices are the result of steps 8 and 9: "default" and the muted microphone are
// already worked in, and "none" means that the track is not recorded.
std::string ReelmarkConfigStruct::AudioMappedOutputDevice() {
  std::shared_lock lock(CalculatedAudioMutex);
  return MappedAudioOutput;
}
std::string ReelmarkConfigStruct::AudioMappedCommOutputDevice() {
  std::shared_lock lock(CalculatedAudioMutex);
  return MappedAudioCommOutput;
}
std::string ReelmarkConfigStruct::AudioMappedInputDevice() {
  std::shared_lock lock(CalculatedAudioMutex);
  return MappedAudioInput;
}

// Built from the current capture directory on every call, so a changed directory takes effect at
// once. The shared and thumbnail folders work the same way.
std::string ReelmarkConfigStruct::TrimmedClipDirectory() {
  return base::path::Join(CaptureDirectoryValue.Value(), "Exported Clips");
}
std::string ReelmarkConfigStruct::SharedClipDirectory() {
  return base::path::Join(CaptureDirectoryValue.Value(), "Shared Clips");
}
std::string ReelmarkConfigStruct::ThumbsDirectory() { return base::path::Join(CaptureDirectoryValue.Value(), "thumbs"); }
// Hangs off the external data path, not the capture directory, so it stays put when the user moves
// the clips.
std::string ReelmarkConfigStruct::AudioTracksDirectory() {
  return base::path::Join(external_->reelmarkDataPath, "reelmark-audio-tracks");
}
std::string ReelmarkConfigStruct::ReelmarkStaticAssetsPath() {
  return base::path::Join(external_->reelmarkDataPath, "static_files");
}

// An empty log path falls back to a Logs folder under the data path, for example /data/Logs for
// /data.
std::string ReelmarkConfigStruct::LogPath() {
  std::string log = LogPathString.Value();
  return log.empty() ? base::path::Join(AppDataPath.Value(), "Logs") : log;
}

// The default comes from GUID_PATH, which has no fallback of its own; an empty value means the
// shared data path.
std::string ReelmarkConfigStruct::GuidPath() {
  std::string guid = GuidFilePath.Value();
  return guid.empty() ? TovaSharedDataPath.Value() : guid;
}

std::string ReelmarkConfigStruct::SharedDataPath() { return TovaSharedDataPath.Value(); }

bool ReelmarkConfigStruct::IsPreReleaseBuild() { return IsBuildPreRelease(TovaAppVersion.Value()); }

// The setting alone isn't enough: on a release build outside development it has no effect. A
// version that can't be parsed counts as pre-release, see IsBuildPreRelease.
bool ReelmarkConfigStruct::ShouldSampleAllErrors() {
  return SampleAllErrors.Value() && (IsPreReleaseBuild() || IsDevelopmentEnv());
}

base::Status ReelmarkConfigStruct::SetEnabled(bool enabled) { return Store(EnabledSetting, enabled); }

// Reads and writes under one exclusive lock, so two toggles at once can't both start from the same
// value. The returned flag is the value that was to be stored, so check the status before relying
// on it. The mapped input is left as it is; it follows the mute flag at the next calculation.
std::pair<bool, base::Status> ReelmarkConfigStruct::ToggleMicMute() {
  std::unique_lock lock(CalculatedAudioMutex);
  const bool muted = !IsMicMutedValue.Value();
  return {muted, Store(IsMicMutedValue, muted)};
}

// ---- All settings ------------------------------------------------------------------------------

rd::ReelmarkSettings ReelmarkConfigStruct::AllSettings() {
  // Must be called without CalculatedAudioMutex held, because the microphone and device getters
  // below each lock it. They lock one after the other, so a calculation running in between can
  // show up in some of the fields and not in others.
  rd::ReelmarkSettings s;
  s.Enabled = Enabled();
  s.DisplayNotifications = DisplayNotificationsValue.Value();
  s.EnableGameEventClips = EnableGameEventClipsValue.Value();
  s.IsMicMuted = IsMicMuted();
  s.CaptureCursor = CaptureCursorEnabled.Value();
  s.ClipSaveSoundEnabled = ClipSaveSoundEnabledValue.Value();
  s.ClipSaveSoundVolume = ClipSaveSoundVolumeValue.Value();
  s.BrandExportedClips = BrandExportedClipsValue.Value();
  s.BrandOverlayPosition = BrandOverlayPositionValue.Value();
  s.ReelmarkPostgame = ReelmarkPostgameValue.Value();
  s.ReelmarkPostgameModal = ReelmarkPostgameModalValue.Value();
  s.EnableVyrelOLED = EnableVyrelOLEDValue.Value();
  s.VyrelCaptureStartedOLED = VyrelCaptureStartedOLEDEnabled.Value();
  s.VyrelClipSavedOLED = VyrelClipSavedOLEDEnabled.Value();
  s.VyrelMicMutedOLED = VyrelMicMutedOLEDEnabled.Value();
  s.AudioBitRate = AudioBitRateValue.Value();
  s.AudioSampleRate = AudioSampleRateValue.Value();
  s.CaptureDelayEvent = CaptureDelayEventSeconds.Value();
  s.CaptureDelayManual = CaptureDelayManualSeconds.Value();
  s.CaptureDirectory = CaptureDirectoryValue.Value();
  s.ClipLength = ClipLengthSeconds.Value();
  s.TrimmedClipDirectory = TrimmedClipDirectory();
  s.EncodingCrf = EncodingCRFValue.Value();
  s.VideoFps = VideoFpsValue.Value();
  s.VideoHeight = VideoHeightValue.Value();
  s.VideoWidth = VideoWidthValue.Value();
  // The three devices are the calculated ones, not the saved ones: if the saved device is missing,
  // the client sees the fallback. UpdateSettings relies on this when it compares.
  s.AudioOutputDevice = AudioOutputDevice();
  s.AudioCommOutputDevice = AudioCommOutputDevice();
  s.AudioInputDevice = AudioInputDevice();
  s.SelectedMonitor = SelectedMonitor.Value();
  return s;
}

// Reads just the defaults built in by the constructor, so it needs no lock and no bound table. The
// devices are the words "default" and "defaultCommunication", not ids.
rd::ReelmarkSettings ReelmarkConfigStruct::AllDefaultSettings() {
  rd::ReelmarkSettings s;
  s.Enabled = EnabledSetting.defaultValue;
  s.DisplayNotifications = DisplayNotificationsValue.defaultValue;
  s.EnableGameEventClips = EnableGameEventClipsValue.defaultValue;
  s.IsMicMuted = IsMicMutedValue.defaultValue;
  s.CaptureCursor = CaptureCursorEnabled.defaultValue;
  s.ClipSaveSoundEnabled = ClipSaveSoundEnabledValue.defaultValue;
  s.ClipSaveSoundVolume = ClipSaveSoundVolumeValue.defaultValue;
  s.BrandExportedClips = BrandExportedClipsValue.defaultValue;
  s.BrandOverlayPosition = BrandOverlayPositionValue.defaultValue;
  s.ReelmarkPostgame = ReelmarkPostgameValue.defaultValue;
  s.ReelmarkPostgameModal = ReelmarkPostgameModalValue.defaultValue;
  s.EnableVyrelOLED = EnableVyrelOLEDValue.defaultValue;
  s.VyrelCaptureStartedOLED = VyrelCaptureStartedOLEDEnabled.defaultValue;
  s.VyrelClipSavedOLED = VyrelClipSavedOLEDEnabled.defaultValue;
  s.VyrelMicMutedOLED = VyrelMicMutedOLEDEnabled.defaultValue;
  s.AudioBitRate = AudioBitRateValue.defaultValue;
  s.AudioSampleRate = AudioSampleRateValue.defaultValue;
  s.CaptureDelayEvent = CaptureDelayEventSeconds.defaultValue;
  s.CaptureDelayManual = CaptureDelayManualSeconds.defaultValue;
  s.CaptureDirectory = CaptureDirectoryValue.defaultValue;
  s.ClipLength = ClipLengthSeconds.defaultValue;
  // Joined by hand, since TrimmedClipDirectory() would use the current capture directory instead
  // of the default one.
  s.TrimmedClipDirectory = base::path::Join(CaptureDirectoryValue.defaultValue, "Exported Clips");
  s.EncodingCrf = EncodingCRFValue.defaultValue;
  s.VideoFps = VideoFpsValue.defaultValue;
  s.VideoHeight = VideoHeightValue.defaultValue;
  s.VideoWidth = VideoWidthValue.defaultValue;
  s.AudioOutputDevice = AudioOutputDeviceValue.defaultValue;
  s.AudioCommOutputDevice = AudioCommOutputDeviceValue.defaultValue;
  s.AudioInputDevice = AudioInputDeviceValue.defaultValue;
  s.SelectedMonitor = SelectedMonitor.defaultValue;
  return s;
}

// ---- Audio calculation -------------------------------------------------------------------------

AudioDevicesChange ReelmarkConfigStruct::CalculateAudioDevices(const std::vector<rd::ReelmarkMultimediaDevice>& render,
                                                               const std::vector<rd::ReelmarkMultimediaDevice>& capture,
                                                               int64_t firstCount, int64_t secondCount,
                                                               bool allowSearch) {
  // 1-2. The system's defaults.
  std::string defaultOutput = "none";
  // "none" remains if no device carries the flag, and then passes through the mapping as a track
  // that is not recorded.
  std::string defaultComm = "none";
  for (const auto& d : render) {
    if (d.IsDefault) defaultOutput = d.Id;
    if (d.IsDefaultCommunication) defaultComm = d.Id;
    // Both flags can sit on one device or on two, so the loop goes on until both are found.
    if (defaultOutput != "none" && defaultComm != "none") break;
  }
  std::string defaultCapture = "none";
  for (const auto& d : capture) {
    if (d.IsDefault) {
      defaultCapture = d.Id;
      break;
    }
  }
  // 3.
  const std::string oldOutput = MappedAudioOutput;
  // Copied before step 10 overwrites the members; the change flags at the end compare against
  // these.
  const std::string oldComm = MappedAudioCommOutput;
  const std::string oldInput = MappedAudioInput;
  // 4-6. The saved choices, checked against the devices present.
  CalculatedAudioOutput = CheckDevice(AudioOutputDeviceValue.Value(), render, "default");
  // May be overruled in step 7 by the headset.
  CalculatedAudioCommOutput = CheckDevice(AudioCommOutputDeviceValue.Value(), render, "defaultCommunication");
  CalculatedAudioInput = CheckDevice(AudioInputDeviceValue.Value(), capture, "default");
  // 7. The maker's headset as the communication output. Without the search (a settings update)
  // the device the last search found stays while it is present: the client hands back what it
  // was shown, and saving another setting must not drop the headset's track. A communication
  // output the user stores forgets it (UpdateSettings).
  auto keepFound = [&] {
    // Taken while the caller holds CalculatedAudioMutex. UpdateSettings uses the same order, and
    // it must stay that way to avoid a deadlock.
    std::lock_guard remembered(gRememberedMu);
    // The device has to be present now; an id that is gone is skipped but stays remembered for
    // when it comes back.
    if (!gRememberedCommDevice.empty() && HasDevice(render, gRememberedCommDevice)) {
      CalculatedAudioCommOutput = gRememberedCommDevice;
    }
  };
  if (!allowSearch) {
    keepFound();
  } else {
    bool search = false;
    // With both counts at zero, the search runs only if the user has no stored communication
    // output; a setting without a table behind it counts as not stored. If the lookup itself
    // fails, there is no search, so a choice that may exist is not overruled.
    if (firstCount == 0 && secondCount == 0) {
      auto saved = AudioCommOutputDeviceValue.Setting ? AudioCommOutputDeviceValue.Setting->Exists()
                                                      : base::Result<bool>(false);
      search = saved && !*saved;
    } else if (static_cast<int64_t>(render.size()) > firstCount) {
      // More render devices than firstCount, say three against 2, means that one may have been
      // added, so the headset is looked for even if the user has stored a choice.
      search = true;
    } else {
      // The number has not grown, so there is nothing new to look for, but the choice from step 5
      // must not push out a headset found earlier.
      keepFound();
    }
    if (search) {
      bool found = false;
      for (const auto& d : render) {
        // Lowered because the fragments are in lower case and find compares letter by letter.
        const std::string hardwareId = base::strings::ToLower(d.HardwareId);
        for (const std::string& fragment : CommunicationDeviceFragments()) {
          if (hardwareId.find(fragment) != std::string::npos) {
            found = true;
            break;
          }
        }
        // The first match in list order wins and ends the search. Without a match, the choice from
        // step 5 stands and the remembered device is left alone.
        if (found) {
          CalculatedAudioCommOutput = d.Id;
          std::lock_guard remembered(gRememberedMu);
          gRememberedCommDevice = d.Id;
          break;
        }
      }
    }
  }
  // 8-9. What the recorder records.
  auto mapOutput = [&](const std::string& v) {
    // Only the two words are replaced; ids and "none" pass through unchanged.
    if (v == "default") return defaultOutput;
    if (v == "defaultCommunication") return defaultComm;
    return v;
  };
  std::string output = mapOutput(CalculatedAudioOutput);
  std::string comm = mapOutput(CalculatedAudioCommOutput);
  // The same device must not be recorded on two tracks. If device A is the default for both roles,
  // the output becomes A and the communication output "none"; with A and B as the two defaults
  // both are kept.
  if (comm == output) comm = "none";
  std::string input;
  // Muting removes the input from the recording but leaves CalculatedAudioInput alone, so the
  // client still sees the chosen microphone and unmuting brings it back.
  if (IsMicMutedValue.Value()) {
    input = "none";
  } else {
    input = CalculatedAudioInput == "default" ? defaultCapture : CalculatedAudioInput;
  }
  // 10.
  MappedAudioOutput = output;
  MappedAudioCommOutput = comm;
  MappedAudioInput = input;
  AudioDevicesChange change;
  // A change is any difference in the three mapped values, while a restart is asked for only when
  // a track appears that was "none". Going from mic1 to mic2, or from mic1 to "none" by muting, is
  // a change alone; going from "none" to mic1 is both.
  change.audioDevicesChanged = oldOutput != output || oldComm != comm || oldInput != input;
  change.restartNeeded = (oldOutput == "none" && output != "none") || (oldComm == "none" && comm != "none") ||
                         (oldInput == "none" && input != "none");
  // 11.
  base::LogInfo("UpdateCalculatedAudioDevices:");
  base::LogInfo("  old mapped output:      %s", oldOutput);
  base::LogInfo("  old mapped comm output: %s", oldComm);
  base::LogInfo("  old mapped input:       %s", oldInput);
  base::LogInfo("  new mapped output:      %s", output);
  base::LogInfo("  new mapped comm output: %s", comm);
  base::LogInfo("  new mapped input:       %s", input);
  base::LogInfo("  audioDevicesChanged: %v", change.audioDevicesChanged);
  return change;
}

AudioDevicesChange ReelmarkConfigStruct::UpdateCalculatedAudioDevices(
    const std::vector<rd::ReelmarkMultimediaDevice>& render, const std::vector<rd::ReelmarkMultimediaDevice>& capture,
    int64_t firstCount, int64_t secondCount) {
  // CalculateAudioDevices writes six members without locking, so each caller has to hold this lock
  // exclusively. UpdateSettings already does, which is why it calls the inner method and not this
  // one.
  std::unique_lock lock(CalculatedAudioMutex);
  return CalculateAudioDevices(render, capture, firstCount, secondCount, true);
}

// ---- Updating ----------------------------------------------------------------------------------

std::pair<UpdateSettingsResult, base::Status> ReelmarkConfigStruct::UpdateSettings(const rd::ReelmarkSettings& in) {
  // Taken before the lock, because AllSettings locks the same mutex in shared mode. It has to be a
  // named local, since the case tables below keep references into it. Enabled and
  // TrimmedClipDirectory in the input are not read: the first goes through SetEnabled and the
  // second is derived from the capture directory.
  const rd::ReelmarkSettings old = AllSettings();
  std::unique_lock lock(CalculatedAudioMutex);
  UpdateSettingsResult result;
  // Ends the update at the first write that fails. Settings stored before it stay stored, so the
  // restart flag gathered so far is passed on with the error.
  auto failed = [&](base::Status st) { return std::pair{UpdateSettingsResult{result.restartNeeded, false}, std::move(st)}; };

  // 1. Texts: an empty text keeps the old one.
  struct TextCase {
    // The references lead to members of the record, to the input and to old, which all outlive the
    // loop.
    ConfigurationString& setting;
    const std::string& value;
    const std::string& previous;
    bool restart;
  };
  for (const TextCase& t : {TextCase{CaptureDirectoryValue, in.CaptureDirectory, old.CaptureDirectory, false},
                            TextCase{BrandOverlayPositionValue, in.BrandOverlayPosition, old.BrandOverlayPosition, false},
                            TextCase{SelectedMonitor, in.SelectedMonitor, old.SelectedMonitor, true}}) {
    // An unchanged value is not written again, so it can't ask for a restart either.
    if (t.value.empty() || t.value == t.previous) continue;
    if (auto st = Store(t.setting, t.value); !st) return failed(std::move(st));
    // Added only after the write has succeeded, and never taken back by a later case.
    result.restartNeeded = result.restartNeeded || t.restart;
  }
  // 2. Integers: a value outside the allowed ones is skipped.
  struct IntCase {
    ConfigurationInt& setting;
    int64_t value;
    int64_t previous;
    bool restart;
  };
  for (const IntCase& n : {IntCase{AudioBitRateValue, in.AudioBitRate, old.AudioBitRate, true},
                           IntCase{AudioSampleRateValue, in.AudioSampleRate, old.AudioSampleRate, true},
                           IntCase{CaptureDelayEventSeconds, in.CaptureDelayEvent, old.CaptureDelayEvent, false},
                           IntCase{CaptureDelayManualSeconds, in.CaptureDelayManual, old.CaptureDelayManual, false},
                           IntCase{ClipLengthSeconds, in.ClipLength, old.ClipLength, true},
                           IntCase{EncodingCRFValue, in.EncodingCrf, old.EncodingCrf, true},
                           IntCase{VideoHeightValue, in.VideoHeight, old.VideoHeight, true},
                           IntCase{VideoWidthValue, in.VideoWidth, old.VideoWidth, true},
                           IntCase{VideoFpsValue, in.VideoFps, old.VideoFps, true},
                           IntCase{ClipSaveSoundVolumeValue, in.ClipSaveSoundVolume, old.ClipSaveSoundVolume, false}}) {
    // A refused value is passed over without an error: videoFps allows 30 and 60, so 45 leaves the
    // old rate in place and the update still succeeds.
    if (n.value == n.previous || !n.setting.IsValidValue(n.value)) continue;
    if (auto st = Store(n.setting, n.value); !st) return failed(std::move(st));
    result.restartNeeded = result.restartNeeded || n.restart;
  }
  // 3. Booleans: an absent value is left alone.
  struct BoolCase {
    ConfigurationBool& setting;
    // Optional on both sides so that one comparison serves; old always holds a value for these
    // fields.
    const std::optional<bool>& value;
    const std::optional<bool>& previous;
    bool restart;
  };
  for (const BoolCase& b :
       {BoolCase{DisplayNotificationsValue, in.DisplayNotifications, old.DisplayNotifications, false},
        BoolCase{EnableGameEventClipsValue, in.EnableGameEventClips, old.EnableGameEventClips, false},
        BoolCase{CaptureCursorEnabled, in.CaptureCursor, old.CaptureCursor, true},
        BoolCase{EnableVyrelOLEDValue, in.EnableVyrelOLED, old.EnableVyrelOLED, false},
        BoolCase{VyrelCaptureStartedOLEDEnabled, in.VyrelCaptureStartedOLED, old.VyrelCaptureStartedOLED, false},
        BoolCase{VyrelClipSavedOLEDEnabled, in.VyrelClipSavedOLED, old.VyrelClipSavedOLED, false},
        BoolCase{VyrelMicMutedOLEDEnabled, in.VyrelMicMutedOLED, old.VyrelMicMutedOLED, false},
        BoolCase{ClipSaveSoundEnabledValue, in.ClipSaveSoundEnabled, old.ClipSaveSoundEnabled, false},
        BoolCase{BrandExportedClipsValue, in.BrandExportedClips, old.BrandExportedClips, false},
        BoolCase{ReelmarkPostgameValue, in.ReelmarkPostgame, old.ReelmarkPostgame, false},
        BoolCase{ReelmarkPostgameModalValue, in.ReelmarkPostgameModal, old.ReelmarkPostgameModal, false}}) {
    // The check for an absent value must come first, as an absent value differs from a present one
    // and would otherwise be dereferenced.
    if (!b.value || b.value == b.previous) continue;
    if (auto st = Store(b.setting, *b.value); !st) return failed(std::move(st));
    result.restartNeeded = result.restartNeeded || b.restart;
  }
  // 4. Devices (against the calculated ones) and the microphone.
  bool audioTouched = false;
  for (const TextCase& d : {TextCase{AudioOutputDeviceValue, in.AudioOutputDevice, old.AudioOutputDevice, false},
                            TextCase{AudioCommOutputDeviceValue, in.AudioCommOutputDevice, old.AudioCommOutputDevice, false},
                            TextCase{AudioInputDeviceValue, in.AudioInputDevice, old.AudioInputDevice, false}}) {
    // Compared with what the client was shown. If the saved device mic7 is unplugged, the client
    // sees "default" and sends it back with any other change; the two are equal, nothing is
    // written, and mic7 stays saved for its return.
    if (d.value == d.previous) continue;
    if (auto st = Store(d.setting, d.value); !st) return failed(std::move(st));
    audioTouched = true;
    if (&d.setting == &AudioCommOutputDeviceValue) {
      // The user's own communication output replaces the one the search found.
      std::lock_guard remembered(gRememberedMu);
      // Without this, keepFound in the calculation below would put the found headset back over the
      // choice just made.
      gRememberedCommDevice.clear();
    }
  }
  if (in.IsMicMuted && in.IsMicMuted != old.IsMicMuted) {
    if (auto st = Store(IsMicMutedValue, *in.IsMicMuted); !st) return failed(std::move(st));
    // The mute flag decides the mapped input, so a change has to go through the calculation like a
    // change of device.
    audioTouched = true;
  }
  // 5.
  if (!audioTouched) return {result, {}};
  // Reached only when a device or the mute flag was stored; other updates skip the device query.
  auto source = DeviceSource();
  base::Result<MultimediaDevices> devices =
      source ? source->GetMultimediaDevices() : base::Result<MultimediaDevices>(base::Fail("no multimedia device source"));
  if (!devices) {
    // The settings are already saved at this point, so the update still counts as a success. The
    // calculated and mapped devices keep their old values until a later calculation.
    base::LogError("Failed to get multimedia devices : %s", devices.error().Text());
    return {result, {}};
  }
  // The search is switched off, so the two counts are passed along but not read. The user's choice
  // or the headset found earlier decides instead.
  AudioDevicesChange change =
      CalculateAudioDevices(devices->render, devices->capture, devices->firstCount, devices->secondCount, false);
  // Joined with the flag from the earlier steps, so a restart asked for by the video size, for
  // example, isn't lost when the audio needs none.
  result.restartNeeded = result.restartNeeded || change.restartNeeded;
  result.audioDevicesChanged = change.audioDevicesChanged;
  return {result, {}};
}

// ---- Package operations -------------------------------------------------------------------------

void SetSaveReactions(SaveReactions reactions) {
  // Replaces all slots at once. Existing records see the new ones too, because they look the slots
  // up each time a reaction runs.
  std::lock_guard lock(gConfigMu);
  gReactions = std::move(reactions);
}

// Builds everything before taking the lock, so a failure leaves the earlier values in place and
// readers see the old set or the new one, not a mixture. The new record starts without table
// settings, so InitializeDatabaseSettings has to follow before a value can be stored.
base::Status Initialize(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> hub,
                        std::shared_ptr<multimediaDevicesService> devices, bool enabledReadsSetting) {
  auto external = NewReelmarkExternalConfig();
  if (!external) return base::Fail(external.error());
  std::shared_ptr<const ReelmarkExternalConfig> ext = *external;
  auto record = std::make_shared<ReelmarkConfigStruct>(ext, enabledReadsSetting);
  std::lock_guard lock(gConfigMu);
  gExternal = std::move(ext);
  gConfig = std::move(record);
  gHub = std::move(hub);
  gDevices = std::move(devices);
  return {};
}

// Null until Initialize has succeeded, so callers have to check it. Keep the pointer for the
// length of one operation, as a later call may return another record.
std::shared_ptr<ReelmarkConfigStruct> Config() {
  std::lock_guard lock(gConfigMu);
  return gConfig;
}

std::shared_ptr<const ReelmarkExternalConfig> ExternalConfig() {
  std::lock_guard lock(gConfigMu);
  return gExternal;
}

// Does nothing before Initialize, and reports nothing, so the order of the two calls matters.
void InitializeDatabaseSettings(const std::shared_ptr<IKeyValueTableInteractor>& interactor) {
  if (auto config = Config()) config->BindSettings(interactor);
}

AudioDevicesChange UpdateCalculatedAudioDevices(const std::vector<rd::ReelmarkMultimediaDevice>& render,
                                                const std::vector<rd::ReelmarkMultimediaDevice>& capture,
                                                int64_t firstCount, int64_t secondCount) {
  auto config = Config();
  // Without a record there is nothing to compare, so a default-made change is returned.
  if (!config) return {};
  return config->UpdateCalculatedAudioDevices(render, capture, firstCount, secondCount);
}

// Follows semantic versioning: 1.4.0-beta.2 is a pre-release and 1.4.0 is not. A version that
// doesn't parse is logged and counts as a pre-release, which lets ShouldSampleAllErrors take
// effect for it.
bool IsBuildPreRelease(std::string_view version) {
  auto v = base::semver::Parse(version);
  if (!v) {
    base::LogError("Error while parsing version (not valid): %q", v.error().Text());
    return true;
  }
  return v->IsPreRelease();
}

}  // namespace core::models::reelmark::reelmark_config
