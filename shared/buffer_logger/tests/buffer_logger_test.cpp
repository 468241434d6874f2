#include "shared/buffer_logger/buffer_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shared/buffer_logger/testing/log_testing.h"

namespace buffer_logger {
namespace buffer_logger_test {

namespace fs = std::filesystem;

class Truncate : public ::testing::Test {
 protected:
  // A sparse file of `size` bytes whose last bytes are "TAIL".
  std::string Make(const std::string& name, off_t size) {
    std::string p = (dir_ / name).string();
    testing::MakeSparse(p, size, size - 4, "TAIL");
    return p;
  }
  static std::string LastBytes(const std::string& p, size_t n) {
    int fd = open(p.c_str(), O_RDONLY);
    std::string out(n, '\0');
    off_t size = lseek(fd, 0, SEEK_END);
    EXPECT_EQ(pread(fd, out.data(), n, size - static_cast<off_t>(n)), static_cast<ssize_t>(n));
    close(fd);
    return out;
  }
  testing::TestFolder dir_{"trunc"};
};

TEST_F(Truncate, CutsFromTwentyMebibytesToTheLastFifteen) {
  std::string at = Make("at.txt", 20'971'520);
  std::string below = Make("below.txt", 20'971'519);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  TruncateLog(at, kHubRule, pipeFds[1]);
  TruncateLog(below, kHubRule, pipeFds[1]);
  EXPECT_EQ(fs::file_size(at), 15'728'640u);
  EXPECT_EQ(LastBytes(at, 4), "TAIL");
  EXPECT_EQ(fs::file_size(below), 20'971'519u);

  // The core's rule cuts only above 20 MiB.
  std::string core = Make("core.txt", 20'971'520);
  TruncateLog(core, {20'971'520, 15'728'640}, pipeFds[1]);
  EXPECT_EQ(fs::file_size(core), 20'971'520u);

  // Missing files and folders are left alone and print nothing.
  TruncateLog((dir_ / "missing").string(), kHubRule, pipeFds[1]);
  TruncateLog(dir_.path().string(), kHubRule, pipeFds[1]);
  close(pipeFds[1]);
  char c;
  EXPECT_EQ(read(pipeFds[0], &c, 1), 0);
  close(pipeFds[0]);
}

TEST(DisplayName, UpperCasesAndPadsToTheWidth) {
  EXPECT_EQ(DisplayName("glimSyncV2"), "GLIMSYNCV2 ");
  EXPECT_EQ(DisplayName("twelve_chars"), "TWELVE_CHARS");
  EXPECT_EQ(DisplayName("core", 10), "CORE      ");
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.AddFilter("all", base::LogLevel::kFinest, rec_); }
  std::vector<std::string> Lines() {
    log_.Flush();
    return rec_->Messages();
  }
  base::Logger log_;
  std::shared_ptr<base::RecordingLogWriter> rec_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(StreamTest, ProductionFormLogsCompleteLinesAtTheStreamsLevel) {
  Stream out({.appName = DisplayName("drevon"), .consoleColor = "", .isErr = false, .isProd = true, .log = &log_});
  EXPECT_EQ(out.Write("abc"), 3u);
  out.Write("def\nxyz");
  out.Write("\n");
  out.Write("\n\n\n");
  out.Write("crlf\r\n");
  out.Write("tail");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"DREVON      | abcdef", "DREVON      | xyz", "DREVON      | crlf\r"}));
  out.Close();
  EXPECT_EQ(Lines().back(), "DREVON      | tail");
  out.Close();
  EXPECT_EQ(Lines().size(), 4u) << "nothing repeated";
  for (const auto& r : rec_->Records()) EXPECT_EQ(r.level, base::LogLevel::kInfo);

  Stream err({.appName = "X", .consoleColor = "", .isErr = true, .isProd = true, .log = &log_});
  err.Write("a\nb");
  err.Close();
  auto records = (log_.Flush(), rec_->Records());
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[4].message, "X | a");
  EXPECT_EQ(records[4].level, base::LogLevel::kError);
  EXPECT_EQ(records[5].message, "X | b");
}

TEST_F(StreamTest, DevelopmentFormWritesColouredBytesToTheConsole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Stream out({.appName = "APP", .consoleColor = "\x1b[36m", .isErr = false, .isProd = false, .log = &log_, .consoleFd = fds[1]});
  Stream err({.appName = "APP", .consoleColor = "\x1b[36m", .isErr = true, .isProd = false, .log = &log_, .consoleFd = fds[1]});
  out.Write("hello\n");
  err.Write("bad\n");
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "\x1b[36m" "APP\x1b[0m | hello\n" "\x1b[36m" "APP\x1b[0m | \x1b[31m" "bad\x1b[0m\n");
  EXPECT_TRUE(Lines().empty());
}

}  // namespace buffer_logger_test
}  // namespace buffer_logger
