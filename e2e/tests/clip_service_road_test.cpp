// The clip service in the installed suite on a desktop: Xvfb as the display and a private sound
// server with a null sink playing a tone, both handed to the hub in its environment. The core
// finds that it can capture, opens the clip database the installation ships and registers the
// clip routes. A new user's clip service is off; switching it on and starting desktop mode
// records; a game that asks for a clip through its handler gets one, with its timeline event,
// and the clip file holds the h264 video and the named game track.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/workspace/testing/x11_testing.h"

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

class ClipServiceRoad : public e2e::ClientRoadTest {
 protected:
  ClipServiceRoad() : ClientRoadTest("e2e_clip_service") {}

  void BeforeHubStarts() override {
    if (!base::LookPath("ffmpeg") || !base::LookPath("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    if (!platform::audio::testing::PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
    auto x = platform::x11_testing::Xvfb::Start("640x360x24");
    if (!x) GTEST_SKIP() << x.error().Text();
    xvfb_ = std::move(*x);
    auto pulse = platform::audio::testing::PulseServer::Start({{"game", "Game output"}});
    ASSERT_TRUE(pulse) << pulse.error().Text();
    pulse_ = std::move(*pulse);
    ASSERT_TRUE(pulse_->Control({"load-module", "module-sine", "sink=game", "frequency=440"}));
    hubOptions_.extraEnv = {"DISPLAY=" + xvfb_->Display(), "PULSE_SERVER=" + pulse_->Address()};
  }

  void TearDown() override {
    ClientRoadTest::TearDown();  // the suite's processes end before the display and the server
    pulse_.reset();
    xvfb_.reset();
  }

  // The value under `key` of a core answer to GET `path`, once `ready` accepts it.
  json Keyed(const std::string& path, const std::string& key, const std::function<bool(const json&)>& ready,
             std::chrono::seconds limit = 60s) {
    json value;
    e2e::WaitFor(
        [&] {
          auto answer = CoreCall("GET", path);
          if (!answer || answer->status != 200) return false;
          auto body = json::parse(answer->body, nullptr, false);
          if (!body.is_object() || !body.contains(key)) return false;
          value = body[key];
          return ready(value);
        },
        limit);
    return value;
  }

  std::unique_ptr<platform::x11_testing::Xvfb> xvfb_;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse_;
};

constexpr const char* kGame = "CLIPROAD";
constexpr const char* kHandlers = R"((handler "SCORE"
  (lambda (data)
    (handle-autoclip "CLIPROAD" "score"))))";

TEST_F(ClipServiceRoad, ANewUsersClipServiceRecordsOnceOnAndClipsWhatTheGameAsksFor) {
  // A new user's clip service is off.
  json status = Keyed("/reelmark/status", "ReelmarkStatus", [](const json& s) { return s.is_object(); });
  ASSERT_TRUE(status.is_object()) << status.dump();
  EXPECT_EQ(status["status"], "disabled") << status.dump();

  // Switched on, desktop mode records the screen.
  auto enabled = CoreCall("POST", "/reelmark/enable");
  ASSERT_TRUE(enabled) << enabled.error().Text();
  EXPECT_EQ(enabled->status, 200) << enabled->body;
  auto desktop = CoreCall("POST", "/reelmark/desktopMode/start");
  ASSERT_TRUE(desktop) << desktop.error().Text();
  EXPECT_EQ(desktop->status, 200) << desktop->body;
  status = Keyed("/reelmark/status", "ReelmarkStatus", [](const json& s) { return s.is_object() && s["status"] == "running"; });
  ASSERT_EQ(status["status"], "running") << status.dump();

  // A game registers its event, the timeline entry for it, an enabled rule and a handler that
  // asks for a clip, through the public game-event API.
  std::string address;
  ASSERT_TRUE(e2e::WaitFor([&] {
    address = suite_->PublicAddress();
    return !address.empty();
  }));
  auto http = web::HttpClient::New({.timeout = 20 * base::kSecond});
  ASSERT_TRUE(http) << http.error().Text();
  auto post = [&](const std::string& route, const json& body) {
    auto r = (*http)->Post("http://" + address + route, body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_TRUE(r) << route << ": " << r.error().Text();
    if (r) {
      EXPECT_EQ(r->status, 200) << route << ": " << r->body;
    }
  };
  post("/game_metadata", {{"game", kGame}, {"game_display_name", "Clip Road"}, {"developer", "e2e"}});
  post("/register_game_event", {{"game", kGame}, {"event", "SCORE"}, {"value_optional", true}});
  post("/register_timeline_events",
       {{"game", kGame}, {"events", {{{"event", "SCORE"}, {"icon_id", "KILL"}, {"localized_text_key", "e2e.scored"}}}}});
  post("/register_autoclip_rules",
       {{"game", kGame}, {"rules", {{{"rule_key", "score"}, {"label", "Scored"}, {"enabled", true}}}}});
  post("/load_parenth_handlers", {{"game", kGame}, {"parenth", kHandlers}});

  // After the clip's delay, one automatic clip with the event on its timeline. The recording's
  // session opens just after the status says "running" (it asks the hub for the game's
  // options): the event is posted again while no clip has come of it.
  json clips;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        post("/game_event", {{"game", kGame}, {"event", "SCORE"}, {"data", {{"value", 1}}}});
        clips = Keyed("/reelmark/clips", "ReelmarkClips", [](const json& c) { return c.is_array() && !c.empty(); }, 10s);
        return clips.is_array() && !clips.empty();
      },
      90s))
      << clips.dump();
  clips = Keyed("/reelmark/clips", "ReelmarkClips", [](const json& c) {
    return c.is_array() && !c.empty() && c[0].value("processing", true) == false;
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
}

}  // namespace clip_service_road_test
