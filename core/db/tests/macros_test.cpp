#include "core/db/macros.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/config/fake.h"
#include "core/db/db.h"

namespace core::db {
namespace core_db_macros_test {

namespace fs = std::filesystem;

class MacroStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    dir_ = fs::temp_directory_path() / ("coredb-macros-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    std::ofstream(dir_ / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
    config_.DataDir = dir_.string();
    config_.DBEnv = "production";
    ASSERT_TRUE(Init(config_));
  }
  void TearDown() override {
    ResetForTesting();
    fs::remove_all(dir_);
  }
  static std::string Add(int64_t user, const char* name) {
    auto id = InsertUID("insert into macros(user_id, name, events, recording_options) values (?, ?, ?, ?)",
                        Params(user, name, "[]", "{}"));
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  fs::path dir_;
  core::config::FakeConfig config_;
};

TEST_F(MacroStore, NameCheckIgnoresCaseOwnIdDeletedAndOtherUsers) {
  std::string a = Add(1, "Burst");
  Add(2, "Other");
  EXPECT_FALSE(*IsMacroNameAvailable("bURST", "", 1));
  EXPECT_TRUE(*IsMacroNameAvailable("burst", a, 1)) << "its own name";
  EXPECT_TRUE(*IsMacroNameAvailable("burst", "", 2)) << "another user's";
  EXPECT_TRUE(*IsMacroNameAvailable("other", "", 1));
  ASSERT_TRUE(DeleteMacro(a));
  EXPECT_TRUE(*IsMacroNameAvailable("Burst", "", 1)) << "a deleted macro blocks nothing";
}

TEST_F(MacroStore, DeletionUpdatesAndFlags) {
  std::string a = Add(1, "A");
  std::string b = Add(1, "B");
  ASSERT_TRUE(UpdateMacroCloudLastUpdatedTime(a, "2024-01-01T00:00:00Z"));
  domains::Macro m = *FindMacroById(a);
  m.Name = "A2";
  m.Events = R"([{"type":1}])";
  m.CloudLastUpdatedAt = "ignored";
  ASSERT_TRUE(UpdateMacro(m));
  m = *FindMacroById(a);
  EXPECT_EQ(m.Name, "A2");
  EXPECT_EQ(m.Events, R"([{"type":1}])");
  EXPECT_EQ(m.CloudLastUpdatedAt, "2024-01-01T00:00:00Z") << "UpdateMacro keeps the cloud time stamp";

  ASSERT_TRUE(DeleteMacro(a));
  EXPECT_EQ(FindMacroById(a)->IsDeleted, 1);
  EXPECT_EQ(MacrosForUser(1, false)->size(), 1u);
  EXPECT_EQ(MacrosForUser(1, true)->size(), 2u);
  ASSERT_TRUE(DeleteMacroAndRemoveFromDB(b));
  auto gone = FindMacroById(b);
  ASSERT_TRUE(gone) << "no row is no error";
  EXPECT_TRUE(gone->Id.empty());
  EXPECT_TRUE(MarkMacroAsNew("no-such-id"));
  EXPECT_TRUE(UpdateMacroCloudLastUpdatedTime("no-such-id", "t"));

  ASSERT_TRUE(MarkMacroAsNew(a));
  auto fresh = FindNewMacros();
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ(fresh->front().Id, a) << "deleted macros count too";
  ASSERT_TRUE(ClearNewMacroFlags());
  EXPECT_TRUE(FindNewMacros()->empty());

  ASSERT_TRUE(ReplaceMacroId(a, "cloud-id"));
  EXPECT_EQ(FindMacroById("cloud-id")->Name, "A2");
  EXPECT_TRUE(FindMacroById(a)->Id.empty());
}

}  // namespace core_db_macros_test
}  // namespace core::db
