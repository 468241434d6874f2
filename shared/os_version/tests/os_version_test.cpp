/*
 * Checks the reduction of version text to one line and the rendering of os-release files into that
 * text. The fixture writes small os-release files to a temporary directory and hands their paths
 * to platform::sw_vers::Run, directly or through the runner of a VersionModel, so those results do
 * not depend on the host. The last test alone reads the real machine.
 */
#include "shared/os_version/os_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/sw_vers/sw_vers.h"

namespace os_version {
namespace os_version_test {

namespace fs = std::filesystem;

TEST(OSVersion, ParsesTheTabbedText) {
  EXPECT_EQ(ParseOSVersion("ProductName:\t\tmacOS\nProductVersion:\t\t14.2.1\nBuildVersion:\t\t23C71\n"),
            "macOS 14.2.1");
  // The later key wins and the absent name counts as empty, which leaves the leading blank.
  EXPECT_EQ(ParseOSVersion("ProductVersion: 1\nProductVersion: 2\n"), " 2");
  EXPECT_EQ(ParseOSVersion(""), " ");
  VersionModel failing([]() -> base::Result<std::string> { return base::Fail("cannot be run"); });
  EXPECT_EQ(failing.GetOSVersion().error().Text(), "cannot be run");
}

class OSRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running at once out of each other's directory.
    dir_ = fs::temp_directory_path() / ("osrel-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(OSRelease, RendersTheVersionText) {
  std::string debian = Write("debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                       "VERSION_ID=\"12\"\n# comment\nID=debian\n");
  std::string missing = (dir_ / "none").string();
  // The missing path comes first to show that Run moves on to the next candidate.
  auto text = platform::sw_vers::Run({missing, debian});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "ProductName:\tDebian GNU/Linux\nProductVersion:\t12\n");
  EXPECT_EQ(VersionModel([&] { return platform::sw_vers::Run({debian}); }).GetOSVersion(), "Debian GNU/Linux 12");

  // Without VERSION_ID no empty line is left for the pattern to run across.
  std::string noVersion = Write("nover", "NAME='Arch Linux'\nBUILD_ID=rolling\n");
  EXPECT_EQ(*platform::sw_vers::Run({noVersion}), "ProductName:\tArch Linux\nBuildVersion:\trolling\n");
  EXPECT_EQ(VersionModel([&] { return platform::sw_vers::Run({noVersion}); }).GetOSVersion(), "Arch Linux ");

  // Unescaping turns the escaped quote into a plain quote and the doubled backslash into one; with
  // no NAME line the name falls back to Linux.
  std::string noName = Write("noname", "VERSION_ID=\"1.\\\"2\\\\\"\n");
  EXPECT_EQ(*platform::sw_vers::Run({noName}), "ProductName:\tLinux\nProductVersion:\t1.\"2\\\n");

  auto none = platform::sw_vers::Run({missing});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("cannot be run"), std::string::npos);
}

TEST(OSReleaseHost, ThisMachineHasAName) {
  auto text = platform::sw_vers::Run();
  if (!text) GTEST_SKIP() << "no os-release file here";
  EXPECT_TRUE(text->starts_with("ProductName:\t")) << *text;
}

}  // namespace os_version_test
}  // namespace os_version
