// The installation identifier and version on a real core database and guid folder, the app info
// record, and the report's schedule on a recording scheduler.
#include "core/models/app_metadata/app_metadata.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/db/tests/store_fixture.h"
#include "core/models/user/user.h"
#include "core/utils/version/version.h"
#include "lib/base/json.h"
#include "shared/scheduler/fake.h"

namespace core::models::app_metadata {
namespace app_metadata_test {

namespace fs = std::filesystem;
namespace kv = core::db::keyvalue_datastore;

// Stands in for the signed-in user with the fixed id 4, the id that the device callback in Make()
// checks for.
class Users final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 4;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

using scheduler::RecordingScheduler;

// Plays both ends of the report, source and sender, so one object shows how many records were
// built and which were sent. Records are numbered as they are built ("g-1", "g-2"), so `sent` also
// tells which build each one came from.
struct Report final : InstallationInfoSource, InstallInfoSender {
  std::optional<base::Error> fail;
  int built = 0;
  std::vector<std::string> sent;
  base::Result<core::cloud::InstallationInfo> GetInstallationInfo() override {
    // Counted before the failure check, so a failed attempt still shows as a try.
    ++built;
    if (fail) return base::Fail(*fail);
    core::cloud::InstallationInfo info;
    info.GUID = "g-" + std::to_string(built);
    return info;
  }
  base::Status SendInstallInfo(const core::cloud::InstallationInfo& info) override {
    sent.push_back(info.GUID);
    return {};
  }
};

class Metadata : public core::db::testing::StoreTest {
 protected:
  // Each call makes a new record over the same `config_`, `devices_` and `report_`, so what a test
  // changes in them later reaches records made earlier too.
  std::shared_ptr<AppMetadata> Make() {
    Services s;
    // The fixture owns `config_`, so the deleter does nothing; with the default one the last
    // shared pointer would delete a member. A record must therefore not outlive the fixture.
    auto config = std::shared_ptr<const core::config::ConfigI>(&config_, [](const core::config::ConfigI*) {});
    s.versions = std::make_shared<core::utils::version::VersionUtils>(config);
    s.users = std::make_shared<Users>();
    s.deviceMetadata = [this](std::int64_t userId) -> base::Result<std::vector<domains::DeviceMetadata>> {
      EXPECT_EQ(userId, 4);
      return devices_;
    };
    s.config = config;
    s.installationInfo = report_;
    s.installInfo = report_;
    return std::make_shared<AppMetadata>(std::move(s));
  }
  std::string Stored(const std::string& key) {
    return Text("select coalesce((select value from application_metadata where key = ?), '<none>')", {key});
  }
  std::string GuidFile() {
    std::ifstream in(dir_ / "guid.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Read by the callback at each call, not when the record is made.
  std::vector<domains::DeviceMetadata> devices_;
  std::shared_ptr<Report> report_ = std::make_shared<Report>();
};

TEST_F(Metadata, AFirstStartMakesTheIdentifierAndAFreshDatabaseGetsItBack) {
  config_.Version = "4.2.0";
  auto metadata = Make();
  ASSERT_TRUE(metadata->Initialize());
  metadata.reset();  // waits for the start-up task
  const std::string uuid = Stored("UUID");
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(nlohmann::json::parse(GuidFile()), (nlohmann::json{{"guid", uuid}}));
  EXPECT_EQ(Stored("VERSION"), "4.2.0");

  // The database is made afresh; the saved identifier wins over a new one.
  Exec("delete from application_metadata");
  config_.Version = "4.3.0";
  // Called directly, so the work runs on the test's own task and needs no waiting for.
  Make()->initAppMetaDataForStartup();
  EXPECT_EQ(Stored("UUID"), uuid);
  EXPECT_EQ(Stored("VERSION"), "4.3.0");
  EXPECT_EQ(nlohmann::json::parse(GuidFile())["guid"], uuid);
}

TEST_F(Metadata, AFailedVersionQueryKeepsTheStoredVersion) {
  Exec("insert into application_metadata (key, value) values ('VERSION', '3.9.1')");
  config_.Version = "";  // the version utilities answer "AppVersion not available"
  // The two start-up steps are independent: the version cannot be had here, yet the identifier is
  // still made and stored.
  Make()->initAppMetaDataForStartup();
  EXPECT_EQ(Stored("VERSION"), "3.9.1");
  EXPECT_EQ(Stored("UUID").size(), 36u);
}

TEST_F(Metadata, AppInfoListsNoDevicesAsAnEmptyList) {
  Exec("insert into application_metadata (key, value) values ('VERSION', '5.0.0'), ('UUID', 'u-1'), "
       "('RELEASE_NOTES', 'notes')");
  config_.DBEnv = "production";
  config_.PreRelease = true;
  auto info = Make()->GetAppInfo();
  ASSERT_TRUE(info);
  auto text = base::JsonMarshal(*info);
  ASSERT_TRUE(text);
  // Compared as whole text, which fixes the key names, their order and `[]` rather than `null` for
  // no devices.
  EXPECT_EQ(*text,
            R"({"version":"5.0.0","release_notes":"notes","guid":"u-1","device_metadata":[],"db_env":"production",)"
            R"("is_pre_release":true,"is_reelmark_supported":false})");

  devices_ = {{.Id = 9, .Name = "m", .DisplayName = "Mouse", .FWVersion = "1.2"}};
  info = Make()->GetAppInfo();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->Devices.size(), 1u);
  EXPECT_EQ(info->Devices[0].DisplayName, "Mouse");
}

TEST_F(Metadata, TheReportRunsAfterFifteenSecondsThenDaily) {
  auto scheduler = std::make_shared<RecordingScheduler>();
  // The test keeps no reference to this record, so the scheduled jobs alone must keep it alive for
  // the runs below.
  Make()->SchedulePostInstallationInfo(scheduler);
  ASSERT_EQ(scheduler->jobs.size(), 1u);
  EXPECT_EQ(scheduler->jobs[0].first, "after 15s");
  EXPECT_EQ(report_->built, 0);
  // The 15 s job only registers the daily one. Had it sent a report itself, the two daily runs
  // below would end at "g-3", not "g-2".
  scheduler->jobs[0].second();
  ASSERT_EQ(scheduler->jobs.size(), 2u);
  EXPECT_EQ(scheduler->jobs[1].first, "every 24h");
  scheduler->jobs[1].second();
  scheduler->jobs[1].second();
  EXPECT_THAT(report_->sent, ::testing::ElementsAre("g-1", "g-2"));

  // A record that cannot be made sends nothing, and the next run still tries.
  report_->fail = base::Error("No UUID found");
  scheduler->jobs[1].second();
  // Two good runs and the failed one make three builds, while `sent` stays at two.
  EXPECT_EQ(report_->built, 3);
  EXPECT_EQ(report_->sent.size(), 2u);
}

// Both settings must be on for a report; either one off is enough to stop it.
TEST_F(Metadata, AUserWhoOptedOutSendsNoReport) {
  auto scheduler = std::make_shared<RecordingScheduler>();
  Make()->SchedulePostInstallationInfo(scheduler);
  // Registers the daily job, which the cases then run as `jobs[1]`.
  scheduler->jobs[0].second();
  struct Case {
    bool analytics, ping;
    bool sent;
  } cases[] = {{false, true, false}, {true, false, false}, {false, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    // Changed after the record was made and scheduled, so the cases also show that each run reads
    // the settings anew.
    config_.AnalyticsOptIn = c.analytics;
    config_.PingData = c.ping;
    // The counters run on through all cases, so each case compares differences.
    const auto before = report_->sent.size();
    const int built = report_->built;
    scheduler->jobs[1].second();
    EXPECT_EQ(report_->sent.size() - before, c.sent ? 1u : 0u) << c.analytics << c.ping;
    EXPECT_EQ(report_->built - built, c.sent ? 1 : 0) << "the record is not even gathered";
  }
}

}  // namespace app_metadata_test
}  // namespace core::models::app_metadata
