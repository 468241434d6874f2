// The ffmpeg recorder under Xvfb with a private pulseaudio playing a tone: cuts of a monitor's
// rectangle and of one window probe as the clip service expects (video first, named audio tracks,
// the tone heard, a silent track silent), a window that shrinks is recorded at its new size, the
// child is started again once and stops after a second end, Stop leaves nothing behind, and a
// window and a tone started together lie together at their wall-clock time in the cut.
#include "platform/recorder/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/base/process.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/recorder/testing/clip_probe.h"
#include "platform/workspace/testing/x11_testing.h"

namespace recorder_test {

namespace fs = std::filesystem;
namespace pr = ::platform::recorder;
using namespace std::chrono_literals;
using namespace ::platform::recorder::testing;

template <class F>
bool WaitFor(F done, std::chrono::milliseconds wait = 15s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A pixel of the first frame, a quarter in from the top left (clear of the pointer, which sits in
// the middle), as 0xRRGGBB.
uint32_t QuarterPixel(const std::string& file, int w, int h) { return PixelOfFirstFrame(file, w / 4, h / 4); }

struct Desktop {
  std::unique_ptr<platform::x11_testing::Xvfb> x;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse;
  fs::path dir;
  std::vector<std::string> Env() const {
    auto env = pulse->Environment();
    env.push_back("PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    return env;
  }
  pr::Options Options() const {
    pr::Options o;
    o.folder = (dir / "segments").string();
    o.env = Env();
    return o;
  }
  ~Desktop() {
    std::error_code ec;
    if (!dir.empty() && !std::getenv("KV_KEEP")) fs::remove_all(dir, ec);
  }
};

// `tone`: module-sine plays on the output from the start.
std::unique_ptr<Desktop> StartDesktop(bool tone = true) {
  if (!base::LookPath("ffmpeg")) return nullptr;
  auto d = std::make_unique<Desktop>();
  auto x = platform::x11_testing::Xvfb::Start("640x360x24");
  if (!x) return nullptr;
  d->x = std::move(*x);
  auto pulse = platform::audio::testing::PulseServer::Start({{"game", "Game output"}});
  if (!pulse) return nullptr;
  d->pulse = std::move(*pulse);
  if (tone && !d->pulse->Control({"load-module", "module-sine", "sink=game", "frequency=440"})) return nullptr;
  d->dir = fs::temp_directory_path() / ("kv-recorder-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(d->dir);
  return d;
}

TEST(FfmpegRecorder, AMonitorCutHoldsTheVideoThenTheNamedTracksWithTheToneAndSilence) {
  auto d = StartDesktop();
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  ASSERT_TRUE(platform::x11_testing::PaintRoot(d->x->Display(), [](int, int) { return 0x2040c0u; }));
  auto rec = pr::NewFfmpegRecorder(d->Options());
  pr::Target t;
  t.display = d->x->Display();
  t.width = 640;
  t.height = 360;
  t.fps = 30;
  t.fitWidth = 320;
  t.fitHeight = 320;
  t.tracks = {{"Game", "game.monitor"}, {"Mic", ""}};
  t.clipLength = 10s;
  EXPECT_FALSE(rec->CutFrom(std::chrono::system_clock::now(), (d->dir / "none.mp4").string()));
  { auto st = rec->Start(t, pr::Libx264Recording(23)); ASSERT_TRUE(st) << st.error().Text(); }
  ASSERT_TRUE(WaitFor([&] { return rec->Running(); }));
  std::this_thread::sleep_for(3s);
  const auto start = std::chrono::system_clock::now() - 2s;
  const std::string out = (d->dir / "clips" / "new" / "clip.mp4").string();  // its folders made
  auto cut = rec->CutFrom(start, out);
  ASSERT_TRUE(cut) << cut.error().Text();
  // From the keyframe at or before the start (a second at most) to the end of the closing segment.
  EXPECT_GE(cut->length, 2s);
  EXPECT_LE(cut->length, 6s);
  EXPECT_GE(cut->end, start + 2s);
  EXPECT_LE(std::chrono::abs(cut->videoAudioDiff), 300ms);

  const auto streams = Streams(out);
  ASSERT_EQ(streams.size(), 3u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"], 320);  // 640x360 fitted into 320x320
  EXPECT_EQ(streams[0]["height"], 180);
  EXPECT_EQ(streams[1]["tags"]["handler_name"], "Game");
  EXPECT_EQ(streams[2]["tags"]["handler_name"], "Mic");
  EXPECT_GT(MeanVolume(out, 0), -20);   // module-sine's half-scale tone
  EXPECT_LT(MeanVolume(out, 1), -80);   // no source: silence
  const uint32_t pixel = QuarterPixel(out, 320, 180);
  EXPECT_NEAR(double((pixel >> 16) & 0xff), 0x20, 12) << std::hex << pixel;
  EXPECT_NEAR(double(pixel & 0xff), 0xc0, 12) << std::hex << pixel;

  rec->Stop();
  EXPECT_FALSE(rec->Running());
  EXPECT_EQ(rec->ChildPid(), 0);
  EXPECT_TRUE(fs::is_empty(d->dir / "segments"));
  EXPECT_FALSE(rec->CutFrom(std::chrono::system_clock::now(), (d->dir / "after.mp4").string()));
}

TEST(FfmpegRecorder, AWindowCutFollowsTheWindowsSizeAndAChildThatDiesTwiceStopsTheRecording) {
  auto d = StartDesktop();
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  auto window = platform::x11_testing::ShowWindow(d->x->Display(), 40, 30, 320, 240, 0xc02020);
  ASSERT_TRUE(window) << window.error().Text();
  auto rec = pr::NewFfmpegRecorder(d->Options());
  pr::Target t;
  t.display = d->x->Display();
  t.window = *window;
  t.tracks = {{"Game", "game.monitor"}};
  t.clipLength = 4s;
  { auto st = rec->Start(t, pr::Libx264Recording(23)); ASSERT_TRUE(st) << st.error().Text(); }
  ASSERT_TRUE(WaitFor([&] { return rec->Running(); }));
  std::this_thread::sleep_for(2s);
  const std::string out = (d->dir / "window.mp4").string();
  auto cut = rec->CutFrom(std::chrono::system_clock::now() - 1s, out);
  ASSERT_TRUE(cut) << cut.error().Text();
  const auto streams = Streams(out);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["width"], 320);
  EXPECT_EQ(streams[0]["height"], 240);
  EXPECT_NEAR(double((QuarterPixel(out, 320, 240) >> 16) & 0xff), 0xc0, 12);

  // The window shrinks, twice within a minute: each time a new child records its new size, and
  // neither counts as a death.
  for (const auto& [w, h] : {std::pair{200, 150}, std::pair{160, 120}}) {
    const int before = rec->ChildPid();
    ASSERT_TRUE(ResizeWindow(d->x->Display(), *window, w, h));
    ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != before && rec->ChildPid() != 0; })) << w;
    ASSERT_TRUE(WaitFor([&] { return rec->Running(); })) << w;
  }
  std::this_thread::sleep_for(1s);
  const std::string smaller = (d->dir / "smaller.mp4").string();
  auto resized = rec->CutFrom(std::chrono::system_clock::now() - 1s, smaller);
  ASSERT_TRUE(resized) << resized.error().Text();
  const auto small = Streams(smaller);
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0]["width"], 160);
  EXPECT_EQ(small[0]["height"], 120);

  // The child ends: it is started again once; a second end within a minute stops recording.
  const int first = rec->ChildPid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != first && rec->ChildPid() != 0; }));
  ASSERT_TRUE(WaitFor([&] { return rec->Running(); }));
  ::kill(rec->ChildPid(), SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() == 0; }));
  EXPECT_FALSE(rec->Running());
  rec->Stop();
  EXPECT_TRUE(fs::is_empty(d->dir / "segments"));
}

// A display that never gives a frame (here an ffmpeg that hangs) fails the capture probe at its
// time limit, and the hanging child is ended.
TEST(CaptureProbe, AGrabThatHangsFailsAtTheTimeLimit) {
  const fs::path fake = fs::temp_directory_path() / ("kv-hanging-ffmpeg-" + std::to_string(::getpid()));
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\nexec sleep 30\n";
  }
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const auto started = std::chrono::steady_clock::now();
  auto probed = pr::ProbeCapture(fake.string(), ":4242", 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  fs::remove(fake);
  ASSERT_FALSE(probed);
  EXPECT_NE(probed.error().Text().find("grabbed no frame of :4242 within"), std::string::npos) << probed.error().Text();
  EXPECT_LT(took, 10s);
}

// A window and a tone that start at one wall-clock moment lie at that moment in the cut, whose
// end and length place each of its frames and samples on the wall clock.
TEST(FfmpegRecorder, AWindowAndAToneStartedTogetherLieTogetherAtTheirTimeInTheCut) {
  auto d = StartDesktop(false);
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  auto rec = pr::NewFfmpegRecorder(d->Options());
  pr::Target t;
  t.display = d->x->Display();
  t.width = 640;
  t.height = 360;
  t.tracks = {{"Game", "game.monitor"}};
  t.clipLength = 10s;
  { auto st = rec->Start(t, pr::Libx264Recording(23)); ASSERT_TRUE(st) << st.error().Text(); }
  ASSERT_TRUE(WaitFor([&] { return rec->Running(); }));
  std::this_thread::sleep_for(1500ms);

  const auto at = std::chrono::system_clock::now();
  ASSERT_TRUE(platform::x11_testing::ShowWindow(d->x->Display(), 200, 100, 240, 160, 0x20c040));
  ASSERT_TRUE(d->pulse->Control({"load-module", "module-sine", "sink=game", "frequency=440"}));
  const auto started = std::chrono::system_clock::now();
  std::this_thread::sleep_for(1500ms);
  const std::string out = (d->dir / "together.mp4").string();
  auto cut = rec->CutFrom(at - 2s, out);
  ASSERT_TRUE(cut) << cut.error().Text();

  // The window's inside turns from the black root to green (Y about 130); the tone's peaks are
  // about -6 dB over silence.
  const double frame = FirstAbove(out, true, "crop=32:32:300:160,signalstats", "lavfi.signalstats.YAVG", 70);
  const double sample = FirstAbove(out, false, "asetnsamples=n=240:p=0,astats=metadata=1:reset=1",
                                   "lavfi.astats.Overall.Peak_level", -30);
  ASSERT_GE(frame, 0) << "no green frame";
  ASSERT_GE(sample, 0) << "no tone";
  const auto wall = [&](double offset) {
    return cut->end - cut->length + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double>(offset));
  };
  using ms = std::chrono::milliseconds;
  const auto ms_from = [&](std::chrono::system_clock::time_point p) {
    return std::chrono::duration_cast<ms>(p - at).count();
  };
  const auto window = wall(frame), tone = wall(sample);
  SCOPED_TRACE("window at " + std::to_string(ms_from(window)) + " ms, tone at " + std::to_string(ms_from(tone)) +
               " ms, both started within " + std::to_string(ms_from(started)) + " ms");
  EXPECT_LE(std::chrono::abs(window - tone), 150ms);
  EXPECT_GE(window, at - 150ms);
  EXPECT_LE(window, started + 150ms);
  EXPECT_GE(tone, at - 150ms);
  EXPECT_LE(tone, started + 150ms);
}

}  // namespace recorder_test
