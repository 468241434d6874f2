// The driver on real files made with ffmpeg's lavfi sources, encoding with what this machine has
// (libx264 where no GPU encoder works): the real command lines, graphs, progress, size limit and
// cancellation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/encoding.h"
#include "lib/base/file.h"
#include "lib/base/process.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace media_test {

namespace ff = core::reelmark_ffmpeg;
namespace rd = core::reelmark_domains;
namespace fsys = std::filesystem;

// Runs a program to its end; its standard output, or the failure with its standard error.
base::Result<std::string> RunTool(const std::string& program, std::vector<std::string> args) {
  // Both streams must be set to Capture before Run. The tool's error output is added to the
  // failure text, so a failing test shows what ffmpeg itself complained about.
  auto cmd = base::Command(program, std::move(args));
  cmd->Stdout = base::CmdStream::Capture;
  cmd->Stderr = base::CmdStream::Capture;
  if (auto st = cmd->Run(); !st) return base::Fail(st.error().Text() + ": " + cmd->CapturedStderr());
  return cmd->CapturedStdout();
}

// Enough for calls that just read the file; the window, the sizes and the frame rate keep their
// defaults.
rd::ReelmarkClip PathOnly(const std::string& path) {
  rd::ReelmarkClip c;
  c.Path = path;
  return c;
}

// Gives each test a folder of its own and points the driver at the installed ffmpeg. The ffmpeg
// path, encoder choice, render node folder and feedback sink are settings of the driver that
// outlast a test, so SetUp and TearDown have to reset them in pairs. The process id in the folder
// name keeps test processes running side by side apart.
class ReelmarkMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = base::LookPath("ffmpeg");
    // Skipping here skips the test body, but TearDown still runs, with `dir` empty.
    if (!found) GTEST_SKIP() << "ffmpeg is not installed";
    ffmpeg = *found;
    dir = base::path::Clean(::testing::TempDir() + "/reelmark_media_" + std::to_string(getpid()));
    fsys::remove_all(dir);
    fsys::create_directories(dir);
    ff::SetFfmpegPath(ffmpeg);
    // Forgets an encoder picked under an earlier test's settings, so that the choice is made again
    // with the ones set here.
    ff::ResetVideoEncoderForTesting();
    // No render node: the encoders this machine has without one.
    ff::SetRenderNodeFolderForTesting(dir);
  }
  void TearDown() override {
    ff::SetFfmpegPath("");
    ff::SetRenderNodeFolderForTesting("");
    // The sink has to go before the next test: its callback may hold references to local variables
    // of a test body that has already returned.
    ff::SetEncodingFeedback(nullptr);
    ff::ResetVideoEncoderForTesting();
    // The check covers a test skipped in SetUp before the folder got its name.
    if (!dir.empty()) fsys::remove_all(dir);
  }

  // A clip of `seconds` of testsrc2 at w x h, 10 frames per second, with a sine audio stream per
  // handler name.
  std::string MakeClip(const std::string& name, double seconds, int w, int h, std::vector<std::string> handlers) {
    // Input 0 is the video and inputs 1 onwards are the sine tones, one per handler name. An empty
    // list gives a clip without sound.
    const std::string path = dir + "/" + name;
    const std::string t = std::to_string(seconds);
    std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i",
                                     "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=10:d=" + t};
    for (size_t i = 0; i < handlers.size(); ++i) {
      // The tones are 200 Hz apart, 300 for the first track and 500 for the second, so the tracks
      // differ in content as well as in name.
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 200 * i) + ":d=" + t});
    }
    // The streams are mapped by hand because ffmpeg on its own would pick a single audio stream
    // and drop the others. Audio track i comes from input i + 1, after the video.
    args.insert(args.end(), {"-map", "0:v"});
    for (size_t i = 0; i < handlers.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "32k"});
    for (size_t i = 0; i < handlers.size(); ++i) {
      // The track names that the driver reads back are stored as the handler_name tag of each
      // audio stream.
      args.insert(args.end(), {"-metadata:s:a:" + std::to_string(i), "handler_name=" + handlers[i]});
    }
    args.insert(args.end(), {"-y", path});
    auto r = RunTool(ffmpeg, args);
    EXPECT_TRUE(r) << r.error().Text();
    return path;
  }

  // ffmpeg with `extraBeforeInput` before the first input and, when given, the video rate replaced.
  std::string Wrapper(const std::string& name, const std::string& extraBeforeInput = "",
                      const std::string& videoRate = "") {
    // Writes a shell script that passes its arguments on to the real ffmpeg. The loop's list is
    // fixed when the loop starts, so each pass can shift one argument off the front and append it,
    // possibly changed, at the back. After the last pass the arguments stand in their old order.
    // `prev` holds the argument before, which is how the value after -b:v, -maxrate or -bufsize is
    // recognised. With an empty `videoRate` the -n test fails and the "x" is not used.
    const std::string path = dir + "/" + name;
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "first=1\nprev=\n"
        << "for a do\n  shift\n"
        << "  if [ \"$a\" = -i ] && [ $first = 1 ]; then first=0; set -- \"$@\" " << extraBeforeInput << " -i; prev=$a; continue; fi\n"
        << "  case \"$prev\" in -b:v|-maxrate|-bufsize) [ -n \"" << videoRate << "\" ] && a=" << (videoRate.empty() ? "x" : videoRate)
        << ";; esac\n"
        << "  set -- \"$@\" \"$a\"\n  prev=$a\n"
        << "done\n"
        << "exec " << ffmpeg << " \"$@\"\n";
    // The script must be complete and closed before it is run: the text may still sit in the
    // stream's buffer, and Linux can refuse to execute a file that is open for writing.
    out.close();
    chmod(path.c_str(), 0755);
    return path;
  }

  // A failed probe gives -1, which makes the callers' length checks fail instead of having
  // std::stod throw on empty text.
  double Duration(const std::string& path) {
    auto r = RunTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? std::stod(*r) : -1;
  }
  // csv=p=0 prints bare values, one line per stream with commas between fields, so a video stream
  // followed by an audio stream reads "video\naudio". `select` limits the output to one kind, such
  // as "v". The trim removes the final line break.
  std::string Probe(const std::string& path, const std::string& entries, const std::string& select = "") {
    std::vector<std::string> args = {"-v", "error"};
    if (!select.empty()) args.insert(args.end(), {"-select_streams", select});
    args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", path});
    auto r = RunTool("ffprobe", args);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? std::string(base::strings::TrimSpace(*r)) : "";
  }

  // `start` and `end` are seconds in the file. The frame rate matches the 10 that MakeClip uses,
  // and the sizes come from the file itself. Filesize is the real size on disk, which the size
  // limit tests replace afterwards.
  rd::ReelmarkClip Clip(const std::string& path, double start, double end) {
    rd::ReelmarkClip c;
    c.Path = path;
    c.ClipStartPoint = start;
    c.ClipEndPoint = end;
    c.Framerate = 10;
    auto size = ff::GetClipResolution(c);
    EXPECT_TRUE(size) << size.error().Text();
    if (size) {
      c.ResolutionWidth = c.FileResolutionWidth = size->first;
      c.ResolutionHeight = c.FileResolutionHeight = size->second;
    }
    c.Filesize = static_cast<int64_t>(fsys::file_size(path));
    return c;
  }

  std::string ffmpeg, dir;
};

// Records the reported percentages and passes each one to an optional callback. The mutex guards
// just the list, so `onPercent` has to be set before the sink is handed to the driver.
class Feedback final : public ff::EncodingFeedbackSink {
 public:
  std::function<void(int64_t)> onPercent;
  std::mutex mu;
  std::vector<int64_t> percents;
  void EncodingFeedback(const std::string&, int64_t percent, int64_t) override {
    {
      std::lock_guard lock(mu);
      percents.push_back(percent);
    }
    // Called after the lock is released, so a callback could take the mutex itself without a
    // deadlock.
    if (onPercent) onPercent(percent);
  }
};

TEST_F(ReelmarkMedia, ProbingThumbnailAndTrackNames) {
  const std::string clip = MakeClip("clip.mp4", 1, 160, 90, {"SoundHandler", "Mic Input"});
  auto size = ff::GetClipResolution(PathOnly(clip));
  ASSERT_TRUE(size) << size.error().Text();
  EXPECT_EQ(*size, (std::pair<int64_t, int64_t>{160, 90}));

  // The deleter does nothing because the default executor is a shared object that this pointer
  // does not own.
  ff::ffmpegService svc(std::shared_ptr<executils::IExec>(&executils::Default(), [](executils::IExec*) {}),
                        ff::filters::OSFileSystem());
  auto names = svc.GetAudioTrackIds(clip);
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{"SoundHandler", "Mic Input"}));

  const std::string thumb = dir + "/thumb.jpg";
  // The file exists beforehand, so the thumbnail has to replace it and can't stop at a prompt
  // about overwriting.
  std::ofstream(thumb) << "old";
  ASSERT_TRUE(ff::GetThumbnailFromFile(clip, thumb, 0.5));
  // The height is 480 and the width follows the clip's shape: 480 * 160 / 90 is 853.3, cut to 853.
  EXPECT_EQ(Probe(thumb, "stream=width,height"), "853,480");

  auto missing = ff::GetClipResolution(PathOnly(dir + "/none.mp4"));
  ASSERT_FALSE(missing);
  // Only the beginning is compared, because the rest is ffmpeg's own error text, which varies
  // between builds.
  EXPECT_TRUE(base::strings::HasPrefix(missing.error().Text(), "Error executing ffmpeg to get resolution for " + dir +
                                                                   "/none.mp4: exit status 1, with stderr output: "))
      << missing.error().Text();
}

TEST_F(ReelmarkMedia, StoredRecordRoundTripsThroughAStreamCopy) {
  const std::string clip = MakeClip("clip.mp4", 0.5, 64, 48, {"Game"});
  struct Rec {
    std::string text;
    int64_t n = 0;
    static base::JsonFields JsonDecl() { return {"Rec", {base::JsonField<&Rec::text>("text"), base::JsonField<&Rec::n>("n")}}; }
  };
  // Escaped characters and several pieces read back byte for byte.
  const std::string tricky = "a=b;c#d\\e \n";
  // With 10 characters the record fits one piece. With 700 it is longer than 717 bytes and needs
  // at least three. The second round writes to the same path, so an existing output must be
  // replaced.
  for (size_t length : {size_t(10), size_t(700)}) {
    Rec rec;
    while (rec.text.size() < length) rec.text += tricky;
    rec.text.resize(length);
    rec.n = 1;
    const std::string out = dir + "/with_meta.mp4";
    ASSERT_TRUE(ff::WriteMetadataToFile(clip, out, rec));
    auto stored = ff::ReadMetadataJSONFromFile(out);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_TRUE(stored->found);
    EXPECT_EQ(stored->json, *base::JsonMarshal(rec)) << length;
    Rec back;
    auto [found, st] = ff::ReadMetadataFromFile(out, back);
    EXPECT_TRUE(found);
    EXPECT_TRUE(st) << st.error().Text();
    EXPECT_EQ(back.text, rec.text);
    EXPECT_EQ(back.n, 1);
    // Every stream of the input is copied.
    EXPECT_EQ(Probe(out, "stream=codec_type"), "video\naudio");
  }
  // {"text":"<x...>","n":0} is 17 bytes besides the text: 255 bytes are one piece, 256 two.
  for (size_t xs : {size_t(238), size_t(239)}) {
    // `n` stays 0 here so that it takes one digit and the 17 bytes hold.
    Rec exact;
    exact.text = std::string(xs, 'x');
    ASSERT_EQ(base::JsonMarshal(exact)->size(), xs + 17);
    const std::string out = dir + "/pieces.mp4";
    ASSERT_TRUE(ff::WriteMetadataToFile(clip, out, exact));
    auto listing = RunTool(ffmpeg, {"-v", "error", "-i", out, "-f", "ffmetadata", "-"});
    ASSERT_TRUE(listing);
    EXPECT_TRUE(base::strings::Contains(*listing, "KELVARA_META0000="));
    // With 239 characters the closing brace is byte 256 and ends up alone in the second piece.
    // With 238 there must be no second piece at all.
    EXPECT_EQ(base::strings::Contains(*listing, "KELVARA_META0001=}"), xs == 239) << *listing;
  }

  // Without pieces: not found, and a decoding error.
  Rec none;
  auto [found, st] = ff::ReadMetadataFromFile(clip, none);
  EXPECT_FALSE(found);
  EXPECT_FALSE(st);

  // Pieces 0, 1 and 3: the gap ends them; found, but the truncated text does not decode.
  const std::string gapped = dir + "/gap.mp4";
  // Without use_metadata_tags the mp4 muxer would drop keys it does not know, and the pieces would
  // not reach the file.
  ASSERT_TRUE(RunTool(ffmpeg, {"-v", "error", "-i", clip, "-map", "0", "-c", "copy", "-movflags", "use_metadata_tags",
                           "-metadata", "KELVARA_META0000={\"text\":\"ab", "-metadata", "KELVARA_META0001=cd\"",
                           "-metadata", "KELVARA_META0003=,\"n\":5}", "-y", gapped}));
  auto partial = ff::ReadMetadataJSONFromFile(gapped);
  ASSERT_TRUE(partial);
  // Pieces 0 and 1 are joined. Piece 3 holds the closing brace, so without it the text is not
  // valid JSON.
  EXPECT_EQ(partial->json, "{\"text\":\"abcd\"");
  Rec gap;
  auto [gapFound, gapSt] = ff::ReadMetadataFromFile(gapped, gap);
  EXPECT_TRUE(gapFound);
  EXPECT_FALSE(gapSt);
}

// A file that keeps ffmpeg waiting (a FIFO nobody writes) fails the read within its bound, and
// the child is gone: no reader is left on the FIFO.
TEST_F(ReelmarkMedia, AReadThatGetsNoAnswerEndsWithinItsBound) {
  // Opening a FIFO for reading blocks until a writer opens it, so ffmpeg hangs before it has read
  // a byte.
  const std::string fifo = dir + "/endless.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto stored = ff::ReadMetadataJSONFromFile(fifo, std::chrono::milliseconds(300));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().Text(), "FFmpeg error reading metadata: no answer within 300ms");
  // A non-blocking open for writing fails with ENXIO when nobody has the FIFO open for reading.
  // That makes it a test for a leftover child: if ffmpeg were still waiting, this open would
  // succeed.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_LT(writer, 0) << "a reader is still on the FIFO";
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) ::close(writer);
}

TEST_F(ReelmarkMedia, AudioTracksAndWaveforms) {
  const std::string clip = MakeClip("clip.mp4", 1, 64, 48, {"Game", "Mic"});
  ff::ffmpegService svc(std::shared_ptr<executils::IExec>(&executils::Default(), [](executils::IExec*) {}),
                        ff::filters::OSFileSystem());
  // The number is the position among the audio streams, counted from 0, so 1 means the Mic track.
  std::vector<rd::ReelmarkExtractedAudioTrack> tracks = {{dir + "/game.mp4", 0, dir + "/game.png"},
                                                         {dir + "/mic.mp4", 1, dir + "/mic.png"}};
  ASSERT_TRUE(svc.ExtractAudioTracks(clip, tracks));
  for (const auto& t : tracks) {
    EXPECT_EQ(Probe(t.Path, "stream=codec_type"), "audio") << t.Path;
    ASSERT_TRUE(svc.ExtractAudioWave(t.Path, t.WaveFormPath));
    EXPECT_EQ(Probe(t.WaveFormPath, "stream=width,height"), "1000,25");
  }
  // The tag shows that index 1 really picked the second audio stream and that the name survived
  // the extraction.
  EXPECT_EQ(RunTool("ffprobe", {"-v", "error", "-show_entries", "stream_tags=handler_name", "-of", "csv=p=0", dir + "/mic.mp4"})
                .value_or(""),
            "Mic\n");
  // All files there: nothing runs, so a broken source does not matter.
  ASSERT_TRUE(svc.ExtractAudioTracks(dir + "/gone.mp4", tracks));
  // One missing file is enough to make ffmpeg run again, and now the source that does not exist is
  // noticed.
  fsys::remove(dir + "/mic.mp4");
  auto st = svc.ExtractAudioTracks(dir + "/gone.mp4", tracks);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::strings::HasPrefix(st.error().Text(), "FFmpeg error extracting audio tracks (exit status 1):\n"))
      << st.error().Text();
}

TEST_F(ReelmarkMedia, ExportWithAGifAndATextPictureHasTheWindowsLength) {
  const std::string clip = MakeClip("clip.mp4", 2, 160, 90, {"Game", "Mic"});
    const std::string gif = dir + "/g.gif";
  // The GIF lasts 0.4 seconds while its effect lasts 0.6, so its end falls inside the effect and
  // must not change the length of the export.
  ASSERT_TRUE(RunTool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=32x32:r=5:d=0.4", "-y", gif}));
  const std::string png = dir + "/text.png";
  ASSERT_TRUE(RunTool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "color=c=red@0.5:s=160x90", "-frames:v", "1", "-y", png}));
  auto pngBytes = base::ReadFile(png);
  ASSERT_TRUE(pngBytes);
  // A separate temporary folder, so that the emptiness check later sees just the files written by
  // this export.
  const std::string tmp = dir + "/tmp";
  fsys::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);

  // The window is one second long. Inside it the effects start or end at 0.1, 0.5 and 0.7 seconds,
  // which makes four blocks, two of them with the text.
  rd::ReelmarkClip c = Clip(clip, 0.5, 1.5);
  c.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}, {"Mic", 0.5, true}};
  c.Effects = std::vector<rd::Effect>{
      {"o", 0.6, 1.2, "overlay",
       {{"image", gif},
        {"position", {{"start", {{"x", 0.1}, {"y", 0.1}}}, {"end", {{"x", 0.6}, {"y", 0.5}}}}},
        {"size", {{"width", 32}, {"height", 32}, {"scaleX", 0.5}, {"scaleY", 1}}}}},
      {"t", 0.5, 1.0, "text", {{"text", "GG"}}},
  };
  auto feedback = std::make_shared<Feedback>();
  ff::SetEncodingFeedback(feedback);
  const std::string out = dir + "/export.mp4";
  auto st = ff::EncodeReelmarkClip({}, "exp", out, false, c, {}, {{"t", base::Base64::Std().Encode(*pngBytes), ""}});
  unsetenv("TMPDIR");
  ASSERT_TRUE(st) << st.error().Text();
  // At 10 frames per second a frame lasts 0.1 seconds, so the tolerance allows for one frame more
  // or less.
  EXPECT_NEAR(Duration(out), 1.0, 0.15);
  // The clip's two audio tracks, one of them muted, come out mixed into one stream.
  EXPECT_EQ(Probe(out, "stream=codec_type"), "video\naudio");
  EXPECT_EQ(feedback->percents.back(), 100);
  EXPECT_TRUE(fsys::is_empty(tmp)) << "the text pictures outlived the export";

  // A still image of the same clip with the effects drawn.
  ASSERT_TRUE(ff::EncodeReelmarkScreenshot({}, *c.Effects, dir + "/shot.jpg", 0.6, c,
                                           {{"t", base::Base64::Std().Encode(*pngBytes), ""}}));
  EXPECT_EQ(Probe(dir + "/shot.jpg", "stream=width,height"), "160,90");
}

TEST_F(ReelmarkMedia, CancelledExportReportsSuccessAndLeavesNoFile) {
  const std::string clip = MakeClip("clip.mp4", 4, 64, 48, {"Game"});
  // Reading the input at its own rate makes the export take its length, so that it is still
  // running when the first progress arrives.
  ff::SetFfmpegPath(Wrapper("ffmpeg-realtime", "-re"));
  rd::ReelmarkClip c = Clip(clip, 0, 4);
  std::stop_source cancel;
  std::chrono::steady_clock::time_point cancelledAt{};
  auto feedback = std::make_shared<Feedback>();
  // Cancels on the first report below 100, which proves that the export was still running, and
  // notes the time once. The callback refers to local variables, which is fine as long as the
  // driver calls it while this test body runs.
  feedback->onPercent = [&](int64_t percent) {
    if (percent < 100 && !cancel.stop_requested()) {
      cancelledAt = std::chrono::steady_clock::now();
      cancel.request_stop();
    }
  };
  ff::SetEncodingFeedback(feedback);
  const std::string out = dir + "/export.mp4";
  auto st = ff::EncodeReelmarkClip(cancel.get_token(), "c", out, false, c, {}, {});
  // A cancelled export is not an error for the caller, so the missing file below is what tells it
  // apart from a finished one.
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(cancel.stop_requested()) << "no progress arrived before the end";
  // Left alone, the child would read on for the rest of the clip's four seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::milliseconds(2500)) << "the child was not killed";
  EXPECT_FALSE(fsys::exists(out));
  // The last report is 100 even after a cancel, so whoever shows the progress also sees it end.
  EXPECT_EQ(feedback->percents.back(), 100);
}

TEST_F(ReelmarkMedia, ExportGrowingPastItsTargetIsStopped) {
  const std::string clip = MakeClip("clip.mp4", 3, 320, 180, {"Game"});
  // An encoder that overshoots: the wrapper replaces the video rate and its cap with 20 Mbit/s.
  ff::SetFfmpegPath(Wrapper("ffmpeg-overshoot", "", "20000k"));
  rd::ReelmarkClip c = Clip(clip, 0, 3);
  // Pretends that the source is about 100 MB, so the target lies far below the source size
  // whatever the small test clip really weighs.
  c.Filesize = 100'000'000;
  rd::ClipEncodingParams params;
  params.TargetFilesize = 120'000;  // room for about 250 kbit/s of video
  params.TargetAudioBitrate = 32;
  const std::string out = dir + "/export.mp4";
  auto st = ff::EncodeReelmarkClip({}, "big", out, false, c, params, {});
  ASSERT_FALSE(st);
  // The caller can recognise this failure by its type and read the exceeded target from it,
  // without parsing the message.
  const auto* big = st.error().As<ff::FileTooBigErr>();
  ASSERT_NE(big, nullptr) << st.error().Text();
  EXPECT_EQ(big->TargetSize, 120'000);
  // The partly written output must be removed as well.
  EXPECT_FALSE(fsys::exists(out));
}

// Where no GPU encoder works, libx264 encodes; an export held to a size ends under it.
TEST_F(ReelmarkMedia, SizeBoundExportWithoutAGpuEndsUnderItsTarget) {
  const std::string clip = MakeClip("clip.mp4", 4, 320, 180, {"Game"});
  rd::ReelmarkClip c = Clip(clip, 0, 4);
  c.Filesize = 100'000'000;
  rd::ClipEncodingParams params;
  // 150,000 bytes over 4 seconds is 300 kbit/s in total, which leaves 268 for the video after the
  // 32 of audio and before the container's own share.
  params.TargetFilesize = 150'000;
  params.TargetAudioBitrate = 32;
  // The encoder is chosen here, ahead of the export, so that its name is known when deciding
  // whether to skip.
  ASSERT_TRUE(ff::initVideoEncoder({}));
  if (ff::VideoEncoder() != "libx264") GTEST_SKIP() << "this machine encodes with " << ff::VideoEncoder();
  const std::string out = dir + "/small.mp4";
  auto st = ff::EncodeReelmarkClip({}, "small", out, false, c, params, {});
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(fsys::exists(out));
  EXPECT_LE(static_cast<int64_t>(fsys::file_size(out)), params.TargetFilesize);
  // The limit has to be met by lowering the quality: the whole 4 seconds must still be there.
  EXPECT_NEAR(Duration(out), 4.0, 0.2);
}

// The second clip has another shape and lacks the Mic track, yet the result must have one frame
// size and both audio tracks throughout.
TEST_F(ReelmarkMedia, MontageOfTwoClipsOfDifferentSizes) {
  const std::string a = MakeClip("a.mp4", 12, 160, 90, {"Game", "Mic"});
  const std::string b = MakeClip("b.mp4", 5, 64, 64, {"Game"});
    // 10 seconds from this clip and 5 from the next give the expected 15.
    rd::ReelmarkClip ca = Clip(a, 2, 12);
  ca.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}, {"Mic", 1, false}};
  rd::ReelmarkClip cb = Clip(b, 0, 5);
  cb.AudioTracksProps = std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}};
  const std::string out = dir + "/montage.mp4";
  std::ofstream(out) << "";  // the client operation creates the file first
  // The height comes before the width here: 90, 160 produces the 160x90 picture checked below. The
  // track names decide the audio streams, so there are two although the second clip has just one.
  auto st = ff::MontageClips({}, {ca, cb}, out, {"Game", "Mic"}, 90, 160, 10);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_NEAR(Duration(out), 15, 0.3);
  EXPECT_EQ(Probe(out, "stream=width,height", "v"), "160,90");
  EXPECT_EQ(Probe(out, "stream=codec_type", "a"), "audio\naudio");
}

}  // namespace media_test
