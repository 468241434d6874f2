/*
 * Runs the log set-up against a temporary folder, a pipe in place of the console and a recording
 * writer in place of the error reports, then compares what arrived in each. Most of the set-up
 * tests follow one path: Init, a few records, Shutdown, then a look at the files. Each of them
 * uses its own base::Logger, so the process-wide one keeps its filters. The last two tests cover
 * the helpers: Trace, child streams and the set-up taken from a configuration.
 */
#include "tova/logger/logger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shared/buffer_logger/testing/log_testing.h"

namespace tova::logger {
namespace tova_logger_logger_test {

namespace fs = std::filesystem;

using buffer_logger::testing::ReadAll;

class LoggingTest : public ::testing::Test {
 protected:
  logger::Setup MakeSetup(bool debug) {
    logger::Setup s;
    // The "Logs" folder does not exist yet, so Init has to create it.
    s.logPath = (dir_ / "Logs").string();
    s.debugLoggingEnabled = debug;
    s.errorReports = reports_;
    s.consoleFd = console_.WriteFd();
    return s;
  }
  buffer_logger::testing::TestFolder dir_{"tovalog"};
  buffer_logger::testing::Pipe console_;
  std::shared_ptr<base::RecordingLogWriter> reports_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(LoggingTest, LevelsReachTheirDestinations) {
  base::Logger log;
  Logging logging(log);
  logging.Init(MakeSetup(false));
  EXPECT_TRUE(fs::is_directory(dir_ / "Logs"));
  EXPECT_EQ(log.FilterNames(), (std::vector<std::string>{"stdout", "errorFile", "sentryErrorLogging"}));
  log.Warn("careful");
  log.Error("broken");
  // Flushed before the pipe and the recording writer are read, so that both records have arrived.
  log.Flush();
  std::string console = console_.Drain();
  // Without debug logging the console starts at ERROR and drops the warning, while the error file,
  // starting at INFO, holds both records.
  EXPECT_EQ(console.find("careful"), std::string::npos);
  EXPECT_NE(console.find("[EROR] broken"), std::string::npos) << console;
  EXPECT_EQ(reports_->Messages(), std::vector<std::string>{"broken"});
  logging.Shutdown();
  std::string errors = ReadAll(dir_ / "Logs" / "tova-errorlog.txt");
  EXPECT_NE(errors.find("[WARN] (tova::logger::"), std::string::npos) << errors;
  EXPECT_NE(errors.find("careful"), std::string::npos);
  EXPECT_NE(errors.find("broken"), std::string::npos);
  // Init and Shutdown both ran the size cut on this path, and neither created the file.
  EXPECT_FALSE(fs::exists(dir_ / "Logs" / "tova-debuglog.txt"));
}

// Of the DEBUG records only the shutdown stack's own reach the debug file (the console shows
// none of them).
TEST_F(LoggingTest, DebugLoggingAddsTheDebugFileAndTraceButNotDebugRecords) {
  base::Logger log;
  Logging logging(log);
  logging.Init(MakeSetup(true));
  EXPECT_EQ(log.FilterNames(), (std::vector<std::string>{"stdout", "debugFile", "errorFile", "sentryErrorLogging"}));
  log.Trace("tracing");
  log.Debug("debugging");
  // The source is passed by hand so that the record looks like one of the shutdown stack's own;
  // log.Debug would name this test instead.
  log.Log(base::LogLevel::kDebug, "shutdown::shutdownStack::Run:101", "Tova calling shutdown handler: database");
  log.Flush();
  std::string console = console_.Drain();
  EXPECT_NE(console.find("tracing"), std::string::npos);
  EXPECT_EQ(console.find("debugging"), std::string::npos);
  EXPECT_EQ(console.find("calling shutdown handler"), std::string::npos);
  logging.Shutdown();
  std::string debug = ReadAll(dir_ / "Logs" / "tova-debuglog.txt");
  EXPECT_NE(debug.find("tracing"), std::string::npos);
  EXPECT_EQ(debug.find("debugging"), std::string::npos);
  // Init's own closing record is an ordinary DEBUG record, so the debug file drops it too.
  EXPECT_EQ(debug.find("Tova logging initialized"), std::string::npos);
  EXPECT_NE(debug.find("[DEBG] (shutdown::shutdownStack::Run:101) Tova calling shutdown handler: database"),
            std::string::npos)
      << debug;
  EXPECT_EQ(ReadAll(dir_ / "Logs" / "tova-errorlog.txt").find("calling shutdown handler"), std::string::npos);
}

TEST_F(LoggingTest, StartCutsAnOversizedLogFile) {
  fs::create_directories(dir_ / "Logs");
  fs::path errors = dir_ / "Logs" / "tova-errorlog.txt";
  { std::ofstream(errors) << ""; }
  // 20 * 1024 * 1024 bytes, exactly the size at which a cut is due, so this also checks that the
  // limit itself counts as reached.
  fs::resize_file(errors, 20'971'520);
  base::Logger log;
  Logging logging(log);
  logging.Init(MakeSetup(false));
  logging.Shutdown();
  // 15 * 1024 * 1024 = 15,728,640 bytes are kept. Init makes the cut; Shutdown then finds the file
  // below 20 MiB and leaves it. The upper bound allows 4096 bytes on top of the kept tail.
  EXPECT_LT(fs::file_size(errors), 15'728'640u + 4096u);
  EXPECT_GE(fs::file_size(errors), 15'728'640u);
}

TEST_F(LoggingTest, InstalledBuildsSendStandardOutputAndErrorToTheStdoutFile) {
  // Redirection replaces descriptors 1 and 2 for the whole process, so it is done in a child and
  // the test runner keeps its own output.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    base::Logger log;
    Logging logging(log);
    logger::Setup s = MakeSetup(false);
    s.isInstall = true;
    logging.Init(s);
    std::printf("printed outside\n");
    // Output to stdout may sit in the stdio buffer, and _exit does not write it out. Flushing here
    // also puts this line ahead of the one on stderr, an order the final comparison relies on.
    std::fflush(stdout);
    std::fprintf(stderr, "to stderr\n");
    logging.Shutdown();
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture it
    // shares with the parent. Status 1 reports that no redirection took place.
    _exit(logging.StdoutPath().empty() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The exact match also shows that no logger output lands in this file; the console filter writes
  // to the pipe.
  EXPECT_EQ(ReadAll(dir_ / "Logs" / "tova-stdout.txt"), "printed outside\nto stderr\n");
}

TEST(Logger, ServicesLoggerAndTrace) {
  std::string t = Trace();
  EXPECT_NE(t.find("logger_test.cpp:"), std::string::npos) << t;
  // TestBody is the method into which the TEST macro puts this code.
  EXPECT_NE(t.find("TestBody"), std::string::npos) << t;

  auto stream = NewStream("glimSyncV2", "", true, true, nullptr);
  ASSERT_NE(stream, nullptr);
  base::Logger log;
  auto rec = std::make_shared<base::RecordingLogWriter>();
  log.AddFilter("r", base::LogLevel::kFinest, rec);
  auto mine = NewStream("glimSyncV2", "", true, true, &log);
  mine->Write("oops\n");
  log.Flush();
  // The name has 10 characters, so one space pads it to 11 before the " | " separator. The line
  // break that was written is not part of the message.
  EXPECT_EQ(rec->Messages(), std::vector<std::string>{"GLIMSYNCV2  | oops"});
}

TEST(Logger, SetupFromTheConfiguration) {
  config::BuildInputs in;
  in.executableFolder = "/opt/tova";
  // Every variable except ENVIRONMENT reads as empty, so the real environment has no influence on
  // the result.
  in.env = [](std::string_view n) { return n == "ENVIRONMENT" ? std::string("development") : std::string(); };
  auto c = config::ConfigStruct::Build(in);
  ASSERT_TRUE(c);
  auto writer = std::make_shared<base::RecordingLogWriter>();
  logger::Setup s = SetupFrom(**c, writer);
  EXPECT_EQ(s.logPath, "/opt/tova/Logs");
  EXPECT_FALSE(s.debugLoggingEnabled);
  EXPECT_FALSE(s.isInstall);
  EXPECT_EQ(s.errorReports, writer);
}

}  // namespace tova_logger_logger_test
}  // namespace tova::logger
