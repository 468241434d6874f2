// The shortcut manager over a hub database file and a recording deployment: the id checks before
// any storage access, defaults filled in on listing, resets, and the start-up deployment that
// stops at the first failing row. One case goes through the input-library bridge's buffers.
#include "tova/shortcut_manager/shortcut_manager.h"

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "tova/db/tests/temp_hub_db.h"
#include "tova/keyloom/deployment.h"
#include "tova/keyloom/tests/fakes.h"

namespace shortcut_manager_test {

namespace ks = tova::keyboard_shortcuts;
namespace sm = tova::shortcut_manager;

// The table storage, counting every call.
class CountingStorage final : public ks::Storage {
 public:
  explicit CountingStorage(std::shared_ptr<dbconfig::DB> db) : real_(std::move(db)) {}
  base::Result<std::vector<ks::KeyboardShortcut>> GetKeyboardShortcuts() override {
    ++calls;
    return real_.GetKeyboardShortcuts();
  }
  base::Status CreateOrUpdateKeyboardShortcut(const ks::KeyboardShortcut& s) override {
    ++calls;
    return real_.CreateOrUpdateKeyboardShortcut(s);
  }
  base::Status ResetKeyboardShortcut(std::int64_t id) override {
    ++calls;
    return real_.ResetKeyboardShortcut(id);
  }
  base::Result<ks::KeyboardShortcut> GetKeyboardShortcutById(std::int64_t id) override {
    ++calls;
    return real_.GetKeyboardShortcutById(id);
  }
  int calls = 0;

 private:
  ks::DBStorage real_;
};

// Records what is deployed; refuses the ids in `refuse`.
class RecordingDeployment final : public sm::ShortcutDeployment {
 public:
  base::Status SetKeyboardShortcut(const ks::KeyboardShortcut& s) override {
    deployed.push_back(s);
    for (auto id : refuse) {
      if (id == s.Id) return base::Fail(base::Error("Error writing UniversalTriggers: 5"));
    }
    return {};
  }
  std::vector<ks::KeyboardShortcut> deployed;
  std::vector<std::int64_t> refuse;
};

class ShortcutManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.db);
    db_ = temp_.db;
    storage_ = std::make_shared<CountingStorage>(db_);
    deployment_ = std::make_shared<RecordingDeployment>();
    manager_ = std::make_unique<sm::Manager>(storage_, deployment_);
  }
  std::string Stored(std::int64_t id) {
    ks::DBStorage direct(db_);
    auto row = direct.GetKeyboardShortcutById(id);
    EXPECT_TRUE(row);
    return row ? row->TriggerData : "";
  }

  tova::db::testing_fakes::TempHubDB temp_{"sm"};
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<CountingStorage> storage_;
  std::shared_ptr<RecordingDeployment> deployment_;
  std::unique_ptr<sm::Manager> manager_;
};

TEST_F(ShortcutManager, IdsOutside0To73FailBeforeTheDatabase) {
  struct Case {
    std::int64_t id;
    bool ok;
  };
  for (const Case& c : {Case{74, false}, Case{-1, false}, Case{73, true}, Case{0, true}}) {
    storage_->calls = 0;
    auto assigned = manager_->AssignShortcut(c.id, R"({"hidCode":4})");
    auto reset = manager_->ResetShortcut(c.id);
    EXPECT_EQ(assigned.has_value(), c.ok) << c.id;
    EXPECT_EQ(reset.has_value(), c.ok) << c.id;
    if (c.ok) continue;
    EXPECT_EQ(storage_->calls, 0) << c.id;
    EXPECT_EQ(assigned.error().Text(), base::Sprintf("AssignShortcut: Invalid shortcut ID %d", c.id));
    EXPECT_EQ(reset.error().Text(), base::Sprintf("ResetShortcut: Invalid shortcut ID %d", c.id));
  }
  ASSERT_EQ(deployment_->deployed.size(), 4u);
  EXPECT_EQ(deployment_->deployed[0], (ks::KeyboardShortcut{73, R"({"hidCode":4})", ""}));
}

TEST_F(ShortcutManager, AssigningStoresAndDeploysAndARefusedDeploymentKeepsTheTrigger) {
  deployment_->refuse = {9};
  auto st = manager_->AssignShortcut(9, R"({"hidCode":30})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error writing UniversalTriggers: 5");
  EXPECT_EQ(Stored(9), R"({"hidCode":30})");
  ASSERT_TRUE(db_->Exec("DROP TABLE keyboard_shortcuts"));
  auto broken = manager_->AssignShortcut(9, "{}");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text().rfind("AssignShortcut: Error creating or updating shortcut: ", 0), 0u)
      << broken.error().Text();
}

TEST_F(ShortcutManager, ListingGivesEmptyTriggersTheirDefaultInTheListAndTheTable) {
  ASSERT_TRUE(db_->Exec("UPDATE keyboard_shortcuts SET default_trigger = '{\"hidCode\":58}' WHERE id = 69;"
                        "UPDATE keyboard_shortcuts SET trigger_data = '{\"hidCode\":59}', default_trigger = '{\"hidCode\":60}' "
                        "WHERE id = 70"));
  deployment_->refuse = {69};  // a refused deployment of the default is ignored
  auto list = manager_->GetShortcuts();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 74u);
  EXPECT_EQ((*list)[69].TriggerData, R"({"hidCode":58})");
  EXPECT_EQ((*list)[70].TriggerData, R"({"hidCode":59})") << "a chosen trigger stays";
  EXPECT_EQ(Stored(69), R"({"hidCode":58})");
  EXPECT_EQ(Stored(70), R"({"hidCode":59})");
  // Every row but 70 had an empty trigger: each was assigned and deployed.
  EXPECT_EQ(deployment_->deployed.size(), 73u);
}

TEST_F(ShortcutManager, StartDeploysInTableOrderAndAFailingRowStopsTheRest) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("shortcut_manager_test", base::LogLevel::kDebug, log);
  deployment_->refuse = {3};
  manager_->Start();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("shortcut_manager_test");
  ASSERT_EQ(deployment_->deployed.size(), 4u);
  for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(deployment_->deployed[i].Id, i);
  const auto lines = log->Messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Deploying shortcut 0");
  EXPECT_EQ(lines[1], R"(Shortcut data found: keyloom.KeyboardShortcut{Id:0, TriggerData:"", DefaultTrigger:""})");
  EXPECT_EQ(lines.back(), "Error deploying Tova shortcuts: Error writing UniversalTriggers: 5");
  auto st = manager_->DeployShortcuts();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error writing UniversalTriggers: 5");

  deployment_->refuse.clear();
  deployment_->deployed.clear();
  ASSERT_TRUE(manager_->DeployShortcuts());
  EXPECT_EQ(deployment_->deployed.size(), 74u);
}

TEST_F(ShortcutManager, AResetToAnEmptyDefaultStoresItAndDeploysAnAllZeroCombination) {
  auto library = std::make_shared<tova::keyloom::testing_fakes::CommandRecorder>();
  sm::Manager manager(storage_, sm::FromKeyloom(std::make_shared<tova::keyloom::keyloomDeployment>(library)));
  ASSERT_TRUE(manager.AssignShortcut(12, R"({"hidCode":4,"page":7,"type":2,"direction":1,"modifiers":2})"));
  ASSERT_TRUE(manager.ResetShortcut(12));
  EXPECT_EQ(Stored(12), "");
  ASSERT_EQ(library->sent.size(), 2u);
  // Command 3, length 16, kind 1, tie 0, type/page/code, modifiers/direction, target 12.
  EXPECT_EQ(library->sent[0], "03000000" "10000000" "0100" "02070400" "0201" "00000000" "0c000000");
  EXPECT_EQ(library->sent[1], "03000000" "10000000" "0100" "00000000" "0000" "00000000" "0c000000");
}

}  // namespace shortcut_manager_test
