/*
 * Runs the CMS check on files signed by a real openssl hierarchy, and the simulated tool on its
 * table. Each CmsTool test gets its own directory with new keys, signs small files there and
 * compares status, error and report text with what the platform tools would print. Files must be
 * signed before they are checked, and the tampered case changes its file only after signing. The
 * simulated tool needs neither files nor openssl.
 */
#include "platform/codesign/codesign.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/codesign/testing/signing_fixture.h"

namespace platform::codesign {
namespace codesign_test {

using testing::Signer;
using testing::SigningFixture;

constexpr const char* kApp = "Developer ID Application: Kelvara Ltd (K3LV4R4T3M)";
constexpr const char* kInstaller = "Developer ID Installer: Kelvara Ltd (K3LV4R4T3M)";

// SetUp makes the hierarchy anew for each test, and TearDown removes the directory with all keys
// and signatures.
class CmsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directories.
    dir = std::filesystem::temp_directory_path() / ("codesign-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    auto made = SigningFixture::Make(dir.string(), kApp, kInstaller);
    ASSERT_TRUE(made) << made.error().Text();
    fixture = *made;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writes a file into the test's directory and returns its path. The stream is closed before the
  // return, so the content can be signed at once.
  std::string File(const std::string& name, const std::string& content = "#!/bin/sh\nexit 0\n") {
    std::string path = (dir / name).string();
    std::ofstream(path) << content;
    return path;
  }

  std::filesystem::path dir;
  SigningFixture fixture;
};

TEST_F(CmsTool, ValidSignaturesReportTheirChain) {
  CmsSignatureTool tool(fixture.rootPem);
  std::string exe = File("orvane");
  ASSERT_TRUE(fixture.Sign(exe, Signer::kMakerApplication));
  ToolRun run = tool.VerifyCode(exe);
  EXPECT_EQ(run.Status, 0);
  EXPECT_FALSE(run.Err);
  EXPECT_EQ(run.Stdout, "");  // the report is on standard error, as the platform tool writes it
  auto app = run.Stderr.find(std::string("Authority=") + kApp + "\n");
  auto root = run.Stderr.find("Authority=Kelvara Test Root CA\n");
  EXPECT_NE(app, std::string::npos) << run.Stderr;
  EXPECT_NE(root, std::string::npos) << run.Stderr;
  // The signer must come before its issuer.
  EXPECT_LT(app, root);

  // The content need not be a real package, as the check only compares the file's bytes with the
  // signature.
  std::string pkg = File("Tova.pkg", "xar!");
  ASSERT_TRUE(fixture.Sign(pkg, Signer::kMakerInstaller));
  run = tool.CheckPackageSignature(pkg);
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Stdout.find("Package \"Tova.pkg\":\n"), std::string::npos);
  EXPECT_NE(run.Stdout.find(std::string("    1. ") + kInstaller + "\n"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("    2. Kelvara Test Root CA\n"), std::string::npos) << run.Stdout;

  // Another developer under the same root verifies too; the identity tells them apart.
  std::string other = File("other");
  ASSERT_TRUE(fixture.Sign(other, Signer::kOtherDeveloper));
  run = tool.VerifyCode(other);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Stderr.find(kApp), std::string::npos);
}

TEST_F(CmsTool, BadSignaturesFail) {
  CmsSignatureTool tool(fixture.rootPem);
  std::string unsignedFile = File("unsigned");
  std::string tampered = File("tampered");
  ASSERT_TRUE(fixture.Sign(tampered, Signer::kMakerApplication));
  // Appending after signing changes the digest while the signature itself still parses.
  std::ofstream(tampered, std::ios::app) << "extra";
  std::string impostor = File("impostor");  // the maker's name on a certificate outside the hierarchy
  ASSERT_TRUE(fixture.Sign(impostor, Signer::kStranger));
  std::string garbage = File("garbage");
  // Neither DER nor PEM, so this ends at parsing and never reaches verification.
  std::ofstream(garbage + ".sig") << "not a signature";

  // `stderrHas` is a part of the expected report. The garbage row needs the longer text, because
  // "invalid signature" alone also begins the message for a signature that does not verify.
  struct Case {
    std::string path;
    std::string stderrHas;
  };
  const Case cases[] = {
      {unsignedFile, "code object is not signed at all"},
      {tampered, "invalid signature"},
      {impostor, "invalid signature"},
      {garbage, "invalid signature format"},
      {(dir / "missing").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    ToolRun run = tool.VerifyCode(c.path);
    EXPECT_EQ(run.Status, 1) << c.path;
    // Stops the test here when there is no error, since the next line dereferences it.
    ASSERT_TRUE(run.Err) << c.path;
    EXPECT_EQ(run.Err->Text(), "exit status 1");
    EXPECT_NE(run.Stderr.find(c.stderrHas), std::string::npos) << run.Stderr;
    // The package check must reject the same files, though its texts differ.
    EXPECT_NE(tool.CheckPackageSignature(c.path).Status, 0) << c.path;
  }

  // Without a trust anchor nothing verifies.
  std::string good = File("good");
  ASSERT_TRUE(fixture.Sign(good, Signer::kMakerApplication));
  // The same file fails with no anchor and passes with the root, so the failure comes from the
  // missing trust and not from the signature.
  EXPECT_EQ(CmsSignatureTool("").VerifyCode(good).Status, 1);
  EXPECT_EQ(tool.VerifyCode(good).Status, 0);
}

// The two tables are separate: /opt/a has a code answer but is unsigned as a package. Each
// operation is asked once for a listed path and once for one it does not list, and both count,
// which gives 2 and 2.
TEST(SimulatedTool, AnswersFromItsTable) {
  SimulatedSignatureTool tool;
  tool.SetCodeResult("/opt/a", {"", "Authority=X\n", 0, std::nullopt});
  tool.SetPackageResult("/opt/p.pkg", {"    1. Y\n", "", 0, std::nullopt});
  EXPECT_EQ(tool.VerifyCode("/opt/a").Stderr, "Authority=X\n");
  EXPECT_EQ(tool.CheckPackageSignature("/opt/p.pkg").Stdout, "    1. Y\n");
  EXPECT_EQ(tool.VerifyCode("/opt/b").Status, 1);
  EXPECT_EQ(tool.CheckPackageSignature("/opt/a").Status, 1);
  EXPECT_EQ(tool.CodeRuns(), 2);
  EXPECT_EQ(tool.PackageRuns(), 2);
}

}  // namespace codesign_test
}  // namespace platform::codesign
