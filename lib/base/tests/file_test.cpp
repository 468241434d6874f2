#include "lib/base/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(ReadFileTest, WholeFileOrAnErrorNamingTheCallAndThePath) {
  fs::path dir = fs::temp_directory_path() / ("readfile-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string data = std::string("bin\0ary\n", 8) + std::string(200000, 'x');  // past one read
  std::ofstream(dir / "f", std::ios::binary) << data;
  auto got = ReadFile((dir / "f").string());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, data);

  auto missing = ReadFile((dir / "absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "absent").string() + ": no such file or directory");
  auto folder = ReadFile(dir.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + dir.string() + ": is a directory");
  fs::remove_all(dir);

  EXPECT_EQ(PathError("stat", "/x", EACCES).Text(), "stat /x: permission denied");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(WriteAllTest, EveryByteOrFalse) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // More than a pipe holds at once: the reader below takes it while the writer goes on.
  const std::string data(300000, 'y');
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteAll(fds[1], data));
  close(fds[1]);
  reader.join();
  EXPECT_EQ(got, data);
  close(fds[0]);

  EXPECT_FALSE(WriteAll(fds[1], "closed"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(fds[1], "")) << "nothing to write is done at once";
}

}  // namespace
}  // namespace base
