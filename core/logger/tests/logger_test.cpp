/*
 * Runs Logging against real files and pipes. The tests that use it build a base::Logger, wrap it
 * in Logging, call Init with a Setup from the fixture, write lines, and read the pipes once
 * Shutdown has returned. Interpreter lines take another path: the free function parenth::LogText
 * sends them to the file that Init opened, and the size rule cuts that file. The last test needs
 * no Init, since NewStream turns written bytes into log records by itself.
 */
#include "core/logger/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "parenth/eval.h"
#include "shared/buffer_logger/testing/log_testing.h"

namespace core::logger {
namespace core_logger_logger_test {

namespace fs = std::filesystem;

using buffer_logger::testing::MakeSparse;
using buffer_logger::testing::ReadAll;

class CoreLogging : public ::testing::Test {
 protected:
  // Both paths lie in a "Logs" folder that is not created here, and the two write ends take the
  // place of the process's own output streams, so a test can read back what was written.
  logger::Setup MakeSetup(bool debug) {
    logger::Setup s;
    s.logPath = (dir_ / "Logs").string();
    s.parenthLogFilePath = (dir_ / "Logs" / "parenth-log.txt").string();
    s.debugLoggingEnabled = debug;
    s.outFd = out_.WriteFd();
    s.errFd = err_.WriteFd();
    return s;
  }
  buffer_logger::testing::TestFolder dir_{"corelog"};
  buffer_logger::testing::Pipe out_;
  buffer_logger::testing::Pipe err_;
};

TEST_F(CoreLogging, LevelsReachTheirStreams) {
  struct Case {
    bool debug;
    const char* wantOut;  // "" for nothing
    bool traceShown;
  };
  // Both cases share the fixture's pipes, so the second relies on Drain having emptied them after
  // the first.
  for (Case c : {Case{false, "", false}, Case{true, "[INFO] told", true}}) {
    base::Logger log;
    Logging logging(log);
    logging.Init(MakeSetup(c.debug));
    EXPECT_EQ(log.FilterNames(), std::vector<std::string>{"stdout"});
    // Expected to be missing even with debug logging on, while the debug line logged under the
    // shutdown source is expected then.
    log.Debug("never on the console");
    // A line of the shutdown stack's run, as its source names it.
    log.Log(base::LogLevel::kDebug, "shutdown::shutdownStack::Run:93", "Drevon performing shutdown");
    log.Trace("traced");
    log.Info("told");
    log.Warn("warned");
    log.Error("broken");
    log.Critical("dying");
    logging.Shutdown();
    std::string out = out_.Drain();
    std::string err = err_.Drain();
    EXPECT_EQ(out.find("never on the console"), std::string::npos);
    EXPECT_EQ(out.find("traced") != std::string::npos, c.traceShown) << out;
    EXPECT_EQ(out.find("[DEBG] Drevon performing shutdown\n") != std::string::npos, c.debug) << out;
    if (*c.wantOut) {
      EXPECT_NE(out.find(c.wantOut), std::string::npos) << out;
      EXPECT_NE(out.find("[WARN] warned"), std::string::npos) << out;
    } else {
      // Comparing the whole text is stricter than a search: it also rules out the info and warn
      // lines.
      EXPECT_EQ(out, "") << "without debug logging only errors are written";
    }
    EXPECT_EQ(out.find("broken"), std::string::npos) << "errors go to standard error only";
    EXPECT_NE(err.find("[EROR] broken\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[CRIT] dying\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("warned"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "Logs"));
}

TEST_F(CoreLogging, InterpreterLogIsCutOnlyAboveTwentyMebibytes) {
  fs::path parenthLog = dir_ / "Logs" / "parenth-log.txt";
  // 20 MiB is 20 * 1'048'576 = 20'971'520 bytes, and MARK at offset 20'971'516 fills the last four
  // of them.
  MakeSparse(parenthLog, 20'971'520, 20'971'516, "MARK");
  TruncateLog(parenthLog.string());
  EXPECT_EQ(fs::file_size(parenthLog), 20'971'520u) << "exactly 20 MiB is left alone";

  // One byte more: the last 15 MiB remain, starting wherever that offset falls.
  MakeSparse(parenthLog, 20'971'521, 20'971'521 - 15'728'640, "MARK");
  base::Logger log;
  Logging logging(log);
  logging.Init(MakeSetup(false));
  // The assertion ends the test on a shorter file, for which the substr below would throw.
  ASSERT_GE(fs::file_size(parenthLog), 15'728'640u);
  std::ifstream in(parenthLog, std::ios::binary);
  char head[4];
  in.read(head, 4);
  EXPECT_EQ(std::string(head, 4), "MARK");

  parenth::LogText("(print 1) was here");
  logging.Shutdown();
  std::string all = ReadAll(parenthLog);
  std::string last = all.substr(15'728'640);
  // "2006/01/02 15:04:05 " and the line.
  ASSERT_EQ(last.size(), 20u + 19u);
  EXPECT_EQ(last[4], '/');
  EXPECT_EQ(last[13], ':');
  EXPECT_EQ(last.substr(20), "(print 1) was here\n");
  parenth::LogText("after shutdown");
  EXPECT_EQ(ReadAll(parenthLog), all) << "a closed interpreter log takes no more lines";
}

// Handler code of any local game writes to the interpreter log: while the core runs the file
// stays within its rule, never more than half the cut's margin past 20 MiB, and keeps the latest
// lines.
TEST_F(CoreLogging, InterpreterLogStaysWithinItsBoundWhileWritten) {
  fs::path parenthLog = dir_ / "Logs" / "parenth-log.txt";
  base::Logger log;
  Logging logging(log);
  logging.Init(MakeSetup(false));
  // With a 20-character stamp and a newline, 3'000 such lines make about 30 million bytes. The
  // bound below is 20'971'520 + 2'621'440 + 10'000 + 64 = 23'603'024, so the test cannot pass
  // unless the file is cut while being written.
  const std::string line(10'000, 'w');
  uintmax_t largest = 0;
  for (int i = 0; i < 3'000; ++i) {
    parenth::LogText(line);
    if (i % 100 == 0) largest = std::max(largest, fs::file_size(parenthLog));
  }
  parenth::LogText("the last line");
  EXPECT_GT(largest, 15'728'640u);
  EXPECT_LE(largest, 20'971'520u + (20'971'520u - 15'728'640u) / 2 + line.size() + 64);
  EXPECT_LE(fs::file_size(parenthLog), 20'971'520u + (20'971'520u - 15'728'640u) / 2 + line.size() + 64);
  // Read before Shutdown, so the last line must reach the file without a close.
  const std::string all = ReadAll(parenthLog);
  EXPECT_TRUE(all.ends_with(" the last line\n"));
  logging.Shutdown();
}

TEST_F(CoreLogging, UnopenableInterpreterLogIsReportedOnStandardOutput) {
  logger::Setup s = MakeSetup(false);
  // A folder at this path cannot be opened as a file for writing, which forces the error.
  fs::create_directories(dir_ / "Logs" / "parenth-log.txt");  // a folder in its place
  base::Logger log;
  Logging logging(log);
  logging.Init(s);
  logging.Shutdown();
  std::string out = out_.Drain();
  // rfind with position 0 matches at the start alone, so this is a prefix check.
  EXPECT_EQ(out.rfind("ERR CREATING PARENTH LOG: ", 0), 0u) << out;
  EXPECT_NE(out.find("parenth-log.txt"), std::string::npos) << out;
}

TEST_F(CoreLogging, StreamsLogCompleteLinesUnderThePaddedName) {
  base::Logger log;
  auto rec = std::make_shared<base::RecordingLogWriter>();
  log.AddFilter("rec", base::LogLevel::kFinest, rec);
  auto out = NewStream("glimSync", "\x1b[36m", false, true, &log);
  auto err = NewStream("glimSync", "\x1b[36m", true, true, &log);
  EXPECT_EQ(out->Write("abc"), 3u);
  out->Write("def\n");
  // The blank lines must give no record, or the count of four below would be wrong.
  out->Write("\n\nhello\n");
  out->Write("xyz");
  // Logged ahead of "xyz", which was written earlier but has no newline until Close.
  err->Write("bad\n");
  out->Close();
  log.Flush();
  std::vector<base::LogRecord> got = rec->Records();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].message, "GLIMSYNC   | abcdef");
  EXPECT_EQ(got[0].level, base::LogLevel::kInfo);
  EXPECT_EQ(got[1].message, "GLIMSYNC   | hello");
  EXPECT_EQ(got[2].message, "GLIMSYNC   | bad");
  EXPECT_EQ(got[2].level, base::LogLevel::kError);
  EXPECT_EQ(got[3].message, "GLIMSYNC   | xyz") << "the incomplete last line waits for the close";
  // A 13-character name is longer than the padding seen above, and here no logger is passed.
  EXPECT_EQ(NewStream("averylongname", "", false, true)->Write(""), 0u);
}

}  // namespace core_logger_logger_test
}  // namespace core::logger
