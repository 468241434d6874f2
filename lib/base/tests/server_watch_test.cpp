#include "lib/base/server_watch.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace base {
namespace server_watch_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves the watch until Due says yes; false after `wait`.
bool DueWithin(ServerWatch& w, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{w.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && w.Due()) return true;
  }
  return false;
}

// A listening unix socket at `path`, as a server makes it; closed with the returned descriptor.
int Listen(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

class ServerWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "server-watch-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(ServerWatch, BackOffDoublesUpToTheLongestAndStartsAgainOnceConnected) {
  ServerWatch w({.first = 5s, .longest = 5min});
  EXPECT_EQ(w.Armed(), 0s);
  std::vector<std::chrono::nanoseconds> steps;
  for (int i = 0; i < 8; ++i) {
    w.Failed();
    steps.push_back(w.Armed());
  }
  const std::vector<std::chrono::nanoseconds> want = {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s};
  EXPECT_EQ(steps, want);
  w.Connected();
  EXPECT_EQ(w.Armed(), 0s);
  w.Failed();
  EXPECT_EQ(w.Armed(), 5s);
}

TEST(ServerWatch, AnArmedStepMakesItDueOnceItRunsOut) {
  ServerWatch w({.first = 30ms});
  EXPECT_FALSE(w.Due());
  w.Failed();
  EXPECT_TRUE(DueWithin(w, 5000ms));
  // Taken: nothing more until the next failure.
  EXPECT_FALSE(DueWithin(w, 100ms));
}

TEST_F(ServerWatchTest, TheSocketAppearingBelowFoldersNotMadeYetMakesItDueAtOnce) {
  const fs::path socket = dir_ / "run" / "pulse" / "native";
  ServerWatch w({.sockets = {socket.string()}, .first = 1h, .longest = 1h});
  w.Failed();
  w.Failed();
  EXPECT_EQ(w.Armed(), 1h);
  fs::create_directories(socket.parent_path());
  // Another file beside it, and the folders on the way, are no server.
  std::ofstream(socket.parent_path() / "pid") << "1";
  EXPECT_FALSE(DueWithin(w, 100ms));
  const int fd = Listen(socket);
  EXPECT_TRUE(DueWithin(w, 5000ms));
  ::close(fd);
}

TEST_F(ServerWatchTest, AServerRestartingOnItsOldSocketIsSeenAndAConnectedWatchLooksNoMore) {
  const fs::path socket = dir_ / "X5";
  int fd = Listen(socket);
  ServerWatch w({.sockets = {socket.string(), "not/absolute"}, .first = 1h});
  // The server ends, leaving its socket; a new one replaces it.
  ::close(fd);
  w.Failed();
  fs::remove(socket);
  fd = Listen(socket);
  EXPECT_TRUE(DueWithin(w, 5000ms));
  ::close(fd);

  w.Connected();
  fs::remove(socket);
  fd = Listen(socket);
  EXPECT_FALSE(DueWithin(w, 100ms));
  ::close(fd);
}

}  // namespace server_watch_test
}  // namespace base
