/*
 * Runs Logging on a logger of the test's own, with files in place of the console and the standard
 * handles, and reads these files after Shutdown. Init makes the log folder, cuts old logs and
 * attaches the writers; the tests then log at several levels and compare what reached the log
 * file, the console, the stdout file and the recorded reports. Big files carry a repeating
 * pattern, which shows exactly which range of bytes a cut has kept.
 */
#include "update-service/logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/base/file.h"

namespace update_service::logger {
namespace logger_test {

namespace fs = std::filesystem;

// Takes the place of the reporting service behind sentryLogger and keeps the error texts. The
// mutex is there because records may be logged from any task.
struct RecordingCapturer final : error_reports::ErrorCapturer {
  std::string CaptureError(const base::Error& err, const error_reports::Tags&) override {
    std::lock_guard lock(mu);
    texts.push_back(err.Text());
    return {};
  }
  // Returns a copy made under the lock, so the caller can compare it without holding mu.
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu);
    return texts;
  }
  std::mutex mu;
  std::vector<std::string> texts;
};

// A missing file reads as an empty string, so a check for an empty result doesn't prove that the
// file exists.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file of `size` bytes where byte i is 'a' + i % 26, so that any kept range can be checked.
void WritePattern(const fs::path& p, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  std::ofstream(p, std::ios::binary) << data;
}

// `from` is the offset in the original file at which `data` should begin. After a cut of 5,242,880
// bytes the first byte must be 'g', since 5,242,880 % 26 is 6. Bytes after `count` are ignored,
// which lets new log lines follow the pattern.
bool HoldsPatternFrom(const std::string& data, size_t from, size_t count) {
  if (data.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (data[i] != static_cast<char>('a' + (from + i) % 26)) return false;
  }
  return true;
}

class UpdateServiceLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("us-logger-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    // A plain file, so that console output can be read back.
    console = ::open((dir / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    stand_in = ::open((dir / "standard.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(console, 0);
    ASSERT_GE(stand_in, 0);
  }
  void TearDown() override {
    ::close(console);
    ::close(stand_in);
    fs::remove_all(dir);
  }
  // Logs isn't created by SetUp; unless a test makes it, Init has to.
  config::configService Config(bool dev) {
    config::Values v;
    v.dataPath = (dir / "data").string();
    v.devMode = dev;
    return config::configService(v);
  }
  // The first value is consoleFd, the second the list to redirect. Leaving out the list would let
  // Init redirect the test program's own descriptors 1 and 2.
  Logging::Options Options() const { return {console, {stand_in}}; }
  fs::path Logs() const { return dir / "data" / "Logs"; }

  fs::path dir;
  int console = -1;
  int stand_in = -1;  // stands in for the process's standard output and error
  base::Logger log;
  std::shared_ptr<RecordingCapturer> reports = std::make_shared<RecordingCapturer>();
};

TEST_F(UpdateServiceLogging, TheSizeBoundCutsFromTwentyMebibytes) {
  struct Case {
    size_t size;
    size_t want;
  };
  // The bound itself is cut: 20,971,520 - 15,728,640 = 5,242,880 bytes go from the front. One byte
  // less and the file stays whole, so its pattern starts at 0.
  for (const Case c : {Case{20'971'520, 15'728'640}, Case{20'971'519, 20'971'519}}) {
    fs::path p = dir / "bound.txt";
    WritePattern(p, c.size);
    truncateLog(p.string());
    std::string data = Read(p);
    ASSERT_EQ(data.size(), c.want) << c.size;
    EXPECT_TRUE(HoldsPatternFrom(data, c.size - c.want, c.want)) << c.size;
  }
}

TEST_F(UpdateServiceLogging, InitCutsABigLogBeforeTheNewLines) {
  fs::create_directories(Logs());
  // 30,000,000 - 15,728,640 = 14,271,360, the offset at which the kept part must start.
  WritePattern(Logs() / kLogFile, 30'000'000);
  Logging logging(log);
  config::configService config = Config(false);
  logging.Init(config, reports, Options());
  log.Info("App Started!");
  // Shutdown applies the bound again, but about 15 MiB and a few lines lie below 20 MiB, so the
  // kept start doesn't move.
  logging.Shutdown();
  std::string data = Read(Logs() / kLogFile);
  // Strictly more than the kept part, as new lines must follow; substr below would throw if the
  // file were shorter.
  ASSERT_GT(data.size(), 15'728'640u);
  EXPECT_TRUE(HoldsPatternFrom(data, 14'271'360, 15'728'640));
  std::string rest = data.substr(15'728'640);
  EXPECT_NE(rest.find("App Started!"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("Logging initialized"), std::string::npos) << "DEBUG lines stay out without dev";
}

TEST_F(UpdateServiceLogging, WithoutDevInfoAndUpAndTheStandardHandlesGoToTheStdoutFile) {
  Logging logging(log);
  config::configService config = Config(false);
  logging.Init(config, reports, Options());
  struct stat st {};
  ASSERT_EQ(::stat(Logs().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  log.Debug("a debug line");
  log.Info("an info line");
  log.Error("Signature validation failed: %v", base::Error("Package not signed by Kelvara"));
  // Init has pointed this descriptor at the stdout file, so the write lands there instead of in
  // standard.txt.
  ASSERT_TRUE(base::WriteAll(stand_in, "printed by the program\n"));
  logging.Shutdown();

  std::string file = Read(Logs() / kLogFile);
  std::string shown = Read(dir / "console.txt");
  for (const std::string* text : {&file, &shown}) {
    EXPECT_EQ(text->find("a debug line"), std::string::npos);
    EXPECT_NE(text->find("an info line"), std::string::npos);
    EXPECT_NE(text->find("Signature validation failed: Package not signed by Kelvara"), std::string::npos);
  }
  EXPECT_NE(file.find("[INFO]"), std::string::npos) << file;
  // Exactly one report: the INFO line stays below the writer's level, and the text is the bare
  // message without level or time.
  EXPECT_EQ(reports->Texts(), std::vector<std::string>{"Signature validation failed: Package not signed by Kelvara"});
  EXPECT_EQ(logging.StdoutLogPath(), (Logs() / kStdoutFile).string());
  // The whole content is compared, which also shows that log lines don't leak into the stdout
  // file.
  EXPECT_EQ(Read(Logs() / kStdoutFile), "printed by the program\n");
  for (std::string_view name : {kLogFile, kStdoutFile}) {
    ASSERT_EQ(::stat((Logs() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(Read(dir / "standard.txt"), "") << "the console keeps the descriptor it started with";
}

TEST_F(UpdateServiceLogging, DevLogsDebugAndRedirectsNothing) {
  Logging logging(log);
  config::configService config = Config(true);
  logging.Init(config, reports, Options());
  log.Debug("Validating checksum...");
  logging.Shutdown();
  std::string file = Read(Logs() / kLogFile);
  EXPECT_NE(file.find("Logging initialized"), std::string::npos) << file;
  EXPECT_NE(file.find("Validating checksum..."), std::string::npos);
  // Shutdown logs this before it closes the writers; in the other order it would be lost.
  EXPECT_NE(file.find("Executing logging shutdown actions"), std::string::npos);
  EXPECT_NE(Read(dir / "console.txt").find("Validating checksum..."), std::string::npos);
  // With `dev` the redirection is skipped entirely, so the file isn't even created and its path
  // stays empty.
  EXPECT_FALSE(fs::exists(Logs() / kStdoutFile));
  EXPECT_EQ(logging.StdoutLogPath(), "");
}

TEST_F(UpdateServiceLogging, AnExistingFolderKeepsItsModeAndAMissingDataPathStillLogsToTheConsole) {
  fs::create_directories(Logs());
  fs::permissions(Logs(), fs::perms::owner_all);
  Logging logging(log);
  config::configService config = Config(true);
  logging.Init(config, reports, Options());
  logging.Shutdown();
  struct stat st {};
  ASSERT_EQ(::stat(Logs().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  config::Values v;
  // Init makes only the last folder of the log path. With its parent missing, mkdir and the file's
  // open both fail, and the console is the writer left to show lines.
  v.dataPath = (dir / "missing").string();
  config::configService gone(v);
  Logging second(log);
  // The same logger is set up a second time, after the first Logging closed it.
  second.Init(gone, reports, Options());
  log.Info("still shown");
  second.Shutdown();
  // Confirms that Init didn't create the data folder on the way.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_NE(Read(dir / "console.txt").find("still shown"), std::string::npos);
}

}  // namespace logger_test
}  // namespace update_service::logger
