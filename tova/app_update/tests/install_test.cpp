// The hand-off to the update service program and the update actions of the loop.
#include <gtest/gtest.h>

#include <thread>

#include "tova/app_update/tests/fixture.h"

namespace tova::app_update::testing {
namespace install_test {

class AppUpdateInstall : public AppUpdateFixture {
 protected:
  void SetUp() override {
    AppUpdateFixture::SetUp();
    Started();
    AcceptSignature();
    record.Version = "2.0";
    record.UpdateAvailable = true;
    record.FileSize = 100;
    record.Checksum = PackageChecksum();
    record.Url = server->Url(kPackagePath);
    ASSERT_TRUE(appUpdateDBStorage(db).StoreAppUpdateMetadata(record));
    WriteFile(PackageFile(), std::string(100, 'p'));
    service_path = config->exe + "/KelvaraTovaUpdateService";
  }
  // A stand-in update service that writes its argv and exits with `code` after `delay`.
  void WriteService(int code, const std::string& delay = "0") {
    std::ofstream(service_path) << "#!/bin/sh\nsleep " << delay << "\nfor a in \"$@\"; do echo \"$a\"; done > \""
                                << (dir / "argv").string() << "\"\nexit " << code << "\n";
    fs::permissions(service_path, fs::perms::owner_all);
    tool.SetCodeResult(service_path, {"", std::string("Authority=") + kAppIdentity + "\n", 0, std::nullopt});
  }
  AppUpdateMetadata record;
  std::string service_path;
};

TEST_F(AppUpdateInstall, TheUpdateServiceGetsEightArgumentsInItsOwnGroup) {
  WriteService(0);
  ASSERT_TRUE(service->installUpdateWithFlags(true, true, false, record));
  auto argv = base::ReadFile((dir / "argv").string());
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, "--installPath\n" + (dir / "install").string() + "\n--dataPath\n" + config->data +
                       "\n--installPackageName\nKelvaraTova2.0.pkg\n--checksum\n" + record.Checksum + "\n");
}

TEST_F(AppUpdateInstall, HandOffFailures) {
  auto missing = service->installUpdateWithFlags(false, false, false, record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "Could not locate update service executable at: " + service_path);

  WriteService(3);
  auto failed = service->installUpdateWithFlags(false, false, false, record);
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::ExitCodeOf(failed), 3);

  tool.SetCodeResult(service_path, {"", "Authority=Someone Else\n", 0, std::nullopt});
  auto unsigned_ = service->installUpdateWithFlags(false, false, false, record);
  ASSERT_FALSE(unsigned_);
  EXPECT_NE(unsigned_.error().Text().find(": Failed to verify update service: [Executable not signed by Kelvara]"),
            std::string::npos);

  auto silent = service->installUpdateWithFlags(false, true, true, record);
  EXPECT_EQ(silent.error().Text(),
            "appUpdateService - launchInstallerWithFlags: Silent installer update not supported on this platform");
}

TEST_F(AppUpdateInstall, AMissingPackageStartsTheDownloadAgain) {
  fs::remove(PackageFile());
  WriteService(0);
  ASSERT_TRUE(service->installUpdateWithFlags(false, false, false, record));
  EXPECT_EQ(RequestsTo(kPackagePath).size(), 1u);
  EXPECT_EQ(notes->All().back().mode, OnClickInstallUpdate);
  EXPECT_FALSE(fs::exists(dir / "argv"));  // announced, not installed
}

TEST_F(AppUpdateInstall, ClickInstallWaitsForTheUpdateServiceOnTheLoop) {
  WriteService(0, "0.3");
  ASSERT_TRUE(channels->TriggerUpdateInstall());
  // The loop is busy until the update service exits: the next trigger waits that long.
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::exists(dir / "argv"));
}

TEST_F(AppUpdateInstall, AbortOnlyReadsAndNoCachedUpdateDoesNothing) {
  WriteService(0);
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());
  ASSERT_TRUE(appUpdateDBStorage(db).StoreAppUpdateMetadata(AppUpdateMetadata{}));
  ASSERT_TRUE(channels->TriggerUpdateInstall());
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndStartDownload());
  // The loop took the last request only after finishing the ones before.
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(notes->All().empty());
  EXPECT_FALSE(fs::exists(dir / "argv"));
}

TEST_F(AppUpdateInstall, ARestartClickDownloadsAndAFailedOneIsCounted) {
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndRestartDownload());
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());  // waits for the restart
  EXPECT_EQ(RequestsTo(kPackagePath).size(), 1u);
  EXPECT_EQ(notes->All().back().mode, OnClickInstallUpdate);

  server->Stop();  // the next download cannot connect
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndRestartDownload());
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());
  EXPECT_EQ(notes->All().back(), (Shown{"Download failed", "dl text1", OnClickResumeDownload}));
}

TEST_F(AppUpdateInstall, ADisplayOffAsksForASilentInstallation) {
  WriteService(0);
  ASSERT_TRUE(power->callback);
  power->callback(2);
  EXPECT_TRUE(service->shouldInstallSilentUpdateNow());
  ASSERT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());  // the silent request ran first
  // The loop's install action runs the ordinary hand-off.
  EXPECT_TRUE(fs::exists(dir / "argv"));
  power->callback(3);
  EXPECT_FALSE(service->shouldInstallSilentUpdateNow());
}

}  // namespace install_test
}  // namespace tova::app_update::testing
