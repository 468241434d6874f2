// Downloads, resumes, reuse and verification of the package in the update folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "tova/app_update/tests/fixture.h"

namespace tova::app_update::testing {
namespace download_test {

class AppUpdateDownload : public AppUpdateFixture {
 protected:
  AppUpdateMetadata Record(std::int64_t size = 100) {
    AppUpdateMetadata m;
    m.Version = "2.0";
    m.UpdateAvailable = true;
    m.FileSize = size;
    m.Checksum = PackageChecksum();
    m.Url = server->Url(kPackagePath);
    return m;
  }
  std::vector<std::string> Progress() {
    std::vector<std::string> out;
    for (const auto& b : events->Sent()) {
      if (b.event == "EVENT_APP_UPDATE_DOWNLOAD_PROGRESS") {
        auto at = b.frame.find("\"progress\":");
        out.push_back(b.frame.substr(at + 11, b.frame.find('}', at) - at - 11));
      }
    }
    return out;
  }
  void SetUp() override {
    AppUpdateFixture::SetUp();
    Started();
    AcceptSignature();
  }
};

TEST_F(AppUpdateDownload, APartialFileResumesWithARangeAndReportsGrowingPercentages) {
  SetPackage(std::string(40, 'a') + std::string(60, 'b'));
  WriteFile(PackageFile(), std::string(40, 'a'));
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  auto gets = RequestsTo(kPackagePath);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Header("Range"), "bytes=40-100");
  EXPECT_EQ(gets[0].Header("User-Agent"),
            "KelvaraTova/1.5.0 (os=darwin; version=macOS 14.5; arch=x64; method=getResumeDownloadResponse)");
  EXPECT_EQ(base::ReadFile(PackageFile()).value_or(""), std::string(40, 'a') + std::string(60, 'b'));
  auto progress = Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(std::stoi(progress.front()), 40);
  for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LT(std::stoi(progress[i - 1]), std::stoi(progress[i]));
  EXPECT_EQ(progress.back(), "100");
  EXPECT_EQ(notes->All().back().mode, OnClickInstallUpdate);
}

TEST_F(AppUpdateDownload, TheFolderAndItsFilesAreTheUsersAlone) {
  SetPackage(std::string(100, 'p'));
  // As an earlier version left it.
  ASSERT_EQ(::mkdir(UpdateDir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(UpdateDir().c_str(), 0755), 0);
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  struct Case {
    std::string path;
    unsigned mode;
  };
  for (const Case& k : {Case{UpdateDir(), 0700}, Case{PackageFile(), 0600}, Case{PackageFile() + ".sig", 0600}}) {
    struct stat st {};
    ASSERT_EQ(::stat(k.path.c_str(), &st), 0) << k.path;
    EXPECT_EQ(st.st_mode & 0777, k.mode) << k.path;
  }
}

TEST_F(AppUpdateDownload, A200ToTheRangeRestartsTheWholeDownload) {
  honourRanges = false;
  WriteFile(PackageFile(), std::string(40, 'x'));
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  auto gets = RequestsTo(kPackagePath);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_TRUE(gets[0].HasHeader("Range"));
  EXPECT_FALSE(gets[1].HasHeader("Range"));
  EXPECT_EQ(base::ReadFile(PackageFile()).value_or(""), std::string(100, 'p'));
  EXPECT_EQ(Progress().back(), "100");
}

TEST_F(AppUpdateDownload, AVerifiedCompleteFileIsAnnouncedWithoutATransfer) {
  WriteFile(PackageFile(), std::string(100, 'p'));
  WriteFile(PackageFile() + ".sig", "signature");
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  EXPECT_TRUE(RequestsTo(kPackagePath).empty());
  auto sent = Events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"event":"EVENT_APP_UPDATE_DOWNLOAD_READY","data":null})");
  EXPECT_EQ(notes->All().back().mode, OnClickInstallUpdate);
}

TEST_F(AppUpdateDownload, ACompletePackageWithoutSignatureFetchesIt) {
  WriteFile(PackageFile(), std::string(100, 'p'));
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  EXPECT_TRUE(RequestsTo(kPackagePath).empty());
  EXPECT_EQ(RequestsTo(std::string(kPackagePath) + ".sig").size(), 1u);
  EXPECT_EQ(base::ReadFile(PackageFile() + ".sig").value_or(""), "signature");
}

TEST_F(AppUpdateDownload, ABadChecksumReportsAndRemovesThePackage) {
  WriteFile(PackageFile(), std::string(100, 'z'));
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  EXPECT_FALSE(fs::exists(PackageFile()));
  EXPECT_EQ(notes->All().back(), (Shown{"Verification failed", "vf text1", OnClickRestartDownload}));
  EXPECT_EQ(Events().back(), R"({"event":"EVENT_APP_UPDATE_VALIDATION_ERROR","data":{"failure_count":1}})");
  EXPECT_EQ(tool.PackageRuns(), 0);  // MD5 comes before the signature
}

TEST_F(AppUpdateDownload, AnUnsignedPackageFailsAfterItsChecksum) {
  tool.SetPackageResult(PackageFile(), {"1. Someone Else\n", "", 0, std::nullopt});
  ASSERT_TRUE(service->startDownload(Record()));
  EXPECT_EQ(tool.PackageRuns(), 1);
  EXPECT_FALSE(fs::exists(PackageFile()));
  EXPECT_FALSE(fs::exists(PackageFile() + ".sig"));
  EXPECT_EQ(Events().back(), R"({"event":"EVENT_APP_UPDATE_VALIDATION_ERROR","data":{"failure_count":1}})");
}

TEST_F(AppUpdateDownload, ABiggerFileIsDownloadedAfresh) {
  WriteFile(PackageFile(), std::string(150, 'x'));
  ASSERT_TRUE(service->startOrResumeDownload(Record()));
  auto gets = RequestsTo(kPackagePath);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_FALSE(gets[0].HasHeader("Range"));
  EXPECT_EQ(base::ReadFile(PackageFile()).value_or(""), std::string(100, 'p'));
}

TEST_F(AppUpdateDownload, UnsafeOrEmptyPackageNamesAreInvalid) {
  for (std::string url : {server->Url("/dl/"), server->Url("/dl/.."), std::string("."), std::string("")}) {
    AppUpdateMetadata m = Record();
    m.Url = url;
    auto st = service->startDownload(m);
    ASSERT_FALSE(st) << url;
    EXPECT_TRUE(st.error().Text().starts_with("startDownload: Local path not valid for download using data: "
                                              "app_update.AppUpdateMetadata{"))
        << st.error().Text();
    EXPECT_FALSE(service->getInstallerFullPath(m).second);
  }
  EXPECT_TRUE(RequestsTo(kPackagePath).empty());
}

TEST_F(AppUpdateDownload, APlantedLinkIsNotWrittenThrough) {
  fs::create_directories(UpdateDir());
  WriteFile((dir / "target").string(), "untouched");
  // A name the cleanup leaves alone, so the link is still there when the file is opened.
  AppUpdateMetadata m = Record();
  m.Url = server->Url("/dl/package.bin");
  fs::create_symlink(dir / "target", UpdateDir() + "/package.bin");
  EXPECT_FALSE(service->startDownload(m));
  EXPECT_EQ(base::ReadFile((dir / "target").string()).value_or(""), "untouched");
}

TEST_F(AppUpdateDownload, ABodyLongerThanTheSizeStopsAtOnce) {
  SetPackage(std::string(5000, 'p'));
  auto st = service->startDownload(Record(100));
  ASSERT_FALSE(st);
  EXPECT_LE(fs::file_size(PackageFile()), 100u);
}

TEST_F(AppUpdateDownload, WithoutASizeOnlyTheFinal100IsSent) {
  AppUpdateMetadata m = Record(0);
  ASSERT_TRUE(service->startDownload(m));
  EXPECT_EQ(Progress(), (std::vector<std::string>{"100"}));
}

TEST_F(AppUpdateDownload, ASecondDownloadIsRefusedAtOnce) {
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  server->SetHandler([&](const web::testing::RecordedRequest& r) {
    if (r.method == "GET" && r.path == kPackagePath) std::lock_guard<std::mutex> wait(gate);
    return Serve(r);
  });
  std::thread first([&] { EXPECT_TRUE(service->startDownload(Record())); });
  ASSERT_TRUE(server->WaitForRequests(1));
  auto second = service->startDownload(Record());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "startDownload: Cannot start download - download already in progress");
  auto resumed = service->resumeDownload(PackageFile(), 10, Record());
  EXPECT_FALSE(resumed.first);
  EXPECT_EQ(resumed.second.error().Text(), "resumeDownload: Cannot resume download - download already in progress");
  hold.unlock();
  first.join();
}

TEST_F(AppUpdateDownload, NoUpdateMeansNoDownload) {
  AppUpdateMetadata m = Record();
  m.UpdateAvailable = false;
  EXPECT_TRUE(service->startDownload(m));
  EXPECT_TRUE(service->startOrResumeDownload(m));
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace download_test
}  // namespace tova::app_update::testing
