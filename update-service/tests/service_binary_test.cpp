// The program as the hub starts it: the four options, a process group of its own.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shared/checksum/checksum.h"
#include "shared/executils/executils.h"

namespace service_binary_test {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdateServiceBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("us-binary-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data" / "updates");
    fs::create_directories(dir / "install");
  }
  void TearDown() override { fs::remove_all(dir); }

  struct Ran {
    int status;
    std::string err;
    std::string out;
  };
  Ran Run(std::vector<std::string> args) {
    auto cmd = executils::Default().Command(UPDATE_SERVICE_BINARY, std::move(args));
    cmd->Stdout = executils::Stream::Capture;
    cmd->Stderr = executils::Stream::Capture;
    cmd->Setpgid = true;
    EXPECT_TRUE(cmd->Start());
    (void)cmd->Wait();
    return {cmd->ExitCode(), cmd->CapturedStderr(), cmd->CapturedStdout()};
  }
  // An installer package without a signature beside it, and the hub's four options for it.
  std::vector<std::string> HubArgs() {
    fs::path pkg = dir / "data" / "updates" / "KelvaraTova9.pkg";
    std::ofstream(pkg) << "xar! not signed";
    return {"--installPath", (dir / "install").string(), "--dataPath", (dir / "data").string(),
            "--installPackageName", "KelvaraTova9.pkg", "--checksum", *checksum::ChecksumService().MD5ChecksumFile(pkg.string())};
  }
  fs::path LogFile() const { return dir / "data" / "Logs" / "KelvaraTovaUpdateService-log.txt"; }

  fs::path dir;
};

// Without its options the service says so and shows its usage on standard error; asked for
// its help, it shows the usage on standard output and ends with 0. Neither writes a log.
TEST_F(UpdateServiceBinary, NoArgumentsEndWithTwoAndTouchNoLog) {
  Ran r = Run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("Config pkg unable to init: Failed to parse flags\nUsage:\n  KelvaraTovaUpdateService [OPTIONS]\n", 0), 0u)
      << r.err;
  Ran help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage:\n  KelvaraTovaUpdateService [OPTIONS]\n", 0), 0u) << help.out;
  EXPECT_FALSE(fs::exists(dir / "data" / "Logs"));
}

TEST_F(UpdateServiceBinary, AnUnsignedPackageEndsWithZeroAndTheLogTellsWhy) {
  Ran r = Run(HubArgs());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = Read(LogFile());
  EXPECT_NE(log.find("App Started!"), std::string::npos) << log;
  EXPECT_NE(log.find("Signature validation failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Starting installer"), std::string::npos) << log;
  EXPECT_EQ(log.find("Validating checksum..."), std::string::npos) << "DEBUG stays out without dev";
  EXPECT_TRUE(fs::exists(dir / "data" / "Logs" / "KelvaraTovaUpdateService-stdout.txt"));
}

TEST_F(UpdateServiceBinary, WithDevTheDebugLinesReachTheLog) {
  auto args = HubArgs();
  args.push_back("--dev");
  Ran r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = Read(LogFile());
  for (const char* line : {"Logging initialized", "Checking if file exists: ", "Validating checksum...",
                           "Validating signature...", "Executing logging shutdown actions"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_FALSE(fs::exists(dir / "data" / "Logs" / "KelvaraTovaUpdateService-stdout.txt"));
}

}  // namespace service_binary_test
