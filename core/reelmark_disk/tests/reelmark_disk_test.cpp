#include "core/reelmark_disk/reelmark_disk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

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

  auto [space, capacity] = disk.DriveCapacity(root_.string());
  EXPECT_EQ(space.total, 0);
  EXPECT_EQ(space.free, 0);
  ASSERT_FALSE(capacity);
  EXPECT_EQ(capacity.error().Text(), "DriveCapacity not implemented on mac");
}

}  // namespace reelmark_disk_test
