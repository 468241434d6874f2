/*
 * Runs the metadata service against a real SQLite file carrying the hub's schema, and checks what
 * a start writes and how it reacts to bad or missing storage. Start builds a new service over the
 * same database each time, so calling it twice plays a restart. Rows reads the table without going
 * through the service. The failure tests first alter the table with SQL, then start the service
 * and look at its flags and at the rows left behind.
 */
#include "tova/application_metadata/application_metadata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include <filesystem>

#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"

namespace tova::application_metadata {
namespace application_metadata_test {

namespace fs = std::filesystem;

class FixedIDs final : public appid::AppIDService {
 public:
  // Returns the current value of a public field, so a test can change the anonymous id while a
  // service already holds this object.
  std::string AnonymousID() const override { return anonymous; }
  std::string DrevonID() const override { return "d-guid"; }
  base::Result<std::string> GenerateAndSaveAnonymousID() override { return anonymous; }
  std::string InstallID() const override { return "tovainst_1"; }
  std::string WebInstallerID() const override { return ""; }
  std::string anonymous = "tovaanon_1";
};

class Metadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders. Process ids are reused, so leftovers are removed before the folder is created.
    dir_ = fs::temp_directory_path() / ("appmeta-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = *dbconfig::DB::Open((dir_ / "tova.db").string());
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, tova::db::HubSchema()));
  }
  void TearDown() override {
    // The database is closed before its folder is deleted, so no open handle is left on a removed
    // file.
    db_->Close();
    fs::remove_all(dir_);
  }
  base::Result<std::unique_ptr<Service>> Start() {
    return Service::New(db_, nullptr, "3.1.0", ids_, std::make_shared<platform::Service>(), [] {
      // The fixed zone is 10 * 3600 = 36000 seconds east of UTC. The stored text must therefore
      // read 23:30 with +10:00; a conversion to UTC would give 13:30 and be noticed.
      return base::Time::Date(2024, 3, 5, 23, 30, 0, 0, base::Location::Fixed(10 * 3600));
    });
  }
  std::map<std::string, std::string> Rows() {
    return *db_->Run([](SQLite::Database& c) {
      std::map<std::string, std::string> out;
      SQLite::Statement st(c, "SELECT key, value FROM application_metadata");
      while (st.executeStep()) out[st.getColumn(0).getString()] = st.getColumn(1).getString();
      return out;
    });
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<FixedIDs> ids_ = std::make_shared<FixedIDs>();
};

TEST_F(Metadata, TheFirstStartRecordsOnceAndTheSecondNothing) {
  auto first = Start();
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE((*first)->IsFirstRun());
  EXPECT_TRUE((*first)->ShouldSendIdentify());
  EXPECT_TRUE((*first)->IsMac());
  auto rows = Rows();
  EXPECT_EQ(rows, (std::map<std::string, std::string>{{"first_run_at", "2024-03-05T23:30:00+10:00"},
                                                       {"identify_check_run_at", "2024-03-05T23:30:00+10:00"},
                                                       {"platform_role", "mac"}}));

  auto second = Start();
  ASSERT_TRUE(second);
  EXPECT_FALSE((*second)->IsFirstRun());
  EXPECT_FALSE((*second)->ShouldSendIdentify());
  EXPECT_EQ(Rows(), rows);

  // Changed after the second service was built: the new id in the JSON proves that it is fetched
  // at each call.
  ids_->anonymous = "tovaanon_2";
  EXPECT_EQ(*base::JsonMarshal((*second)->GetMetadata()),
            R"({"tovaVersion":"3.1.0","platformRole":"mac","drevonGUID":"d-guid","tovaInstallID":"tovainst_1",)"
            R"("tovaAnonymousID":"tovaanon_2"})");
}

TEST_F(Metadata, ABadStoredTimeIsNotAFirstRunAndIsKept) {
  ASSERT_TRUE(db_->Exec("INSERT INTO application_metadata (key, value) VALUES ('first_run_at', 'yesterday')"));
  auto svc = Start();
  ASSERT_TRUE(svc);
  EXPECT_FALSE((*svc)->IsFirstRun());
  // The two timestamps are judged separately: identify_check_run_at has no row yet, so it is
  // written even though first_run_at is unreadable.
  EXPECT_TRUE((*svc)->ShouldSendIdentify());
  EXPECT_EQ(Rows().at("first_run_at"), "yesterday");
}

TEST_F(Metadata, AFailedSaveStopsTheLaterSteps) {
  // The trigger rejects just the role's insert. The first step has stored its row by then and the
  // third is never reached, hence the counts 1 and 0 below.
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER no_role BEFORE INSERT ON application_metadata WHEN NEW.key = 'platform_role' "
                        "BEGIN SELECT RAISE(ABORT, 'no role'); END;"));
  auto svc = Start();
  ASSERT_FALSE(svc);
  EXPECT_NE(svc.error().Text().find("no role"), std::string::npos) << svc.error().Text();
  auto rows = Rows();
  EXPECT_EQ(rows.count("first_run_at"), 1u);
  EXPECT_EQ(rows.count("identify_check_run_at"), 0u);
}

TEST_F(Metadata, AMissingTableLeavesTheFlagsOffAndTheRoleEmpty) {
  ASSERT_TRUE(db_->Exec("DROP TABLE application_metadata"));
  auto svc = Start();
  // With the table gone each step fails at its read, which is not fatal, so nothing is written and
  // construction succeeds.
  ASSERT_TRUE(svc) << svc.error().Text();
  EXPECT_FALSE((*svc)->IsFirstRun());
  EXPECT_FALSE((*svc)->ShouldSendIdentify());
  EXPECT_EQ((*svc)->GetMetadata().PlatformRole, "");
  // The null identifier service is refused before the table is touched, so the dropped table plays
  // no part in this error.
  EXPECT_EQ(Service::New(db_, nullptr, "1", nullptr, std::make_shared<platform::Service>()).error().Text(),
            "nil parameter in NewApplicationMetadataService");
}

}  // namespace application_metadata_test
}  // namespace tova::application_metadata
