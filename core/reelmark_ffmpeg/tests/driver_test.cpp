// The driver's command lines, progress protocol and encoder detection, on a recording executor
// whose commands run small stand-in scripts (and, for detection, Debian's ffmpeg itself).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/process.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/executils/tests/fake_exec.h"

namespace driver_test {

namespace ff = core::reelmark_ffmpeg;
namespace rd = core::reelmark_domains;
namespace fsys = std::filesystem;
using Args = std::vector<std::string>;

// Collects the percent and remaining-time feedback an export sends, so a test can compare the
// whole sequence at once. The mutex guards the appends; a test reads `calls` without it, once the
// encode has returned.
class RecordingFeedback final : public ff::EncodingFeedbackSink {
 public:
  void EncodingFeedback(const std::string& session, int64_t percent, int64_t secsRemaining) override {
    std::lock_guard lock(mu);
    calls.push_back({session, percent, secsRemaining});
  }
  struct Call {
    std::string session;
    int64_t percent, remaining;
    // The defaulted comparison covers session, percent and remaining, which lets EXPECT_EQ match a
    // whole vector of calls and so catch an extra, missing or reordered one.
    bool operator==(const Call&) const = default;
  };
  std::mutex mu;
  std::vector<Call> calls;
};

// Writes an executable shell script and hands its path back, ready for SetFfmpegPath. The
// temporary stream is closed at the end of its statement, before anyone can start the script;
// Linux refuses to execute a file that is still open for writing.
std::string WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

class ReelmarkDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. The
    // removal that follows clears what an earlier run with the same id may have left.
    dir = base::path::Clean(::testing::TempDir() + "/reelmark_driver_" + std::to_string(getpid()));
    fsys::remove_all(dir);
    fsys::create_directories(dir);
    // Reads the graph, prints two progress blocks, writes a still image's picture and exits
    // successfully.
    script = WriteScript(dir + "/ffmpeg",
                         "cat >/dev/null\n"
                         "for last do :; done\n"
                         "case \"$last\" in *.jpg) printf picture >\"$last\";; esac\n"
                         "printf 'out_time=00:00:30.000000\\ntotal_size=1000\\nspeed=2x\\nprogress=continue\\n'\n"
                         "printf 'total_size=2000\\nprogress=end\\n'\n");
    ff::SetFfmpegPath(script);
    ff::SetProcessExecutor(exec);
    ff::SetEncodingFeedback(feedback);
    // With no encoder kept, the first encode that needs one runs detection, which is why the
    // expected call lists below begin with a probe.
    ff::ResetVideoEncoderForTesting();
    ff::SetRenderNodeFolderForTesting(dir);  // no render node: no VA-API
    clip.Path = dir + "/clip.mp4";
    std::ofstream(clip.Path) << "not really a video";
    clip.ClipStartPoint = 0;
    clip.ClipEndPoint = 60;
    clip.FileResolutionWidth = 1920;
    clip.FileResolutionHeight = 1080;
    clip.ResolutionWidth = 1920;
    clip.ResolutionHeight = 1080;
    clip.Framerate = 60;
    // The export compares its target with this size: a target of 8,000,000 turns size mode on,
    // while 9,000,000, being equal, does not.
    clip.Filesize = 9'000'000;
  }
  // Null and empty values restore the driver's own defaults. The folder goes last, after nothing
  // in the driver's settings for the executor, feedback or render nodes refers to the fixture any
  // more.
  void TearDown() override {
    ff::SetProcessExecutor(nullptr);
    ff::SetEncodingFeedback(nullptr);
    ff::ResetVideoEncoderForTesting();
    ff::SetRenderNodeFolderForTesting("");
    fsys::remove_all(dir);
  }
  // The calls after the encoder detection (which the first encode runs).
  std::vector<executils::FakeExec::Call> Calls() { return exec->Calls(); }

  std::string dir, script;
  // GoogleTest builds a new fixture object for each test, so the recorded calls and feedback start
  // empty every time.
  std::shared_ptr<executils::FakeExec> exec = std::make_shared<executils::FakeExec>();
  std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
  rd::ReelmarkClip clip;
};

// Runs two exports in one process: the first in size mode with detection before it, the second
// outside size mode with the encoder already known.
TEST_F(ReelmarkDriver, ExportInSizeModeProbesOnceAndCapsTheVideoRate) {
  rd::ClipEncodingParams params;
  params.TargetFilesize = 8'000'000;
  params.TargetVideoBitrate = 99999;  // not used in size mode
  const std::string out = dir + "/out.mp4";
  // The empty context is a default stop_token, which can never be stopped, so this export runs to
  // its end.
  ASSERT_TRUE(ff::EncodeReelmarkClip({}, "s1", out, false, clip, params, {}));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "CommandContext");
  EXPECT_EQ(calls[0].args, (Args{"-t", "1", "-f", "lavfi", "-i", "color=c=black:s=1280x720", "-c:v", "h264_nvenc",
                                 "-f", "mp4", "-y", "/dev/null"}));
  EXPECT_EQ(calls[1].op, "CommandContext");
  EXPECT_EQ(calls[1].program, script);
  // The video rate comes from the target, not from TargetVideoBitrate. The target of 8,000,000
  // bytes is 64 Mbit, about 1067 kbit/s over 60 s; 764k video plus 192k audio is 956 kbit/s, or
  // about 7.2 MB, which leaves room below the target.
  EXPECT_EQ(calls[1].args, (Args{"-stream_loop", "0", "-i", clip.Path, "-f", "mp4", "-c:v", "h264_nvenc", "-c:a", "aac",
                                 "-b:a", "192k", "-b:v", "764k", "-rc", "cbr", "-filter_complex_script", "pipe:0",
                                 "-progress", "pipe:1", "-y", out}));
  // 30 of 60 seconds at twice real time: 50 %, 15 s left; then the final 100 %.
  EXPECT_EQ(feedback->calls, (std::vector<RecordingFeedback::Call>{{"s1", 50, 15}, {"s1", 100, 0}}));
  EXPECT_EQ(ff::VideoEncoder(), "h264_nvenc");

  // Outside size mode: the encoder's quality options, no -b:v; the encoder is not probed again.
  params.TargetFilesize = 9'000'000;  // not below the clip's size
  // A start point above zero adds "-ss 2.5" ahead of the input, where FFmpeg seeks in the file
  // before decoding. At start point 0 the option is left out, as the first export shows.
  clip.ClipStartPoint = 2.5;
  ASSERT_TRUE(ff::EncodeReelmarkClip({}, "s2", out, false, clip, params, {}));
  calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args, (Args{"-ss", "2.5", "-stream_loop", "0", "-i", clip.Path, "-f", "mp4", "-c:v", "h264_nvenc",
                                 "-c:a", "aac", "-b:a", "192k", "-rc", "vbr", "-cq", "19", "-qmin", "19", "-qmax", "19",
                                 "-profile:v", "high", "-filter_complex_script", "pipe:0", "-progress", "pipe:1", "-y",
                                 out}));
}

// Sixty seconds of audio at 192 kbit/s alone take 11.52 Mbit, more than the 8 Mbit the target
// allows, so the export must fail before its child starts.
TEST_F(ReelmarkDriver, ExportRefusedBeforeStartWhenNoVideoRateIsLeft) {
  rd::ClipEncodingParams params;
  params.TargetFilesize = 1'000'000;  // 8 Mbit, less than 60 s of 192k audio
  auto st = ff::EncodeReelmarkClip({}, "s", dir + "/out.mp4", false, clip, params, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "fileTooBig");
  // Callers can tell this failure from others by its type, not just its text, and read the refused
  // target from it.
  const auto* big = st.error().As<ff::FileTooBigErr>();
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->TargetSize, 1'000'000);
  // A detection probe may have run, so the test does not ask for an empty call list. It checks
  // instead that no command had the export's output path as its last argument.
  for (const auto& c : Calls()) EXPECT_NE(c.args.back(), dir + "/out.mp4") << "ffmpeg was started";
}

// Every row has a single defect, so its error text can come from one check alone. The last part
// covers the successful path, which has a side effect on an existing output.
TEST_F(ReelmarkDriver, PreEncodeChecksInOrder) {
  const std::string out = dir + "/out.mp4";
  const struct {
    const char* name;
    double start, end;
    std::string path, output;
    std::string error;
  } cases[] = {
      {"equal points", 5, 5, clip.Path, out, "Invalid clip trimming points: Start 5, End 5)"},
      {"negative start", -1, 5, clip.Path, out, "Invalid clip trimming points: Start -1, End 5)"},
      {"missing input", 0, 5, dir + "/none.mp4", out,
       "Error accessing input video " + dir + "/none.mp4: stat " + dir + "/none.mp4: no such file or directory"},
      {"no output", 0, 5, clip.Path, "", "no path to encode to given"},
      {"same path", 0, 5, clip.Path, clip.Path,
       "Clip trimming: input and output file paths specified are the same: " + clip.Path},
  };
  for (const auto& c : cases) {
    rd::ReelmarkClip k = clip;
    k.ClipStartPoint = c.start;
    k.ClipEndPoint = c.end;
    k.Path = c.path;
    auto st = ff::checkBeforeEncode(c.output, k);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.error) << c.name;
  }
  // A successful check deletes a file already at the output path, so what is found there
  // afterwards comes from the new encode.
  std::ofstream(out) << "old";
  ASSERT_TRUE(ff::checkBeforeEncode(out, clip));
  EXPECT_FALSE(fsys::exists(out));
}

// Pins the argument vectors of the three other locked operations, run in a row so that the count
// of calls also shows which of them needs an encoder.
TEST_F(ReelmarkDriver, StillImageCutAndMontageCommandLines) {
  ASSERT_TRUE(ff::EncodeReelmarkScreenshot({}, {}, dir + "/shot.jpg", 1.25, clip, {}));
  ASSERT_TRUE(ff::TrimClip({}, dir + "/cut.mp4", 0.1, 12.5, clip));
  rd::ReelmarkClip other = clip;
  other.Path = dir + "/other.mp4";
  ASSERT_TRUE(ff::MontageClips({}, {clip, other}, dir + "/m.mp4", {"Game"}, 1080, 1920, 60));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);  // still image (no detection), detection, cut, montage
  // The still image uses mjpeg, so it needs no H.264 detection and is the first call. Here "-ss"
  // follows the input, which makes it an output option: FFmpeg drops frames up to 1.25 s of the
  // filtered result.
  EXPECT_EQ(calls[0].args, (Args{"-stream_loop", "0", "-i", clip.Path, "-ss", "1.25", "-filter_complex_script",
                                 "pipe:0", "-c:v", "mjpeg", "-update", "true", "-frames:v", "1", "-y",
                                 dir + "/shot.jpg"}));
  // Argument 7 is the value after "-c:v" in a probe without a device: six arguments describe the
  // one-second black source, then come the option and the encoder.
  EXPECT_EQ(calls[1].args[7], "h264_nvenc");
  // The cut seeks before the input and limits the length after it, so 12.5 is a duration and not
  // an end time. "-map 0" takes every stream instead of FFmpeg's default choice of one per type.
  EXPECT_EQ(calls[2].args, (Args{"-ss", "0.1", "-i", clip.Path, "-t", "12.5", "-avoid_negative_ts", "make_zero", "-map",
                                 "0", "-c:v", "h264_nvenc", "-c:a", "aac", "-rc", "vbr", "-cq", "19", "-qmin", "19",
                                 "-qmax", "19", "-profile:v", "high", dir + "/cut.mp4"}));
  EXPECT_EQ(calls[3].args, (Args{"-i", clip.Path, "-i", other.Path, "-filter_complex_script", "pipe:0", "-map", "[outv]",
                                 "-map", "[track0]", "-c:v", "h264_nvenc", "-c:a", "aac", "-rc", "vbr", "-cq", "19",
                                 "-qmin", "19", "-qmax", "19", "-profile:v", "high", "-y", dir + "/m.mp4"}));

  // An ffmpeg that ends well without writing the picture (a time past the window's last frame).
  ff::SetFfmpegPath(WriteScript(dir + "/ffmpeg-nothing", "cat >/dev/null\n"));
  // Exit code 0 is not enough for a still image: the encode also has to find the picture, or the
  // caller would be told of a file that does not exist.
  auto empty = ff::EncodeReelmarkScreenshot({}, {}, dir + "/none.jpg", 3.5, clip, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "ffmpeg wrote no picture of clip " + clip.Path + " at 3.5 s to " + dir + "/none.jpg");
}

TEST_F(ReelmarkDriver, QualityOptionsPerEncoder) {
  EXPECT_EQ(ff::getEncoderQualityOption("h264_vaapi"), (Args{"-rc_mode", "CQP", "-qp", "19"}));
  EXPECT_EQ(ff::getEncoderQualityOption("h264_qsv"), (Args{"-global_quality", "19", "-look_ahead", "1"}));
  EXPECT_EQ(ff::getEncoderQualityOption("libx264"), (Args{"-crf", "19", "-preset", "veryfast"}));
  // An encoder outside the known four gets no quality arguments and no error, so FFmpeg's own
  // defaults apply to it.
  EXPECT_EQ(ff::getEncoderQualityOption("h264_amf"), Args{});
  // Input arguments are appended to those passed in. A start of 5 yields "-ss 5" and a start of 0
  // yields none; a looping input gets "-stream_loop -1", which repeats it without end, and any
  // other gets 0.
  EXPECT_EQ(ff::getGifsArgs({{"/c.mp4", 5, false}, {"/g.gif", 0, true}}, {"x"}),
            (Args{"x", "-ss", "5", "-stream_loop", "0", "-i", "/c.mp4", "-stream_loop", "-1", "-i", "/g.gif"}));
}

// Checks which watermark picture is chosen and where it lands. Positions are fractions of the
// whole frame and name the picture's top left corner, so right and bottom placements subtract the
// picture's own width or height.
TEST_F(ReelmarkDriver, BrandWatermarkPictureAndPlacement) {
  for (const char* name : {"kvoverlay_tiny.gif", "kvoverlay_small.gif", "kvoverlay_medium.gif", "kvoverlay_large.gif"}) {
    std::ofstream(dir + "/" + name) << "GIF89a";
  }
  std::string position = "bottom-left";
  ff::BrandEnvironment env;
  env.reelmarkDataPath = [this] { return dir; };
  // The lambda refers to the local variable, so assigning `position` later changes the setting
  // without installing the environment again.
  env.position = [&position] { return position; };
  ff::SetBrandEnvironment(env);

  // Width 1280 still takes the small picture and 1281 the medium one. Corner placements keep 2/9
  // of the height as margin, centred ones 1/15. For the cropped bottom-center row the crop is 9 *
  // 1080 / 16 = 607.5 pixels wide, so the 125 pixel picture starts at 600 + (607.5 - 125) / 2 =
  // 841.25, or about 0.438 of 1920.
  const struct {
    int64_t width, height;
    const char* crop;
    std::optional<rd::Point> point;
    const char* position;
    const char* picture;
    double x, y;
  } cases[] = {
      {1280, 720, "", std::nullopt, "bottom-left", "kvoverlay_small.gif", 0, 1 - 66.0 / 720 - 2.0 / 9},
      {1281, 720, "", std::nullopt, "top-right", "kvoverlay_medium.gif", 1 - 300.0 / 1281, 2.0 / 9},
      {1920, 1080, "", std::nullopt, "top-center", "kvoverlay_medium.gif", 0.5 - 0.5 * 300 / 1920, 1.0 / 15},
      {2560, 1440, "", std::nullopt, "bottom-right", "kvoverlay_large.gif", 1 - 400.0 / 2560, 1 - 106.0 / 1440 - 2.0 / 9},
      // Inside the 9:16 rectangle starting at x 600 (607.5 pixels wide at 1080 high).
      {1920, 1080, "9x16", rd::Point{600, 0}, "top-left", "kvoverlay_tiny.gif", 600.0 / 1920, 2.0 / 9},
      {1920, 1080, "9x16", rd::Point{600, 0}, "bottom-center", "kvoverlay_tiny.gif",
       (600.0 / 1920 + (600 + 9 * 1080 * 0.0625 - 125) / 1920) * 0.5, 1 - 33.0 / 1080 - 1.0 / 15},
      // Without its point a vertical crop places the mark as if uncropped.
      {1920, 1080, "9x16", std::nullopt, "top-right", "kvoverlay_tiny.gif", 1 - 125.0 / 1920, 2.0 / 9},
  };
  for (const auto& c : cases) {
    rd::ReelmarkClip k = clip;
    k.FileResolutionWidth = c.width;
    k.FileResolutionHeight = c.height;
    k.CropFormat = c.crop;
    k.CropTopLeft = c.point;
    position = c.position;
    auto effects = ff::addBrandOverlay(true, {rd::Effect{"mine", 0, 1, "null", nullptr}}, k);
    ASSERT_TRUE(effects) << effects.error().Text();
    ASSERT_EQ(effects->size(), 2u);
    // The watermark is appended after the clip's own effects, whose order is kept.
    const rd::Effect& e = effects->back();
    EXPECT_EQ(e.Id, "brand-overlay");
    EXPECT_EQ(e.Type, "overlay");
    EXPECT_EQ(e.Start, 0);
    EXPECT_EQ(e.End, 60);
    EXPECT_EQ(e.Data["image"], dir + "/" + c.picture) << c.picture;
    EXPECT_DOUBLE_EQ(e.Data["position"]["start"]["x"].get<double>(), c.x) << c.width << c.position;
    EXPECT_DOUBLE_EQ(e.Data["position"]["start"]["y"].get<double>(), c.y) << c.width << c.position;
    // Equal start and end positions keep the mark still for the clip's full 60 seconds.
    EXPECT_EQ(e.Data["position"]["start"], e.Data["position"]["end"]);
    EXPECT_EQ(e.Data["loop"], false);
    EXPECT_EQ(e.Data["size"]["width"], 0);
  }
  EXPECT_EQ(ff::addBrandOverlay(false, {}, clip)->size(), 0u);

  // An unknown position fails the whole call instead of falling back to a default corner.
  position = "middle";
  auto bad = ff::addBrandOverlay(true, {}, clip);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "error creating brand overlay effect: invalid brand overlay position");
  position = "bottom-left";
  // The fixture's clip is 1920 wide and uncropped, so the medium picture is the one it needs;
  // removing the others would not cause this error.
  fsys::remove(dir + "/kvoverlay_medium.gif");
  auto missing = ff::addBrandOverlay(true, {}, clip);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "error creating brand overlay effect: brand overlay image path file does not exist");
  // TearDown does not touch the brand environment, and the installed lambdas refer to this fixture
  // and to a local variable, so the defaults have to be back before the test returns.
  ff::SetBrandEnvironment({});
}

// Feeds `text` through a pipe to encodeProgress and records the callbacks.
struct ProgressRun {
  std::vector<std::tuple<int64_t, bool, double, double>> calls;
  base::Status status;
};
// The whole text goes into the pipe before anything reads it, so it must stay smaller than the
// pipe's buffer or the write would block. Closing the write end then lets the reader see the end
// of output, which the case without an end block relies on.
ProgressRun RunProgress(const std::string& text) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  EXPECT_TRUE(base::WriteToPipe(p[1], text));
  close(p[1]);
  ProgressRun run;
  run.status = ff::encodeProgress({}, p[0], [&](int64_t total, bool done, double secs, double speed) {
    run.calls.emplace_back(total, done, secs, speed);
  });
  // The caller still owns the read end after encodeProgress returns.
  close(p[0]);
  return run;
}

// A block is a run of key=value lines closed by a "progress" line. The rows show how values are
// read, for example 00:01:02.5 as 62.5 s and 01:00:00.25 as 3600.25 s, and what is reported when a
// value is absent or unusable: -1 for the total, 0 for the speed.
TEST(ReelmarkDriverProgress, BlocksBecomeCallbacks) {
  using Call = std::tuple<int64_t, bool, double, double>;
  const struct {
    const char* name;
    std::string text;
    std::vector<Call> calls;
    const char* error;  // nullptr: success
  } cases[] = {
      {"a block and the end",
       "out_time=00:01:02.500000\ntotal_size=1000\nspeed=1.5x\nprogress=continue\ntotal_size=2048\nprogress=end\n",
       {{1000, false, 62.5, 1.5}, {2048, true, 0, 0}},
       nullptr},
      {"speed N/A is 0, a leading blank and several x are dropped",
       "out_time=01:00:00.250000\nspeed=N/A\nprogress=continue\nout_time=00:00:01.000000\nspeed= 2.5xx\nprogress=continue\n",
       {{-1, false, 3600.25, 0}, {-1, false, 1, 2.5}},
       nullptr},
      {"an end block without total_size reports -1", "progress=end\n", {{-1, true, 0, 0}}, nullptr},
      {"a block without a usable out_time calls nothing; keys do not leak into the next block",
       "out_time=N/A\ntotal_size=5\nprogress=continue\nprogress=end\n",
       {{-1, true, 0, 0}},
       nullptr},
      {"a later key replaces the earlier one", "total_size=1\ntotal_size=x\nprogress=end\n", {{-1, true, 0, 0}}, nullptr},
      {"end of output without an end block", "out_time=00:00:01.000000\n", {}, nullptr},
      {"a line without =", "frame=1\ngarbage\nprogress=end\n", {}, "error splitting string into key/value pair: garbage"},
  };
  for (const auto& c : cases) {
    auto run = RunProgress(c.text);
    EXPECT_EQ(run.calls, c.calls) << c.name;
    if (c.error) {
      // The garbage row expects no callbacks although an end block follows the bad line, so
      // reading has to stop at the first line it cannot split.
      ASSERT_FALSE(run.status) << c.name;
      EXPECT_EQ(run.status.error().Text(), c.error);
    } else {
      EXPECT_TRUE(run.status) << c.name;
    }
  }
}

// Nothing is written and the write end stays open until the last line, so neither data nor end of
// output can wake the reader. The stop request after 50 ms is the one thing that can end the call.
TEST(ReelmarkDriverProgress, ACancelledContextEndsTheWaitAtOnce) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::stop_source src;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    src.request_stop();
  });
  auto st = ff::encodeProgress(src.get_token(), p[0], [](int64_t, bool, double, double) { ADD_FAILURE(); });
  // The join comes before the assertions because ASSERT_FALSE returns from the test on failure,
  // and destroying a thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");
  close(p[0]);
  close(p[1]);
}

// Compares a full two-part graph. Part a lasts 12 - 2 = 10 s and its timestamps restart at 0, so
// its fade-out starts at 10 - 0.25 = 9.75. The first part has no fade-in and the last no fade-out,
// as fades belong to the boundaries between parts.
TEST(ReelmarkDriverMontage, WorkedExampleGraph) {
  rd::ReelmarkClip a, b;
  a.ClipStartPoint = 2, a.ClipEndPoint = 12;
  a.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}, {"Mic", 1, false}};
  b.ClipStartPoint = 0, b.ClipEndPoint = 5;
  // Part b has no "Mic". FFmpeg's concat needs the same streams from every part, so the missing
  // one is made from b's first audio stream at volume 0, cut to the same window.
  b.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}};
  // The height comes before the width in this call, while the graph's scale and pad filters take
  // the width first.
  auto f = ff::clipsToFilter({a, b}, {"Game", "Mic"}, "1080", "1920", "60");
  EXPECT_EQ(f.graph,
            "[0:v]fps=60[vfr0];"
            "[1:v]fps=60[vfr1];"
            "[vfr0]trim=start=2:end=12,setpts=PTS-STARTPTS[vt0];[vt0]fade=t=out:st=9.75:d=0.25[vf0];"
            "[0:a:0]atrim=start=2:end=12,asetpts=PTS-STARTPTS[aGame0];"
            "[0:a:1]atrim=start=2:end=12,asetpts=PTS-STARTPTS[aMic0];"
            "[vfr1]trim=start=0:end=5,setpts=PTS-STARTPTS[vt1];[vt1]fade=t=in:st=0:d=0.25[vf1];"
            "[1:a:0]atrim=start=0:end=5,asetpts=PTS-STARTPTS[aGame1];"
            "[vf0]scale=1920:1080:force_original_aspect_ratio=decrease,setsar=1:1,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:black[vs0];"
            "[vf1]scale=1920:1080:force_original_aspect_ratio=decrease,setsar=1:1,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:black[vs1];"
            "[1:a:0]atrim=start=0:end=5,asetpts=PTS-STARTPTS[aSilence1];[aSilence1]volume=0[aMic1];"
            "[vs0][aGame0][aMic0][vs1][aGame1][aMic1]concat=n=2:v=1:a=2[outv][track0][track1]");
  // The output tracks are numbered in the order of the requested names, so "Game" becomes track0
  // and "Mic" track1.
  EXPECT_EQ(f.maps, (Args{"-map", "[outv]", "-map", "[track0]", "-map", "[track1]"}));
}

// Covers a montage of one part, a middle part, and parts lacking more than one track.
TEST(ReelmarkDriverMontage, GraphEdgeCases) {
  rd::ReelmarkClip one;
  one.ClipStartPoint = 0.5, one.ClipEndPoint = 1e6;
  // With no track names asked for, the result still carries one silent audio track. A single part
  // has no boundary, so it gets no fade at all, and the end point 1e6 appears in the short form
  // 1e+06.
  auto single = ff::clipsToFilter({one}, {}, "720", "1280", "30");
  EXPECT_EQ(single.graph,
            "[0:v]fps=30[vfr0];"
            "[vfr0]trim=start=0.5:end=1e+06,setpts=PTS-STARTPTS[vf0];"
            "[vf0]scale=1280:720:force_original_aspect_ratio=decrease,setsar=1:1,pad=1280:720:(ow-iw)/2:(oh-ih)/2:black[vs0];"
            "[0:a:0]atrim=start=0.5:end=1e+06,asetpts=PTS-STARTPTS[aSilence0];[aSilence0]volume=0[aSilence0];"
            "[vs0][aSilence0]concat=n=1:v=1:a=1[outv][track0]");
  EXPECT_EQ(single.maps, (Args{"-map", "[outv]", "-map", "[track0]"}));

  // Three parts: the middle one fades in and out; the last lacks two tracks and splits silence.
  rd::ReelmarkClip c0, c1, c2;
  c0.ClipEndPoint = c1.ClipEndPoint = c2.ClipEndPoint = 4;
  c0.AudioTracksProps = c1.AudioTracksProps =
      std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}, {"Chat", 1, false}};
  auto three = ff::clipsToFilter({c0, c1, c2}, {"Game", "Chat"}, "1", "1", "1");
  EXPECT_TRUE(base::strings::Contains(three.graph, "[vt1]fade=t=in:st=0:d=0.25,fade=t=out:st=3.75:d=0.25[vf1];"));
  // Two missing tracks need two copies of the silence, since a label in a filter graph can be
  // consumed once. The worked example lacks a single track and so has no asplit.
  EXPECT_TRUE(base::strings::Contains(
      three.graph,
      "[2:a:0]atrim=start=0:end=4,asetpts=PTS-STARTPTS[aSilence2];[aSilence2]volume=0[aSilence2];[aSilence2]asplit=2[aGame2][aChat2];"))
      << three.graph;
  EXPECT_EQ(ff::getAudioTraksPropsByName(c0.AudioTracksProps, "Chat"), 1);
  // Both an unknown name and an absent list give -1, the value that leads to silence for that
  // part.
  EXPECT_EQ(ff::getAudioTraksPropsByName(c0.AudioTracksProps, "Mic"), -1);
  EXPECT_EQ(ff::getAudioTraksPropsByName(std::nullopt, "Game"), -1);
}

// Debian's ffmpeg has no working hardware encoder without the hardware.
// An ffmpeg whose probes of the `failing` encoders end with an error naming them; everything else
// runs as the stand-in does.
std::string FailingFfmpeg(const std::string& path, const std::string& failing) {
  // The script compares each of its arguments with the failing names as a whole word, by putting
  // spaces around both. With "h264_vaapi h264_nvenc" the argument h264_nvenc matches and mp4 does
  // not. A match writes to standard error and exits with 1, which is how a probe reports that an
  // encoder does not work.
  return WriteScript(path, "for a do case ' " + failing + " ' in *\" $a \"*) echo \"no $a here\" >&2; exit 1;; esac; done\n"
                           "cat >/dev/null\nprintf 'total_size=2000\\nprogress=end\\n'\n");
}

TEST_F(ReelmarkDriver, DetectionTakesTheFirstWorkingEncoderWithItsDevice) {
  // Two render nodes: the first by name is the device.
  std::ofstream(dir + "/renderD129").close();
  std::ofstream(dir + "/renderD128").close();
  // This name sorts ahead of the render nodes, so choosing the plain first entry of the folder
  // would pick it; the expected device shows that it is passed over.
  std::ofstream(dir + "/card0").close();
  const Args probe = {"-t", "1", "-f", "lavfi", "-i", "color=c=black:s=1280x720"};
  struct Case {
    std::string failing;
    std::string chosen;  // empty: none works
    size_t probes;
  };
  const Case cases[] = {
      {"", "h264_vaapi", 1},
      {"h264_vaapi", "h264_nvenc", 2},
      {"h264_vaapi h264_nvenc", "h264_qsv", 3},
      {"h264_vaapi h264_nvenc h264_qsv", "libx264", 4},
      {"h264_vaapi h264_nvenc h264_qsv libx264", "", 4},
  };
  int n = 0;
  for (const auto& c : cases) {
    ff::ResetVideoEncoderForTesting();
    // A fresh executor for every case starts the count at zero, so the number of calls equals the
    // number of probes.
    exec = std::make_shared<executils::FakeExec>();
    ff::SetProcessExecutor(exec);
    ff::SetFfmpegPath(FailingFfmpeg(dir + "/ffmpeg-" + std::to_string(n++), c.failing));
    auto st = ff::initVideoEncoder({});
    EXPECT_EQ(ff::VideoEncoder(), c.chosen) << c.failing;
    auto calls = exec->Calls();
    ASSERT_EQ(calls.size(), c.probes) << c.failing;
    // The first probe is h264_vaapi in every case, with the device ahead of the inputs and the
    // upload as its video filter. The hardware encoder takes frames in device memory, so a probe
    // without these would say nothing about a real encode.
    Args vaapi = {"-vaapi_device", dir + "/renderD128"};
    vaapi.insert(vaapi.end(), probe.begin(), probe.end());
    vaapi.insert(vaapi.end(), {"-vf", "format=nv12,hwupload", "-c:v", "h264_vaapi", "-f", "mp4", "-y", "/dev/null"});
    EXPECT_EQ(calls[0].args, vaapi);
    if (c.chosen.empty()) {
      ASSERT_FALSE(st);
      // The error carries what each failed probe wrote, in the order tried, so the reason for
      // every encoder can be read from a single message.
      EXPECT_EQ(st.error().Text(), "could not find valid video encoder\noutputs:\nno h264_vaapi here\n\n\nno h264_nvenc "
                                   "here\n\n\nno h264_qsv here\n\n\nno libx264 here\n");
      // Not kept: the next encode probes again.
      EXPECT_FALSE(ff::initVideoEncoder({}));
      // Four more probes on top of the first four show that a failed detection is repeated in
      // full.
      EXPECT_EQ(exec->Calls().size(), 8u);
    } else {
      EXPECT_TRUE(st) << st.error().Text();
      Args last = c.chosen == "h264_vaapi" ? vaapi : probe;
      if (c.chosen != "h264_vaapi") last.insert(last.end(), {"-c:v", c.chosen, "-f", "mp4", "-y", "/dev/null"});
      EXPECT_EQ(calls.back().args, last) << c.failing;
      // Kept for the process.
      EXPECT_TRUE(ff::initVideoEncoder({}));
      // The count stays the same after a second call, which means that the kept encoder was used
      // without starting a child.
      EXPECT_EQ(exec->Calls().size(), c.probes);
    }
  }

  // With the caller's context cancelled, nothing is kept and no failure reported.
  ff::ResetVideoEncoderForTesting();
  std::stop_source cancelled;
  cancelled.request_stop();
  // A stopped context counts as a success with no encoder, so callers cannot take a good status as
  // proof that VideoEncoder() is set.
  EXPECT_TRUE(ff::initVideoEncoder(cancelled.get_token()));
  EXPECT_EQ(ff::VideoEncoder(), "");
}

// Covers the software encoder, reached after the probes of h264_nvenc and h264_qsv fail; VA-API is
// skipped because there is no render node.
TEST_F(ReelmarkDriver, Libx264SizeModeHoldsTheRateWithoutConstantQuality) {
  ff::SetFfmpegPath(FailingFfmpeg(dir + "/ffmpeg-x264", "h264_nvenc h264_qsv"));
  rd::ClipEncodingParams params;
  params.TargetFilesize = 8'000'000;
  const std::string out = dir + "/out.mp4";
  ASSERT_TRUE(ff::EncodeReelmarkClip({}, "s1", out, false, clip, params, {}));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);  // three probes, the export
  // The maximum rate equals the target rate and the buffer is twice that, 2 * 764k = 1528k, so
  // peaks stay bounded. "-crf" is left out because constant quality lets the rate follow the
  // content, which could pass the target size, while the preset stays.
  EXPECT_EQ(calls[3].args, (Args{"-stream_loop", "0", "-i", clip.Path, "-f", "mp4", "-c:v", "libx264", "-c:a", "aac",
                                 "-b:a", "192k", "-b:v", "764k", "-maxrate", "764k", "-bufsize", "1528k", "-preset",
                                 "veryfast", "-filter_complex_script", "pipe:0", "-progress", "pipe:1", "-y", out}));
  // Outside size mode: constant quality.
  params.TargetFilesize = 0;
  ASSERT_TRUE(ff::EncodeReelmarkClip({}, "s2", out, false, clip, params, {}));
  calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].args, (Args{"-stream_loop", "0", "-i", clip.Path, "-f", "mp4", "-c:v", "libx264", "-c:a", "aac",
                                 "-b:a", "192k", "-crf", "19", "-preset", "veryfast", "-filter_complex_script", "pipe:0",
                                 "-progress", "pipe:1", "-y", out}));
}

// Checks that each kind of encode opens the device and moves its video there. They do it in
// different places: the cut with "-vf", the montage and the export at the end of their filter
// graphs.
TEST_F(ReelmarkDriver, VaapiEncodesOpenTheDeviceAndUploadTheirVideo) {
  // The node is made after SetUp has chosen the folder, which works because the folder is searched
  // when detection runs.
  std::ofstream(dir + "/renderD128").close();
  ASSERT_TRUE(ff::TrimClip({}, dir + "/cut.mp4", 0.5, 2, clip));
  rd::ReelmarkClip other = clip;
  other.Path = dir + "/other.mp4";
  ASSERT_TRUE(ff::MontageClips({}, {clip, other}, dir + "/m.mp4", {"Game"}, 1080, 1920, 60));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);  // the probe, the cut, the montage
  const std::string node = dir + "/renderD128";
  EXPECT_EQ(calls[1].args, (Args{"-vaapi_device", node, "-ss", "0.5", "-i", clip.Path, "-t", "2", "-avoid_negative_ts",
                                 "make_zero", "-map", "0", "-vf", "format=nv12,hwupload", "-c:v", "h264_vaapi", "-c:a",
                                 "aac", "-rc_mode", "CQP", "-qp", "19", dir + "/cut.mp4"}));
  // The mapped video is [outvup], the result of the upload, and not the [outv] that the software
  // path maps. The audio needs no upload and keeps its label.
  EXPECT_EQ(calls[2].args, (Args{"-vaapi_device", node, "-i", clip.Path, "-i", other.Path, "-filter_complex_script",
                                 "pipe:0", "-map", "[outvup]", "-map", "[track0]", "-c:v", "h264_vaapi", "-c:a", "aac",
                                 "-rc_mode", "CQP", "-qp", "19", "-y", dir + "/m.mp4"}));
  // The export's graph (kept by the stand-in) ends in the upload of its video.
  ff::SetFfmpegPath(WriteScript(dir + "/ffmpeg-graph", "cat >" + dir + "/graph.txt\nprintf 'progress=end\\n'\n"));
  const std::string out = dir + "/out.mp4";
  ASSERT_TRUE(ff::EncodeReelmarkClip({}, "s", out, false, clip, {}, {}));
  calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  // The labels at the end of the graph are mapped by name, so the encoder receives the uploaded
  // video and not the picture before it.
  EXPECT_EQ(calls[3].args, (Args{"-vaapi_device", node, "-stream_loop", "0", "-i", clip.Path, "-map", "[kvv]", "-map",
                                 "[kva]", "-f", "mp4", "-c:v", "h264_vaapi", "-c:a", "aac", "-b:a", "192k",
                                 "-rc_mode", "CQP", "-qp", "19", "-filter_complex_script", "pipe:0", "-progress",
                                 "pipe:1", "-y", out}));
  std::ifstream in(dir + "/graph.txt");
  // The parentheses around the first iterator make this a variable; without them the line could be
  // read as the declaration of a function.
  const std::string graph((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(base::strings::HasSuffix(graph, "[kvu][kva];[kvu]format=nv12,hwupload[kvv]")) << graph;
}

}  // namespace driver_test
