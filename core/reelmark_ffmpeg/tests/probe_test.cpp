// The metadata text, the stream-listing patterns and the audio operations' command lines.
#include <gtest/gtest.h>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "shared/executils/tests/fake_exec.h"

namespace probe_test {

namespace ff = core::reelmark_ffmpeg;
namespace rd = core::reelmark_domains;
using Args = std::vector<std::string>;

class FakeFS final : public ff::FileSystem {
 public:
  std::set<std::string> present;
  std::set<std::string> failing;
  std::vector<std::string> asked;
  base::Result<bool> Exists(std::string_view path) override {
    asked.emplace_back(path);
    if (failing.count(std::string(path))) return base::Fail("permission denied");
    return present.count(std::string(path)) > 0;
  }
};

TEST(ReelmarkMetadataText, WriterEscapesAndSortsAndTheReaderReadsItBack) {
  ff::FFmetadata md;
  md.global = {{"b", "x=y;z#w\\v\nu"}, {"a", "1"}, {"KELVARA_META0010", "ten"}, {"KELVARA_META0002", "two"}};
  md.chapters = {{{"title", "c1"}}};
  md.streams = {{{"handler_name", "Game"}}, {{"k", "v"}}};
  const std::string text = ff::formatFFmetadata(md);
  EXPECT_EQ(text,
            ";FFMETADATA1\r\n"
            "KELVARA_META0002=two\r\nKELVARA_META0010=ten\r\na=1\r\nb=x\\=y\\;z\\#w\\\\v\\\nu\r\n"
            "[CHAPTER]\r\ntitle=c1\r\n"
            "[STREAM]\r\nhandler_name=Game\r\n[STREAM]\r\nk=v\r\n");
  auto back = ff::parseFFmetadata(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->global, md.global);
  EXPECT_EQ(back->chapters, md.chapters);
  EXPECT_EQ(back->streams, md.streams);
}

TEST(ReelmarkMetadataText, ReaderCases) {
  const struct {
    const char* name;
    std::string text;
    ff::MetadataMap global;
    const char* error;
  } cases[] = {
      {"LF line ends", ";FFMETADATA1\ntitle=a\nartist=b\n", {{"title", "a"}, {"artist", "b"}}, nullptr},
      {"comments run to the line end; a later key replaces",
       ";FFMETADATA1\r\n# note\r\ntitle=a;x\r\ntitle=c#y\r\n;last",
       {{"title", "c"}},
       nullptr},
      {"no final line feed", ";FFMETADATA1\nk=v", {{"k", "v"}}, nullptr},
      {"an empty value", ";FFMETADATA1\nk=\n\n", {{"k", ""}}, nullptr},
      {"bad header", "FFMETADATA1\nk=v\n", {}, "FFmpeg returned bad metadata:\nFFMETADATA1\nk=v\n"},
      {"a key without =", ";FFMETADATA1\ntitle\n", {}, "found key \"title\" without token"},
      {"two =", ";FFMETADATA1\na=b=c\n", {}, "two \"=\" tokens on the same line"},
  };
  for (const auto& c : cases) {
    auto md = ff::parseFFmetadata(c.text);
    if (c.error) {
      ASSERT_FALSE(md) << c.name;
      EXPECT_EQ(md.error().Text(), c.error) << c.name;
    } else {
      ASSERT_TRUE(md) << c.name << ": " << md.error().Text();
      EXPECT_EQ(md->global, c.global) << c.name;
    }
  }
}

// What FFmpeg prints for a clip with two video streams and three audio streams, the last
// without a handler line right after its metadata line.
constexpr const char* kListing = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':
  Metadata:
    major_brand     : isom
  Duration: 00:00:01.00, start: 0.000000, bitrate: 200 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 60 fps, 60 tbr (default)
    Metadata:
      handler_name    : VideoHandler
  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s (default)
    Metadata:
      handler_name    : Game Audio-1
      vendor_id       : [0][0][0][0]
  Stream #0:2[0x3](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 64 kb/s
    Metadata:
      handler_name    : Mic
  Stream #0:3[0x4](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 640x360, 30 fps (default)
  Stream #0:4[0x5](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 64 kb/s
    Metadata:
      creation_time   : 2026-01-01T00:00:00.000000Z
      handler_name    : Late
)";

TEST(ReelmarkProbe, ResolutionIsTheLastVideoStreamsAndNamesFollowTheHandlerLines) {
  auto exec = std::make_shared<executils::FakeExec>();
  ff::SetProcessExecutor(exec);
  ff::SetFfmpegPath("/opt/ffmpeg");
  exec->SetOutput("/opt/ffmpeg", {"", kListing, std::nullopt});
  rd::ReelmarkClip clip;
  clip.Path = "/c/clip.mp4";
  auto size = ff::GetClipResolution(clip);
  ASSERT_TRUE(size) << size.error().Text();
  EXPECT_EQ(*size, (std::pair<int64_t, int64_t>{640, 360}));
  EXPECT_EQ(exec->Calls().back().args,
            (Args{"-i", "/c/clip.mp4", "-frames:v", "1", "-an", "-c:v", "mjpeg", "-f", "null", "/dev/null"}));

  ff::ffmpegService svc(exec, std::make_shared<FakeFS>());
  auto names = svc.GetAudioTrackIds("/c/clip.mp4");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (Args{"Game Audio", "Mic"}));
  EXPECT_EQ(exec->Calls().back().args, (Args{"-i", "/c/clip.mp4", "-f", "ffmetadata", "-"}));

  exec->SetOutput("/opt/ffmpeg", {"", "Stream #0:0: Audio: aac\n", std::nullopt});
  auto none = ff::GetClipResolution(clip);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "Error getting clip resolution: no resolution found in ffmpeg output");

  exec->SetOutput("/opt/ffmpeg",
                  {"", "clip.mp4: No such file", base::Error::WithPayload("exit status 1", executils::ExitError{1, 0})});
  auto failed = ff::GetClipResolution(clip);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "Error executing ffmpeg to get resolution for /c/clip.mp4: exit status 1, with stderr output: clip.mp4: No such file");
  auto failedNames = svc.GetAudioTrackIds("/c/clip.mp4");
  ASSERT_FALSE(failedNames);
  EXPECT_EQ(failedNames.error().Text(), "FFmpeg error reading metadata (exit status 1):\nclip.mp4: No such file\n");
  ff::SetProcessExecutor(nullptr);
  ff::SetFfmpegPath("");
}

TEST(ReelmarkProbe, ExtractionRunsOnlyWhenATrackFileIsMissing) {
  auto exec = std::make_shared<executils::FakeExec>();
  ff::SetFfmpegPath("/opt/ffmpeg");
  auto fs = std::make_shared<FakeFS>();
  ff::ffmpegService svc(exec, fs);
  std::vector<rd::ReelmarkExtractedAudioTrack> tracks = {{"/t/a.mp4", 0, "/t/a.png"}, {"/t/b.mp4", 2, "/t/b.png"}};

  ASSERT_TRUE(svc.ExtractAudioTracks("/c/clip.mp4", {}));
  EXPECT_TRUE(exec->Calls().empty());

  fs->present = {"/t/a.mp4", "/t/b.mp4"};
  ASSERT_TRUE(svc.ExtractAudioTracks("/c/clip.mp4", tracks));
  EXPECT_TRUE(exec->Calls().empty());

  // A test that fails counts as missing, and testing stops there.
  fs->asked.clear();
  fs->failing = {"/t/a.mp4"};
  ASSERT_TRUE(svc.ExtractAudioTracks("/c/clip.mp4", tracks));
  EXPECT_EQ(fs->asked, (Args{"/t/a.mp4"}));
  ASSERT_EQ(exec->Calls().size(), 1u);
  EXPECT_EQ(exec->Calls()[0].op, "ExecuteCommandWithOutputAndStderr");
  EXPECT_EQ(exec->Calls()[0].args, (Args{"-y", "-i", "/c/clip.mp4", "-map", "0:a:0", "-c", "copy", "-f", "mp4",
                                         "/t/a.mp4", "-map", "0:a:2", "-c", "copy", "-f", "mp4", "/t/b.mp4"}));

  ASSERT_TRUE(svc.ExtractAudioWave("/t/a.mp4", "/t/a.png"));
  EXPECT_EQ(exec->Calls().back().args,
            (Args{"-y", "-i", "/t/a.mp4", "-filter_complex",
                  "compand,aformat=channel_layouts=mono,showwavespic=s=1000x25:colors=white", "-frames:v", "1", "/t/a.png"}));

  exec->SetOutput("/opt/ffmpeg", {"", "boom", base::Error::WithPayload("exit status 1", executils::ExitError{1, 0})});
  auto st = svc.ExtractAudioTracks("/c/clip.mp4", tracks);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "FFmpeg error extracting audio tracks (exit status 1):\nboom\n");
  auto wave = svc.ExtractAudioWave("/t/a.mp4", "/t/a.png");
  ASSERT_FALSE(wave);
  EXPECT_EQ(wave.error().Text(), "FFmpeg error extracting audio wave image (exit status 1):\nboom\n");
  ff::SetFfmpegPath("");
}

}  // namespace probe_test
