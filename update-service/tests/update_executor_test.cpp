#include "update-service/update_executor/update_executor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/codesign/codesign.h"
#include "platform/codesign/testing/signing_fixture.h"
#include "shared/ioutils/ioutils.h"

namespace update_service::update_executor {
namespace update_executor_test {

namespace fs = std::filesystem;
using platform::codesign::testing::Signer;

constexpr const char* kApp = "Developer ID Application: Kelvara Ltd (K3LV4R4T3M)";
constexpr const char* kInstaller = "Developer ID Installer: Kelvara Ltd (K3LV4R4T3M)";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the checks and forwards to the real one.
struct CountingChecksum final : IChecksum {
  base::Status CheckMD5(std::string_view path, std::string_view expected) override {
    ++calls;
    return real.CheckMD5(path, expected);
  }
  checksumUtil real;
  int calls = 0;
};

class UpdateServiceFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("us-flow-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "keys");
    fs::create_directories(dir / "data" / "updates");
    auto made = platform::codesign::testing::SigningFixture::Make((dir / "keys").string(), kApp, kInstaller);
    ASSERT_TRUE(made) << made.error().Text();
    fixture = *made;
    tool = std::make_unique<platform::codesign::CmsSignatureTool>(fixture.rootPem);
    verifier = std::make_unique<verify_executable::verifyExecutableModel>(ioutils::Default(), *tool, kApp, kInstaller);
    // The recording `open`: its arguments, one a line, and the status it is told to end with.
    openScript = (dir / "open").string();
    std::ofstream(openScript) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << (dir / "open-args").string()
                              << "'; done\nexit $(cat '" << (dir / "open-status").string() << "' 2>/dev/null || echo 0)\n";
    fs::permissions(openScript, fs::perms::owner_all);
    log.AddFilter("recording", base::LogLevel::kDebug, records);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Package(const std::string& name, Signer who) {
    std::string path = (dir / "data" / "updates" / name).string();
    std::ofstream(path) << "xar! installer " << name;
    EXPECT_TRUE(fixture.Sign(path, who));
    md5 = *checksum::ChecksumService().MD5ChecksumFile(path);
    return path;
  }

  base::Status Run(config::Values v) {
    if (v.dataPath.empty()) v.dataPath = (dir / "data").string();
    v.installPath = (dir / "install").string();
    config::configService config(v);
    updater u(config, logger, *verifier, executils::Default(), checksum, files, openScript);
    auto result = u.StartUpdate();
    log.Flush();
    return result;
  }
  config::Values Values(const std::string& name) {
    config::Values v;
    v.installPackageName = name;
    v.checksum = md5;
    return v;
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (const auto& r : records->Records()) {
      if (r.level == base::LogLevel::kError) out.push_back(r.message);
    }
    return out;
  }
  bool Logged(const std::string& text) {
    auto m = records->Messages();
    return std::find(m.begin(), m.end(), text) != m.end();
  }
  bool OpenRan() const { return fs::exists(dir / "open-args"); }

  fs::path dir;
  platform::codesign::testing::SigningFixture fixture;
  std::unique_ptr<platform::codesign::CmsSignatureTool> tool;
  std::unique_ptr<verify_executable::verifyExecutableModel> verifier;
  std::string openScript;
  std::string md5;
  CountingChecksum checksum;
  osFileSystem files;
  base::Logger log;
  std::shared_ptr<base::RecordingLogWriter> records = std::make_shared<base::RecordingLogWriter>();
  logger::Logger logger{&log};
};

TEST_F(UpdateServiceFlow, ASignedPackageIsOpenedWithItsPathAlone) {
  std::string pkg = Package("KelvaraTova5.pkg", Signer::kMakerInstaller);
  auto result = Run(Values("KelvaraTova5.pkg"));
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_EQ(Read(dir / "open-args"), pkg + "\n");
  EXPECT_TRUE(Errors().empty());
  for (std::string line : {"Checking if file exists: " + pkg, std::string("Validating checksum..."),
                           std::string("Validating signature..."), std::string("Launching installer..."),
                           std::string("Silent install not available on Mac. Defaulting to normal install"),
                           "Starting installer: " + pkg}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(UpdateServiceFlow, RefusalsStopBeforeOpen) {
  // A signed package of the maker's, right beside the updates folder.
  fs::rename(Package("Outside.pkg", Signer::kMakerInstaller), dir / "data" / "Outside.pkg");
  const std::string outsideMd5 = md5;
  Package("Tova.pkg", Signer::kMakerInstaller);
  std::string good = md5;
  std::string other = Package("Other.pkg", Signer::kOtherDeveloper);
  std::string upper = good;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  struct Case {
    const char* what;
    std::string name, mode, type, checksum;
    std::vector<std::string> errors;  // empty: accepted
  };
  const std::string missing = (dir / "data" / "updates" / "Missing.pkg").string();
  const std::string updates = (dir / "data" / "updates").string();
  const std::vector<Case> cases = {
      {"missing package and a wrong type", "Missing.pkg", "install", "delta", good,
       {"Could not find update file: " + missing + ". <nil>"}},
      {"type delta", "Tova.pkg", "install", "delta", good, {"Incorrect installation parameters"}},
      {"mode Install", "Tova.pkg", "Install", "full", good, {"Incorrect installation parameters"}},
      {"another checksum", "Tova.pkg", "install", "full", "0123456789abcdef0123456789abcdef",
       {"Checksum validation failed: Checksums do not match"}},
      {"another developer's signature", "Other.pkg", "install", "full", md5,
       {"Signature validation failed: Package not signed by Kelvara"}},
      {"a checksum in capitals", "Tova.pkg", "install", "full", upper, {}},
      {"a name that leaves the updates folder", "../Outside.pkg", "install", "full", outsideMd5,
       {"Invalid update package name: invalid name \"../Outside.pkg\" for folder \"" + updates + "\": path separator in name"}},
      {"the folder's parent", "..", "install", "full", good,
       {"Invalid update package name: invalid name \"..\" for folder \"" + updates + "\": not a file name"}},
      {"a path below it", "sub/Tova.pkg", "install", "full", good,
       {"Invalid update package name: invalid name \"sub/Tova.pkg\" for folder \"" + updates + "\": path separator in name"}},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "open-args");
    records = std::make_shared<base::RecordingLogWriter>();
    log.AddFilter("recording", base::LogLevel::kDebug, records);
    config::Values v = Values(c.name);
    v.installMode = c.mode;
    v.installType = c.type;
    v.checksum = c.checksum;
    auto result = Run(v);
    EXPECT_EQ(Errors(), c.errors) << c.what;
    EXPECT_EQ(result.has_value(), c.errors.empty()) << c.what;
    EXPECT_EQ(OpenRan(), c.errors.empty()) << c.what;
  }
}

TEST_F(UpdateServiceFlow, ASymbolicLinkOnThePathIsRefusedBeforeTheChecksum) {
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "linked");
  fs::create_directories(dir / "real" / "updates");
  std::string pkg = (dir / "real" / "updates" / "Tova.pkg").string();
  std::ofstream(pkg) << "xar!";
  ASSERT_TRUE(fixture.Sign(pkg, Signer::kMakerInstaller));
  config::Values v = Values("Tova.pkg");
  v.dataPath = (dir / "linked").string();
  v.checksum = *checksum::ChecksumService().MD5ChecksumFile(pkg);
  EXPECT_FALSE(Run(v));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Verification error: filepath is a symbolic link"});
  EXPECT_EQ(checksum.calls, 0);
  EXPECT_FALSE(OpenRan());

  // The package itself a link to a real, signed package.
  fs::create_symlink(pkg, dir / "data" / "updates" / "Link.pkg");
  records = std::make_shared<base::RecordingLogWriter>();
  log.AddFilter("recording", base::LogLevel::kDebug, records);
  config::Values link = Values("Link.pkg");
  link.checksum = v.checksum;
  EXPECT_FALSE(Run(link));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Verification error: filepath is a symbolic link"});
  EXPECT_FALSE(OpenRan());
}

TEST_F(UpdateServiceFlow, AnOpenThatFailsIsTheFlowsResultOnly) {
  Package("Tova.pkg", Signer::kMakerInstaller);
  std::ofstream(dir / "open-status") << "1\n";
  auto result = Run(Values("Tova.pkg"));
  EXPECT_FALSE(result);
  EXPECT_TRUE(OpenRan());
  EXPECT_TRUE(Errors().empty()) << "the failure of `open` is not logged";
}

TEST(UpdateServiceOpen, TheSuitesOpenBesideTheProgram) {
  EXPECT_EQ(OpenProgramBeside("/opt/kelvara/lib/KelvaraTovaUpdateService"), "/opt/kelvara/lib/open");
}

}  // namespace update_executor_test
}  // namespace update_service::update_executor
