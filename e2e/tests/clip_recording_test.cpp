// What a gamer's clips hold and how the recording keeps going, in the installed suite on a
// desktop (Xvfb and a private sound server, no steady tone): a window that flips between black
// and white with a tone at each flip, playing before the recording starts, gives a clip in which
// every flip's sound lies within 40 ms of its picture, from the recording's first frame to the
// clip's end, whose streams start and end together and which ffmpeg decodes without a complaint;
// the clip files and folders are the user's alone. A clip asked for before anything records is
// refused. When the recorder's ffmpeg child dies, the clip service stays "running" in desktop
// mode while the recorder starts a new one, and the next clip is made.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/clip_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "lib/web/http_client/http_client.h"
#include "platform/recorder/testing/clip_probe.h"
#include "platform/recorder/testing/flip_source.h"

namespace clip_recording_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
namespace rt = ::platform::recorder::testing;

// The core's recording child: its ffmpeg that writes the segments.
int RecorderChild(e2e::Suite& suite) {
  const auto ffmpeg = base::LookPath("ffmpeg");
  if (!ffmpeg) return 0;
  for (int core : e2e::Children(suite.hub().Pid(), suite.coreProgram())) {
    for (int child : e2e::Children(core, fs::canonical(*ffmpeg))) {
      std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
      const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (args.find("segment_list") != std::string::npos) return child;
    }
  }
  return 0;
}

class ClipRecording : public e2e::ClipRoadTest {
 protected:
  ClipRecording() : ClipRoadTest("e2e_clip_recording") { steadyTone_ = false; }
};

TEST_F(ClipRecording, AClipKeepsPictureAndSoundInStepAndTheRecordingOutlivesItsRecorder) {
  // Nothing records yet: a clip asked for is refused, and says why. (While the hub has not yet
  // heard that its first core is ready, it answers such a request without the core.)
  auto http = web::HttpClient::New({.timeout = 20 * base::kSecond});
  ASSERT_TRUE(http) << http.error().Text();
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->PublicAddress().empty(); }));
  base::Result<web::HttpResponse> refused = base::Fail("not asked");
  ASSERT_TRUE(e2e::WaitFor([&] {
    refused = (*http)->Post("http://" + suite_->PublicAddress() + "/autoclip",
                            json{{"game", kClippingGame}, {"key", "score"}}.dump(), {{"Content-Type", "application/json"}});
    return refused && refused->status != 200;
  })) << (refused ? refused->body : refused.error().Text());
  EXPECT_EQ(refused->status, 400) << refused->body;
  RegisterClippingGame();
  ASSERT_FALSE(HasFatalFailure());

  // The window and its tone flip before the recording starts.
  auto flips = rt::FlipSource::Start(xvfb_->Display(), pulse_->Address(), "game", 0, 0, 64, 64, 400ms);
  ASSERT_TRUE(flips) << flips.error().Text();
  json status = StartDesktopRecording();
  ASSERT_EQ(status["status"], "running") << status.dump();
  std::this_thread::sleep_for(5s);
  json clips = PostUntilClipped();
  ASSERT_TRUE(clips.is_array() && !clips.empty()) << clips.dump();
  clips = Keyed("/reelmark/clips", "ReelmarkClips", [](const json& c) {
    return c.is_array() && !c.empty() && c[0].value("is_processing", true) == false;
  });
  ASSERT_TRUE(clips.is_array() && !clips.empty()) << clips.dump();
  const std::string path = clips[0].value("path", "");
  ASSERT_TRUE(fs::is_regular_file(path)) << clips.dump();

  // In step from the recording's first frame to the clip's end, both streams together.
  EXPECT_EQ(rt::DecodeErrors(path), "");
  const rt::Sync sync = rt::SoundAgainstPicture(path, 30, 16, 16);
  EXPECT_GE(sync.flips, 12u) << sync.report;
  EXPECT_LE(sync.worst, 0.040) << sync.report;
  const auto video = rt::PacketTimes(path, true), audio = rt::PacketTimes(path, false);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_NEAR(video.front(), audio.front(), 0.040);
  EXPECT_NEAR(video.back() + 1.0 / 30, audio.back() + 1024.0 / 48000, 0.040);
  // The clip, its thumbnail and their folders are the user's alone.
  const std::string thumbnail = clips[0].value("thumbnail_path", "");
  for (const fs::path& p : {fs::path(path), fs::path(path).parent_path(), fs::path(thumbnail),
                            fs::path(thumbnail).parent_path()}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, fs::is_directory(p) ? 0700u : 0600u) << p;
  }

  // The recorder's child dies: the clip service goes on running in desktop mode meanwhile, a new
  // child records, and the next clip is made.
  const int child = RecorderChild(*suite_);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  bool stayed = true;
  int next = 0;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        auto answer = CoreCall("GET", "/reelmark/status");
        if (answer && answer->status == 200) {
          const json s = json::parse(answer->body, nullptr, false)["ReelmarkStatus"];
          stayed = stayed && s["status"] == "running" && s["desktop_mode_running"] == true;
        }
        next = RecorderChild(*suite_);
        return next != 0 && next != child;
      },
      30s));
  EXPECT_TRUE(stayed) << "the status left \"running\" while the recorder started its child again";
  std::this_thread::sleep_for(3s);
  json more = PostUntilClipped(clips.size() + 1);
  ASSERT_TRUE(more.is_array() && more.size() == clips.size() + 1) << more.dump();
  status = Keyed("/reelmark/status", "ReelmarkStatus", [](const json& s) { return s.is_object(); });
  EXPECT_EQ(status["status"], "running") << status.dump();
  EXPECT_EQ(status["desktop_mode_running"], true) << status.dump();
}

}  // namespace clip_recording_test
