#include "tova/ab_tests/ab_tests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tova/db/db.h"

namespace tova::ab_tests {
namespace ab_tests_test {

namespace fs = std::filesystem;

class ABTests : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("abtests-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "dbconf.yml") << "production:\n  open: " << (dir_ / "hub.db").string() << "\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::shared_ptr<dbconfig::DB> Open() {
    auto db = db::Open(dir_.string(), "production");
    EXPECT_TRUE(db) << db.error().Text();
    return *db;
  }
  fs::path dir_;
};

TEST_F(ABTests, ChoicesFollowTheProbabilityAndOutliveLaterOnesAfterAReload) {
  {
    auto svc = ABTestsService::New(Open(), [] { return 0.999; });
    EXPECT_TRUE(svc->GetAllTests().empty());
    ASSERT_TRUE(svc->AddOrLoadABTest("always-a", 1.0));
    ASSERT_TRUE(svc->AddOrLoadABTest("always-b", 0.0));
    EXPECT_EQ(*svc->GetABTest("always-a"), "A");
    EXPECT_EQ(*svc->GetABTest("always-b"), "B");
    EXPECT_EQ(svc->GetAllTests(), (std::map<std::string, Choice>{{"always-a", "A"}, {"always-b", "B"}}));
  }
  // The next start: the stored choices win over any probability.
  auto reloaded = ABTestsService::New(Open(), [] { return 0.0; });
  auto notLoaded = reloaded->GetABTest("always-a");
  ASSERT_FALSE(notLoaded);
  EXPECT_EQ(notLoaded.error().Text(), "choice 'always-a' not added or loaded yet");
  ASSERT_TRUE(reloaded->AddOrLoadABTest("always-a", 0.0));
  ASSERT_TRUE(reloaded->AddOrLoadABTest("always-b", 1.0));
  EXPECT_EQ(*reloaded->GetABTest("always-a"), "A");
  EXPECT_EQ(*reloaded->GetABTest("always-b"), "B");
  EXPECT_EQ(reloaded->GetAllTests().size(), 2u);

  // p is compared strictly with the draw: p == r gives "B".
  ASSERT_TRUE(reloaded->AddOrLoadABTest("even", 0.0));
  EXPECT_EQ(*reloaded->GetABTest("even"), "B");
}

TEST_F(ABTests, DatabaseFailuresAreReportedAndNothingIsRemembered) {
  auto db = Open();
  auto svc = ABTestsService::New(db);
  ASSERT_TRUE(db->Exec("DROP TABLE ab_tests"));
  auto st = svc->AddOrLoadABTest("t", 0.5);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("could not check for existing A/B test 't': ")) << st.error().Text();
  ASSERT_TRUE(db->Exec("CREATE TABLE ab_tests (test TEXT, choice TEXT CHECK (choice = 'C'))"));
  auto ins = svc->AddOrLoadABTest("t", 0.5);
  ASSERT_FALSE(ins);
  EXPECT_TRUE(ins.error().Text().starts_with("could not add new A/B test 't': ")) << ins.error().Text();
  EXPECT_TRUE(svc->GetAllTests().empty());
  EXPECT_THROW(ABTestsService::New(nullptr), std::logic_error);
}

}  // namespace ab_tests_test
}  // namespace tova::ab_tests
