// Icons from the images a Linux desktop holds, made with the real ffmpeg and checked with
// ffprobe.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/application_icon/linux_icon.h"
#include "shared/executils/executils.h"

namespace shared_application_icon_linux_icon_test {

namespace fs = std::filesystem;
namespace ai = ::application_icon;

// Missing parent folders are made first, as an ofstream makes none. The stream is a temporary, so
// the file is complete and closed before the next call of a test looks at it.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class LinuxIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/linux-icon-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "icons");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A real JPEG of the given size, made by ffmpeg.
  void Jpeg(const fs::path& p, const std::string& size) {
    fs::create_directories(p.parent_path());
    auto ran = executils::Default().ExecuteCommand(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=" + size, "-frames:v", "1",
                   p.string()});
    // A fatal assertion returns only from this helper; the test that called it goes on and fails
    // again at its own checks.
    ASSERT_FALSE(ran.err) << ran.err->Text();
  }
  // Gives one CSV line such as "png,50,50" with its newline, or the error's text, so that a failed
  // probe shows in the caller's comparison.
  std::string Probe(const std::string& file) {
    auto out = executils::Default().ExecuteCommandWithOutput(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", file});
    return out ? *out : out.error().Text();
  }

  fs::path dir_;
};

TEST_F(LinuxIcon, SteamCacheIconBeforeHeaderBeforeDesktopEntry) {
  const fs::path steam = dir_ / "Steam";
  const fs::path data = dir_ / "share";
  // Only the header exists while the table below runs. The app icon is added after it, so that the
  // last check can show the icon winning over a header that is still there.
  Jpeg(steam / "appcache/librarycache/440_header.jpg", "460x215");
  Write(data / "applications/Team Fortress 2.desktop",
        "[Desktop Entry]\nName=Team Fortress 2\nExec=steam steam://rungameid/440\nIcon=steam_icon_440\n");
  // The same icon name in two sizes makes the finder choose; the second case expects the 256x256
  // one.
  Write(data / "icons/hicolor/32x32/apps/steam_icon_440.png", "small");
  Write(data / "icons/hicolor/256x256/apps/steam_icon_440.png", "large");
  // This id begins with both 440 and 44. A match by prefix would pick this entry, and its icon /x
  // would show up in the result.
  Write(data / "applications/other.desktop", "[Desktop Entry]\nExec=steam steam://rungameid/4400\nIcon=/x\n");
  // The action group comes first and has an Exec= but no Icon=, so the icon has to come from the
  // [Desktop Entry] group. The quotes keep the blank in the path from ending the program name.
  Write(data / "applications/mygame.desktop",
        "[Desktop Action x]\nExec=/opt/my game/run\n[Desktop Entry]\nExec=\"/opt/my game/run\" --fullscreen\nIcon=" +
            (dir_ / "mine.png").string() + "\n");
  // Plain text is enough here, because the finder's answer is compared only as a path.
  Write(dir_ / "mine.png", "mine");

  struct Case {
    const char* name;
    ai::LinuxIconQuery query;
    // An empty text stands for "no icon found".
    std::string want;
  } cases[] = {
      {"header image without the app icon",
       {.steamFolder = steam.string(), .steamAppId = "440", .dataFolders = {data.string()}},
       (steam / "appcache/librarycache/440_header.jpg").string()},
      {"no cache: the desktop entry's icon, largest size",
       {.steamFolder = (dir_ / "none").string(), .steamAppId = "440", .dataFolders = {data.string()}},
       (data / "icons/hicolor/256x256/apps/steam_icon_440.png").string()},
      {"an executable named by a quoted Exec= with arguments",
       {.executable = "/opt/my game/run", .dataFolders = {data.string()}}, (dir_ / "mine.png").string()},
      {"an app id that only prefixes another's", {.steamAppId = "44", .dataFolders = {data.string()}}, ""},
      {"an executable that is only a prefix", {.executable = "/opt/my", .dataFolders = {data.string()}}, ""},
      {"nothing known", {.dataFolders = {data.string()}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ai::FindLinuxIconSource(c.query), c.want) << c.name;

  // Now both cached images exist and the icon is expected. No data folders are passed, so the
  // cache alone must give the answer.
  Jpeg(steam / "appcache/librarycache/440_icon.jpg", "32x32");
  EXPECT_EQ(ai::FindLinuxIconSource({.steamFolder = steam.string(), .steamAppId = "440"}),
            (steam / "appcache/librarycache/440_icon.jpg").string());
}

// Newer clients keep an app's images in a folder of its own: its icon (named by its hash), else
// its header, after the flat files.
TEST_F(LinuxIcon, SteamsPerAppCacheFolderAfterTheFlatFiles) {
  const fs::path cache = dir_ / "Steam/appcache/librarycache";
  // Forty hexadecimal digits. The look-alike case drops the first one and appends "g", which keeps
  // the length at 40 but breaks the digit rule, so a check of the length alone would not pass.
  const std::string hash = "5925343a8312ea07f234d48170963aafae4158bf";
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the cache folder
    std::string want;
  } cases[] = {
      {"the icon by its hash", {"730/" + hash + ".jpg", "730/header.jpg", "730/library_600x900.jpg"}, "730/" + hash + ".jpg"},
      {"the header without an icon", {"730/header.jpg", "730/logo.png"}, "730/header.jpg"},
      {"a header one folder down", {"730/" + hash + "/header.jpg"}, "730/" + hash + "/header.jpg"},
      {"the flat files first", {"730_header.jpg", "730/" + hash + ".jpg"}, "730_header.jpg"},
      {"a name that only looks like a hash", {"730/" + hash.substr(1) + "g.jpg", "730/other.jpg"}, ""},
      {"another app's folder", {"7300/header.jpg"}, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty cache. A 730/header.jpg left by an earlier case would
    // otherwise be found in the last one, which expects nothing.
    fs::remove_all(dir_ / "Steam");
    for (const std::string& f : c.files) Write(cache / f, "jpeg");
    // An empty want has to stay empty: joining it to the cache folder would give that folder's
    // path instead.
    const std::string want = c.want.empty() ? std::string() : (cache / c.want).string();
    EXPECT_EQ(ai::FindLinuxIconSource({.steamFolder = (dir_ / "Steam").string(), .steamAppId = "730"}), want) << c.name;
  }
}

TEST_F(LinuxIcon, FfmpegScalesTheImageToA50By50Png) {
  const fs::path source = dir_ / "Steam/appcache/librarycache/440_header.jpg";
  // The source is far from square, so the probe below shows that the result is exactly 50 by 50
  // whatever the source's proportions.
  Jpeg(source, "460x215");
  auto icon = ai::CreateIconFromImage(executils::Default(), (dir_ / "icons").string(), "Team Fortress 2", source.string());
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(icon) << icon.error().Text();
  // The blanks of the application's name are dropped in the file name: "Team Fortress 2" gives
  // TeamFortress2.png.
  EXPECT_EQ(*icon, (dir_ / "icons/TeamFortress2.png").string());
  EXPECT_EQ(Probe(*icon), "png,50,50\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_ / "icons"), {}).size(), 1u);  // nothing left beside it

  // An icon that exists is kept; a source ffmpeg cannot read leaves no file.
  Write(dir_ / "broken.jpg", "not an image");
  // Same name as before, so the existing icon is the answer and the unreadable source does not
  // matter. The probe after it shows that the picture was not replaced.
  EXPECT_TRUE(ai::CreateIconFromImage(executils::Default(), (dir_ / "icons").string(), "Team Fortress 2",
                                      (dir_ / "broken.jpg").string()));
  EXPECT_EQ(Probe(*icon), "png,50,50\n");
  // No icon has this name yet, so the broken source is really needed and the call must fail.
  // Neither the final file nor one with .new.png appended may remain.
  EXPECT_FALSE(ai::CreateIconFromImage(executils::Default(), (dir_ / "icons").string(), "Other",
                                       (dir_ / "broken.jpg").string()));
  EXPECT_FALSE(fs::exists(dir_ / "icons/Other.png"));
  EXPECT_FALSE(fs::exists(dir_ / "icons/Other.png.new.png"));
}

}  // namespace shared_application_icon_linux_icon_test
