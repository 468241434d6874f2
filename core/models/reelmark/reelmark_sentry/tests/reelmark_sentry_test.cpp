#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/reelmark_error_reports/reelmark_error_reports.h"

namespace reelmark_sentry_test {

namespace rs = core::models::reelmark::reelmark_sentry;
namespace rd = core::reelmark_domains;
namespace er = core::reelmark_error_reports;
namespace fs = std::filesystem;

// `current` is public so a test can switch the game between two reports without making a new
// detector.
class FixedGame final : public rs::ReelmarkGameDetector {
 public:
  core::models::reelmark::reelmark_types::ReelmarkGameInstance GetCurrentReelmarkGame() override { return current; }
  core::models::reelmark::reelmark_types::ReelmarkGameInstance current;
};

// A table of one row: any other id fails as a query without a result would, which lets a test
// reach the lookup's error path.
class GameRows final : public core::db_reelmark::IReelmarkGameByIdDB {
 public:
  base::Result<rd::ReelmarkGame> GetReelmarkGameById(int64_t id) override {
    if (id != row.Id) return base::Fail("sql: no rows in result set");
    return row;
  }
  rd::ReelmarkGame row;
};

// Keeps what the clip service would report.
class RecordingReports final : public er::IErrorReports {
 public:
  std::string CaptureError(const std::optional<base::Error>& err, const er::Tags& tags) override {
    messages.push_back(err ? err->Text() : "");
    // The parameter hides the member of the same name, so `this->` is needed to reach the list.
    this->tags.push_back(tags);
    return "id";
  }
  std::string CapturePanic(const std::string&, const std::optional<base::Error>&, const er::Tags&) override { return ""; }
  bool ReportingEnabled() override { return true; }
  std::vector<std::string> messages;
  std::vector<er::Tags> tags;
};

TEST(ReelmarkSentry, TheFullErrorKeepsTheNewestLinesThatFit) {
  const std::string start = "capture failed\nLogs:";
  const size_t room = rs::kFullErrorBytes - start.size();
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // oldest first
    std::string want;                // after the start text
  };
  // Each line costs its length plus one, and the room is 8172. A newest line of 8172 bytes costs
  // 8173 and ends the walk before "a" is looked at; one of 8171 fills the room exactly. In the
  // last case "late" costs 5 and leaves 8167, the middle line costs 8168, and "early" is left out
  // although its 6 bytes would fit.
  const std::vector<Case> cases = {
      {"no lines", {}, ""},
      {"all fit", {"a", "b", "c"}, "\na\nb\nc"},
      {"the newest alone is too long", {"a", std::string(room, 'n')}, ""},
      {"the newest exactly fills the room", {"a", std::string(room - 1, 'n')}, "\n" + std::string(room - 1, 'n')},
      {"an older line that does not fit ends the walk",
       {"early", std::string(room - 5, 'o'), "late"},
       "\nlate"},
  };
  for (const auto& c : cases) {
    // A new object for each case keeps one case's lines out of the next. The null database and
    // detector are fine here because building the text uses neither.
    rs::reelmarkSentry sentry(nullptr, nullptr);
    for (const auto& line : c.lines) sentry.AddToLogBuffer(line);
    auto full = sentry.getFullError(base::Error("capture failed"));
    EXPECT_EQ(full.Text(), start + c.want) << c.name;
    EXPECT_LE(full.Text().size(), rs::kFullErrorBytes) << c.name;
  }
  rs::reelmarkSentry cleared(nullptr, nullptr);
  cleared.AddToLogBuffer("gone");
  cleared.InitBuffer();
  // The "Logs:" heading stays even when the buffer is empty.
  EXPECT_EQ(cleared.getFullError(base::Error("e")).Text(), "e\nLogs:");
}

// A machine tree below a temporary folder, removed at the end.
class MachineTree {
 public:
  // The folder name is made of the process id and the test name, so parallel test processes stay
  // apart, and anything left under that name is removed first. A second tree in the same test gets
  // the same folder and empties it, so the first one's files must no longer be needed by then.
  MachineTree() {
    root_ = fs::temp_directory_path() /
            ("reelmark-sentry-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~MachineTree() { fs::remove_all(root_); }
  // `rel` must not start with a slash, because joining an absolute path would replace the root.
  // The unnamed stream is closed at the end of its statement, so the file is complete when Put
  // returns.
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  std::string Root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(ReelmarkSentry, ReportsCarryPlatformAndGameTags) {
  MachineTree machine;
  machine.Put("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  auto detector = std::make_shared<FixedGame>();
  auto rows = std::make_shared<GameRows>();
  rows->row.Id = 4;
  rows->row.LibraryGameUniqueId = "1_Portal";
  auto reports = std::make_shared<RecordingReports>();
  er::SetReporter(reports);
  rs::reelmarkSentry sentry(rows, detector, machine.Root());
  sentry.AddToLogBuffer("line 1");

  // No game is set yet, so the two game tags are expected to be there with empty texts, not to be
  // left out.
  sentry.LogReelmarkError(base::Error("no game"));
  detector->current.Game.Id = 4;
  detector->current.Path = "/games/portal/portal_x64";
  sentry.LogReelmarkError(base::Error("in a game"));
  detector->current.Game.Id = 5;  // no row: the library id stays empty
  sentry.LogReelmarkError(base::Error("unknown game"));
  // Taken out before the checks, since a failed ASSERT leaves the test at once and the
  // process-wide reporter would stay installed for later tests.
  er::SetReporter(nullptr);

  ASSERT_EQ(reports->messages.size(), 3u);
  EXPECT_EQ(reports->messages[0], "no game\nLogs:\nline 1");
  EXPECT_EQ(reports->tags[0], (er::Tags{{"OS_ARCH", rs::BuildArchitecture()},
                                        {"OS_VERSION", "Debian GNU/Linux 12 (bookworm)"}, {"REELMARK_GAME_ID", ""},
                                        {"REELMARK_GAME_EXE", ""}}));
  EXPECT_EQ(reports->tags[1].at("REELMARK_GAME_ID"), "1_Portal");
  EXPECT_EQ(reports->tags[1].at("REELMARK_GAME_EXE"), "portal_x64");
  EXPECT_EQ(reports->tags[2].at("REELMARK_GAME_ID"), "");
  // The executable name does not need the database row, so it survives the failed lookup of game
  // 5.
  EXPECT_EQ(reports->tags[2].at("REELMARK_GAME_EXE"), "portal_x64");
}

TEST(ReelmarkSentry, PlatformInformationComesFromTheMachineAndMissingFieldsStayEmpty) {
  MachineTree machine;
  machine.Put("proc/meminfo", "MemTotal:       16303412 kB\n");
  machine.Put("proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-9700K\n");
  machine.Put("sys/class/dmi/id/board_name", "Z390 AORUS PRO\n");
  machine.Put("sys/class/dmi/id/board_vendor", "Gigabyte Technology Co., Ltd.\n");
  machine.Put("sys/class/dmi/id/bios_version", "F12\n");
  machine.Put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");  // no os-release: the kernel's
  machine.Put("sys/class/drm/card0/device/vendor", "0x10de\n");
  machine.Put("sys/class/drm/card0/device/device", "0x1e87\n");
  // As in sysfs, the card's `driver` entry is a link to the driver's folder, whose name "nvidia"
  // matches the module that publishes the version below.
  fs::create_directories(fs::path(machine.Root()) / "sys/bus/pci/drivers/nvidia");
  fs::create_directory_symlink(fs::path(machine.Root()) / "sys/bus/pci/drivers/nvidia",
                               fs::path(machine.Root()) / "sys/class/drm/card0/device/driver");
  machine.Put("sys/module/nvidia/version", "535.183.01\n");

  rs::reelmarkSentry sentry(nullptr, nullptr, machine.Root());
  rs::OSInfoStruct info;
  // A value from earlier use, which must be gone afterwards: the tree holds nothing about the
  // card's memory, so the field has to come back empty.
  info.GPU_RAM = "left over";
  ASSERT_TRUE(sentry.GetOSTags(info));
  // meminfo counts in units of 1024 bytes, so 16303412 kB becomes 16694693888 bytes. The card's
  // name is its two PCI ids joined without their 0x prefixes.
  EXPECT_EQ(info, (rs::OSInfoStruct{.OS_ARCH = rs::BuildArchitecture(),
                                    .OS_VERSION = "6.1.0-18-amd64",
                                    .MOBO_MODEL = "Z390 AORUS PRO",
                                    .MOBO_VENDOR = "Gigabyte Technology Co., Ltd.",
                                    .BIOS_VERSION = "F12",
                                    .TOTAL_RAM = std::to_string(16303412ull * 1024),
                                    .CPU_NAME = "Intel(R) Core(TM) i7-9700K",
                                    .CPU_VENDOR = "GenuineIntel",
                                    .GPU_NAME = "10de:1e87",
                                    .GPU_VENDOR = "NVIDIA",
                                    .GPU_DRIVER_VERSION = "535.183.01",
                                    .GPU_RAM = ""}));

  // A machine that tells nothing: only the build's architecture, and still no error.
  MachineTree empty;
  // The root is a folder that does not exist, so every read fails. `info` still holds the figures
  // from above, so the comparison also shows that they are cleared.
  rs::reelmarkSentry bare(nullptr, nullptr, empty.Root() + "/nothing-here");
  ASSERT_TRUE(bare.GetOSTags(info));
  rs::OSInfoStruct archOnly;
  archOnly.OS_ARCH = rs::BuildArchitecture();
  EXPECT_EQ(info, archOnly);
}

TEST(ReelmarkSentry, TheRunningSystemNamesItsVersion) {
  rs::reelmarkSentry sentry(nullptr, nullptr);
  rs::OSInfoStruct info;
  // Runs against the real system, so the test needs a machine with a readable version and memory
  // total.
  ASSERT_TRUE(sentry.GetOSTags(info));
  EXPECT_FALSE(info.OS_VERSION.empty());
  EXPECT_EQ(info.OS_VERSION, sentry.OSVersion());
  EXPECT_FALSE(info.TOTAL_RAM.empty());
}

}  // namespace reelmark_sentry_test
