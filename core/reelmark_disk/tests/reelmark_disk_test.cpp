#include "core/reelmark_disk/reelmark_disk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/base/process.h"

namespace reelmark_disk_test {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, size_t n) { std::ofstream(path, std::ios::binary) << std::string(n, 'x'); }

class ReelmarkDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("reelmark-disk-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ReelmarkDisk, PathSizeSumsRegularFilesAndSkipsLinks) {
  WriteBytes(root_ / "clip.mp4", 10);
  WriteBytes(root_ / "large.bin", 5000);
  fs::create_directories(root_ / "sub" / "thumbs");
  fs::create_directories(root_ / "clips");
  fs::create_symlink(root_ / "large.bin", root_ / "clips" / "link.mp4");
  fs::create_directory_symlink(root_ / "sub", root_ / "clips" / "linked-folder");
  WriteBytes(root_ / "sub" / "a.png", 7);
  WriteBytes(root_ / "sub" / "thumbs" / "b.png", 3);

  struct Case {
    fs::path folder;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {root_ / "clips", 0},             // a link to a file and a link to a folder only
      {root_ / "sub", 10},              // its own file and its sub-folder's
      {root_, 10 + 5000 + 10},          // everything once, the links not followed
  };
  core::reelmark_disk::macDiskModel disk;
  for (const auto& c : cases) {
    auto [size, st] = disk.PathSize(c.folder.string());
    EXPECT_TRUE(st) << c.folder;
    EXPECT_EQ(size, c.want) << c.folder;
  }
}

TEST_F(ReelmarkDisk, FailuresAsTheyAreMet) {
  core::reelmark_disk::macDiskModel disk;
  auto [missing, st] = disk.PathSize((root_ / "no-such-folder").string());
  EXPECT_EQ(missing, 0);
  EXPECT_FALSE(st);
  // A file where a folder is named cannot be listed either.
  WriteBytes(root_ / "file", 4);
  EXPECT_FALSE(disk.PathSize((root_ / "file").string()).second);
}

// df's size and available figures (bytes) of the file system holding `path`.
std::pair<int64_t, int64_t> Df(const fs::path& path) {
  auto cmd = base::Command("df", {"-B1", "--output=size,avail", path.string()});
  cmd->Stdout = base::CmdStream::Capture;
  if (auto st = cmd->Run(); !st) return {-1, -1};
  std::istringstream in(cmd->CapturedStdout());
  std::string header1, header2;
  int64_t size = -1, avail = -1;
  in >> header1 >> header2 >> size >> avail;
  return {size, avail};
}

TEST_F(ReelmarkDisk, DriveCapacityAgreesWithDfAndFallsBackToTheNearestExistingParent) {
  core::reelmark_disk::macDiskModel disk;
  auto [want, wantFree] = Df(root_);
  ASSERT_GT(want, 0) << "df could not be run";
  auto [space, st] = disk.DriveCapacity(root_.string());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_NEAR(static_cast<double>(space.total), static_cast<double>(want), want * 0.01);
  // Free space moves while other builds write; what the user may write never exceeds the total.
  EXPECT_NEAR(static_cast<double>(space.free), static_cast<double>(wantFree), want * 0.01);
  EXPECT_LE(space.free, space.total);

  // Folders not made yet (also a relative one) are measured on the file system they will land on.
  auto [later, laterSt] = disk.DriveCapacity((root_ / "Clips" / "2026").string());
  ASSERT_TRUE(laterSt) << laterSt.error().Text();
  EXPECT_EQ(later.total, space.total);
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  auto [relative, relativeSt] = disk.DriveCapacity("not-made-yet/Clips");
  fs::current_path(cwd);
  ASSERT_TRUE(relativeSt);
  EXPECT_EQ(relative.total, space.total);

  // A regular file stands where a folder was expected: statvfs answers ENOTDIR and the walk goes
  // on to the file itself, which lies on the same file system.
  WriteBytes(root_ / "file", 4);
  auto [below, belowSt] = disk.DriveCapacity((root_ / "file" / "sub").string());
  ASSERT_TRUE(belowSt);
  EXPECT_EQ(below.total, space.total);
}

TEST_F(ReelmarkDisk, DriveCapacityFailsWhereAFolderMayNotBeSearched) {
  core::reelmark_disk::macDiskModel disk;
  if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder";
  fs::create_directories(root_ / "locked" / "inner");
  fs::permissions(root_ / "locked", fs::perms::none);
  auto [space, st] = disk.DriveCapacity((root_ / "locked" / "inner").string());
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_FALSE(st);
  EXPECT_EQ(space.total, 0);
  EXPECT_NE(st.error().Text().find("statvfs "), std::string::npos) << st.error().Text();
}

}  // namespace reelmark_disk_test
