// A self-update service over a real database file, a loopback release host (TLS, pinned) and
// fakes for the notifications, the locale texts, the OS version and the signature tool.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/hash.h"
#include "lib/web/testing/testing.h"
#include "platform/codesign/codesign.h"
#include "shared/dbconfig/schema.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "shared/ioutils/ioutils.h"
#include "tova/app_update/app_update.h"
#include "tova/db/db.h"

namespace tova::app_update::testing {

namespace fs = std::filesystem;

struct FakeConfig final : ConfigI {
  bool admin = false, force = false, production = false, autoStartup = false;
  std::string install, data, exe, interval = "24h", production_url, staging_url;
  base::Duration accuracy = base::kHour;
  bool AdminApisEnabled() const override { return admin; }
  bool ForceStagingServerForAppUpdate() const override { return force; }
  std::string InstallPath() const override { return install; }
  std::string DataPath() const override { return data; }
  std::string ExecutablePath() const override { return exe; }
  bool IsProductionEnv() const override { return production; }
  bool IsAutoStartup() const override { return autoStartup; }
  std::string UpdateDir() const override { return data + "/updates"; }
  std::string AppUpdateCheckInterval() const override { return interval; }
  base::Duration AppUpdateCheckScheduleAccuracy() const override { return accuracy; }
  std::string ProductionCheckVersionURL() const override { return production_url; }
  std::string StagingCheckVersionURL() const override { return staging_url; }
};

struct FakeIDs final : appid::AppIDService {
  std::string guid;
  std::string AnonymousID() const override { return ""; }
  std::string DrevonID() const override { return guid; }
  base::Result<std::string> GenerateAndSaveAnonymousID() override { return std::string(); }
  std::string InstallID() const override { return "tovainst_1"; }
  std::string WebInstallerID() const override { return ""; }
};

struct Shown {
  std::string title, text;
  int mode = -1;
  bool operator==(const Shown&) const = default;
};

struct FakeNotifications final : notificationDisplay {
  base::Status DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                   std::string_view) override {
    std::lock_guard<std::mutex> lock(mu);
    shown.push_back({std::string(title), std::string(text), mode});
    return {};
  }
  std::vector<Shown> All() {
    std::lock_guard<std::mutex> lock(mu);
    return shown;
  }
  std::mutex mu;
  std::vector<Shown> shown;
};

struct FakeLoc final : localization::ILocaleUtils {
  std::map<std::string, std::string, std::less<>> texts;
  std::string GetLocale() const override { return "en_US"; }
  localization::LocaleFileText ReadAsString() override { return {}; }
  base::Result<std::string> GetLocalizedText(std::string_view key) override {
    auto it = texts.find(key);
    if (it == texts.end()) return base::Fail("locale struct does not contain the specified key");
    return it->second;
  }
  std::string GetSystemDefaultValue() const override { return "en_US"; }
  std::string GetSystemLanguageCode() const override { return "en"; }
};

struct FakeOS final : os_version::IVersionModel {
  base::Result<std::string> version = std::string("macOS 14.5");
  base::Result<std::string> GetOSVersion() override { return version; }
};

struct FakePower final : power_events::IPowerEvents {
  std::function<void(int)> callback;
  void Destroy() override {}
  void DisableUserIdleDetectionPolling() override {}
  base::Status EnableUserIdleDetectionPolling(std::chrono::nanoseconds, std::chrono::nanoseconds) override { return {}; }
  base::Status RegisterPowerEventCallback(std::function<void(int)> cb) override {
    callback = std::move(cb);
    return {};
  }
};

// Answers the way the scheduler does, without running anything: tests call the job.
struct FakeScheduler final : scheduler::IScheduler {
  int started = 0;
  std::string period;
  scheduler::Duration accuracy{0};
  base::Status ScheduleAfter(scheduler::Job, std::string_view) override { return {}; }
  base::Status ScheduleEvery(scheduler::Job, std::string_view) override { return {}; }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelAndShutdownCb(scheduler::Job, std::string_view p,
                                                                          scheduler::Duration a,
                                                                          std::function<void()> shutdown) override {
    ++started;
    period = std::string(p);
    accuracy = a;
    return scheduler::CancelFunc([shutdown] { shutdown(); });
  }
  base::Result<scheduler::CancelFunc> ScheduleEveryWithCancelCtx(scheduler::Job, std::string_view,
                                                                scheduler::Duration) override {
    return scheduler::CancelFunc([] {});
  }
};

inline constexpr const char* kCheckPath = "/api/v2/releases/tova/check-version";
inline constexpr const char* kPackagePath = "/dl/KelvaraTova2.0.pkg";
inline constexpr const char* kInstallerIdentity = "Developer ID Installer: Kelvara (TEAM)";
inline constexpr const char* kAppIdentity = "Developer ID Application: Kelvara (TEAM)";

class AppUpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::canonical(fs::temp_directory_path()) /
          ("appupdate-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "install");
    fs::create_directories(dir / "exe");
    db = *dbconfig::DB::Open((dir / "tova.db").string());
    ASSERT_TRUE(dbconfig::ApplySchema(*db, tova::db::HubSchema()));
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    server = std::move(*started);
    server->SetHandler([this](const web::testing::RecordedRequest& r) { return Serve(r); });
    config->install = (dir / "install").string() + "/";
    config->data = (dir / "data").string();
    config->exe = (dir / "exe").string();
    config->staging_url = server->Url(kCheckPath);
    config->production_url = "https://production.invalid" + std::string(kCheckPath);
    loc->texts = {{"main.update.inAppUpdate.installNotification.title", "Update #VERSION#"},
                  {"main.update.inAppUpdate.installNotification.text", "#APP# #VERSION# is ready"},
                  {"main.update.inAppUpdate.downloadFailureNotification.title", "Download failed"},
                  {"main.update.inAppUpdate.downloadFailureNotification.text1", "dl text1"},
                  {"main.update.inAppUpdate.downloadFailureNotification.text2", "dl text2"},
                  {"main.update.inAppUpdate.verificationFailureNotification.title", "Verification failed"},
                  {"main.update.inAppUpdate.verificationFailureNotification.text1", "vf text1"},
                  {"main.update.inAppUpdate.verificationFailureNotification.text2", "vf text2"}};
    SetPackage(std::string(100, 'p'));
  }
  void TearDown() override {
    service.reset();
    channels.reset();
    server->Stop();
    db->Close();
    fs::remove_all(dir);
  }

  // The package the host serves, its checksum in the check answer, and a signature the
  // simulated tool accepts.
  void SetPackage(std::string body) {
    std::lock_guard<std::mutex> lock(mu);
    package = std::move(body);
  }
  std::string PackageChecksum() {
    std::lock_guard<std::mutex> lock(mu);
    return base::hash::MD5Hex(package);
  }
  std::string CheckAnswer(std::string version = "2.0", std::int64_t jsonSize = 7) {
    return base::Sprintf(
        R"({"application_name":"","checksum":"%s","file_size":%d,"installer_url":"%s","version":"%s","update_available":false,"type":"pkg"})",
        PackageChecksum(), jsonSize, server->Url(kPackagePath), version);
  }

  web::testing::ScriptedResponse Serve(const web::testing::RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    if (r.path == kPackagePath) {
      if (r.method == "HEAD") return {.status = 200, .headers = {{"Content-Length", std::to_string(headSize.value_or(package.size()))}}};
      std::string range = r.Header("Range");
      if (!range.empty() && honourRanges) {
        auto from = std::stoul(range.substr(6, range.find('-') - 6));
        return {.status = 206, .body = package.substr(from)};
      }
      return {.status = 200, .body = package};
    }
    if (r.path == std::string(kPackagePath) + ".sig") return {.status = 200, .body = "signature"};
    return {.status = 404};
  }

  // The fixture's collaborators, on its scheduler.
  Params BaseParams() {
    Params p;
    p.AppVersion = appVersion;
    p.Config = config;
    p.AppID = ids;
    p.DB = db;
    p.Task = sched;
    p.ExecUtils = &exec;
    p.Power = power;
    p.Taskbar = notes;
    p.Loc = loc;
    p.Channels = channels;
    p.EventDistributor = events;
    p.TrustedCertificate = server->CertificatePem();
    p.OSVersion = os;
    p.VerifyExecutable = &verifier;
    return p;
  }
  std::shared_ptr<appUpdateService> Make() {
    service = appUpdateService::NewAppUpdateService(BaseParams());
    return service;
  }
  std::shared_ptr<appUpdateService> Started() {
    Make();
    service->Init();
    return service;
  }
  std::string UpdateDir() const { return config->UpdateDir(); }
  std::string PackageFile() const { return UpdateDir() + "/KelvaraTova2.0.pkg"; }
  void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // The simulated signature tool accepts the package at its place in the update folder.
  void AcceptSignature() {
    tool.SetPackageResult(PackageFile(), {std::string("1. ") + kInstallerIdentity + "\n", "", 0, std::nullopt});
  }
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& b : events->Sent()) out.push_back(b.frame);
    return out;
  }
  std::vector<web::testing::RecordedRequest> RequestsTo(std::string_view path) {
    std::vector<web::testing::RecordedRequest> out;
    for (auto& r : server->Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  fs::path dir;
  std::shared_ptr<dbconfig::DB> db;
  std::unique_ptr<web::testing::TestServer> server;
  std::mutex mu;  // guards the three below
  std::string package;
  bool honourRanges = true;
  std::optional<std::size_t> headSize;

  std::string appVersion = "1.5.0";
  std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
  std::shared_ptr<FakeIDs> ids = std::make_shared<FakeIDs>();
  std::shared_ptr<FakeScheduler> sched = std::make_shared<FakeScheduler>();
  executils::ExecModel exec;
  std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
  std::shared_ptr<FakeNotifications> notes = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakeLoc> loc = std::make_shared<FakeLoc>();
  std::shared_ptr<app_update_channels::appUpdateChannelsService> channels =
      std::make_shared<app_update_channels::appUpdateChannelsService>();
  std::shared_ptr<event_distribution::FakeEventDistributor> events =
      std::make_shared<event_distribution::FakeEventDistributor>();
  std::shared_ptr<FakeOS> os = std::make_shared<FakeOS>();
  ::platform::codesign::SimulatedSignatureTool tool;
  verify_executable::verifyExecutableModel verifier{ioutils::Default(), tool, kAppIdentity, kInstallerIdentity};
  std::shared_ptr<appUpdateService> service;
};

}  // namespace tova::app_update::testing
