/*
 * Builds the files and descriptors that log tests work on and reads back what was written to them.
 * TestFolder and Pipe release what they hold in their destructors, while failed set-up steps are
 * reported through gtest, so the helpers belong inside a running test.
 */
#include "shared/buffer_logger/testing/log_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace buffer_logger::testing {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TestFolder::TestFolder(std::string_view tag) {
  // current_test_info() is null outside a running test, so a TestFolder cannot be a global object.
  path_ = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TestFolder::~TestFolder() {
  // The overload with an error code keeps the destructor from throwing.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void MakeSparse(const fs::path& p, off_t size, off_t at, std::string_view mark) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  EXPECT_EQ(::ftruncate(fd, size), 0);
  EXPECT_EQ(::pwrite(fd, mark.data(), mark.size(), at), static_cast<ssize_t>(mark.size()));
  ::close(fd);
}

Pipe::Pipe() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
}

Pipe::~Pipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

std::string Pipe::Drain() {
  std::string got;
  char buf[4096];
  // Reading ends at 0 or at an error, which includes the one an empty non-blocking pipe gives.
  ssize_t n;
  while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

}  // namespace buffer_logger::testing
