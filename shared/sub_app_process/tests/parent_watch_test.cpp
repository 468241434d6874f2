// A hosted child whose host dies notices at once, and not while the host lives.
#include "shared/sub_app_process/parent_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/process.h"

namespace sub_app_process {
namespace parent_watch_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitForFile(const fs::path& p, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return fs::exists(p);
}

// The watch waits on the parent's end rather than looking at it: with a polling step of an hour
// it still notices within moments.
TEST(ParentWatch, AChildWhoseHostDiedSaysSoWithinMomentsAndNotBefore) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("parent_watch_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "step-ms") << 3600 * 1000;
  base::Cmd host(PARENT_WATCH_HELPER, {PARENT_WATCH_HELPER, "host", PARENT_WATCH_HELPER, dir.string()});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(WaitForFile(dir / "watching", 10s));
  std::this_thread::sleep_for(300ms);  // several looks at a living parent
  EXPECT_FALSE(fs::exists(dir / "lost"));
  int watched = 0;
  std::ifstream(dir / "watching") >> watched;
  EXPECT_EQ(watched, host.Pid());

  std::ofstream(dir / "die") << "";
  (void)host.Wait();
  EXPECT_TRUE(WaitForFile(dir / "lost", 5s));
  fs::remove_all(dir);
}

// A host killed while its child is still starting: the child's watch, made after it was adopted,
// still watches the host that started it and notices it is gone.
TEST(ParentWatch, AChildStillStartingWhenItsHostDiedNoticesOnceItWatches) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("parent_watch_late_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "late") << "";
  base::Cmd host(PARENT_WATCH_HELPER, {PARENT_WATCH_HELPER, "host", PARENT_WATCH_HELPER, dir.string()});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(WaitForFile(dir / "started", 10s));
  std::ofstream(dir / "die") << "";
  (void)host.Wait();
  std::ofstream(dir / "go") << "";
  ASSERT_TRUE(WaitForFile(dir / "watching", 10s));
  int watched = 0;
  std::ifstream(dir / "watching") >> watched;
  EXPECT_EQ(watched, host.Pid());
  EXPECT_TRUE(WaitForFile(dir / "lost", 5s));
  fs::remove_all(dir);
}

// The host a child watches is the one its environment names: a child whose parent of the moment
// is not that host was handed on before it could look, and says so at once. A value that is no
// process id leaves the parent it started with.
TEST(ParentWatch, TheHostNamedInTheEnvironmentIsTheOneWatched) {
  base::Cmd unrelated("/bin/sleep", {"/bin/sleep", "30"});
  ASSERT_TRUE(unrelated.Start());
  struct Case {
    std::string named;
    int watched;
    bool lost;
  };
  const Case cases[] = {
      {std::to_string(unrelated.Pid()), unrelated.Pid(), true},
      {std::to_string(unrelated.Pid()) + "x", static_cast<int>(::getpid()), false},
      {"0", static_cast<int>(::getpid()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("named " + c.named);
    const fs::path dir = fs::path(::testing::TempDir()) / ("parent_watch_named_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    base::Cmd child(PARENT_WATCH_HELPER, {PARENT_WATCH_HELPER, "child", dir.string()});
    child.Env = std::vector<std::string>{std::string(kHostPidVariable) + "=" + c.named};
    ASSERT_TRUE(child.Start());
    ASSERT_TRUE(WaitForFile(dir / "watching", 10s));
    int watched = 0;
    std::ifstream(dir / "watching") >> watched;
    EXPECT_EQ(watched, c.watched);
    if (c.lost) {
      EXPECT_TRUE(WaitForFile(dir / "lost", 5s));
    } else {
      std::this_thread::sleep_for(300ms);  // several looks at a living host
      EXPECT_FALSE(fs::exists(dir / "lost"));
      (void)child.Kill();
    }
    (void)child.Wait();
    fs::remove_all(dir);
  }
  (void)unrelated.Kill();
  (void)unrelated.Wait();
}

}  // namespace parent_watch_test
}  // namespace sub_app_process
