/*
 * Checks WriteFileAtomic on real files: what it leaves behind on success, when the target is a
 * symlink, and on failure. Each test works in a fresh folder of its own, named after the process
 * and the test, so parallel runs do not collide. Counting that folder's entries is how a leftover
 * temporary file is noticed.
 */
#include "lib/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace base {
namespace atomic_file_test {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("atomic-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by a killed run with the same process id would spoil the entry counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesContentWithExactModeAndLeavesNoTemporaryFile) {
  fs::path p = dir_ / "props.json";
  std::ofstream(p) << "old content that is longer";
  // Under this mask a file created with 0644 would end up 0600, so finding 0644 shows the mode is
  // exact. The mask is process-wide and is restored before any assertion can leave the test.
  mode_t old = umask(077);
  auto st = WriteFileAtomic(p.string(), "{\"a\":1}", 0644);
  umask(old);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(Read(p), "{\"a\":1}");
  struct stat sb {};
  ASSERT_EQ(stat(p.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  EXPECT_EQ(EntryCount(), 1u);

  ASSERT_TRUE(WriteFileAtomic(p.string(), "", 0600));
  EXPECT_EQ(Read(p), "");
  ASSERT_EQ(stat(p.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, ReplacesASymlinkInsteadOfWritingThroughIt) {
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep";
  fs::path p = dir_ / "link";
  fs::create_symlink(victim, p);
  ASSERT_TRUE(WriteFileAtomic(p.string(), "new", 0644));
  EXPECT_EQ(Read(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(p));
  EXPECT_EQ(Read(p), "new");
}

TEST_F(AtomicFile, FailureLeavesTargetAndFolderUntouched) {
  auto missing = WriteFileAtomic((dir_ / "no" / "such" / "file").string(), "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("no such file or directory"), std::string::npos) << missing.error().Text();

  // A folder in the way of the rename: the rename fails and the temporary file is removed.
  fs::create_directories(dir_ / "taken" / "inside");
  auto blocked = WriteFileAtomic((dir_ / "taken").string(), "x", 0644);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  // The one entry is "taken" itself; the earlier failed write created no "no" folder either.
  EXPECT_EQ(EntryCount(), 1u);
}

}  // namespace atomic_file_test
}  // namespace base
