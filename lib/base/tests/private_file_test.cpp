/*
 * Checks on real files that KeepPrivate and MakePrivateFolders leave the permission bits they
 * promise. Each test works in its own temporary folder with the umask cleared, then reads the
 * modes back with lstat. The cases cover narrowing an existing file, creating a missing one,
 * refusing a link, and making a chain of folders while leaving existing ones as they were.
 */
#include "lib/base/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace base {
namespace private_file_test {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs running at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("private-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A loose umask, as a user's shell may have: the modes below come from the code alone.
    oldMask_ = ::umask(0);
  }
  // The umask belongs to the whole process, so it must be put back or later tests would run with
  // none.
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(dir_);
  }
  // Uses lstat, so a link would report its own mode and not its target's. A failed call gives -1,
  // which no real mode equals.
  static int Mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  fs::path dir_;
  mode_t oldMask_ = 0;
};

TEST_F(PrivateFile, WiderFilesLoseTheGroupsAndOthersPermissionsOnly) {
  struct Case {
    int before;
    // The owner's bits stay as they were and none are added: 0755 becomes 0700, but a read-only
    // 0400 stays 0400.
    int after;
  } cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600}, {0755, 0700},
               {0600, 0600}, {0400, 0400}, {0700, 0700}};
  for (const auto& c : cases) {
    // The name holds the mode in decimal, so 0644 gives "f420"; it only has to differ between
    // cases.
    const fs::path p = dir_ / ("f" + std::to_string(c.before));
    std::ofstream(p) << "tokens";
    ASSERT_EQ(::chmod(p.c_str(), static_cast<mode_t>(c.before)), 0);
    auto st = KeepPrivate(p.string());
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Mode(p), c.after) << std::oct << c.before;
  }
}

TEST_F(PrivateFile, MissingFilesAreMadeOnlyWhenAskedAndThen0600) {
  const fs::path p = dir_ / "orvane.db-wal";
  ASSERT_TRUE(KeepPrivate(p.string()));
  EXPECT_FALSE(fs::exists(p));
  ASSERT_TRUE(KeepPrivate(p.string(), /*create=*/true));
  EXPECT_EQ(Mode(p), 0600);
  EXPECT_EQ(fs::file_size(p), 0u);
  // Made again: an existing file keeps its content.
  std::ofstream(p) << "kept";
  // Four bytes must remain: asking for creation must not truncate a file that is already there.
  ASSERT_TRUE(KeepPrivate(p.string(), true));
  EXPECT_EQ(fs::file_size(p), 4u);
}

TEST_F(PrivateFile, LinksAreNotFollowedAndFoldersAreLeftAlone) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "someone else's";
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  const fs::path link = dir_ / "link";
  fs::create_symlink(victim, link);
  // Creation is requested as well, so neither way of opening may pass through the link; the
  // victim's unchanged 0644 below confirms it.
  auto st = KeepPrivate(link.string(), true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("open " + link.string() + ": "), std::string::npos) << st.error().Text();
  EXPECT_EQ(Mode(victim), 0644);

  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(KeepPrivate(folder.string()));
  EXPECT_EQ(Mode(folder), 0755);
}

TEST_F(PrivateFile, FoldersAreMade0700WithTheirParentsAndKeptWhenThere) {
  const fs::path existing = dir_ / "Logs";
  fs::create_directory(existing);
  ASSERT_EQ(::chmod(existing.c_str(), 0750), 0);
  ASSERT_TRUE(MakePrivateFolders(existing.string()));
  EXPECT_EQ(Mode(existing), 0750);

  const fs::path deep = dir_ / "apps" / "drevon" / "data" / "games";
  // The trailing slash must not count as one more, empty element.
  auto st = MakePrivateFolders(deep.string() + "/");
  ASSERT_TRUE(st) << st.error().Text();
  for (const fs::path& p : {dir_ / "apps", dir_ / "apps" / "drevon", dir_ / "apps" / "drevon" / "data", deep}) {
    EXPECT_EQ(Mode(p), 0700) << p;
  }

  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  auto blocked = MakePrivateFolders((file / "sub").string());
  ASSERT_FALSE(blocked);
  // The error names the element that is in the way, the plain file, and not the "sub" that was
  // asked for.
  EXPECT_EQ(blocked.error().Text(), "mkdir " + file.string() + ": not a directory");
}

}  // namespace private_file_test
}  // namespace base
