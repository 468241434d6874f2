/*
 * Checks the JSON form of the domain records by writing each sample record, comparing the result
 * with an exact string, and reading that string back into an equal value. Cases() collects the
 * samples through the Case template, which hides each record's type behind two closures so that a
 * single test can walk them all. The remaining tests cover what such a round trip can't show:
 * fields that have no JSON key, bare numbers where quoted ones are needed, and the names given for
 * record modes and scanner ids. No test changes anything that another one reads, so they can run
 * in any order.
 */
#include "core/reelmark_domains/reelmark_domains.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace reelmark_domains_test {

namespace rd = core::reelmark_domains;

// One record: its value, the exact text it writes, and whether reading that text gives the
// value back.
struct RoundTrip {
  // Appears only in failure messages, to tell which record of the table broke.
  std::string name;
  // Marshals when called, not when the table is built, so a failure is reported by the test that
  // runs the case.
  std::function<base::Result<std::string>()> write;
  // Compared character by character, so key order, spacing and number format all count: 60 and
  // 60.0 would not match.
  std::string want;
  // Takes the text as an argument so the test can feed it the expected string instead of whatever
  // write produced.
  std::function<bool(const std::string&)> readsBack;
};

// T is deduced from the sample and survives only inside the closures. It has to be copyable,
// default constructible and comparable with ==.
template <class T>
RoundTrip Case(std::string name, T value, std::string want) {
  // Both closures capture their own copy of value. They are called long after this function has
  // returned, so capturing the parameter by reference would leave them dangling.
  return RoundTrip{std::move(name), [value] { return base::JsonMarshal(value); }, std::move(want),
                   [value](const std::string& text) {
                     // Reading starts from a default record, so whatever the text doesn't carry
                     // stays at its default. A sample that sets a field without a JSON key could
                     // not get that field back here.
                     T read{};
                     return base::JsonUnmarshal(text, read).has_value() && read == value;
                   }};
}

// Must stay in step with kSampleGameJson: the game, full clip and status cases all pair the two.
// Options is left unset, which is why that text ends in "options":null.
rd::ReelmarkGame SampleGame() {
  rd::ReelmarkGame g;
  g.Id = 7;
  g.Name = "Dota 2";
  g.Path = "c:/games/dota2/dota2.exe";
  g.LauncherExecutables = std::vector<std::string>{"steam.exe"};
  g.LibraryPath = "c:/games/dota2/";
  g.LibraryGameUniqueId = "1_570";
  g.ScannerId = 1;
  g.CaptureEnabled = true;
  g.IsInstalled = true;
  return g;
}

// Holds one complete object with no outer whitespace or trailing comma, so it can be spliced in
// after a "game": key as well as stand alone.
const char* kSampleGameJson =
    R"({"id":7,"name":"Dota 2","path":"c:/games/dota2/dota2.exe","launcher_executables":["steam.exe"],)"
    R"("library_path":"c:/games/dota2/","library_game_unique_id":"1_570","scanner_id":1,"capture_enabled":true,)"
    R"("is_installed":true,"options":null})";

// Builds a fresh table on each call. Records filled by position depend on the declaration order of
// their fields, so reordering a struct means revisiting its sample here.
std::vector<RoundTrip> Cases() {
  std::vector<RoundTrip> cases;

  // A clip with nothing set: every list and the crop corner are null, the game a zero record.
  cases.push_back(Case(
      "empty clip", rd::ReelmarkClip{},
      R"({"id":"","name":"","description":"","path":"","clip_start_point":0,"clip_end_point":0,"trigger_type":"",)"
      R"("trigger_name":"","is_manually_trimmed":false,"framerate":0,"audio_bitrate":0,"audio_samplerate":0,)"
      R"("video_bitrate":0,"resolution_height":0,"resolution_width":0,"file_resolution_height":0,)"
      R"("file_resolution_width":0,"recording_timestamp":"","trimmed_clip_path":"","library_game_unique_id":"",)"
      R"("game":{"id":0,"name":"","path":"","launcher_executables":null,"library_path":"","library_game_unique_id":"",)"
      R"("scanner_id":0,"capture_enabled":false,"is_installed":false,"options":null},"last_game_name":"",)"
      R"("keyframes":null,"full_length":0,"filesize":0,"trimmed_filesize":0,"thumbnail_path":"","vyrel_events":null,)"
      R"("is_processing":false,"is_deleted":false,"shared_clips":null,"tags":null,"effects":null,)"
      R"("last_view_timestamp":"","last_user_edit_timestamp":"","crop_format":"","crop_top_left":null,)"
      R"("effects_schema_version":0,"session_id":"","audio_tracks_props":null,"audio_drop":0,"video_drop":0,)"
      R"("hdr_enabled":false,"duplicated_frames_count":0,"capture_mode":"","rsdk_version":"",)"
      R"("video_audio_last_ts_diff":0})"));

  // A full clip: empty lists stay [], the crop corner is an object, uploads a map.
  rd::ReelmarkClip clip;
  clip.Id = "5c0b3c9e-3d7a-4f3e-9d0e-1b2c3d4e5f60";
  clip.Name = "ace";
  clip.Path = "/v/a.mp4";
  // Fractions such as 1.5, 61.5 and 62.25 are exact in binary, so the exact text and the == after
  // reading involve no rounding.
  clip.ClipStartPoint = 1.5;
  clip.ClipEndPoint = 61.5;
  clip.TriggerType = "auto";
  clip.IsManuallyTrimmed = true;
  clip.Framerate = 60;
  // The +01:00 offset has to come back as it was given; turning the time into UTC would change the
  // text.
  clip.RecordingTimestamp = "2024-03-01T18:04:05+01:00";
  clip.LibraryGameUniqueId = "1_570";
  clip.Game = SampleGame();
  clip.Keyframes = std::vector<double>{0, 62.25};
  // Larger than 32 bits can hold (4294967295 at most), so a narrowed size would show up as a
  // different number.
  clip.Filesize = 1234567890123;
  rd::ReelmarkVyrelEvent ev;
  ev.EventType = "KILL";
  ev.ClipTimestamp = 12.5;
  // In the event this field is written under the key "game", whereas the clip's field of the same
  // name has no key at all.
  ev.VyrelGame = "DOTA2";
  ev.Previewable = true;
  clip.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{ev};
  clip.IsProcessing = true;
  clip.SharedClips = std::map<std::string, rd::ReelmarkSharedClip>{
      {"youtube", {"youtube", "https://v/x", true, "2024-03-01T18:04:05Z"}}};
  // A list that is set but empty gives [], while the unset list in the first case gives null.
  // Reading must keep the two apart.
  clip.Tags = std::vector<rd::ReelmarkClipTag>{};
  clip.Effects = std::vector<rd::Effect>{{"e1", 1, 2, "text", nlohmann::json{{"text", "hi"}}}};
  clip.CropFormat = "9x16";
  clip.CropTopLeft = rd::Point{10, 0.5};
  clip.EffectsSchemaVersion = 1;
  clip.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}};
  clip.CaptureMode = "window";
  clip.RSDKVersion = "0.0.0.0";
  clip.VideoAudioDiff = -0.25;
  // Adjacent literals are joined before + is applied, so this is prefix + game + suffix. The
  // std::string conversion is needed because two character pointers can't be added.
  cases.push_back(Case(
      "full clip", clip,
      R"({"id":"5c0b3c9e-3d7a-4f3e-9d0e-1b2c3d4e5f60","name":"ace","description":"","path":"/v/a.mp4",)"
      R"("clip_start_point":1.5,"clip_end_point":61.5,"trigger_type":"auto","trigger_name":"",)"
      R"("is_manually_trimmed":true,"framerate":60,"audio_bitrate":0,"audio_samplerate":0,"video_bitrate":0,)"
      R"("resolution_height":0,"resolution_width":0,"file_resolution_height":0,"file_resolution_width":0,)"
      R"("recording_timestamp":"2024-03-01T18:04:05+01:00","trimmed_clip_path":"","library_game_unique_id":"1_570",)"
      R"("game":)" + std::string(kSampleGameJson) +
          R"(,"last_game_name":"","keyframes":[0,62.25],"full_length":0,"filesize":1234567890123,)"
          R"("trimmed_filesize":0,"thumbnail_path":"","vyrel_events":[{"type":"KILL","display_name_prefix":"",)"
          R"("display_name_suffix":"","localized_name_key":"","unlocalized_display_name":"","clip_timestamp":12.5,)"
          R"("game":"DOTA2","previewable":true}],"is_processing":true,"is_deleted":false,)"
          R"("shared_clips":{"youtube":{"upload_service":"youtube","url":"https://v/x","url_copied":true,)"
          R"("timestamp":"2024-03-01T18:04:05Z"}},"tags":[],"effects":[{"id":"e1","start":1,"end":2,"type":"text",)"
          R"("data":{"text":"hi"}}],"last_view_timestamp":"","last_user_edit_timestamp":"","crop_format":"9x16",)"
          R"("crop_top_left":{"x":10,"y":0.5},"effects_schema_version":1,"session_id":"",)"
          R"("audio_tracks_props":[{"name":"Game","volume":1,"muted":false}],"audio_drop":0,"video_drop":0,)"
          R"("hdr_enabled":false,"duplicated_frames_count":0,"capture_mode":"window","rsdk_version":"0.0.0.0",)"
          R"("video_audio_last_ts_diff":-0.25})"));

  cases.push_back(Case("game", SampleGame(), kSampleGameJson));
  // Covers the two game fields SampleGame doesn't exercise: an empty launcher list and a set
  // options map. The 2.0 is written as 2, and since nlohmann compares numbers by value, an integer
  // 2 read back still equals it.
  rd::ReelmarkGame withOptions = SampleGame();
  withOptions.LauncherExecutables = std::vector<std::string>{};
  withOptions.Options = std::map<std::string, nlohmann::json>{{"laugh", nlohmann::json{{"min", 2.0}}}};
  cases.push_back(Case("game with options", withOptions,
                       R"({"id":7,"name":"Dota 2","path":"c:/games/dota2/dota2.exe","launcher_executables":[],)"
                       R"("library_path":"c:/games/dota2/","library_game_unique_id":"1_570","scanner_id":1,)"
                       R"("capture_enabled":true,"is_installed":true,"options":{"laugh":{"min":2}}})"));

  // The two empty strings after "img.png" have no key in the expected text. The scanner id of -1
  // is written with its sign, and kWindow becomes the number 2, not its name.
  rd::CondensedReelmarkGame condensed{"Dota 2", "C:/Games/Dota 2/", "C:/Games/Dota 2/dota2.exe", std::nullopt, "1_570",
                                      3, "img.png", "", "", "css", -1, rd::RecordMode::kWindow};
  cases.push_back(Case("condensed game", condensed,
                       R"({"name":"Dota 2","directory":"C:/Games/Dota 2/","exe_path":"C:/Games/Dota 2/dota2.exe",)"
                       R"("launcher_executables":null,"unique_identifier":"1_570","featured_game_id":3,)"
                       R"("image_path":"img.png","special_icon_css":"css","scanner_id":-1,"recording_mode":2})"));
  cases.push_back(Case("scanner info", rd::ApplicationScannerInfo{"steam", true, "/s", std::vector<std::string>{"/a"}},
                       R"({"scanner_name":"steam","installed":true,"scanner_install_path":"/s",)"
                       R"("application_install_paths":["/a"]})"));
  cases.push_back(Case("game scan", rd::ReelmarkGameScan{"/g.exe", "G"}, R"({"path":"/g.exe","name":"G"})"));
  cases.push_back(Case("library id to game name", rd::ReelmarkLibraryIDToVyrelGameNameMap{"1_730", "CSGO"},
                       R"({"library_id":"1_730","autoclip_game_name":"CSGO"})"));
  cases.push_back(Case("disabled recording mode", rd::ReelmarkDisabledGameRecordingMode{"1_730", rd::RecordMode::kMonitor},
                       R"({"library_id":"1_730","recording_mode_id":1})"));
  cases.push_back(Case("shared clip", rd::ReelmarkSharedClip{"youtube", "u", false, "t"},
                       R"({"upload_service":"youtube","url":"u","url_copied":false,"timestamp":"t"})"));
  cases.push_back(Case("tag", rd::ReelmarkClipTag{2, "funny"}, R"({"type":2,"label":"funny"})"));
  // A null JSON value still writes its key, as "data":null, instead of dropping it.
  cases.push_back(Case("effect without data", rd::Effect{"e", 0, 1.25, "zoompan", nullptr},
                       R"({"id":"e","start":0,"end":1.25,"type":"zoompan","data":null})"));
  cases.push_back(Case("filter", rd::Filter{"overlay", nlohmann::json::array({1, "a"})}, R"({"type":"overlay","data":[1,"a"]})"));
  // The last field is left empty because it has no key: only effectId and base64 appear in the
  // text.
  cases.push_back(Case("text effect image", rd::ReelmarkTextEffectBase64{"e1", "aGk=", ""},
                       R"({"effectId":"e1","base64":"aGk="})"));
  cases.push_back(Case("extracted track", rd::ReelmarkExtractedAudioTrack{"/t.aac", 1, "/w.png"},
                       R"({"path":"/t.aac","index":1,"waveFormPath":"/w.png"})"));
  cases.push_back(Case("track index", rd::ReelmarkAudioTrackIndexes{3}, R"({"index":3})"));
  // The numbers all differ, so two fields swapped in the struct or in the key mapping would change
  // the text.
  cases.push_back(Case("encoding params", rd::ClipEncodingParams{8000000, 5000, 192, 23, 60, 1920, 1080, true},
                       R"({"target_filesize":8000000,"target_video_bitrate":5000,"target_audio_bitrate":192,)"
                       R"("target_crf_value":23,"target_framerate":60,"target_width":1920,"target_height":1080,)"
                       R"("is_shared":true})"));

  // Three states matter here: Enabled is set to false and gives false, IsMicMuted gives true, and
  // booleans never set give null. Unset numbers and strings have no such state and come out as 0
  // and "".
  rd::ReelmarkSettings settings;
  settings.Enabled = false;
  settings.IsMicMuted = true;
  settings.ClipSaveSoundVolume = 50;
  settings.RecordingMode = rd::RecordMode::kAuto;
  // Written under the key "framerate", not under a name like the field's.
  settings.VideoFps = 60;
  settings.CaptureDirectory = "/v";
  cases.push_back(Case("settings: absent booleans are null", settings,
                       R"({"enabled":false,"display_notifications":null,"enable_game_event_clips":null,)"
                       R"("is_mic_muted":true,"capture_cursor":null,"clip_save_sound_enabled":null,)"
                       R"("clip_save_sound_volume":50,"brand_exported_clips":null,"brand_overlay_position":"",)"
                       R"("reelmark_postgame":null,"reelmark_postgame_modal":null,"enable_vyrel_oled":null,)"
                       R"("vyrel_capture_started_oled":null,"vyrel_clip_saved_oled":null,"vyrel_mic_muted_oled":null,)"
                       R"("recording_mode":3,"audio_bitrate":0,"audio_samplerate":0,"capture_delay_event":0,)"
                       R"("capture_delay_manual":0,"capture_directory":"/v","clip_length":0,"trimmed_clip_directory":"",)"
                       R"("shared_clip_directory":"","encoding_crf":0,"framerate":60,"resolution_height":0,)"
                       R"("resolution_width":0,"audio_output_device":"","audio_comm_output_device":"",)"
                       R"("audio_input_device":"","selected_monitor":""})"));
  // The window handle is written as a decimal number: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
  rd::ReelmarkStatus status{"running", rd::RecordMode::kWindow, SampleGame(), 0x1234, true};
  cases.push_back(Case("status", status,
                       R"({"status":"running","recording_mode":2,"game":)" + std::string(kSampleGameJson) +
                           R"(,"window_handle":4660,"desktop_mode_running":true})"));
  cases.push_back(Case("upload", rd::ReelmarkUpload{"s", "c", "youtube", "T", "D", nlohmann::json{{"privacy", "public"}}, std::nullopt},
                       R"({"session":"s","clip_id":"c","upload_service":"youtube","title":"T","description":"D",)"
                       R"("params":{"privacy":"public"},"textBase64s":null})"));
  // The value is text, so "true" keeps its quotes and is not a JSON boolean.
  cases.push_back(Case("desktop-mode setting", rd::DesktopModeSettings{"desktopmode.idle", "true"},
                       R"({"key":"desktopmode.idle","value":"true"})"));
  cases.push_back(Case("upload return", rd::ReelmarkUploadReturn{"https://v/x"}, R"({"url":"https://v/x"})"));
  cases.push_back(Case("upload response", rd::UploadResponse{"", "quota", 403},
                       R"({"url":"","reasonForError":"quota","statusCode":403})"));
  rd::ReelmarkMultimediaDevice dev{"{0.0.0}", "usb\\vid_2f1a&pid_1201&mi_00", true, false, "Headset"};
  cases.push_back(Case("devices", rd::ReelmarkMultimediaDevices{std::vector<rd::ReelmarkMultimediaDevice>{dev}, std::nullopt},
                       R"({"render_devices":[{"id":"{0.0.0}","hardware_id":"usb\\vid_2f1a\u0026pid_1201\u0026mi_00",)"
                       R"("is_default":true,"is_default_communication":false,"friendly_name":"Headset"}],)"
                       R"("capture_devices":null})"));
  cases.push_back(Case("monitor", rd::Monitor{"DP-1", true, "m1", ""},
                       R"({"name":"DP-1","primary":true,"id":"m1","monitor_thumbnail":""})"));
  // Storage numbers are quoted decimals.
  cases.push_back(Case("storage", rd::ReelmarkStorageInfo{1024, 9007199254740993, 0},
                       R"({"folder_size":"1024","drive_available":"9007199254740993","total_drive_capacity":"0"})"));
  // The largest unsigned 64-bit value, written bare; a signed type or a double on the way would
  // spoil it. Storage sizes are quoted instead, and 9007199254740993 there is 2^53 + 1, which a
  // double can't hold either.
  cases.push_back(Case("memory", rd::ReelmarkMemoryStatus{18446744073709551615ull},
                       R"({"total_ram":18446744073709551615})"));
  // A default game is written out as a full object of zero values, not as null. The counts 1 to 4
  // differ so that a mix-up between them is visible.
  cases.push_back(Case("session", rd::GameSession{"g", 1, 2, 3, 4, rd::ReelmarkGame{}, 1700000000, 0},
                       R"({"id":"g","laugh_count":1,"laugh_min_duration":2,"talk_count":3,"clip_captured_count":4,)"
                       R"("game":{"id":0,"name":"","path":"","launcher_executables":null,"library_path":"",)"
                       R"("library_game_unique_id":"","scanner_id":0,"capture_enabled":false,"is_installed":false,)"
                       R"("options":null},"start_timestamp":1700000000,"end_timestamp":0})"));
  return cases;
}

// Writing and reading are checked separately: the reader gets the expected text, so a fault in the
// writer can't be cancelled out by a matching one in the reader.
TEST(ReelmarkDomainsRecords, WriteExactlyAndReadBack) {
  for (const RoundTrip& c : Cases()) {
    auto text = c.write();
    // Has to be an ASSERT because the next line dereferences the result. A failed write therefore
    // ends the test and the later cases don't run, while the EXPECT checks below let the loop go
    // on.
    ASSERT_TRUE(text) << c.name << ": " << text.error().Text();
    EXPECT_EQ(*text, c.want) << c.name;
    EXPECT_TRUE(c.readsBack(c.want)) << c.name;
  }
}

// Fields without a JSON key are neither written nor settable from JSON, under any spelling.
TEST(ReelmarkDomainsRecords, KeylessFieldsStayOutOfJson) {
  // The two values are distinctive enough to search for, so finding either in the output means the
  // field leaked under some key.
  rd::ReelmarkClip clip;
  clip.VyrelGame = "CSGO";
  clip.LastEditTimestamp = "2024-01-01T00:00:00Z";
  auto text = base::JsonMarshal(clip);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("CSGO"), std::string::npos);
  EXPECT_EQ(text->find("2024-01-01"), std::string::npos);

  rd::ReelmarkClip read;
  // The read must succeed as well: unknown keys are ignored, not rejected. A "-" key is tried
  // alongside the field's own name and its lowercase form.
  ASSERT_TRUE(base::JsonUnmarshal(R"({"VyrelGame":"x","vyrelgame":"x","-":"x","LastEditTimestamp":"x"})", read));
  EXPECT_EQ(read.VyrelGame, "");
  EXPECT_EQ(read.LastEditTimestamp, "");

  // All four fields get values other than their defaults, yet the exact text below holds only the
  // keyed fields at their empty values.
  rd::ReelmarkVyrelEvent ev;
  ev.DispatchId = 42;
  ev.InternalTimestamp = 5;
  ev.Valid = true;
  ev.Trigger = "rule";
  auto evText = base::JsonMarshal(ev);
  ASSERT_TRUE(evText);
  EXPECT_EQ(*evText, R"({"type":"","display_name_prefix":"","display_name_suffix":"","localized_name_key":"",)"
                     R"("unlocalized_display_name":"","clip_timestamp":0,"game":"","previewable":false})");
  rd::ReelmarkVyrelEvent evRead;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"DispatchId":1,"Valid":true,"Trigger":"t","InternalTimestamp":3})", evRead));
  // DispatchId holds a JSON value, so its untouched state is null instead of 0.
  EXPECT_TRUE(evRead.DispatchId.is_null());
  EXPECT_FALSE(evRead.Valid);
  EXPECT_EQ(evRead.Trigger, "");
  EXPECT_EQ(evRead.InternalTimestamp, 0);

  rd::ReelmarkTextEffectBase64 image;
  // The effectId key is a real one, which mixes a known key with an unknown one in the same
  // object. ImagePath must still be empty afterwards.
  ASSERT_TRUE(base::JsonUnmarshal(R"({"ImagePath":"/etc/passwd","effectId":"e"})", image));
  EXPECT_EQ(image.ImagePath, "");
  rd::CondensedReelmarkGame game;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"UnsanitizedDirectory":"x","UnsanitizedExecutablePath":"y"})", game));
  EXPECT_EQ(game.UnsanitizedDirectory, "");
  EXPECT_EQ(game.UnsanitizedExecutablePath, "");
}

// The counterpart of the storage case: "1024" in quotes is accepted, while a bare 1024 makes the
// whole read fail instead of being converted.
TEST(ReelmarkDomainsRecords, StorageNumbersMustBeQuoted) {
  rd::ReelmarkStorageInfo info;
  EXPECT_FALSE(base::JsonUnmarshal(R"({"folder_size":1024})", info));
}

TEST(ReelmarkDomainsNames, RecordModesAndScanners) {
  struct ModeCase {
    int64_t value;
    const char* text;
  };
  // Values 0 to 3 have names; 4 and -1 lie just outside on either side and must give an empty
  // string.
  for (const ModeCase& c : std::vector<ModeCase>{{0, "none"}, {1, "monitor"}, {2, "window"}, {3, "auto"}, {4, ""}, {-1, ""}}) {
    EXPECT_EQ(rd::String(static_cast<rd::RecordMode>(c.value)), c.text) << c.value;
  }
  struct ScannerCase {
    int64_t value;
    const char* name;
  };
  // Samples ids from 0 to 17 and both edges. -1 is not treated as unknown but has the name "-",
  // while 18, -2 and 1000 give an empty string.
  for (const ScannerCase& c : std::vector<ScannerCase>{
           {0, "none"}, {1, "steam"}, {6, "winge"}, {12, "mtgarena"}, {15, "escapefromtarkov"}, {17, "tova"},
           {-1, "-"}, {18, ""}, {-2, ""}, {1000, ""}}) {
    EXPECT_EQ(rd::ScannerName(c.value), c.name) << c.value;
  }
  // Converting a game name to text returns the wrapped string unchanged.
  EXPECT_EQ(rd::ToString(rd::GameName("CSGO")), "CSGO");
}

}  // namespace reelmark_domains_test
