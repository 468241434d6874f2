/*
 * Tries the lock against real files and a real second process. Each test gets an empty folder of
 * its own and hands it to SingleInstance, which keeps the user's runtime folder out of play. In
 * the fork test two pipes set the order: the child sends its answer on one, then holds the lock
 * until a byte arrives on the other. The later tests plant a symbolic link or pass an escaping
 * name and expect the program to run regardless.
 */
#include "shared/singleinstance/singleinstance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace singleinstance {
namespace singleinstance_test {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("single-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondProcessIsADuplicateUntilTheFirstEnds) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SingleInstance mine(dir_.string());
    char c = mine.IsSingleInstance("app-lock") ? 'y' : 'n';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);  // hold the lock until told
    // Leaves without running destructors, so `mine` is never destroyed and the lock ends only
    // because the process does. It also keeps the child out of the rest of the test run.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has its answer, so `second` cannot race it for the lock.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  SingleInstance second(dir_.string());
  EXPECT_FALSE(second.IsSingleInstance("app-lock"));
  EXPECT_FALSE(second.IsSingleInstance("app-lock")) << "the first answer stays";
  EXPECT_EQ(DuplicateNotice("app", second), "another app is running (lock " + (dir_ / "app-lock").string() + ")");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "app-lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  (void)!write(toChild[1], "x", 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The lock file is still there; the lock ended with the process.
  EXPECT_TRUE(fs::exists(dir_ / "app-lock"));
  SingleInstance third(dir_.string());
  EXPECT_TRUE(third.IsSingleInstance("app-lock"));
  // `third` is still alive here, and flock treats separate opens as rivals even within one
  // process.
  SingleInstance fourth(dir_.string());
  EXPECT_FALSE(fourth.IsSingleInstance("app-lock"));
}

TEST_F(SingleInstanceTest, PlantedSymlinkIsNotFollowedAndTheProgramRuns) {
  fs::path target = dir_ / "victim";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, dir_ / "app-lock");
  SingleInstance si(dir_.string());
  EXPECT_TRUE(si.IsSingleInstance("app-lock"));
  std::ifstream in(target);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "precious");
  EXPECT_TRUE(fs::is_symlink(dir_ / "app-lock"));
}

TEST_F(SingleInstanceTest, ALockNameThatWouldLeaveTheFolderIsRefusedAndTheProgramRuns) {
  SingleInstance si(dir_.string());
  EXPECT_TRUE(si.IsSingleInstance("../escape"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape"));
}

}  // namespace singleinstance_test
}  // namespace singleinstance
