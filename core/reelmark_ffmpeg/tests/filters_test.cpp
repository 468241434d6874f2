/*
 * Checks how a list of timed effects becomes an ffmpeg filter graph, without running ffmpeg.
 * EffectListToEffectBlocks first cuts the chosen window into blocks wherever an effect starts or
 * ends. EffectBlocksToFilter then turns those blocks into the graph text, the input files and the
 * duration, which the tests compare with literal values. Image lookups in the second stage are
 * answered by FakeFS, so an overlay can be present or missing without touching the disk. Text
 * effects do touch it: the first stage writes their pictures under TMPDIR, and they stay there
 * until RemoveTextPictures is called with the same blocks.
 */
#include "core/reelmark_ffmpeg/filters/filters.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/encoding.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace filters_test {

namespace f = core::reelmark_ffmpeg::filters;
namespace rd = core::reelmark_domains;
using nlohmann::json;

// Answers from a fixed set of existing paths.
class FakeFS final : public f::FileSystem {
 public:
  // Paths are compared as exact text with no clean-up, so a set holding "/s/g.gif" answers false
  // for "/s//g.gif".
  explicit FakeFS(std::set<std::string> present) : present_(std::move(present)) {}
  base::Result<bool> Exists(std::string_view path) override { return present_.count(std::string(path)) > 0; }

 private:
  std::set<std::string> present_;
};

// The size is fixed at 100x50 with scale 1, which is why the expected graphs contain scale=100:50.
// Leaving out `loop` leaves the key out of the JSON altogether instead of storing null, so tests
// can tell the default apart from an explicit false.
json OverlayData(const std::string& image, double sx, double sy, double ex, double ey, double offset = 0,
                 std::optional<bool> loop = std::nullopt) {
  json d = {{"image", image},
            {"position", {{"start", {{"x", sx}, {"y", sy}}}, {"end", {{"x", ex}, {"y", ey}}}}},
            {"size", {{"width", 100}, {"height", 50}, {"scaleX", 1}, {"scaleY", 1}}},
            {"start_offset", offset},
            {"duration", 0}};
  if (loop) d["loop"] = *loop;
  return d;
}

// The type comes before the times here, while rd::Effect itself takes the times first. Times are
// seconds in the source file, not in the window: an effect at 7 with a window starting at 5 begins
// 2 seconds into the output.
rd::Effect Eff(std::string id, std::string type, double start, double end, json data = json::object()) {
  return rd::Effect{std::move(id), start, end, std::move(type), std::move(data)};
}

// Compiles and returns the graph (the compilation must succeed).
f::FilterGraph Compile(const std::vector<rd::Effect>& effects, double start, double end, FakeFS& fs,
                       std::vector<f::AudioFilterSetting> audio = {{false, 1}}, rd::CropFormat crop = "",
                       std::optional<rd::Point> point = std::nullopt) {
  // The frame size and rate are fixed at 1920x1080 and 60, so expected strings in the callers
  // depend on these numbers.
  auto blocks = f::EffectListToEffectBlocks("/c/clip.mp4", 1920, 1080, effects, 60, start, end, {});
  // EXPECT is used because the ASSERT macros return without a value and don't compile in a
  // function that returns a graph.
  EXPECT_TRUE(blocks) << blocks.error().Text();
  auto g = f::EffectBlocksToFilter(fs, *blocks, 1920, 1080, crop, audio, point);
  EXPECT_TRUE(g) << g.error().Text();
  return *g;
}

// The window 5 to 15 becomes 0 to 10, and the effect at 7 to 11 becomes 2 to 6. That gives three
// blocks, 0-2, 2-6 and 6-10, with the overlay in the middle one.
TEST(ReelmarkFilters, WorkedExampleByteForByte) {
  FakeFS fs({"/s/g.gif"});
  auto blocks = f::EffectListToEffectBlocks("/c/clip.mp4", 1920, 1080,
                                            {Eff("o", "overlay", 7, 11, OverlayData("/s/g.gif", 0.25, 0.5, 0.75, 0.5))},
                                            60, 5, 15, {});
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  auto g = f::EffectBlocksToFilter(fs, *blocks, 1920, 1080, "", {{false, 1.0}}, std::nullopt);
  ASSERT_TRUE(g);
  // Labels read as block number, then filter position: b1f1 is the output of the first filter in
  // the second block. Each block's setpts restarts time at zero, so the move is written as t/4
  // over the block's four seconds, starting at 0.25 and adding 0.5.
  EXPECT_EQ(g->Graph,
            "[0:1]volume=volume=1:precision=fixed[a1];"
            "[a1]atrim=start=0:end=10[audioTrim1];"
            "[audioTrim1]amix=inputs=1[finala];"
            "[0:v]trim=start=0:end=2,setrange=mpeg,setpts=PTS-STARTPTS[b0f0];"
            "[b0f0]scale=w=1920:h=1080[b0ffinal];"
            "[0:v]trim=start=2:end=6,setrange=mpeg,setpts=PTS-STARTPTS[b1f0];"
            "[1]setpts=PTS-0/TB,scale=100:50[overlay0];"
            "[b1f0][overlay0]overlay=eval=frame:eof_action=pass:x=main_w*(0.25+((t/4)*0.5)):y=main_h*(0.5+((t/4)*0))[b1f1];"
            "[b1f1]scale=w=1920:h=1080[b1ffinal];"
            "[0:v]trim=start=6:end=10,setrange=mpeg,setpts=PTS-STARTPTS[b2f0];"
            "[b2f0]scale=w=1920:h=1080[b2ffinal];"
            "[b0ffinal][b1ffinal][b2ffinal]concat=n=3:v=1:a=0[finalv];"
            "[finalv][finala]concat=n=1:v=1:a=1");
  // The order matters because the graph refers to inputs by index: the clip is [0] and the GIF is
  // [1]. The clip is opened at second 5, which is why the trims in the graph count from 0.
  EXPECT_EQ(g->Inputs, (std::vector<f::FfmpegFileInput>{{"/c/clip.mp4", 5, false}, {"/s/g.gif", 0, true}}));
  EXPECT_EQ(g->Duration, 10);
}

TEST(ReelmarkFilters, BlockCuttingEdgeCases) {
  // Block times count from the window start. The effect at 8 to 8 cuts at 8 - 5 = 3 but covers no
  // time, so both neighbours hold no filter. The one at 1 to 5 ends exactly where the window
  // starts, a boundary that exists already.
  const struct {
    const char* name;
    std::vector<rd::Effect> effects;
    // (start, end) of each block after the seek, and how many filters each holds
    std::vector<std::tuple<double, double, size_t>> blocks;
  } cases[] = {
      {"no effects: one block over the window", {}, {{0, 10, 0}}},
      {"an effect beyond both ends: one block",
       {Eff("a", "null", 2, 20)},
       {{0, 10, 1}}},
      {"zero-length effect cuts but reaches no block",
       {Eff("a", "null", 8, 8)},
       {{0, 3, 0}, {3, 10, 0}}},
      {"equal boundaries add no cut points",
       {Eff("a", "null", 7, 9), Eff("b", "null", 7, 9)},
       {{0, 2, 0}, {2, 4, 2}, {4, 10, 0}}},
      {"touching the clip start cuts nothing new and reaches no block",
       {Eff("a", "null", 1, 5)},
       {{0, 10, 0}}},
      {"an effect entirely outside is dropped",
       {Eff("a", "null", 16, 18)},
       {{0, 10, 0}}},
  };
  for (const auto& c : cases) {
    auto blocks = f::EffectListToEffectBlocks("/c/clip.mp4", 1920, 1080, c.effects, 60, 5, 15, {});
    ASSERT_TRUE(blocks) << c.name;
    ASSERT_EQ(blocks->size(), c.blocks.size()) << c.name;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const auto& [start, end, filters] = c.blocks[i];
      // The seek is the window start and is the same in each block; only Start and End differ
      // between them.
      EXPECT_EQ((*blocks)[i].Source.Data.Seek, 5) << c.name;
      EXPECT_EQ((*blocks)[i].Source.Data.Start, start) << c.name << " block " << i;
      EXPECT_EQ((*blocks)[i].Source.Data.End, end) << c.name << " block " << i;
      EXPECT_EQ((*blocks)[i].Filters.size(), filters) << c.name << " block " << i;
    }
  }
}

TEST(ReelmarkFilters, MovesAreFractionsOfTheWholeEffectAndContinueAcrossBlocks) {
  // Overlay from 0 to 20 (x 0 -> 1), zoompan from 10 to 20 (scale 1 -> 3); window 5 to 15.
  std::vector<rd::Effect> effects = {
      Eff("o", "overlay", 0, 20, OverlayData("/s/g.gif", 0, 0, 1, 0.5, 1)),
      Eff("z", "zoompan", 10, 20,
          {{"scale", {{"start", 1}, {"end", 3}}},
           {"pan", {{"start", {{"x", 0}, {"y", 0}}}, {"end", {{"x", 0.5}, {"y", 0.25}}}}}}),
  };
  // The overlay runs 20 seconds, so block 5-10 covers fractions 5/20 to 10/20 of its move, x 0.25
  // to 0.5, and the next block carries on from 0.5. The zoompan's first half falls in block 10-15,
  // so its scale goes from 1 to 1 + 0.5 * 2 = 2. These fractions are exact in binary, which lets
  // the checks use plain equality.
  auto blocks = f::EffectListToEffectBlocks("/c/clip.mp4", 320, 240, effects, 30, 5, 15, {});
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);  // 5-10 and 10-15
  // Filters keep the order of the effect list, so the overlay is at 0 and the zoompan at 1.
  // std::get throws if the variant holds another filter type.
  const auto& o0 = std::get<f::OverlayFilter>((*blocks)[0].Filters[0].Data);
  const auto& o1 = std::get<f::OverlayFilter>((*blocks)[1].Filters[0].Data);
  EXPECT_EQ(o0.Position.Start.X, 0.25);
  EXPECT_EQ(o0.Position.End.X, 0.5);
  EXPECT_EQ(o1.Position.Start.X, 0.5);
  EXPECT_EQ(o1.Position.End.X, 0.75);
  EXPECT_EQ(o0.Position.Start.Y, 0.125);
  EXPECT_EQ(o0.StartOffset, 1 + 5);  // the effect's own offset plus the block's distance from its start
  EXPECT_EQ(o1.StartOffset, 1 + 10);
  const auto& z = std::get<f::ZoomPanFilter>((*blocks)[1].Filters[1].Data);
  EXPECT_EQ(z.Scale.Start, 1);
  EXPECT_EQ(z.Scale.End, 2);
  EXPECT_EQ(z.Pan.End.X, 0.25);
  EXPECT_EQ(z.Pan.End.Y, 0.125);

  FakeFS fs({"/s/g.gif"});
  // The output size differs from the clip's 320x240 so that the two can't be confused in the
  // graph. The moving zoom first enlarges the frame threefold, to 960x720, and then returns it to
  // 320x240. The empty audio list selects the video-only form.
  auto g = f::EffectBlocksToFilter(fs, *blocks, 640, 480, "", {}, std::nullopt);
  ASSERT_TRUE(g);
  EXPECT_TRUE(base::strings::Contains(
      g->Graph, "[b1f1]scale=w=960:h=720,zoompan=z=(1+((time/5)*1)):x=iw*(0+((time/5)*0.25)):y=ih*(0+((time/5)*0.125)):"
                "s=320x240:d=1:fps=30[b1f2];"))
      << g->Graph;
  // One GIF input for both blocks; its setpts continues the animation.
  EXPECT_EQ(g->Inputs.size(), 2u);
  // The 11 is the second block's StartOffset, 1 + 10, so the GIF goes on from where the first
  // block left it instead of starting over.
  EXPECT_TRUE(base::strings::Contains(g->Graph, "[1]setpts=PTS-11/TB,scale=100:50[overlay1];")) << g->Graph;
  // Still image: the video-only concatenation.
  EXPECT_TRUE(base::strings::HasSuffix(g->Graph, "[b0ffinal][b1ffinal]concat=n=2:v=1[finalv];[finalv]concat=n=1:v=1"));
}

TEST(ReelmarkFilters, GraphEdgeCases) {
  // Start and end are equal for both the scale and the pan, so nothing moves during the effect.
  const json staticZoom = {{"scale", {{"start", 2}, {"end", 2}}},
                           {"pan", {{"start", {{"x", 0.1}, {"y", 0.1}}}, {"end", {{"x", 0.1}, {"y", 0.1}}}}}};
  // Filter labels follow the position in the block, not the number of filters written. When the
  // overlay at position 1 is missing, the zoompan at position 2 reads b0f0 and writes b0f2. In the
  // last case only the clean spelling of the path is on FakeFS, so "/s//g.gif" has to be treated
  // as the same file for overlay1 to appear with two inputs in total.
  const struct {
    const char* name;
    std::vector<rd::Effect> effects;
    std::set<std::string> files;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
    size_t inputs;
  } cases[] = {
      {"a missing overlay leaves no input and no chain; the next filter reads the earlier label",
       {Eff("o", "overlay", 5, 15, OverlayData("/s/missing.gif", 0, 0, 0, 0)),
        Eff("z", "zoompan", 5, 15, staticZoom)},
       {},
       {"[b0f0]zoompan=", "[b0f2];[b0f2]scale=w=1920:h=1080[b0ffinal]"},
       {"overlay0", "missing.gif"},
       1},
      {"a null effect writes nothing but counts",
       {Eff("n", "null", 5, 15), Eff("o", "overlay", 5, 15, OverlayData("/s/g.gif", 0, 0, 0, 0, 0, false))},
       {"/s/g.gif"},
       {"[b0f0][overlay0]overlay=", "[b0f2];"},
       {"[b0f1]"},
       2},
      {"a static zoompan has no upscale",
       {Eff("z", "zoompan", 5, 15, staticZoom)},
       {},
       {"[b0f0]zoompan=z=(2+((time/10)*0))"},
       {"scale=w=5760"},
       1},
      {"one image with the same seek is one input across blocks",
       {Eff("a", "overlay", 5, 8, OverlayData("/s/g.gif", 0, 0, 0, 0)),
        Eff("b", "overlay", 10, 12, OverlayData("/s//g.gif", 0, 0, 0, 0))},
       {"/s/g.gif"},
       {"[b0f1]", "[1]setpts", "overlay1"},
       {"[2]"},
       2},
  };
  for (const auto& c : cases) {
    FakeFS fs(c.files);
    auto g = Compile(c.effects, 5, 15, fs);
    for (const auto& s : c.contains) EXPECT_TRUE(base::strings::Contains(g.Graph, s)) << c.name << "\n" << s << "\n" << g.Graph;
    for (const auto& s : c.lacks) EXPECT_FALSE(base::strings::Contains(g.Graph, s)) << c.name << "\n" << s << "\n" << g.Graph;
    EXPECT_EQ(g.Inputs.size(), c.inputs) << c.name;
  }
}

// The crop follows the final concat and needs both the 9x16 format and a point; the last two
// checks take away one condition at a time. Its offsets may be printed with an exponent, so 2e6
// appears as 2e+06.
TEST(ReelmarkFilters, CropOnlyForNineBySixteenWithAPointInTheGeneralNumberForm) {
  FakeFS fs({});
  EXPECT_TRUE(base::strings::HasSuffix(Compile({}, 0, 1, fs, {}, "9x16", rd::Point{656.5, 0}).Graph,
                                       "concat=n=1:v=1[afterC];[afterC]crop=in_h*9/16:in_h:656.5:0"));
  EXPECT_TRUE(base::strings::HasSuffix(Compile({}, 0, 1, fs, {}, "9x16", rd::Point{2e6, 0.00001}).Graph,
                                       "crop=in_h*9/16:in_h:2e+06:1e-05"));
  EXPECT_FALSE(base::strings::Contains(Compile({}, 0, 1, fs, {}, "9x16").Graph, "crop"));
  EXPECT_FALSE(base::strings::Contains(Compile({}, 0, 1, fs, {}, "16x9", rd::Point{1, 1}).Graph, "crop"));
}

TEST(ReelmarkFilters, FailuresEndTheCompilation) {
  FakeFS fs({});
  auto unknown = f::EffectListToEffectBlocks("/c/clip.mp4", 1920, 1080, {Eff("x", "sparkles", 0, 1)}, 60, 0, 1, {});
  // Cutting into blocks does not look at whether the type is known, so the error for "sparkles"
  // appears only when the graph is built.
  ASSERT_TRUE(unknown);
  auto g = f::EffectBlocksToFilter(fs, *unknown, 1920, 1080, "", {}, std::nullopt);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().Text(), "unknown filter sparkles");

  // There are two ways to have no picture for the text effect "t": the one entry belongs to
  // another id, or the id matches but the picture is empty. Both must give the same error.
  const std::vector<rd::ReelmarkTextEffectBase64> noPicture = {{"other", "aGk=", ""}};
  const std::vector<rd::ReelmarkTextEffectBase64> emptyPicture = {{"t", "", ""}};
  for (const auto& pictures : {noPicture, emptyPicture}) {
    auto r = f::EffectListToEffectBlocks("/c/clip.mp4", 1920, 1080, {Eff("t", "text", 0, 1, {{"text", "hi"}})}, 60, 0,
                                         1, pictures);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no matching base64 text effect");
  }
  // Overlay data is decoded while the blocks are made, so a number in place of the image path
  // already fails in the first stage.
  auto badData = f::EffectListToEffectBlocks("/c/clip.mp4", 1920, 1080,
                                             {Eff("o", "overlay", 0, 1, {{"image", 5}})}, 60, 0, 1, {});
  ASSERT_FALSE(badData);
  EXPECT_TRUE(base::strings::Contains(badData.error().Text(), "cannot unmarshal number")) << badData.error().Text();
}

TEST(ReelmarkFilters, TextPicturesArePrivateNewFilesPerBlockAndGoAway) {
  const std::string tmp = base::path::Clean(::testing::TempDir() + "/reelmark_text_pictures");
  std::filesystem::remove_all(tmp);
  std::filesystem::create_directories(tmp);
  // TMPDIR has to be set before the blocks are made, since that is when the pictures are written.
  // It is unset before the first assertion, so a failure here can't leave later tests writing into
  // this folder.
  setenv("TMPDIR", tmp.c_str(), 1);
  // These bytes are not a real image, so the test also shows that the content is written without
  // being decoded as a picture.
  const std::string png = "\x89PNG fake bytes";
  // Both entries have the id "t", and the later one has to win. Its data URL prefix must be
  // stripped before decoding, or the size check below would fail.
  std::vector<rd::ReelmarkTextEffectBase64> pictures = {
      {"t", "stale", ""}, {"t", "data:image/png;base64," + base::Base64::Std().Encode(png), ""}};
  // The text spans two blocks (cut by the null effect at 3): two files, the last picture used.
  auto blocks = f::EffectListToEffectBlocks(
      "/c/clip.mp4", 320, 240,
      {Eff("t", "text", 0, 6, {{"text", "hi"}, {"font", {{"size", 12.7}}}}), Eff("n", "null", 3, 6)}, 30, 0, 6,
      pictures);
  unsetenv("TMPDIR");
  ASSERT_TRUE(blocks) << blocks.error().Text();
  auto paths = f::TextPictures(*blocks);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(std::get<f::TextFilter>((*blocks)[0].Filters[0].Data).Font.Size.Value, 12);  // truncated
  for (const auto& p : paths) {
    EXPECT_TRUE(base::strings::HasPrefix(p, tmp + "/text_overlay_")) << p;
    EXPECT_TRUE(base::strings::HasSuffix(p, ".png")) << p;
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), png.size());
  }
  FakeFS fs({});
  auto g = f::EffectBlocksToFilter(fs, *blocks, 640, 480, "", {}, std::nullopt);
  ASSERT_TRUE(g);
  // The pictures reach the graph although FakeFS knows no paths. Unlike a shared GIF, each block's
  // file is an input of its own, [1:v] and [2:v], scaled to the 640x480 output and laid at the top
  // left corner.
  EXPECT_TRUE(base::strings::Contains(g->Graph, "[1:v]scale=640:480[overlay0];[b0f0][overlay0]overlay=x=0:y=0[b0f1];"))
      << g->Graph;
  EXPECT_TRUE(base::strings::Contains(g->Graph, "[2:v]scale=640:480[overlay1];[b1f0][overlay1]overlay=x=0:y=0[b1f1];"))
      << g->Graph;
  f::RemoveTextPictures(*blocks);
  for (const auto& p : paths) EXPECT_FALSE(std::filesystem::exists(p)) << p;

  // A failure after a picture was written leaves none behind.
  setenv("TMPDIR", tmp.c_str(), 1);
  // The text effect is listed before the broken overlay, so its picture exists by the time the
  // overlay's data fails to decode.
  auto failed = f::EffectListToEffectBlocks(
      "/c/clip.mp4", 320, 240, {Eff("t", "text", 0, 6, {{"text", "hi"}}), Eff("o", "overlay", 0, 6, {{"image", 1}})},
      30, 0, 6, pictures);
  unsetenv("TMPDIR");
  EXPECT_FALSE(failed);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Two escapes are applied in order, first for the option value and then for the graph. The first
// handles the colon, the quote and the backslash. The second handles the backslash and the quote
// again, and also the comma, semicolon and brackets. So a:b becomes a\:b and then a\\:b, while a
// comma is untouched until the second step.
TEST(ReelmarkFilters, EscapingLevels) {
  const struct {
    const char* value;
    const char* option;
    const char* graph;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a:b", "a\\:b", "a\\\\:b"},  // two backslashes before the colon in the graph
      {"it's", "it\\'s", "it\\\\\\'s"},
      {"c:\\x", "c\\:\\\\x", "c\\\\:\\\\\\\\x"},
      {"a,b;c[d]", "a,b;c[d]", "a\\,b\\;c\\[d\\]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f::EscapeOptionValue(c.value), c.option) << c.value;
    EXPECT_EQ(f::EscapeGraphText(f::EscapeOptionValue(c.value)), c.graph) << c.value;
  }
  // Audio settings in order, a muted track at volume 0.
  FakeFS fs({"/s/g.gif"});
  // Muting wins over the track's own volume of 0.5. Stream 0 of the clip is the video, so the
  // first audio setting refers to [0:1] and the second to [0:2].
  auto g = Compile({}, 0, 2.5, fs, {{true, 0.5}, {false, 0.1}});
  EXPECT_TRUE(base::strings::HasPrefix(g.Graph,
                                       "[0:1]volume=volume=0:precision=fixed[a1];[0:2]volume=volume=0.1:precision=fixed[a2];"
                                       "[a1]atrim=start=0:end=2.5[audioTrim1];[a2]atrim=start=0:end=2.5[audioTrim2];"
                                       "[audioTrim1][audioTrim2]amix=inputs=2[finala];"))
      << g.Graph;
}

// The plain form never uses an exponent in these cases, while the general form switches to one for
// very large and very small values. 123456.7 keeps its seven digits in both, where printf's %g
// would round it to 123457.
TEST(ReelmarkFilters, NumbersOnCommandLinesArePlainShortestDecimals) {
  const struct {
    double v;
    const char* plain;
    const char* general;
  } cases[] = {{5, "5", "5"}, {12.5, "12.5", "12.5"}, {0.1, "0.1", "0.1"}, {1e6, "1000000", "1e+06"},
               {0.00001, "0.00001", "1e-05"}, {123456.7, "123456.7", "123456.7"}, {-2.25, "-2.25", "-2.25"}};
  for (const auto& c : cases) {
    EXPECT_EQ(f::FormatPlain(c.v), c.plain);
    EXPECT_EQ(f::FormatGeneral(c.v), c.general);
  }
}

}  // namespace filters_test
