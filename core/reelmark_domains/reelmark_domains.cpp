// The text forms of the clip records and the two large field tables.
#include "core/reelmark_domains/reelmark_domains.h"

namespace core::reelmark_domains {

// The text comes wholly from the shared scanning package, so a new scanner gets its name there and
// this function needs no change.
std::string ScannerName(ScannerType id) { return application_scanning::ScannerTypeName(id); }

// Turns the mode into fixed lower-case text. The enum is backed by int64_t, so a number read from
// outside can be cast to it without matching any enumerator, and the function has to cope with
// that.
std::string String(RecordMode mode) {
  // There is no default case, so compilers that check enum switches can point out a mode added to
  // RecordMode but not named here.
  switch (mode) {
    case RecordMode::kNone: return "none";
    case RecordMode::kMonitor: return "monitor";
    case RecordMode::kWindow: return "window";
    case RecordMode::kAuto: return "auto";
  }
  // Reached by values outside 0 to 3: RecordMode(7) matches no case, leaves the switch and gives
  // the empty text.
  return "";
}

// Pairs each listed member with its JSON key. The member pointer is checked when compiling, but
// the key is plain text, so a misspelt key still builds and silently changes the format that
// clients exchange. A member added to the struct stays out of the JSON until it gets a line here.
base::JsonFields ReelmarkClip::JsonDecl() {
  using T = ReelmarkClip;
  // Several keys cannot be derived from the member name: AudioSampleRate is "audio_samplerate",
  // without a second underscore, and VideoAudioDiff is "video_audio_last_ts_diff". No key here
  // carries an option such as "string" or "omitempty", so a Filesize of 1024 is the number 1024,
  // whereas ReelmarkStorageInfo writes its sizes as the text "1024". Game, Tags, Effects and the
  // other nested records follow the tables of their own types, so a key changed there changes the
  // clip's JSON too.
  return {"ReelmarkClip",
          {base::JsonField<&T::Id>("id"),
           base::JsonField<&T::Name>("name"),
           base::JsonField<&T::Description>("description"),
           base::JsonField<&T::Path>("path"),
           base::JsonField<&T::ClipStartPoint>("clip_start_point"),
           base::JsonField<&T::ClipEndPoint>("clip_end_point"),
           base::JsonField<&T::TriggerType>("trigger_type"),
           base::JsonField<&T::TriggerName>("trigger_name"),
           base::JsonField<&T::IsManuallyTrimmed>("is_manually_trimmed"),
           base::JsonField<&T::Framerate>("framerate"),
           base::JsonField<&T::AudioBitrate>("audio_bitrate"),
           base::JsonField<&T::AudioSampleRate>("audio_samplerate"),
           base::JsonField<&T::VideoBitrate>("video_bitrate"),
           base::JsonField<&T::ResolutionHeight>("resolution_height"),
           base::JsonField<&T::ResolutionWidth>("resolution_width"),
           base::JsonField<&T::FileResolutionHeight>("file_resolution_height"),
           base::JsonField<&T::FileResolutionWidth>("file_resolution_width"),
           base::JsonField<&T::RecordingTimestamp>("recording_timestamp"),
           base::JsonField<&T::TrimmedClipPath>("trimmed_clip_path"),
           base::JsonField<&T::LibraryGameUniqueId>("library_game_unique_id"),
           base::JsonField<&T::Game>("game"),
           base::JsonField<&T::LastGameName>("last_game_name"),
           base::JsonField<&T::Keyframes>("keyframes"),
           base::JsonField<&T::FullLength>("full_length"),
           base::JsonField<&T::Filesize>("filesize"),
           base::JsonField<&T::TrimmedFilesize>("trimmed_filesize"),
           base::JsonField<&T::ThumbnailPath>("thumbnail_path"),
           base::JsonField<&T::VyrelEvents>("vyrel_events"),
           base::JsonField<&T::IsProcessing>("is_processing"),
           base::JsonField<&T::IsDeleted>("is_deleted"),
           base::JsonField<&T::SharedClips>("shared_clips"),
           base::JsonField<&T::Tags>("tags"),
           base::JsonField<&T::Effects>("effects"),
           base::JsonField<&T::LastViewTimestamp>("last_view_timestamp"),
           base::JsonField<&T::LastUserEditTimestamp>("last_user_edit_timestamp"),
           base::JsonField<&T::CropFormat>("crop_format"),
           base::JsonField<&T::CropTopLeft>("crop_top_left"),
           base::JsonField<&T::EffectsSchemaVersion>("effects_schema_version"),
           base::JsonField<&T::SessionId>("session_id"),
           base::JsonField<&T::AudioTracksProps>("audio_tracks_props"),
           base::JsonField<&T::AudioDrop>("audio_drop"),
           base::JsonField<&T::VideoDrop>("video_drop"),
           base::JsonField<&T::HdrEnabled>("hdr_enabled"),
           base::JsonField<&T::DuplicatedFramesCount>("duplicated_frames_count"),
           base::JsonField<&T::CaptureMode>("capture_mode"),
           base::JsonField<&T::RSDKVersion>("rsdk_version"),
           base::JsonField<&T::VideoAudioDiff>("video_audio_last_ts_diff")}};
}

// Unlike the clip's table, this one lists every member of its struct. The optional switches can
// tell "not given" from false, but the plain numbers and texts cannot: a ClipLength of 0 looks the
// same whether it was set to 0 or never set, so code applying a partial update has to decide what
// 0 and the empty text mean.
base::JsonFields ReelmarkSettings::JsonDecl() {
  using T = ReelmarkSettings;
  // The video members use the clip record's keys and not their own names: VideoFps is "framerate",
  // VideoHeight is "resolution_height" and VideoWidth is "resolution_width". Renaming one of these
  // keys here alone would make settings and clips disagree on the same quantity.
  return {"ReelmarkSettings",
          {base::JsonField<&T::Enabled>("enabled"),
           base::JsonField<&T::DisplayNotifications>("display_notifications"),
           base::JsonField<&T::EnableGameEventClips>("enable_game_event_clips"),
           base::JsonField<&T::IsMicMuted>("is_mic_muted"),
           base::JsonField<&T::CaptureCursor>("capture_cursor"),
           base::JsonField<&T::ClipSaveSoundEnabled>("clip_save_sound_enabled"),
           base::JsonField<&T::ClipSaveSoundVolume>("clip_save_sound_volume"),
           base::JsonField<&T::BrandExportedClips>("brand_exported_clips"),
           base::JsonField<&T::BrandOverlayPosition>("brand_overlay_position"),
           base::JsonField<&T::ReelmarkPostgame>("reelmark_postgame"),
           base::JsonField<&T::ReelmarkPostgameModal>("reelmark_postgame_modal"),
           base::JsonField<&T::EnableVyrelOLED>("enable_vyrel_oled"),
           base::JsonField<&T::VyrelCaptureStartedOLED>("vyrel_capture_started_oled"),
           base::JsonField<&T::VyrelClipSavedOLED>("vyrel_clip_saved_oled"),
           base::JsonField<&T::VyrelMicMutedOLED>("vyrel_mic_muted_oled"),
           base::JsonField<&T::RecordingMode>("recording_mode"),
           base::JsonField<&T::AudioBitRate>("audio_bitrate"),
           base::JsonField<&T::AudioSampleRate>("audio_samplerate"),
           base::JsonField<&T::CaptureDelayEvent>("capture_delay_event"),
           base::JsonField<&T::CaptureDelayManual>("capture_delay_manual"),
           base::JsonField<&T::CaptureDirectory>("capture_directory"),
           base::JsonField<&T::ClipLength>("clip_length"),
           base::JsonField<&T::TrimmedClipDirectory>("trimmed_clip_directory"),
           base::JsonField<&T::SharedClipDirectory>("shared_clip_directory"),
           base::JsonField<&T::EncodingCrf>("encoding_crf"),
           base::JsonField<&T::VideoFps>("framerate"),
           base::JsonField<&T::VideoHeight>("resolution_height"),
           base::JsonField<&T::VideoWidth>("resolution_width"),
           base::JsonField<&T::AudioOutputDevice>("audio_output_device"),
           base::JsonField<&T::AudioCommOutputDevice>("audio_comm_output_device"),
           base::JsonField<&T::AudioInputDevice>("audio_input_device"),
           base::JsonField<&T::SelectedMonitor>("selected_monitor")}};
}

}  // namespace core::reelmark_domains
