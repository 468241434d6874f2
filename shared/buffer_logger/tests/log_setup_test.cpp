#include "shared/buffer_logger/log_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "shared/buffer_logger/testing/log_testing.h"

namespace buffer_logger {
namespace log_setup_test {

namespace fs = std::filesystem;

TEST(LogSetup, FolderAndFilesAreMadeOnceAndAppendedTo) {
  testing::TestFolder dir("logsetup");
  std::string logs = (dir / "Logs").string();
  MakeLogFolder(logs);
  ASSERT_TRUE(fs::is_directory(logs));
  MakeLogFolder("");  // nothing to make

  std::string file = logs + "/a.txt";
  for (const char* text : {"one\n", "two\n"}) {
    auto fd = OpenForAppend(file);
    ASSERT_TRUE(fd) << fd.error().Text();
    EXPECT_GE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 1);
    ASSERT_TRUE(base::WriteAll(*fd, text));
    ::close(*fd);
  }
  EXPECT_EQ(testing::ReadAll(file), "one\ntwo\n");

  auto missing = OpenForAppend(logs + "/no/such/folder.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + logs + "/no/such/folder.txt: no such file or directory");
}

TEST(LogSetup, ARunningLogIsCutWhenItPassesItsBound) {
  testing::TestFolder dir("logbound");
  const std::string path = (dir / "errors.txt").string();
  auto file = base::FileLogWriter::Open(path);
  ASSERT_TRUE(file);
  BoundedFileWriter bounded(*file, TruncateRule{20'000, 10'000});
  base::LogRecord rec;
  rec.message = std::string(90, 'x');
  for (int i = 0; i < 10'000; ++i) {
    rec.message.replace(0, 5, base::Sprintf("%05d", i));
    bounded.LogWrite(rec);
  }
  bounded.Close();
  const std::string text = testing::ReadAll(path);
  // At most the bound and the bytes written between two looks at the size.
  EXPECT_LE(text.size(), 20'000u + 5'000u + 200u);
  EXPECT_NE(text.find("09999xxx"), std::string::npos) << "the newest lines are kept";
  EXPECT_EQ(text.find("00000xxx"), std::string::npos);
}

TEST(LogSetup, ConsoleFilterPassesTraceWithDebugLoggingAndErrorsOtherwise) {
  for (bool debug : {false, true}) {
    testing::Pipe out, err;
    base::Logger log;
    AddConsoleFilter(log, debug, out.WriteFd(), err.WriteFd());
    EXPECT_EQ(log.FilterNames(), std::vector<std::string>{"stdout"});
    log.Debug("debugging");
    log.Trace("tracing");
    log.Error("broken");
    log.Close();
    std::string o = out.Drain();
    EXPECT_EQ(o.find("debugging"), std::string::npos) << o;
    EXPECT_EQ(o.find("tracing") != std::string::npos, debug) << o;
    EXPECT_NE(err.Drain().find("[EROR] broken"), std::string::npos);
  }
  testing::Pipe both;
  base::Logger log;
  AddConsoleFilter(log, false, both.WriteFd());
  log.Error("one descriptor");
  log.Close();
  EXPECT_NE(both.Drain().find("[EROR] one descriptor"), std::string::npos);
}

TEST(LogSetup, StreamsAreNamedAtTheProgramsWidth) {
  base::Logger log;
  auto rec = std::make_shared<base::RecordingLogWriter>();
  log.AddFilter("rec", base::LogLevel::kFinest, rec);
  NewStream("core", 6, "", false, true, &log)->Write("a\n");
  NewStream("core", 2, "", true, true, &log)->Write("b\n");
  log.Flush();
  EXPECT_EQ(rec->Messages(), (std::vector<std::string>{"CORE   | a", "CORE | b"}));
  EXPECT_EQ(rec->Records().at(1).level, base::LogLevel::kError);
}

}  // namespace log_setup_test
}  // namespace buffer_logger
