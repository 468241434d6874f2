// The clip service in the installed suite on a desktop: Xvfb as the display and a private sound
// server with a null sink playing a tone, both handed to the hub in its environment. The core
// finds that it can capture, opens the clip database the installation ships and registers the
// clip routes. A new user's clip service is off; switching it on and starting desktop mode
// records; a game that asks for a clip through its handler gets one, with its timeline event,
// and the clip file holds the h264 video and the named game track, and its record; the clip was
// counted by the analytics stand-in; its sound has the settings' bit rate; it exports, trims and
// joins with its trim into a montage; and a copy of its file is adopted at the next start.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/clip_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"

namespace clip_service_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// What ffprobe says of a file's streams: codec type, codec name and the handler name of each.
json Streams(const std::string& file) {
  auto probe = base::Command("ffprobe", {"-v", "error", "-show_entries",
                                         "stream=codec_type,codec_name:stream_tags=handler_name", "-of", "json", file});
  probe->Stdout = base::CmdStream::Capture;
  probe->Stderr = base::CmdStream::Capture;
  if (!probe->Run()) return json::array();
  auto parsed = json::parse(probe->CapturedStdout(), nullptr, false);
  return parsed.is_object() ? parsed["streams"] : json::array();
}

// The clip record a file carries: the JSON text of its "KELVARA_META0000", "KELVARA_META0001" ...
// tags, joined in order.
json StoredRecord(const std::string& file) {
  auto probe = base::Command("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "json", file});
  probe->Stdout = base::CmdStream::Capture;
  if (!probe->Run()) return nullptr;
  auto parsed = json::parse(probe->CapturedStdout(), nullptr, false);
  if (!parsed.is_object() || !parsed["format"].is_object() || !parsed["format"]["tags"].is_object()) return nullptr;
  const json& tags = parsed["format"]["tags"];
  std::string text;
  for (int i = 0;; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "KELVARA_META%04d", i);
    if (!tags.contains(key)) break;
    text += tags[key].get<std::string>();
  }
  return json::parse(text, nullptr, false);
}

// Whether `file` holds an h264 video stream first.
bool H264First(const std::string& file) {
  json streams = Streams(file);
  return !streams.empty() && streams[0]["codec_type"] == "video" && streams[0]["codec_name"] == "h264";
}

class ClipServiceRoad : public e2e::ClipRoadTest {
 protected:
  ClipServiceRoad() : ClipRoadTest("e2e_clip_service") {}
};

TEST_F(ClipServiceRoad, ANewUsersClipServiceRecordsOnceOnAndClipsWhatTheGameAsksFor) {
  // A new user's clip service is off.
  json status = Keyed("/reelmark/status", "ReelmarkStatus", [](const json& s) { return s.is_object(); });
  ASSERT_TRUE(status.is_object()) << status.dump();
  EXPECT_EQ(status["status"], "disabled") << status.dump();

  // Switched on, desktop mode records the screen.
  status = StartDesktopRecording();
  ASSERT_EQ(status["status"], "running") << status.dump();

  // A game registers its event, the timeline entry for it, an enabled rule and a handler that
  // asks for a clip, through the public game-event API.
  RegisterClippingGame();
  ASSERT_FALSE(HasFatalFailure());

  // After the clip's delay, one automatic clip with the event on its timeline.
  json clips = PostUntilClipped();
  ASSERT_TRUE(clips.is_array() && !clips.empty()) << clips.dump();
  clips = Keyed("/reelmark/clips", "ReelmarkClips", [](const json& c) {
    return c.is_array() && !c.empty() && c[0].value("is_processing", true) == false;
  });
  ASSERT_TRUE(clips.is_array() && clips.size() == 1) << clips.dump();
  const json& clip = clips[0];
  EXPECT_EQ(clip["trigger_type"], "auto") << clip.dump();
  ASSERT_TRUE(clip["vyrel_events"].is_array()) << clip.dump();
  bool scored = false;
  for (const json& e : clip["vyrel_events"]) scored = scored || e.dump().find("SCORE") != std::string::npos;
  EXPECT_TRUE(scored) << clip.dump();

  // The file holds the h264 video, then the game's track by name.
  const std::string path = clip.value("path", "");
  ASSERT_TRUE(fs::is_regular_file(path)) << clip.dump();
  json streams = Streams(path);
  ASSERT_GE(streams.size(), 2u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_type"], "video") << streams.dump();
  EXPECT_EQ(streams[0]["codec_name"], "h264") << streams.dump();
  bool gameTrack = false;
  for (const json& s : streams) gameTrack = gameTrack || (s["codec_type"] == "audio" && s["tags"]["handler_name"] == "Game");
  EXPECT_TRUE(gameTrack) << streams.dump();
  // The game track holds the bit rate the settings give and the clip's record says (the steady
  // tone asks the encoder for all of it).
  EXPECT_EQ(clip["audio_bitrate"], 192) << clip.dump();
  auto rate = base::Command("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate",
                                        "-of", "csv=p=0", path});
  rate->Stdout = base::CmdStream::Capture;
  ASSERT_TRUE(rate->Run());
  EXPECT_NEAR(std::strtod(rate->CapturedStdout().c_str(), nullptr), 192000, 192000 * 0.05) << rate->CapturedStdout();
  // The file carries its own record, the row's (without the row's id: an adopted file gets a
  // new one).
  json stored = StoredRecord(path);
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  for (const char* field : {"name", "trigger_type", "trigger_name", "library_game_unique_id", "last_game_name",
                            "recording_timestamp", "full_length", "framerate", "vyrel_events", "audio_tracks_props"}) {
    EXPECT_EQ(stored[field], clip[field]) << field << "\nfile: " << stored.dump() << "\nrow: " << clip.dump();
  }

  // The clip was counted.
  EXPECT_TRUE(e2e::WaitFor([&] { return Tracked("Clip Captured"); }, 60s)) << "no \"Clip Captured\" reached the stand-in";

  // The built-in games' rules are the hub's.
  auto csgo = client_->Get("/reelmark/autoclipRules/CSGO");
  ASSERT_TRUE(csgo) << csgo.error().Text();
  auto csgoRules = json::parse(csgo->body, nullptr, false);
  ASSERT_TRUE(csgoRules.is_object() && csgoRules["autoclip_rules"].is_object()) << csgo->body;
  EXPECT_EQ(csgoRules["autoclip_rules"]["rules"].size(), 3u) << csgo->body;
  // The notices' game is known to the hub too (its sandbox reads its record from there).
  auto notices = client_->Get("/game_metadata/REELMARK");
  ASSERT_TRUE(notices) << notices.error().Text();
  ASSERT_EQ(notices->status, 200) << notices->body;
  auto noticesGame = json::parse(notices->body, nullptr, false);
  ASSERT_TRUE(noticesGame.is_object() && noticesGame["game_metadata"].is_object()) << notices->body;
  EXPECT_EQ(noticesGame["game_metadata"]["game"], "REELMARK") << notices->body;

  // An export goes to the shared-clips folder, which it makes; a trim is a clip of its own; a
  // montage joins the clip and its trim. Each file is h264 video (libx264 on this machine).
  const std::string id = clip["id"].get<std::string>();
  auto exported = CoreCall("POST", "/reelmark/clips/export", json{{"session", "e2e-export"}, {"id", id}, {"params", json::object()}}.dump(),
                           [](const web::HttpResponse& r) { return r.status != 401 && r.status != 0; });
  ASSERT_TRUE(exported) << exported.error().Text();
  ASSERT_EQ(exported->status, 200) << exported->body;
  const std::string exportPath = json::parse(exported->body, nullptr, false)["clip"].value("trimmed_clip_path", "");
  EXPECT_EQ(fs::path(exportPath).parent_path(), fs::path(path).parent_path() / "Shared Clips") << exported->body;
  EXPECT_TRUE(H264First(exportPath)) << exportPath;

  // The game track, extracted into the audio-tracks folder of the clip data folder, which the
  // extraction makes.
  auto extracted = CoreCall("POST", "/reelmark/clips/extractAudioTracks", json{{"id", id}, {"indexes", {{{"index", 0}}}}}.dump());
  ASSERT_TRUE(extracted) << extracted.error().Text();
  ASSERT_EQ(extracted->status, 200) << extracted->body;
  const json tracks = json::parse(extracted->body, nullptr, false)["clipAudioTracks"];
  ASSERT_TRUE(tracks.is_array() && tracks.size() == 1) << extracted->body;
  const fs::path track = tracks[0].value("path", "");
  EXPECT_EQ(track.parent_path(), suite_->home() / "apps" / "reelmark" / "reelmark-audio-tracks") << extracted->body;
  json trackStreams = Streams(track.string());
  ASSERT_EQ(trackStreams.size(), 1u) << trackStreams.dump();
  EXPECT_EQ(trackStreams[0]["codec_type"], "audio") << trackStreams.dump();

  auto trimmed = CoreCall("POST", "/reelmark/clips/trim", json{{"id", id}}.dump());
  ASSERT_TRUE(trimmed) << trimmed.error().Text();
  ASSERT_EQ(trimmed->status, 200) << trimmed->body;
  const json trim = json::parse(trimmed->body, nullptr, false)["clip"];
  ASSERT_TRUE(trim.is_object()) << trimmed->body;
  EXPECT_NE(trim.value("id", ""), id);
  EXPECT_TRUE(H264First(trim.value("path", ""))) << trimmed->body;

  auto montaged = CoreCall("POST", "/reelmark/createMontage",
                           json{{"idSession", "e2e-montage"}, {"clipIds", {id, trim.value("id", "")}}}.dump());
  ASSERT_TRUE(montaged) << montaged.error().Text();
  ASSERT_EQ(montaged->status, 200) << montaged->body;
  const json montage = json::parse(montaged->body, nullptr, false)["createMontage"];
  ASSERT_TRUE(montage.is_object()) << montaged->body;
  EXPECT_TRUE(H264First(montage.value("path", ""))) << montaged->body;

  // A clip file copied into the capture folder is adopted at the next start: the clip goes
  // (row and file), its copy comes back, and the core started again lists it, under a new id,
  // with the record the file carries.
  const fs::path kept = fs::path(path).parent_path().parent_path() / "kept-clip.mp4";
  fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
  auto deleted = CoreCall("POST", "/reelmark/clips/delete", json{{"id", id}, {"source", "e2e"}}.dump());
  ASSERT_TRUE(deleted) << deleted.error().Text();
  ASSERT_EQ(deleted->status, 200) << deleted->body;
  ASSERT_FALSE(fs::exists(path));
  suite_->KillAll();
  fs::copy_file(kept, path);
  auto restarted = suite_->StartHub(StartOptions());
  ASSERT_TRUE(restarted) << restarted.error().Text();
  auto client = e2e::DesktopClient::Connect(*suite_);
  ASSERT_TRUE(client) << client.error().Text();
  client_ = std::move(*client);
  json adopted = Keyed("/reelmark/clips", "ReelmarkClips", [&](const json& c) {
    if (!c.is_array()) return false;
    for (const json& one : c)
      if (one.value("path", "") == path) return true;
    return false;
  }, 90s);
  bool found = false;
  for (const json& one : adopted) {
    if (one.value("path", "") != path) continue;
    found = true;
    EXPECT_NE(one["id"], id) << one.dump();
    EXPECT_EQ(one["trigger_type"], "auto") << one.dump();
    EXPECT_EQ(one["recording_timestamp"], clip["recording_timestamp"]) << one.dump();
    EXPECT_EQ(one["vyrel_events"], clip["vyrel_events"]) << one.dump();
  }
  EXPECT_TRUE(found) << adopted.dump();
}

}  // namespace clip_service_road_test
