/*
 * Runs VersionUtils against real files: the fixture points a fake configuration at two subfolders
 * of a temporary folder, and the tests write files there and compare the answers. The tests change
 * configuration or disk between two calls on the same object, which works because nothing is
 * cached between calls. They cover the application version, a GUID round trip with its decoding
 * errors, the choice between normal and beta firmware, and which firmware failures reach the error
 * log.
 */
#include "core/utils/version/version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/config/fake.h"
#include "lib/base/log.h"

namespace core::utils::version {
namespace version_test {

namespace fs = std::filesystem;

class Version : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("coreversion-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed earlier may have left a folder with the same process id and test name.
    // Only data/ is created afterwards, so a test starts with no install folder and therefore no
    // firmware.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    config_->DataDir = (dir_ / "data").string();
    config_->InstallDir = (dir_ / "install").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path dir_;
  std::shared_ptr<core::config::FakeConfig> config_ = std::make_shared<core::config::FakeConfig>();
  // Must stay declared after config_: members are initialised in declaration order, and this one
  // copies that pointer. Sharing the object lets a test edit config_ after construction.
  VersionUtils utils_{config_};
};

TEST_F(Version, AppVersion) {
  config_->Version = "";
  EXPECT_EQ(utils_.AppVersion().error().Text(), "AppVersion not available");
  config_->Version = "1.2.3";
  EXPECT_EQ(*utils_.AppVersion(), "1.2.3");
}

TEST_F(Version, GuidFileRoundTripAndFailures) {
  EXPECT_FALSE(utils_.GuidInfo()) << "a missing file is an error";
  ASSERT_TRUE(utils_.SaveGuidInfo("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
  fs::path file = dir_ / "data" / "guid.json";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"guid":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})");
  // perms::all covers just the nine read, write and execute bits, so the comparison is with 0644
  // exactly and ignores set-id and sticky bits.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(*utils_.GuidInfo(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  // The file is replaced whole: no temporary file is left beside it.
  ASSERT_TRUE(utils_.SaveGuidInfo("second"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data"), fs::directory_iterator()), 1);

  Write(file, R"({"other":"x"})");
  auto none = utils_.GuidInfo();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "") << "no key, no GUID, no error";
  Write(file, R"({"guid":12})");
  EXPECT_FALSE(utils_.GuidInfo()) << "a number does not decode";
}

TEST_F(Version, FirmwareFoldersPreferBetaOnlyWhenOptedInAndPresent) {
  fs::path normal = dir_ / "install" / "firmware" / "4660";
  fs::path beta = dir_ / "install" / "firmware" / "beta" / "4660";
  Write(normal / "version.json", R"({"firmware_version":"1.0.0"})");
  Write(normal / "readme.txt", "");
  // The b file is written before the a file, so the expected firmware_a.bin shows sorting by name
  // and not creation order.
  Write(normal / "firmware_b.bin", "");
  Write(normal / "firmware_a.bin", "");
  EXPECT_EQ(utils_.FirmwareVersion(4660), "1.0.0");
  EXPECT_EQ(utils_.FirmwareFilePath(4660), (normal / "firmware_a.bin").string());

  config_->BetaFirmware = true;
  EXPECT_EQ(utils_.FirmwareVersion(4660), "1.0.0") << "no beta folder: the normal one";
  Write(beta / "version.json", R"({"firmware_version":"2.0.0-beta"})");
  Write(beta / "firmware.bin", "");
  EXPECT_EQ(utils_.FirmwareVersion(4660), "2.0.0-beta");
  EXPECT_EQ(utils_.FirmwareFilePath(4660), (beta / "firmware.bin").string());

  EXPECT_EQ(utils_.FirmwareVersion(1), "") << "missing folder";
  EXPECT_EQ(utils_.FirmwareFilePath(1), "");
  Write(dir_ / "install" / "firmware" / "5" / "version.json", "{not json");
  EXPECT_EQ(utils_.FirmwareVersion(5), "");
  EXPECT_EQ(utils_.FirmwareFilePath(5), "") << "no entry begins with firmware";
}

// A device whose firmware the installation does not ship has no update to offer, quietly; a
// firmware folder without its version.json is a broken installation and says so.
TEST_F(Version, OnlyAFirmwareFolderWithoutItsVersionFileIsAnError) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("version errors", base::LogLevel::kError, log);
  EXPECT_EQ(utils_.FirmwareVersion(1), "");
  base::DefaultLogger().Flush();
  // The streamed front() is evaluated only when the expectation fails, that is when there is a
  // message, so an empty list does no harm.
  EXPECT_TRUE(log->Messages().empty()) << log->Messages().front();
  fs::create_directories(dir_ / "install" / "firmware" / "7");
  EXPECT_EQ(utils_.FirmwareVersion(7), "");
  base::DefaultLogger().Flush();
  // Removed before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // filter on the shared logger for later tests.
  base::DefaultLogger().RemoveFilter("version errors");
  ASSERT_EQ(log->Messages().size(), 1u);
  EXPECT_NE(log->Messages()[0].find("firmware/7/version.json"), std::string::npos) << log->Messages()[0];
}

}  // namespace version_test
}  // namespace core::utils::version
