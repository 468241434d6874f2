#include "lib/web/testing/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace web::testing {
namespace machine_lock_test {

namespace fs = std::filesystem;

// Whether another open file of `path` could take the lock now (and lets it go again).
bool FreeNow(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(MachineLock, HeldUntilDestroyedAndASecondHolderWaitsForIt) {
  const std::string name = "kv-machine-lock-test-" + std::to_string(::getpid());
  const fs::path path = fs::temp_directory_path() / name;
  fs::remove(path);

  auto first = MachineLock::Acquire(name);  // creates the missing file
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(FreeNow(path));

  std::promise<void> tried;
  auto second = std::async(std::launch::async, [&] {
    tried.set_value();
    return MachineLock::Acquire(name);
  });
  tried.get_future().wait();
  first->reset();
  auto got = second.get();  // returns only once the first is gone
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(FreeNow(path));
  got->reset();
  EXPECT_TRUE(FreeNow(path));
  fs::remove(path);
}

// A run under `flock FILE command`: the lock is held through a descriptor the process did not
// open through MachineLock. Taking it again must not wait for that holder (which would be
// waiting for this process), and letting it go must not release the outer holder's lock.
TEST(MachineLock, AHolderOutsideMachineLockInThisProcessIsTheLocksOwnerAlready) {
  const std::string name = "kv-machine-lock-outer-" + std::to_string(::getpid());
  const fs::path path = fs::temp_directory_path() / name;
  const int outer = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(outer, 0);
  ASSERT_EQ(::flock(outer, LOCK_EX), 0);
  {
    auto inner = MachineLock::Acquire(name);  // returns at once (a wait here never ends)
    ASSERT_TRUE(inner) << inner.error().Text();
  }
  EXPECT_FALSE(FreeNow(path));
  ::close(outer);
  EXPECT_TRUE(FreeNow(path));
  fs::remove(path);
}

TEST(MachineLock, RefusesNamesOutsideTheFolderAndPlantedLinks) {
  const fs::path target = fs::temp_directory_path() / ("kv-machine-lock-target-" + std::to_string(::getpid()));
  const std::string link = "kv-machine-lock-link-" + std::to_string(::getpid());
  fs::remove(fs::temp_directory_path() / link);
  fs::create_symlink(target, fs::temp_directory_path() / link);
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"), link}) {
    EXPECT_FALSE(MachineLock::Acquire(name)) << name;
  }
  EXPECT_FALSE(fs::exists(target));  // the link was not followed to make its target
  fs::remove(fs::temp_directory_path() / link);
}

}  // namespace machine_lock_test
}  // namespace web::testing
