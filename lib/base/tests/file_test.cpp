/*
 * Runs the file helpers against real files and a real pipe: reading a whole file, writing a whole
 * buffer and moving a damaged file aside. Errors are compared by their text, which names the
 * failed call and the path. The file tests work in a directory of their own under the temporary
 * directory and remove it at the end. Slurp turns a read failure into text so that a comparison
 * can show it.
 */
#include "lib/base/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace base {
namespace file_test {

namespace fs = std::filesystem;

TEST(ReadFileTest, WholeFileOrAnErrorNamingTheCallAndThePath) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("readfile-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The length 8 takes in the zero byte inside the literal, so the file holds 200008 bytes.
  const std::string data = std::string("bin\0ary\n", 8) + std::string(200000, 'x');  // past one read
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ReadFile opens it.
  std::ofstream(dir / "f", std::ios::binary) << data;
  auto got = ReadFile((dir / "f").string());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, data);

  auto missing = ReadFile((dir / "absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "absent").string() + ": no such file or directory");
  // A directory can be opened for reading and fails only when read, so the message starts with
  // "read" and not "open".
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
  // The reader must already run when WriteAll starts. With nobody emptying the pipe, the writer
  // would block once it is full.
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteAll(fds[1], data));
  // Closing the write end gives the reader its end of file. Without it read would go on waiting
  // and join would not return.
  close(fds[1]);
  reader.join();
  EXPECT_EQ(got, data);
  close(fds[0]);

  // fds[1] was closed above, so the write fails with EBADF. errno is checked at once, before
  // another call can change it.
  EXPECT_FALSE(WriteAll(fds[1], "closed"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(fds[1], "")) << "nothing to write is done at once";
}

// Angle brackets mark an error text, so a failed read shows its cause in the comparison instead of
// ending the test.
std::string Slurp(const fs::path& p) {
  auto got = ReadFile(p.string());
  return got ? *got : "<" + got.error().Text() + ">";
}

TEST(MoveAsideTest, KeepsTheFileAndItsCompanionsUnderOneStampedNameAndNeverReplacesOne) {
  fs::path dir = fs::temp_directory_path() / ("moveaside-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "store.db";
  std::ofstream(db) << "first";
  std::ofstream(dir / "store.db-wal") << "journal";

  // There is no "-shm" file. A missing companion is not an error, is not listed in stuck and
  // leaves no file under the new name.
  auto first = MoveAside(db.string(), {"-wal", "-shm"});
  ASSERT_TRUE(first) << first.error().Text();
  const std::string prefix = db.string() + ".corrupt-";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(first->target.rfind(prefix, 0), 0u) << first->target;
  // The UTC stamp: 20061224T150405Z.
  const std::string stamp = first->target.substr(prefix.size());
  // Eight date digits, 'T', six time digits and 'Z' make 16 characters, with the 'T' at index 8.
  ASSERT_EQ(stamp.size(), 16u) << stamp;
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_TRUE(first->stuck.empty());
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(dir / "store.db-wal"));
  EXPECT_EQ(Slurp(first->target), "first");
  EXPECT_EQ(Slurp(first->target + "-wal"), "journal");
  EXPECT_FALSE(fs::exists(first->target + "-shm"));

  // Two more within the same second (or the next): neither replaces a kept copy.
  std::ofstream(db) << "second";
  auto second = MoveAside(db.string(), {"-wal"});
  ASSERT_TRUE(second) << second.error().Text();
  std::ofstream(db) << "third";
  auto third = MoveAside(db.string());
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_NE(second->target, first->target);
  EXPECT_NE(third->target, second->target);
  EXPECT_NE(third->target, first->target);
  EXPECT_EQ(Slurp(first->target), "first");
  EXPECT_EQ(Slurp(second->target), "second");
  EXPECT_EQ(Slurp(third->target), "third");

  // A file that is not there moves nothing and says which.
  auto missing = MoveAside((dir / "absent").string());
  ASSERT_FALSE(missing);
  // Only the path is looked for, so the wording around it is free to change.
  EXPECT_NE(missing.error().Text().find((dir / "absent").string()), std::string::npos) << missing.error().Text();
  fs::remove_all(dir);
}

}  // namespace file_test
}  // namespace base
