#include "shared/verify_executable/verify_executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/codesign/testing/signing_fixture.h"

namespace verify_executable {
namespace verify_executable_test {

using platform::codesign::SimulatedSignatureTool;
using platform::codesign::ToolRun;
using platform::codesign::testing::Signer;
using platform::codesign::testing::SigningFixture;

// Regular folders everywhere, recording every path asked about.
struct RecordingFs : ioutils::utilsModel {
  std::vector<std::string> asked;
  base::Result<ioutils::FileInfo> Lstat(std::string_view path) override {
    asked.emplace_back(path);
    ioutils::FileInfo info;
    info.mode = S_IFDIR | 0755;
    return info;
  }
};

ToolRun Ran(std::string out, std::string err) { return {std::move(out), std::move(err), 0, std::nullopt}; }

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
          ("verify-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "real");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Script(const std::string& path) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(Verify, SymbolicLinksAnywhereOnThePathAreRefused) {
  auto made = SigningFixture::Make(dir.string(), std::string(DeveloperIdApplicationIdentity()),
                                   std::string(DeveloperIdInstallerIdentity()));
  ASSERT_TRUE(made) << made.error().Text();
  platform::codesign::CmsSignatureTool tool(made->rootPem);
  verifyExecutableModel verifier(ioutils::Default(), tool);

  std::string exe = Script((dir / "real" / "orvane").string());
  ASSERT_TRUE(made->Sign(exe, Signer::kMakerApplication));
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  std::filesystem::create_symlink(exe, dir / "real" / "orvane-link");

  // The signed file itself passes and starts.
  executils::Cmd good(exe, {exe});
  ASSERT_TRUE(verifier.VerifyExecutableAndStart(good, exe, false));
  ASSERT_TRUE(good.Wait());

  for (const std::string& path : {(dir / "linked" / "orvane").string(), (dir / "real" / "orvane-link").string()}) {
    executils::Cmd cmd(path, {path});
    auto refused = verifier.VerifyExecutableAndStart(cmd, path, false);
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error().Is(ErrSymlink()));
    EXPECT_TRUE(IsVerificationError(refused.error()));
    EXPECT_EQ(refused.error().Text(), "filepath is a symbolic link");
    EXPECT_LT(cmd.Pid(), 0) << "nothing starts";
  }

  // A missing file is refused by the link check with the Lstat failure.
  auto missing = verifier.CheckForSymlink((dir / "nothing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind("Error running Lstat: ", 0), 0u);
}

TEST_F(Verify, EveryComponentUpToTheRootIsChecked) {
  RecordingFs fs;
  SimulatedSignatureTool tool;
  verifyExecutableModel verifier(fs, tool);
  ASSERT_TRUE(verifier.CheckForSymlink("/opt/kelvara/orvane"));
  EXPECT_EQ(fs.asked, (std::vector<std::string>{"/opt/kelvara/orvane", "/opt/kelvara", "/opt", "/"}));
}

TEST_F(Verify, ExecutableReportsAndIdentities) {
  SimulatedSignatureTool tool;
  verifyExecutableModel verifier(ioutils::Default(), tool, "Developer ID Application: Kelvara Ltd (K3LV4R4T3M)");
  const std::string authority = "Authority=Developer ID Application: Kelvara Ltd (K3LV4R4T3M)\n";
  tool.SetCodeResult("/app/on-stderr", Ran("", "Executable=/app/on-stderr\n" + authority));
  tool.SetCodeResult("/app/on-stdout", Ran(authority, ""));
  tool.SetCodeResult("/app/stderr-only-counts-when-stdout-empty", Ran("Executable=x\n", authority));
  tool.SetCodeResult("/app/other", Ran("", "Authority=Developer ID Application: Other Studio (OTHER12345)\n"));
  tool.SetCodeResult("/app/broken", {"", "/app/broken: invalid signature\n", 1, base::Error("exit status 1")});

  struct Case {
    const char* path;
    const char* error;  // "" when accepted
  };
  const Case cases[] = {
      {"/app/on-stderr", ""},
      {"/app/on-stdout", ""},
      {"/app/stderr-only-counts-when-stdout-empty", "Executable not signed by Kelvara"},
      {"/app/other", "Executable not signed by Kelvara"},
      {"/app/broken", "Executable verification failed: /app/broken: invalid signature\n"},
      {"/app/unknown", "Executable verification failed: /app/unknown: code object is not signed at all\n"},
  };
  for (const auto& c : cases) {
    auto got = verifier.VerifyExecutable(c.path, false);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(got) << c.path << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().Text(), c.error);
      EXPECT_TRUE(IsVerificationError(got.error()));
    }
  }

  // Packages are refused before any tool runs, whatever the letter case.
  int runs = tool.CodeRuns();
  for (const char* pkg : {"/downloads/X.PKG", "/downloads/Tova.pkg", "/downloads/a.Pkg"}) {
    auto got = verifier.VerifyExecutable(pkg, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(),
              std::string("Executable verification failed: Using incorrect verification method for .pkg installer: ") + pkg);
  }
  EXPECT_EQ(tool.CodeRuns(), runs);
  (void)verifier.VerifyExecutable("/downloads/x.pkg/orvane", false);  // a folder named .pkg is no package
  EXPECT_EQ(tool.CodeRuns(), runs + 1);
}

TEST_F(Verify, InstallerPackages) {
  auto made = SigningFixture::Make(dir.string(), std::string(DeveloperIdApplicationIdentity()),
                                   std::string(DeveloperIdInstallerIdentity()));
  ASSERT_TRUE(made) << made.error().Text();
  platform::codesign::CmsSignatureTool tool(made->rootPem);
  verifyExecutableModel verifier(ioutils::Default(), tool);
  auto pkg = [&](const std::string& name) {
    std::string path = (dir / "real" / name).string();
    std::ofstream(path) << "xar!";
    return path;
  };
  std::string signedPkg = pkg("Tova.pkg"), appSigned = pkg("App.pkg"), unsignedPkg = pkg("Plain.pkg");
  ASSERT_TRUE(made->Sign(signedPkg, Signer::kMakerInstaller));
  ASSERT_TRUE(made->Sign(appSigned, Signer::kMakerApplication));

  EXPECT_TRUE(verifier.VerifyInstaller(signedPkg, false));
  auto wrong = verifier.VerifyInstaller(appSigned, false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "Package not signed by Kelvara");
  auto plain = verifier.VerifyInstaller(unsignedPkg, false);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text().rfind("Package verification failed: ", 0), 0u);

  // A start failure after the checks passed is not a refusal.
  executils::Cmd cmd((dir / "real" / "no-such-program").string(), {"x"});
  auto start = verifier.VerifyInstallerAndStart(cmd, signedPkg, false);
  ASSERT_FALSE(start);
  EXPECT_FALSE(IsVerificationError(start.error()));

  EXPECT_EQ(verifier.WriteLock(signedPkg).value_or(-1), 0);
}

}  // namespace verify_executable_test
}  // namespace verify_executable
