// The release check and its decision, against a pinned loopback release host.
#include <gtest/gtest.h>

#include "tova/app_update/tests/fixture.h"

namespace tova::app_update::testing {
namespace check_test {

using web::testing::ScriptedResponse;

TEST_F(AppUpdateFixture, CheckUrlChoosesTheHostAndEscapesTheQuery) {
  struct Case {
    bool production, admin, force;
    std::string guid;
    bool wantStaging;
  };
  const Case cases[] = {
      {true, false, false, "", false}, {false, false, false, "", true}, {true, true, false, "", true},
      {true, false, true, "", true},   {true, false, false, "a b&c", false},
  };
  for (const auto& c : cases) {
    config->production = c.production;
    config->admin = c.admin;
    config->force = c.force;
    ids->guid = c.guid;
    auto channelsForCase = std::make_shared<app_update_channels::appUpdateChannelsService>();
    channels = channelsForCase;
    Make();
    service->Init();
    std::string base = c.wantStaging ? config->staging_url : config->production_url;
    std::string guid = c.guid.empty() ? "00000000-0000-0000-0000-000000000000" : "a+b%26c";
    EXPECT_EQ(service->appUpdateCheckUrl(),
              base + "?current_version=1.5.0&platform=linux&platform_version=macOS+14.5&architecture=x64&app_guid=" + guid);
    service.reset();
  }
}

TEST_F(AppUpdateFixture, CheckUrlNeedsBothVersions) {
  appVersion = "";
  Started();
  EXPECT_EQ(service->appUpdateCheckUrl(), "");
  EXPECT_EQ(service->userAgent("startDownload"),
            "KelvaraTova/unknown (os=linux; version=macOS 14.5; arch=x64; method=startDownload)");
}

TEST_F(AppUpdateFixture, ACheckSendsOneHeaderOfItsOwn) {
  Started();
  server->Enqueue(kCheckPath, {.status = 204});
  ASSERT_TRUE(service->CheckAndDownloadUpdates());
  auto checks = RequestsTo(kCheckPath);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(checks[0].HasHeader("User-Agent"));
  EXPECT_FALSE(checks[0].HasHeader("Accept"));
  EXPECT_EQ(checks[0].query,
            "current_version=1.5.0&platform=linux&platform_version=macOS+14.5&architecture=x64&app_guid=00000000-0000-"
            "0000-0000-000000000000");
}

TEST_F(AppUpdateFixture, AnswersOtherThan200And204AreFailuresAndLeaveTheCache) {
  Started();
  AppUpdateMetadata cached;
  cached.Version = "1.9";
  cached.UpdateAvailable = true;
  appUpdateDBStorage storage(db);
  ASSERT_TRUE(storage.StoreAppUpdateMetadata(cached));

  server->Enqueue(kCheckPath, {.status = 302, .headers = {{"Location", "/elsewhere"}}});
  auto redirected = service->CheckAndDownloadUpdates();
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().Text().starts_with("Unexpected HTTP Status - 302 GET ")) << redirected.error().Text();

  std::string body(300, 'x');
  body.replace(255, 1, "Y");  // byte 256 must not appear
  server->Enqueue(kCheckPath, {.status = 500, .body = body});
  auto failed = service->CheckAndDownloadUpdates();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "HTTP Error - 500 " + std::string(255, 'x') + " GET " + config->staging_url);
  EXPECT_EQ(storage.GetAppUpdateMetadata()->Version, "1.9");
  EXPECT_TRUE(notes->All().empty());
}

TEST_F(AppUpdateFixture, A204EmptiesTheCacheAndRemovesOnlyPackages) {
  Started();
  appUpdateDBStorage storage(db);
  AppUpdateMetadata cached;
  cached.Version = "1.9";
  ASSERT_TRUE(storage.StoreAppUpdateMetadata(cached));
  WriteFile(UpdateDir() + "/KelvaraTova1.9.pkg", "old");
  WriteFile(UpdateDir() + "/KelvaraTova1.9.pkg.sig", "old");
  WriteFile(UpdateDir() + "/xKelvaraTova1.9.1-beta_Setup.exe", "old");
  WriteFile(UpdateDir() + "/notes.txt", "keep");
  WriteFile(UpdateDir() + "/KelvaraTova.pkg", "keep");  // no version: not a package name
  server->Enqueue(kCheckPath, {.status = 204});
  ASSERT_TRUE(service->CheckAndDownloadUpdates());
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(UpdateDir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"KelvaraTova.pkg", "notes.txt"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{R"({"event":"EVENT_APP_UPDATE_VERSION_IS_CURRENT","data":null})"}));
  auto rows = *db->Run([](SQLite::Database& c) { return c.execAndGet("SELECT count(*) FROM app_update_metadata").getInt(); });
  EXPECT_EQ(rows, 0);
}

TEST_F(AppUpdateFixture, A200DownloadsWithTheHeadSizeNotTheJsonOne) {
  Started();
  AcceptSignature();
  server->Enqueue(kCheckPath, {.status = 200, .body = CheckAnswer("2.0", 7)});
  ASSERT_TRUE(service->CheckAndDownloadUpdates());
  auto cached = appUpdateDBStorage(db).GetAppUpdateMetadata();
  EXPECT_TRUE(cached->UpdateAvailable);  // the body said false; 200 means available
  EXPECT_EQ(cached->FileSize, 100);
  auto heads = RequestsTo(kPackagePath);
  ASSERT_GE(heads.size(), 2u);
  EXPECT_EQ(heads[0].method, "HEAD");
  EXPECT_EQ(heads[0].Header("User-Agent"),
            "KelvaraTova/1.5.0 (os=linux; version=macOS 14.5; arch=x64; method=GetFileSizeRequest)");
  EXPECT_EQ(heads[1].Header("User-Agent"),
            "KelvaraTova/1.5.0 (os=linux; version=macOS 14.5; arch=x64; method=startDownload)");
  EXPECT_EQ(base::ReadFile(PackageFile()).value_or(""), std::string(100, 'p'));
  auto shown = notes->All();
  ASSERT_EQ(shown.size(), 1u);
  // Placeholders only in the text; an empty application name reads as the product's.
  EXPECT_EQ(shown[0], (Shown{"Update #VERSION#", "Kelvara Tova 2.0 is ready", OnClickInstallUpdate}));
  auto sent = Events();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 3], R"({"event":"EVENT_APP_UPDATE_DOWNLOAD_PROGRESS","data":{"progress":100}})");
  EXPECT_EQ(sent[sent.size() - 2], R"({"event":"EVENT_APP_UPDATE_DOWNLOAD_READY","data":null})");
  EXPECT_EQ(sent.back(), R"({"event":"EVENT_APP_UPDATE_INSTALL_READY","data":{"new_version":"2.0","update_required":true}})");
}

TEST_F(AppUpdateFixture, ASizeOfZeroStoresTheAnswerAndDownloadsNothing) {
  Started();
  headSize = 0;
  server->Enqueue(kCheckPath, {.status = 200, .body = CheckAnswer()});
  auto st = service->CheckAndDownloadUpdates();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Invalid filesize (0) returned by update metadata check");
  EXPECT_EQ(appUpdateDBStorage(db).GetAppUpdateMetadata()->Version, "2.0");
  EXPECT_EQ(RequestsTo(kPackagePath).size(), 1u);  // the HEAD only
}

TEST_F(AppUpdateFixture, WithNoReleaseHostNothingIsAsked) {
  config->production_url = "";
  config->staging_url = "";
  Started();
  EXPECT_TRUE(service->CheckAndDownloadUpdates());
  EXPECT_TRUE(RequestsTo(kCheckPath).empty());
  EXPECT_TRUE(Events().empty());  // not even "version is current"
}

TEST_F(AppUpdateFixture, APackageForAnotherPlatformIsRefused) {
  Started();
  std::string answer = CheckAnswer("2.0");
  answer.insert(answer.size() - 1, R"(,"platform":"darwin")");
  server->Enqueue(kCheckPath, {.status = 200, .body = answer});
  auto st = service->CheckAndDownloadUpdates();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the release host offered a package for platform \"darwin\", not \"linux\"");
  EXPECT_TRUE(RequestsTo(kPackagePath).empty());
  EXPECT_TRUE(appUpdateDBStorage(db).GetAppUpdateMetadata()->Version.empty());

  answer = CheckAnswer("2.0", 7);
  answer.insert(answer.size() - 1, R"(,"platform":"linux")");
  AcceptSignature();
  server->Enqueue(kCheckPath, {.status = 200, .body = answer});
  ASSERT_TRUE(service->CheckAndDownloadUpdates());
  EXPECT_EQ(appUpdateDBStorage(db).GetAppUpdateMetadata()->Platform, "linux");
}

TEST_F(AppUpdateFixture, AnEmpty200FailsAtTheSizeRequest) {
  Started();
  server->Enqueue(kCheckPath, {.status = 200});
  EXPECT_FALSE(service->CheckAndDownloadUpdates());
  EXPECT_TRUE(appUpdateDBStorage(db).GetAppUpdateMetadata()->Version.empty());
}

TEST_F(AppUpdateFixture, TheSameVersionResumesADifferentOneStartsAfresh) {
  Started();
  AcceptSignature();
  appUpdateDBStorage storage(db);
  AppUpdateMetadata cached;
  cached.Version = "2.0";
  ASSERT_TRUE(storage.StoreAppUpdateMetadata(cached));
  WriteFile(PackageFile(), std::string(40, 'p'));
  server->Enqueue(kCheckPath, {.status = 200, .body = CheckAnswer("2.0")});
  ASSERT_TRUE(service->CheckAndDownloadUpdates());
  auto gets = RequestsTo(kPackagePath);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Header("Range"), "bytes=40-100");

  SetPackage(std::string(100, 'q'));
  WriteFile(PackageFile(), std::string(40, 'p'));
  AcceptSignature();
  server->Enqueue(kCheckPath, {.status = 200, .body = CheckAnswer("2.1")});
  ASSERT_TRUE(service->CheckAndDownloadUpdates());
  gets = RequestsTo(kPackagePath);
  ASSERT_EQ(gets.size(), 4u);
  EXPECT_FALSE(gets[3].HasHeader("Range"));
  EXPECT_EQ(base::ReadFile(PackageFile()).value_or(""), std::string(100, 'q'));
}

TEST_F(AppUpdateFixture, FailureCountPicksTextAndModeAndTheScheduleResetsIt) {
  Started();
  AppUpdateMetadata m;
  m.Version = "2.0";
  service->notifyDownloadFailed(m);
  service->notifyValidationFailed(m);
  service->notifyDownloadFailed(m);
  auto shown = notes->All();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], (Shown{"Download failed", "dl text1", OnClickResumeDownload}));
  EXPECT_EQ(shown[1], (Shown{"Verification failed", "vf text2", OnClickAbortDownload}));
  EXPECT_EQ(shown[2], (Shown{"Download failed", "dl text2", OnClickAbortDownload}));
  auto sent = Events();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"event":"EVENT_APP_UPDATE_DOWNLOAD_ERROR","data":{"failure_count":1}})",
                      R"({"event":"EVENT_APP_UPDATE_VALIDATION_ERROR","data":{"failure_count":2}})",
                      R"({"event":"EVENT_APP_UPDATE_DOWNLOAD_ERROR","data":{"failure_count":3}})"}));
  server->Enqueue(kCheckPath, {.status = 204});
  service->appUpdateCheckScheduleFunc();
  EXPECT_EQ(service->updateFailureCount(), 0);
  EXPECT_FALSE(service->isStartupAppUpdateCheck());
  service->notifyValidationFailed(m);
  EXPECT_EQ(notes->All().back(), (Shown{"Verification failed", "vf text1", OnClickRestartDownload}));
}

TEST_F(AppUpdateFixture, InitStopsAtAMissingOsVersionAndTheScheduleStartsOnce) {
  os->version = base::Fail("sw_vers failed");
  Started();
  EXPECT_EQ(sched->started, 0);
  EXPECT_FALSE(power->callback);
  EXPECT_FALSE(channels->TriggerUpdateInstall());  // the loop never started

  service.reset();
  channels = std::make_shared<app_update_channels::appUpdateChannelsService>();
  os->version = std::string("macOS 14.5");
  config->interval = "2h";
  config->accuracy = 5 * base::kMinute;
  Started();
  EXPECT_EQ(sched->started, 1);
  EXPECT_EQ(sched->period, "2h");
  EXPECT_EQ(sched->accuracy, 5 * base::kMinute);
  auto again = service->UpdateCheckSchedulerStart();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "the app update check scheduler has already been started");
  EXPECT_EQ(sched->started, 1);
  EXPECT_TRUE(power->callback);
}

TEST_F(AppUpdateFixture, TheRealSchedulerRefusesAnAccuracyNotBelowTheInterval) {
  panicprotection::CrashRecovery recovery;
  auto real = std::make_shared<scheduler::Scheduler>(recovery);
  config->interval = "1h";
  config->accuracy = base::kHour;
  Params p = BaseParams();
  p.Task = real;
  service = appUpdateService::NewAppUpdateService(std::move(p));
  service->Init();
  auto st = service->UpdateCheckSchedulerStart();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "accuracy must be less than duration");
  // The loop runs all the same.
  EXPECT_TRUE(channels->TriggerCheckForAppUpdateAndAbortDownload());
}

TEST_F(AppUpdateFixture, MissingCollaboratorsStopConstruction) {
  Params p;
  p.Config = config;
  p.AppID = ids;
  try {
    appUpdateService::NewAppUpdateService(p);
    FAIL() << "constructed without a database";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "DB can't be nil when creating app update service");
  }
}

}  // namespace check_test
}  // namespace tova::app_update::testing
