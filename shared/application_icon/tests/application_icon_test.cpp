// Icons from application bundles, with a stand-in "sips" on the search path that records its
// arguments and writes the target.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/application_icon/application_icon.h"

namespace shared_application_icon_application_icon_test {

namespace fs = std::filesystem;
namespace ai = ::application_icon;

// A file that cannot be opened reads as "", so comparing with expected text fails instead of
// throwing.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SharedApplicationIcon, IconFileNameFromThePropertyList) {
  struct Case {
    std::string plist, appName, want;
  };
  // The last two lists name no icon file, so the application name is used: "My Game.icns" loses
  // its space and, already holding ".icns", gets no second suffix.
  const std::vector<Case> cases = {
      {"<key>CFBundleIconFile</key>\n\t<string>AppIcon</string>", "Foo", "AppIcon.icns"},
      {"<key>CFBundleIconFile</key><string>AppIcon.icns</string>", "Foo", "AppIcon.icns"},
      // Greedy to the line's last "</string", never across a line break.
      {"<key>CFBundleIconFile</key> <string>a</string><string>b</string>\n<string>c</string>", "Foo",
       "a</string><string>b.icns"},
      {"<key>CFBundleName</key><string>x</string>", "Foo Bar Baz", "FooBarBaz.icns"},
      {"", "My Game.icns", "MyGame.icns"},
  };
  for (const Case& c : cases) EXPECT_EQ(ai::findIconFilename(c.plist, c.appName), c.want) << c.plist;
}

TEST(SharedApplicationIcon, ImagePathIsOneElementOfTheFolder) {
  EXPECT_EQ(ai::FormatAppNameToImagePath("/icons", "Half Life 2", ".png").value_or(""), "/icons/HalfLife2.png");
  EXPECT_EQ(ai::FormatAppNameToImagePath("/icons", "Game", "").value_or(""), "/icons/Game");
  // The empty extension lets "" and ".." reach the check unchanged; ".png" would make them ".png"
  // and "...png". The length 3 keeps the NUL byte, where a plain literal would end at "a".
  for (const std::string& bad : std::vector<std::string>{"a/b", "..", "", std::string("a\0b", 3), "/abs"}) {
    EXPECT_FALSE(ai::FormatAppNameToImagePath("/icons", bad, "")) << bad;
  }
}

class SharedApplicationIconExtractor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("icon-test-" + std::to_string(::getpid()));
    // Tests run in one process share the pid and thus the folder name, so whatever is left there
    // goes first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "icons");
    {
      // The inner block closes the stream before the script is used: until then its text may still
      // be buffered, and Linux refuses to execute a file open for writing.
      std::ofstream sips(dir_ / "bin" / "sips");
      // The script appends its arguments to sips.args, one a line, then loops to the last one and
      // writes "png" there. The target must therefore stay the last argument of the real command.
      sips << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "sips.args").string()
           << "\"\nfor last; do :; done\nprintf png > \"$last\"\n";
    }
    fs::permissions(dir_ / "bin" / "sips", fs::perms::owner_all);
    oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string oldPath_;
};

TEST_F(SharedApplicationIconExtractor, MakesThePngOnceWithTheToolsNineArguments) {
  auto extractor = ai::NewExtractorWithDefaultExecUtils(&ioutils::Default());
  ASSERT_TRUE(extractor);
  // KV_TEST_DATA must be set, as a std::string cannot be built from a null pointer.
  const std::string bundle = std::string(::getenv("KV_TEST_DATA")) + "/Foo.app";
  auto made = (*extractor)->CreateApplicationIcon((dir_ / "icons").string(), "Foo Game", bundle);
  ASSERT_TRUE(made) << made.error().Text();
  const std::string target = (dir_ / "icons" / "FooGame.png").string();
  EXPECT_EQ(*made, target);
  EXPECT_EQ(Read(target), "png");
  // "FooIcon.icns" is the name found through the bundle's Info.plist; the application name would
  // have given "FooGame.icns".
  const std::string args = "-s\nformat\npng\n" + bundle + "/Contents/Resources/FooIcon.icns\n--resampleHeightWidth\n50\n50\n--out\n" +
                           target + "\n";
  EXPECT_EQ(Read(dir_ / "sips.args"), args);
  // An existing icon is kept: the tool does not run again.
  auto again = (*extractor)->CreateApplicationIcon((dir_ / "icons").string(), "Foo Game", bundle);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, target);
  EXPECT_EQ(Read(dir_ / "sips.args"), args);
}

TEST_F(SharedApplicationIconExtractor, RefusesBadNamesMissingBundlesAndAFailingTool) {
  auto extractor = ai::NewExtractorWithDefaultExecUtils(&ioutils::Default());
  ASSERT_TRUE(extractor);
  const std::string bundle = std::string(::getenv("KV_TEST_DATA")) + "/Foo.app";
  EXPECT_FALSE((*extractor)->CreateApplicationIcon((dir_ / "icons").string(), "../escape", bundle));
  EXPECT_FALSE((*extractor)->CreateApplicationIcon((dir_ / "icons").string(), "Foo", (dir_ / "None.app").string()));
  // An icon file name in the property list that leaves the bundle's resources.
  fs::create_directories(dir_ / "Evil.app" / "Contents");
  // The temporary stream closes at the end of the statement, so the list is on disk before the
  // extractor reads it.
  std::ofstream(dir_ / "Evil.app" / "Contents" / "Info.plist")
      << "<key>CFBundleIconFile</key><string>../../../etc/passwd</string>";
  EXPECT_FALSE((*extractor)->CreateApplicationIcon((dir_ / "icons").string(), "Evil", (dir_ / "Evil.app").string()));
  EXPECT_FALSE(fs::exists(dir_ / "sips.args"));
  // Without the tool the extraction fails and leaves no icon.
  fs::remove(dir_ / "bin" / "sips");
  ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  // PATH now holds nothing but the emptied "bin", so a system "sips" cannot step in. Name and
  // bundle are good, which leaves the tool as the reason for the failure.
  EXPECT_FALSE((*extractor)->CreateApplicationIcon((dir_ / "icons").string(), "Foo", bundle));
  EXPECT_TRUE(fs::is_empty(dir_ / "icons"));

  EXPECT_EQ(ai::NewExtractor(nullptr, &executils::Default()).error().Text(), "fs can't be nil for application icon extractor");
  EXPECT_EQ(ai::NewExtractor(&ioutils::Default(), nullptr).error().Text(),
            "execUtils can't be nil for application icon extractor");
}

}  // namespace shared_application_icon_application_icon_test
