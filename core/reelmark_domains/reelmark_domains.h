// The clip service's records: clips, games, uploads, devices, settings and status, as the desktop
// client, the clip database, the hub and the media pipeline exchange them.
//
// JSON rules every record here keeps: keys exactly as declared; a field without a key is never
// written and never read (it is simply not listed in JsonDecl); nothing is left out for being
// empty: empty text is "", an absent list, map or optional record is null (std::optional of the
// list), an empty list is []. Fields of type nlohmann::json hold any JSON value and write it back
// unchanged. Times held as text are RFC 3339 with whole seconds and the zone offset; times held
// as integers are Unix seconds.
//
// Records reused from the shared packages keep their own rules: the timeline and rule records
// (shared/types/vyrel_types), the hub's event payloads (shared/eventing/payloads) and the game
// library entry (shared/loadouts).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/application_scanning/scanner_info.h"
#include "shared/eventing/payloads.h"
#include "shared/loadouts/loadouts.h"
#include "shared/types/analytics_event.h"
#include "shared/types/vyrel_types/names.h"
#include "shared/types/vyrel_types/types.h"

namespace core::reelmark_domains {

// ---- Names of the game-event integration ---------------------------------------------------

using GameName = vyrel_types::GameName;
using EventName = vyrel_types::EventName;
// Kind of a recorded game event ("DEATH", "KILL", a timeline icon identifier, ...).
using EventType = std::string;
using Game = vyrel_types::Game;
using VyrelGameOptions = vyrel_types::VyrelGameOptions;
using AutoclipRuleData = vyrel_types::AutoclipRuleData;
using AutoclipRuleList = vyrel_types::AutoclipRuleList;
using TimelineEventData = vyrel_types::TimelineEventData;
using TimelineEventList = vyrel_types::TimelineEventList;
using AutoclipData = eventing::AutoclipData;
using VyrelEvent = eventing::VyrelEvent;
using CondensedLibraryGame = loadouts::CondensedLibraryGame;
using ApplicationsScannedData = eventing::ApplicationsScannedData;
using AnalyticsEvent = types::AnalyticsEvent;
using ApplicationScannerInfo = application_scanning::ApplicationScannerInfo;

// The name as plain text.
inline std::string ToString(const GameName& name) { return name; }

// ---- Scanners and recording modes ------------------------------------------------------------

// The game-library scanner (store front) that found a game; the clip database stores the number.
using ScannerType = application_scanning::ScannerType;
// The scanner's name for analytics: "none", "steam", ... for the known numbers, "-" for -1 and
// the empty text for any other number.
std::string ScannerName(ScannerType id);

// How the recorder captures. Any value may be held; only 0 to 3 have a text.
enum class RecordMode : int64_t {
  kNone = 0,     // "none": no capture
  kMonitor = 1,  // "monitor": a whole monitor
  kWindow = 2,   // "window": the game's window
  kAuto = 3,     // "auto": the recorder chooses
};
// "none", "monitor", "window", "auto"; the empty text for any other value.
std::string String(RecordMode mode);

// ---- Games ---------------------------------------------------------------------------------------

// A game known to the clip service; one row of reelmark_games (Options is the hub's and is not
// stored).
struct ReelmarkGame {
  int64_t Id = 0;
  std::string Name;
  std::string Path;         // normalised executable path
  std::optional<std::vector<std::string>> LauncherExecutables;
  std::string LibraryPath;  // normalised game folder, ending in "/"
  std::string LibraryGameUniqueId;
  ScannerType ScannerId = 0;
  bool CaptureEnabled = false;
  bool IsInstalled = false;
  std::optional<std::map<std::string, nlohmann::json>> Options;
  bool operator==(const ReelmarkGame&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkGame;
    return {"ReelmarkGame",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::Name>("name"), base::JsonField<&T::Path>("path"),
             base::JsonField<&T::LauncherExecutables>("launcher_executables"),
             base::JsonField<&T::LibraryPath>("library_path"),
             base::JsonField<&T::LibraryGameUniqueId>("library_game_unique_id"),
             base::JsonField<&T::ScannerId>("scanner_id"), base::JsonField<&T::CaptureEnabled>("capture_enabled"),
             base::JsonField<&T::IsInstalled>("is_installed"), base::JsonField<&T::Options>("options")}};
  }
};

// A game-library entry to be added to the clip service's games. The two Unsanitized paths keep
// the paths before normalisation and have no JSON key.
struct CondensedReelmarkGame {
  std::string Name;
  std::string Directory;
  std::string ExecutablePath;
  std::optional<std::vector<std::string>> LauncherExecutables;
  std::string UniqueIdentifier;
  int64_t FeaturedGameId = 0;
  std::string ImagePath;
  std::string UnsanitizedDirectory;
  std::string UnsanitizedExecutablePath;
  std::string SpecialIconCss;
  ScannerType ScannerId = 0;
  RecordMode RecordingMode = RecordMode::kNone;
  bool operator==(const CondensedReelmarkGame&) const = default;
  static base::JsonFields JsonDecl() {
    using T = CondensedReelmarkGame;
    return {"CondensedReelmarkGame",
            {base::JsonField<&T::Name>("name"), base::JsonField<&T::Directory>("directory"),
             base::JsonField<&T::ExecutablePath>("exe_path"),
             base::JsonField<&T::LauncherExecutables>("launcher_executables"),
             base::JsonField<&T::UniqueIdentifier>("unique_identifier"),
             base::JsonField<&T::FeaturedGameId>("featured_game_id"), base::JsonField<&T::ImagePath>("image_path"),
             base::JsonField<&T::SpecialIconCss>("special_icon_css"), base::JsonField<&T::ScannerId>("scanner_id"),
             base::JsonField<&T::RecordingMode>("recording_mode")}};
  }
};

// A game to look for.
struct ReelmarkGameScan {
  std::string Path;
  std::string Name;
  bool operator==(const ReelmarkGameScan&) const = default;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkGameScan",
            {base::JsonField<&ReelmarkGameScan::Path>("path"), base::JsonField<&ReelmarkGameScan::Name>("name")}};
  }
};

// The game-event integration name of a library identifier.
struct ReelmarkLibraryIDToVyrelGameNameMap {
  std::string LibraryID;
  std::string VyrelGameName;
  bool operator==(const ReelmarkLibraryIDToVyrelGameNameMap&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkLibraryIDToVyrelGameNameMap;
    return {"ReelmarkLibraryIDToVyrelGameNameMap",
            {base::JsonField<&T::LibraryID>("library_id"), base::JsonField<&T::VyrelGameName>("autoclip_game_name")}};
  }
};

// A recording mode that may not be used for the game with that library identifier.
struct ReelmarkDisabledGameRecordingMode {
  std::string LibraryId;
  RecordMode RecordingMode = RecordMode::kNone;
  bool operator==(const ReelmarkDisabledGameRecordingMode&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkDisabledGameRecordingMode;
    return {"ReelmarkDisabledGameRecordingMode",
            {base::JsonField<&T::LibraryId>("library_id"), base::JsonField<&T::RecordingMode>("recording_mode_id")}};
  }
};

// ---- Clips and editing ---------------------------------------------------------------------------

// A game event recorded while capturing. DispatchId, InternalTimestamp, Valid and Trigger have
// no JSON key (and so are not kept in the clip database either).
struct ReelmarkVyrelEvent {
  reelmark_domains::EventType EventType;
  nlohmann::json DispatchId;
  std::string DisplayNamePrefix;
  std::string DisplayNameSuffix;
  std::string LocalizedNameKey;
  std::string UnlocalizedDisplayName;
  int64_t InternalTimestamp = 0;  // Unix nanoseconds when the event was received
  double ClipTimestamp = 0;
  bool Valid = false;
  std::string VyrelGame;
  bool Previewable = false;
  std::string Trigger;
  bool operator==(const ReelmarkVyrelEvent&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkVyrelEvent;
    return {"ReelmarkVyrelEvent",
            {base::JsonField<&T::EventType>("type"), base::JsonField<&T::DisplayNamePrefix>("display_name_prefix"),
             base::JsonField<&T::DisplayNameSuffix>("display_name_suffix"),
             base::JsonField<&T::LocalizedNameKey>("localized_name_key"),
             base::JsonField<&T::UnlocalizedDisplayName>("unlocalized_display_name"),
             base::JsonField<&T::ClipTimestamp>("clip_timestamp"), base::JsonField<&T::VyrelGame>("game"),
             base::JsonField<&T::Previewable>("previewable")}};
  }
};

// One upload of a clip to a video site.
struct ReelmarkSharedClip {
  std::string UploadService;
  std::string URL;
  bool URLCopied = false;
  std::string Timestamp;
  bool operator==(const ReelmarkSharedClip&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkSharedClip;
    return {"ReelmarkSharedClip",
            {base::JsonField<&T::UploadService>("upload_service"), base::JsonField<&T::URL>("url"),
             base::JsonField<&T::URLCopied>("url_copied"), base::JsonField<&T::Timestamp>("timestamp")}};
  }
};

struct ReelmarkClipTag {
  int64_t Type = 0;
  std::string Label;
  bool operator==(const ReelmarkClipTag&) const = default;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkClipTag",
            {base::JsonField<&ReelmarkClipTag::Type>("type"), base::JsonField<&ReelmarkClipTag::Label>("label")}};
  }
};

// The kind of an effect or filter (the effects compiler gives the kinds and their data).
using FilterType = std::string;

// An edit effect between two times of the clip, in seconds.
struct Effect {
  std::string Id;
  double Start = 0;
  double End = 0;
  FilterType Type;
  nlohmann::json Data;
  bool operator==(const Effect&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Effect",
            {base::JsonField<&Effect::Id>("id"), base::JsonField<&Effect::Start>("start"),
             base::JsonField<&Effect::End>("end"), base::JsonField<&Effect::Type>("type"),
             base::JsonField<&Effect::Data>("data")}};
  }
};

struct Filter {
  FilterType Type;
  nlohmann::json Data;
  bool operator==(const Filter&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Filter", {base::JsonField<&Filter::Type>("type"), base::JsonField<&Filter::Data>("data")}};
  }
};

struct Point {
  double X = 0;
  double Y = 0;
  bool operator==(const Point&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Point", {base::JsonField<&Point::X>("x"), base::JsonField<&Point::Y>("y")}};
  }
};

// "9x16" crops an export to a vertical 9:16 rectangle as tall as the frame whose top-left corner
// is the clip's CropTopLeft; any other text, the empty one included, leaves the frame uncropped.
using CropFormat = std::string;
inline constexpr std::string_view kCropFormatVertical = "9x16";

// One audio track of a clip; Volume is a factor (1.0 leaves the track unchanged).
struct ReelmarkAudioTrackProps {
  std::string Name;
  double Volume = 0;
  bool Muted = false;
  bool operator==(const ReelmarkAudioTrackProps&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkAudioTrackProps;
    return {"ReelmarkAudioTrackProps",
            {base::JsonField<&T::Name>("name"), base::JsonField<&T::Volume>("volume"),
             base::JsonField<&T::Muted>("muted")}};
  }
};

// The image of a text effect as the client sends it. ImagePath, a local file, has no JSON key.
struct ReelmarkTextEffectBase64 {
  std::string EffectId;
  std::string Base64;
  std::string ImagePath;
  bool operator==(const ReelmarkTextEffectBase64&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkTextEffectBase64;
    return {"ReelmarkTextEffectBase64",
            {base::JsonField<&T::EffectId>("effectId"), base::JsonField<&T::Base64>("base64")}};
  }
};

// An audio track written to its own file, with its waveform image.
struct ReelmarkExtractedAudioTrack {
  std::string Path;
  int64_t AudioTrackIndex = 0;
  std::string WaveFormPath;
  bool operator==(const ReelmarkExtractedAudioTrack&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkExtractedAudioTrack;
    return {"ReelmarkExtractedAudioTrack",
            {base::JsonField<&T::Path>("path"), base::JsonField<&T::AudioTrackIndex>("index"),
             base::JsonField<&T::WaveFormPath>("waveFormPath")}};
  }
};

struct ReelmarkAudioTrackIndexes {
  int64_t Index = 0;
  bool operator==(const ReelmarkAudioTrackIndexes&) const = default;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkAudioTrackIndexes", {base::JsonField<&ReelmarkAudioTrackIndexes::Index>("index")}};
  }
};

// What an export encode aims at: bytes (0 for no limit), kbit/s, constant rate factor, frames
// per second, pixels, and whether the export is for sharing.
struct ClipEncodingParams {
  int64_t TargetFilesize = 0;
  int64_t TargetVideoBitrate = 0;
  int64_t TargetAudioBitrate = 0;
  int64_t TargetCRFValue = 0;
  int64_t TargetFramerate = 0;
  int64_t TargetWidth = 0;
  int64_t TargetHeight = 0;
  bool IsShared = false;
  bool operator==(const ClipEncodingParams&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ClipEncodingParams;
    return {"ClipEncodingParams",
            {base::JsonField<&T::TargetFilesize>("target_filesize"),
             base::JsonField<&T::TargetVideoBitrate>("target_video_bitrate"),
             base::JsonField<&T::TargetAudioBitrate>("target_audio_bitrate"),
             base::JsonField<&T::TargetCRFValue>("target_crf_value"),
             base::JsonField<&T::TargetFramerate>("target_framerate"), base::JsonField<&T::TargetWidth>("target_width"),
             base::JsonField<&T::TargetHeight>("target_height"), base::JsonField<&T::IsShared>("is_shared")}};
  }
};

// What a montage takes from its source clips; no JSON form.
struct MontageProperties {
  std::vector<std::string> UsedAudioTracks;
  int64_t Height = 0;
  int64_t Width = 0;
  int64_t Framerate = 0;
  bool operator==(const MontageProperties&) const = default;
};

// One recorded clip. Its row in reelmark_clips holds every field but Game, SharedClips (a table
// of their own), HdrEnabled and VyrelGame. VyrelGame and LastEditTimestamp have no JSON key.
struct ReelmarkClip {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string Path;
  double ClipStartPoint = 0;
  double ClipEndPoint = 0;
  std::string TriggerType;  // "shortcut", "voice" or "auto"
  std::string TriggerName;
  bool IsManuallyTrimmed = false;
  int64_t Framerate = 0;
  int64_t AudioBitrate = 0;
  int64_t AudioSampleRate = 0;
  int64_t VideoBitrate = 0;
  int64_t ResolutionHeight = 0;
  int64_t ResolutionWidth = 0;
  int64_t FileResolutionHeight = 0;
  int64_t FileResolutionWidth = 0;
  std::string RecordingTimestamp;
  std::string TrimmedClipPath;
  std::string LibraryGameUniqueId;
  ReelmarkGame Game;
  std::string LastGameName;
  std::optional<std::vector<double>> Keyframes;
  double FullLength = 0;
  int64_t Filesize = 0;
  int64_t TrimmedFilesize = 0;
  std::string ThumbnailPath;
  std::optional<std::vector<ReelmarkVyrelEvent>> VyrelEvents;
  bool IsProcessing = false;
  bool IsDeleted = false;
  std::optional<std::map<std::string, ReelmarkSharedClip>> SharedClips;
  std::optional<std::vector<ReelmarkClipTag>> Tags;
  std::optional<std::vector<Effect>> Effects;
  std::string LastViewTimestamp;
  std::string LastUserEditTimestamp;
  reelmark_domains::CropFormat CropFormat;
  std::optional<Point> CropTopLeft;
  int64_t EffectsSchemaVersion = 0;
  std::string SessionId;
  std::optional<std::vector<ReelmarkAudioTrackProps>> AudioTracksProps;
  double AudioDrop = 0;
  double VideoDrop = 0;
  bool HdrEnabled = false;
  int64_t DuplicatedFramesCount = 0;
  std::string VyrelGame;
  std::string LastEditTimestamp;
  std::string CaptureMode;
  std::string RSDKVersion;
  double VideoAudioDiff = 0;
  bool operator==(const ReelmarkClip&) const = default;
  static base::JsonFields JsonDecl();
};

// ---- Settings and status -------------------------------------------------------------------------

// Every clip-service setting as one record, read and updated by the client. An optional field is
// null when not given.
struct ReelmarkSettings {
  std::optional<bool> Enabled;
  std::optional<bool> DisplayNotifications;
  std::optional<bool> EnableGameEventClips;
  std::optional<bool> IsMicMuted;
  std::optional<bool> CaptureCursor;
  std::optional<bool> ClipSaveSoundEnabled;
  int64_t ClipSaveSoundVolume = 0;
  std::optional<bool> BrandExportedClips;
  std::string BrandOverlayPosition;
  std::optional<bool> ReelmarkPostgame;
  std::optional<bool> ReelmarkPostgameModal;
  std::optional<bool> EnableVyrelOLED;
  std::optional<bool> VyrelCaptureStartedOLED;
  std::optional<bool> VyrelClipSavedOLED;
  std::optional<bool> VyrelMicMutedOLED;
  RecordMode RecordingMode = RecordMode::kNone;
  int64_t AudioBitRate = 0;
  int64_t AudioSampleRate = 0;
  int64_t CaptureDelayEvent = 0;
  int64_t CaptureDelayManual = 0;
  std::string CaptureDirectory;
  int64_t ClipLength = 0;
  std::string TrimmedClipDirectory;
  std::string SharedClipDirectory;
  int64_t EncodingCrf = 0;
  int64_t VideoFps = 0;
  int64_t VideoHeight = 0;
  int64_t VideoWidth = 0;
  std::string AudioOutputDevice;
  std::string AudioCommOutputDevice;
  std::string AudioInputDevice;
  std::string SelectedMonitor;
  bool operator==(const ReelmarkSettings&) const = default;
  static base::JsonFields JsonDecl();
};

// The clip service's last status: "running", "enabled" or "disabled", the mode, the game being
// captured and its window.
struct ReelmarkStatus {
  std::string Status;
  RecordMode RecordingMode = RecordMode::kNone;
  ReelmarkGame Game;
  uint64_t WindowHandle = 0;
  bool DesktopModeRunning = false;
  // Why the recording waits (while "running") or stopped by itself (then "enabled"); empty when
  // nothing is amiss.
  std::string Reason;
  bool operator==(const ReelmarkStatus&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkStatus;
    return {"ReelmarkStatus",
            {base::JsonField<&T::Status>("status"), base::JsonField<&T::RecordingMode>("recording_mode"),
             base::JsonField<&T::Game>("game"), base::JsonField<&T::WindowHandle>("window_handle"),
             base::JsonField<&T::DesktopModeRunning>("desktop_mode_running"), base::JsonField<&T::Reason>("reason,omitempty")}};
  }
};

// One desktop-mode setting as the client sees it: its full key ("desktopmode." and the setting's
// id) and its value.
struct DesktopModeSettings {
  std::string Key;
  std::string Value;
  bool operator==(const DesktopModeSettings&) const = default;
  static base::JsonFields JsonDecl() {
    return {"DesktopModeSettings",
            {base::JsonField<&DesktopModeSettings::Key>("key"), base::JsonField<&DesktopModeSettings::Value>("value")}};
  }
};

// ---- Uploads, devices, monitors, storage and sessions --------------------------------------------

// The client's request to upload a clip.
struct ReelmarkUpload {
  std::string Session;
  std::string ClipId;
  std::string UploadService;
  std::string Title;
  std::string Description;
  nlohmann::json ExtraParameters;
  std::optional<std::vector<ReelmarkTextEffectBase64>> TextBase64s;
  bool operator==(const ReelmarkUpload&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkUpload;
    return {"ReelmarkUpload",
            {base::JsonField<&T::Session>("session"), base::JsonField<&T::ClipId>("clip_id"),
             base::JsonField<&T::UploadService>("upload_service"), base::JsonField<&T::Title>("title"),
             base::JsonField<&T::Description>("description"), base::JsonField<&T::ExtraParameters>("params"),
             base::JsonField<&T::TextBase64s>("textBase64s")}};
  }
};

struct ReelmarkUploadReturn {
  std::string URL;
  bool operator==(const ReelmarkUploadReturn&) const = default;
  static base::JsonFields JsonDecl() { return {"ReelmarkUploadReturn", {base::JsonField<&ReelmarkUploadReturn::URL>("url")}}; }
};

// The hub's answer to an upload.
struct UploadResponse {
  std::string Url;
  std::string ReasonForError;
  int64_t StatusCode = 0;
  bool operator==(const UploadResponse&) const = default;
  static base::JsonFields JsonDecl() {
    using T = UploadResponse;
    return {"UploadResponse",
            {base::JsonField<&T::Url>("url"), base::JsonField<&T::ReasonForError>("reasonForError"),
             base::JsonField<&T::StatusCode>("statusCode")}};
  }
};

enum class UploadStep : int64_t { kUploading = 0, kProcessing = 1, kSuccess = 2, kFailure = 3 };

// Progress of a running upload as the hub reports it; passed inside the core only.
struct UploadStatus {
  UploadStep Step = UploadStep::kUploading;
  int64_t StepProgress = 0;
  bool StepProgressIndeterminate = false;
  bool operator==(const UploadStatus&) const = default;
};

// An audio device the recorder can use.
struct ReelmarkMultimediaDevice {
  std::string Id;
  std::string HardwareId;
  bool IsDefault = false;
  bool IsDefaultCommunication = false;
  std::string FriendlyName;
  bool operator==(const ReelmarkMultimediaDevice&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkMultimediaDevice;
    return {"ReelmarkMultimediaDevice",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::HardwareId>("hardware_id"),
             base::JsonField<&T::IsDefault>("is_default"),
             base::JsonField<&T::IsDefaultCommunication>("is_default_communication"),
             base::JsonField<&T::FriendlyName>("friendly_name")}};
  }
};

struct ReelmarkMultimediaDevices {
  std::optional<std::vector<ReelmarkMultimediaDevice>> RenderDevices;
  std::optional<std::vector<ReelmarkMultimediaDevice>> CaptureDevices;
  bool operator==(const ReelmarkMultimediaDevices&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkMultimediaDevices;
    return {"ReelmarkMultimediaDevices",
            {base::JsonField<&T::RenderDevices>("render_devices"), base::JsonField<&T::CaptureDevices>("capture_devices")}};
  }
};

// A monitor that desktop capture may record.
struct Monitor {
  std::string Name;
  bool Primary = false;
  std::string Id;
  std::string MonitorThumbnail;
  bool operator==(const Monitor&) const = default;
  static base::JsonFields JsonDecl() {
    return {"Monitor",
            {base::JsonField<&Monitor::Name>("name"), base::JsonField<&Monitor::Primary>("primary"),
             base::JsonField<&Monitor::Id>("id"), base::JsonField<&Monitor::MonitorThumbnail>("monitor_thumbnail")}};
  }
};

// Bytes used by the capture folder, free and total bytes of its drive; each number is written as
// a JSON text holding the decimal number ("1024") and read back the same way.
struct ReelmarkStorageInfo {
  int64_t FolderSize = 0;
  int64_t DriveAvailable = 0;
  int64_t TotalDriveCapacity = 0;
  bool operator==(const ReelmarkStorageInfo&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkStorageInfo;
    return {"ReelmarkStorageInfo",
            {base::JsonField<&T::FolderSize>("folder_size,string"),
             base::JsonField<&T::DriveAvailable>("drive_available,string"),
             base::JsonField<&T::TotalDriveCapacity>("total_drive_capacity,string")}};
  }
};

struct ReelmarkMemoryStatus {
  uint64_t TotalRam = 0;
  bool operator==(const ReelmarkMemoryStatus&) const = default;
  static base::JsonFields JsonDecl() { return {"ReelmarkMemoryStatus", {base::JsonField<&ReelmarkMemoryStatus::TotalRam>("total_ram")}}; }
};

// One play session of a game: counts of laughs, talks and clips, the minimum laugh length, the
// game, start and end in Unix seconds.
struct GameSession {
  std::string Id;
  uint64_t LaughCount = 0;
  uint64_t LaughMinDuration = 0;
  uint64_t TalkCount = 0;
  uint64_t ClipCapturedCount = 0;
  ReelmarkGame Game;
  int64_t StartTimestamp = 0;
  int64_t EndTimestamp = 0;
  bool operator==(const GameSession&) const = default;
  static base::JsonFields JsonDecl() {
    using T = GameSession;
    return {"GameSession",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::LaughCount>("laugh_count"),
             base::JsonField<&T::LaughMinDuration>("laugh_min_duration"), base::JsonField<&T::TalkCount>("talk_count"),
             base::JsonField<&T::ClipCapturedCount>("clip_captured_count"), base::JsonField<&T::Game>("game"),
             base::JsonField<&T::StartTimestamp>("start_timestamp"), base::JsonField<&T::EndTimestamp>("end_timestamp")}};
  }
};

}  // namespace core::reelmark_domains
