// The ffmpeg recorder under Xvfb with a private pulseaudio playing a tone: cuts of a monitor's
// rectangle and of one window probe as the clip service expects (video first, named audio tracks,
// the tone heard, a silent track silent), a window that grows or shrinks is recorded whole at its
// new size, the child is started again once and stops after a second end, Stop leaves nothing
// behind, a window and a tone started together lie together at their wall-clock time in the cut,
// and a picture and its sound stay in step from the first frame through the segments to the cut.
#include "platform/recorder/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/base/process.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/recorder/testing/clip_probe.h"
#include "platform/recorder/testing/flip_source.h"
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
  // The screen's top-left w×h at 30 frames a second with the Game track of the output's monitor.
  pr::Target Screen(int w, int h, std::chrono::seconds clipLength) const {
    pr::Target t;
    t.display = x->Display();
    t.width = w;
    t.height = h;
    t.tracks = {{"Game", "game.monitor"}};
    t.clipLength = clipLength;
    return t;
  }
  ~Desktop() {
    std::error_code ec;
    if (!dir.empty() && !std::getenv("KV_KEEP")) fs::remove_all(dir, ec);
  }
};

// Starts `rec` on `t` and waits until it runs (its first segment written).
void StartRunning(pr::Recorder& rec, const pr::Target& t) {
  auto st = rec.Start(t, pr::Libx264Recording(23));
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(WaitFor([&] { return rec.Running(); }));
}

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
  pr::Target t = d->Screen(640, 360, 10s);
  t.fitWidth = 320;
  t.fitHeight = 320;
  t.tracks.push_back({"Mic", ""});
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
  auto options = d->Options();
  const std::string display = d->x->Display();
  options.windowSize = [display](unsigned long w) { return WindowSize(display, w); };
  auto rec = pr::NewFfmpegRecorder(options);
  pr::Target t = d->Screen(320, 240, 4s);
  t.window = *window;
  ASSERT_NO_FATAL_FAILURE(StartRunning(*rec, t));
  std::this_thread::sleep_for(2s);
  const std::string out = (d->dir / "window.mp4").string();
  auto cut = rec->CutFrom(std::chrono::system_clock::now() - 1s, out);
  ASSERT_TRUE(cut) << cut.error().Text();
  const auto streams = Streams(out);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["width"], 320);
  EXPECT_EQ(streams[0]["height"], 240);
  EXPECT_NEAR(double((QuarterPixel(out, 320, 240) >> 16) & 0xff), 0xc0, 12);

  // The window grows to the whole screen, then shrinks, within a minute: each time a new child
  // records it whole at its new size (its top-left corner at the old size no more), and neither
  // counts as a death.
  for (const auto& [w, h] : {std::pair{640, 360}, std::pair{160, 120}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const int before = rec->ChildPid();
    ASSERT_TRUE(PlaceWindow(d->x->Display(), *window, w == 640 ? 0 : 40, w == 640 ? 0 : 30, w, h));
    ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != before && rec->ChildPid() != 0; }));
    EXPECT_TRUE(rec->Running());  // the recorder's own restart keeps it running
    std::this_thread::sleep_for(1500ms);
    const std::string resized = (d->dir / ("window-" + std::to_string(w) + ".mp4")).string();
    auto again = rec->CutFrom(std::chrono::system_clock::now() - 1s, resized);
    ASSERT_TRUE(again) << again.error().Text();
    const auto now = Streams(resized);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0]["width"], w);
    EXPECT_EQ(now[0]["height"], h);
    EXPECT_NEAR(double((PixelOfFirstFrame(resized, w - 8, h - 8) >> 16) & 0xff), 0xc0, 12);
  }

  // The child ends: it is started again once; a second end within a minute stops recording, and
  // says why.
  const int first = rec->ChildPid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != first && rec->ChildPid() != 0; }));
  EXPECT_TRUE(rec->Running());
  EXPECT_EQ(rec->Problem(), "");
  ::kill(rec->ChildPid(), SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() == 0; }));
  EXPECT_FALSE(rec->Running());
  EXPECT_NE(rec->Problem().find("ended twice within a minute"), std::string::npos) << rec->Problem();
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
  ASSERT_NO_FATAL_FAILURE(StartRunning(*rec, d->Screen(640, 360, 10s)));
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

// A window that flips between black and white with a tone switched at each flip, playing before
// the recording starts, recorded and cut from the recording's first frame on: both streams start
// and end together, every flip's sound lies within 40 ms of its picture (the first ones after the
// start, those across the segments' joins and the last), the frames lie on the rate's grid, and
// the cut decodes without a single complaint of ffmpeg.
TEST(FfmpegRecorder, APictureAndItsSoundStayInStepFromTheFirstFrameThroughTheSegmentsToTheCut) {
  auto d = StartDesktop(false);
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  auto flips = FlipSource::Start(d->x->Display(), d->pulse->Address(), "game", 0, 0, 64, 64, 400ms);
  ASSERT_TRUE(flips) << flips.error().Text();
  std::this_thread::sleep_until((*flips)->Origin());
  auto rec = pr::NewFfmpegRecorder(d->Options());
  ASSERT_NO_FATAL_FAILURE(StartRunning(*rec, d->Screen(640, 360, 20s)));
  std::this_thread::sleep_for(4s);
  const std::string out = (d->dir / "flips.mp4").string();
  auto cut = rec->CutFrom({}, out);
  ASSERT_TRUE(cut) << cut.error().Text();

  EXPECT_EQ(DecodeErrors(out), "");
  const Sync sync = SoundAgainstPicture(out, 30, 16, 16);
  EXPECT_GE(sync.flips, 12u) << sync.report;
  EXPECT_LE(sync.worst, 0.040) << sync.report;

  // Both streams start and end together.
  const auto video = PacketTimes(out, true), audio = PacketTimes(out, false);
  ASSERT_GT(video.size(), 100u);
  ASSERT_GT(audio.size(), 100u);
  EXPECT_NEAR(video.front(), audio.front(), 0.040);
  EXPECT_NEAR(video.back() + 1.0 / 30, audio.back() + 1024.0 / 48000, 0.040);
  EXPECT_LE(std::chrono::abs(cut->videoAudioDiff), 40ms);
  // Every frame on the 30/1 grid.
  double offGrid = 0;
  for (double v : video) offGrid = std::max(offGrid, std::abs((v - video.front()) * 30 - std::round((v - video.front()) * 30)));
  EXPECT_LT(offGrid, 0.05) << "a frame " << offGrid << " of a frame off the grid";
}

// A recording that loses its sound server goes on with a silent track; one that loses its
// display waits for it (it keeps running, says what it waits for, and its cuts come from what it
// recorded before), and records again once an X server is back on that display; the folder then
// holds that generation alone.
TEST(FfmpegRecorder, ARecordingThatLosesItsSoundOrItsDisplayGoesOnOrWaitsAndRecordsAgain) {
  auto d = StartDesktop();
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  ASSERT_TRUE(platform::x11_testing::PaintRoot(d->x->Display(), [](int, int) { return 0x2040c0u; }));
  auto options = d->Options();
  // What the clip service does: a track whose device the sound server no longer has is silent.
  auto pulse = d->pulse.get();
  std::atomic<bool> serverGone{false};
  options.retarget = [&](const pr::Target& last) {
    pr::Target next = last;
    if (serverGone)
      for (auto& track : next.tracks) track.source.clear();
    return next;
  };
  auto rec = pr::NewFfmpegRecorder(options);
  std::atomic<int> changes{0};
  rec->SetOnChange([&] { ++changes; });
  ASSERT_NO_FATAL_FAILURE(StartRunning(*rec, d->Screen(640, 360, 1s)));
  EXPECT_GT(changes.load(), 0);

  // The sound server ends: a new child records the Game track silent, and the recording runs on.
  const int withSound = rec->ChildPid();
  serverGone = true;
  ::kill(pulse->Pid(), SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != withSound && rec->ChildPid() != 0; }));
  EXPECT_TRUE(rec->Running());
  EXPECT_EQ(rec->CurrentTarget().tracks.at(0).source, "");
  std::this_thread::sleep_for(2500ms);
  const std::string silent = (d->dir / "silent.mp4").string();
  auto cut = rec->CutFrom(std::chrono::system_clock::now() - 1s, silent);
  ASSERT_TRUE(cut) << cut.error().Text();
  ASSERT_EQ(Streams(silent).size(), 2u);
  EXPECT_LT(MeanVolume(silent, 0), -80);

  // The display ends: the recorder waits for it, still running, and says so.
  const std::string display = d->x->Display();
  d->x->Kill();
  ASSERT_TRUE(WaitFor([&] { return rec->Problem().find("display") != std::string::npos; })) << rec->Problem();
  EXPECT_TRUE(rec->Running());
  EXPECT_EQ(rec->ChildPid(), 0);
  // A cut now is made from what was recorded before.
  const std::string before = (d->dir / "before.mp4").string();
  auto old = rec->CutFrom(std::chrono::system_clock::now() - 10s, before);
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_NEAR(double(QuarterPixel(before, 640, 360) & 0xff), 0xc0, 12);

  // An X server on the same display again: the recording goes on there.
  ASSERT_TRUE(d->x->StartAgain()) << "no X server on " << display << " again";
  ASSERT_TRUE(platform::x11_testing::PaintRoot(display, [](int, int) { return 0xc04020u; }));
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != 0 && rec->Problem().empty(); })) << rec->Problem();
  std::this_thread::sleep_for(2500ms);
  const std::string after = (d->dir / "after.mp4").string();
  auto back = rec->CutFrom(std::chrono::system_clock::now() - 1s, after);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_NEAR(double((QuarterPixel(after, 640, 360) >> 16) & 0xff), 0xc0, 12);
  // The generations abandoned on the way go once the last one holds a clip (here 1 s + 1 s).
  const auto generations = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(d->dir / "segments")) n += e.is_directory();
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return generations() == 1; })) << generations() << " generations";
  rec->Stop();
}

// A small disk of its own (a tmpfs mounted on `folder`), unmounted with the object; null where
// this machine lets the test mount nothing.
struct SmallDisk {
  fs::path folder;
  ~SmallDisk() {
    if (auto umount = base::Command("umount", {"-l", folder.string()})) (void)umount->Run();
  }
};
std::unique_ptr<SmallDisk> MountSmallDisk(const fs::path& folder) {
  fs::create_directories(folder);
  auto mount = base::Command("mount", {"-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", folder.string()});
  mount->Stderr = base::CmdStream::Capture;
  if (!mount->Run()) return nullptr;
  auto disk = std::make_unique<SmallDisk>();
  disk->folder = folder;
  return disk;
}

// Fills the disk holding `file` until it has no room left.
void Fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(1 << 16, 'x');
  while (out.write(block.data(), std::streamsize(block.size()))) {
  }
}

// A recording whose disk fills waits for room (running, saying why) and records again once there
// is room; a cut that finds no room leaves no file behind.
TEST(FfmpegRecorder, ARecordingOnAFullDiskWaitsForRoomAndACutWithoutRoomLeavesNoFile) {
  auto d = StartDesktop();
  if (!d) GTEST_SKIP() << "no Xvfb, pulseaudio or ffmpeg";
  auto disk = MountSmallDisk(d->dir / "small");
  if (!disk) GTEST_SKIP() << "no small disk can be mounted here";
  auto options = d->Options();
  options.folder = (disk->folder / "segments").string();
  auto rec = pr::NewFfmpegRecorder(options);
  ASSERT_NO_FATAL_FAILURE(StartRunning(*rec, d->Screen(320, 180, 4s)));
  std::this_thread::sleep_for(2500ms);

  // A clip onto the full disk fails and leaves nothing (no empty clip file).
  Fill(disk->folder / "filler");
  const fs::path nowhere = disk->folder / "clips" / "clip.mp4";
  auto cut = rec->CutFrom(std::chrono::system_clock::now() - 1s, nowhere.string());
  EXPECT_FALSE(cut);
  EXPECT_FALSE(fs::exists(nowhere));

  // The recording waits for room, still running.
  ASSERT_TRUE(WaitFor([&] { return rec->Problem().find("full") != std::string::npos; }, 20s)) << rec->Problem();
  EXPECT_TRUE(rec->Running());
  EXPECT_EQ(rec->ChildPid(), 0);
  fs::remove(disk->folder / "filler");
  ASSERT_TRUE(WaitFor([&] { return rec->ChildPid() != 0 && rec->Problem().empty(); })) << rec->Problem();
  std::this_thread::sleep_for(2500ms);
  const std::string after = (d->dir / "after.mp4").string();
  auto back = rec->CutFrom(std::chrono::system_clock::now() - 1s, after);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(Streams(after).size(), 2u);
  // Files the user's alone.
  struct stat st{};
  ASSERT_EQ(::stat(after.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  rec->Stop();
}

}  // namespace recorder_test
