#include "lib/web/testing/machine_lock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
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

TEST(MachineLock, TryAcquireGivesNothingWhileAnotherHolderHasIt) {
  const std::string name = "kv-machine-lock-try-" + std::to_string(::getpid());
  auto first = MachineLock::TryAcquire(name);
  ASSERT_TRUE(first && *first);
  auto second = MachineLock::TryAcquire(name);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*second, nullptr);
  first->reset();
  auto third = MachineLock::TryAcquire(name);
  EXPECT_TRUE(third && *third);
  fs::remove(fs::temp_directory_path() / name);
}

// Holds a listener on a loopback port.
struct Listener {
  explicit Listener(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  bool ok = false;
};

// Blocks held at once are distinct and free; a block one of whose ports is in use is passed
// over, as is one held by another holder.
TEST(HubPorts, BlocksHeldTogetherAreDistinctAndABusyPortMovesTheNextOneOn) {
  auto a = HubPorts::Acquire();
  ASSERT_TRUE(a) << a.error().Text();
  auto b = HubPorts::Acquire();
  ASSERT_TRUE(b) << b.error().Text();
  const int first = (*a)->first(), second = (*b)->first();
  EXPECT_NE(first, second);
  for (int block : {first, second}) {
    EXPECT_GE(block, 10000);
    EXPECT_LE(block + 9, 19999);
    EXPECT_EQ(block % 10, 0);
  }
  EXPECT_EQ((*a)->Env(), "TOVA_PORT_BASE=" + std::to_string(first));

  // A search that begins at a held block moves on, as does one that begins at a free block
  // with a busy port.
  auto past = HubPorts::AcquireFrom(second);
  ASSERT_TRUE(past) << past.error().Text();
  EXPECT_NE((*past)->first(), second);
  Listener busy(first + 7);
  ASSERT_TRUE(busy.ok);
  a->reset();
  auto moved = HubPorts::AcquireFrom(first);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_NE((*moved)->first(), first);
  moved->reset();
  ::close(busy.fd);
  busy.fd = -1;
  auto again = HubPorts::AcquireFrom(first);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ((*again)->first(), first);
}

}  // namespace machine_lock_test
}  // namespace web::testing
