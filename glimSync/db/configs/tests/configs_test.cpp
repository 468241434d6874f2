#include "glimSync/db/configs/configs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "glimSync/db/tests/temp_db.h"

namespace glimSync::db::configs {
namespace configs_test {

using testing::TempDatabase;

// The visible row shipped with the database, current and last manually deployed.
constexpr const char* kShipped = "c4a1f9d2-3e57-4b8a-9f60-2d18e7b5a301";

cfg::GlimSyncConfiguration Config(std::string id, std::string name) {
  cfg::GlimSyncConfiguration c;
  c.Id = std::move(id);
  c.Name = std::move(name);
  c.Schema = 4;
  c.Data.IdleTimeMs = 1234;
  c.Data.Base.GlobalConfig.DefaultColor = {1, 2, 3};
  return c;
}

class ConfigsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = std::make_unique<service>(t_.db());
    ASSERT_TRUE(svc_->SaveConfig(Config("b", "Bravo")));
    ASSERT_TRUE(svc_->SaveConfig(Config("a", "Alpha")));
    auto deleted = Config("d", "Gone");
    deleted.IsDeleted = true;
    ASSERT_TRUE(svc_->SaveConfig(deleted));
  }
  std::string Current() { return svc_->GetCurrentConfigId().value_or("<none>"); }
  std::string Manual() { return svc_->GetLastManuallyDeployedConfigId().value_or("<none>"); }

  TempDatabase t_;
  std::unique_ptr<service> svc_;
};

TEST_F(ConfigsTest, SwitchingTheCurrentConfiguration) {
  struct Case {
    std::string id;
    bool manual;
    std::string error;  // empty: success
    std::string current, lastManual;
  };
  const std::string def(kDefaultConfigId);
  const std::vector<Case> cases = {
      {"a", false, "", "a", kShipped},
      {"a", false, "", "a", kShipped},  // already current
      {"d", false, "Could not set current config to ID d: No rows updated", "a", kShipped},
      {def, false, "Could not set current config to ID " + def + ": No rows updated", "a", kShipped},
      {"zzz", true, "Could not set current config to ID zzz: No rows updated", "a", kShipped},
      {"b", true, "", "b", "b"},
      {kShipped, false, "", kShipped, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.manual ? " manual" : ""));
    auto r = c.manual ? svc_->SetCurrentConfigAndLastManuallyDeployedById(c.id) : svc_->SetCurrentConfigById(c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Id, c.id);
      EXPECT_TRUE(r->IsCurrent);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_EQ(Current(), c.current);
    EXPECT_EQ(Manual(), c.lastManual);
    EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM configs WHERE is_current = 1"), 1);
  }
}

TEST_F(ConfigsTest, ReadsOfTheCurrentRow) {
  t_.Exec("UPDATE configs SET is_current = 1 WHERE id = 'b'");
  EXPECT_EQ(Current(), "b");  // the smaller id of two
  EXPECT_EQ(svc_->GetCurrentConfig()->Id, "b");
  t_.Exec("UPDATE configs SET is_current = 0, is_last_manually_deployed = 0");
  EXPECT_EQ(svc_->GetCurrentConfigId().error().Text(), "No config is marked current");
  EXPECT_EQ(svc_->GetCurrentConfig().error().Text(), "No current config exists");
  EXPECT_EQ(svc_->GetLastManuallyDeployedConfigId().error().Text(), "No config is marked last manually deployed");
  // A deleted row still marked current is what the reads return.
  t_.Exec("UPDATE configs SET is_current = 1 WHERE id = 'd'");
  EXPECT_EQ(Current(), "d");
}

TEST_F(ConfigsTest, ReadsByIdAndLists) {
  auto a = svc_->GetConfigById("a", false, false);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Data.IdleTimeMs, 1234);
  EXPECT_EQ(a->Name, "Alpha");
  EXPECT_NE(a->RawConfigurationString.find("\"idleTimeMs\":1234"), std::string::npos);
  EXPECT_EQ(svc_->GetConfigById("d", false, false).error().Text(), "No config exists with ID d");
  EXPECT_TRUE(svc_->GetConfigById("d", false, true));
  EXPECT_FALSE(svc_->GetConfigById(std::string(kDefaultConfigId), false, false));
  EXPECT_TRUE(svc_->GetConfigById(std::string(kDefaultConfigId), true, false));
  EXPECT_EQ(svc_->GetFullConfigs()->size(), 3u);
  EXPECT_EQ(svc_->GetActiveConfigs()->size(), 3u);
  EXPECT_TRUE(*svc_->DoesConfigExistWithName("Alpha"));
  EXPECT_FALSE(*svc_->DoesConfigExistWithName("Gone"));
  EXPECT_FALSE(*svc_->DoesConfigExistWithName("Default"));
  EXPECT_FALSE(*svc_->DoesConfigExistWithName("alpha"));

  EXPECT_TRUE(svc_->GetDefaultConfigData());
  t_.Exec("UPDATE configs SET is_deleted = 1 WHERE is_hidden_immutable = 1");
  EXPECT_EQ(svc_->GetDefaultConfigData().error().Text(), "No config exists with ID " + std::string(kDefaultConfigId));

  t_.Exec("UPDATE configs SET config_json = '{\"idleTimeMs\": \"x\"}' WHERE id = 'b'");
  EXPECT_FALSE(svc_->GetConfigById("b", false, false));
  EXPECT_FALSE(svc_->GetFullConfigs());
}

TEST_F(ConfigsTest, SavingSeveralSavesAllOrNone) {
  auto a = Config("a", "Alpha again");
  auto fresh = Config("n", "New");
  std::vector<cfg::GlimSyncConfiguration> refused = {a, fresh, Config("d", "Revived")};
  auto st = svc_->SaveConfigs(refused);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Config with ID d is deleted and cannot be saved");
  EXPECT_EQ(svc_->GetConfigById("a", false, false)->Name, "Alpha");
  EXPECT_FALSE(svc_->GetConfigById("n", false, false));
  std::vector<cfg::GlimSyncConfiguration> fine = {a, fresh};
  ASSERT_TRUE(svc_->SaveConfigs(fine));
  EXPECT_EQ(svc_->GetConfigById("a", false, false)->Name, "Alpha again");
  EXPECT_EQ(svc_->GetConfigById("n", false, false)->Name, "New");
}

TEST_F(ConfigsTest, PerDeviceRowsBecomeActiveOnceADeviceIsSeen) {
  auto p = Config("p", "Per device");
  p.IsPerDevice = true;
  ASSERT_TRUE(svc_->SaveConfig(p));
  t_.Exec("INSERT INTO config_per_device (config_id, device_id) VALUES ('p', 42)");
  EXPECT_EQ(svc_->GetActiveConfigs()->size(), 3u);
  EXPECT_EQ(svc_->GetFullConfigs()->size(), 4u);
  t_.Exec("INSERT INTO device_cache (device_id) VALUES (42)");
  EXPECT_EQ(svc_->GetActiveConfigs()->size(), 4u);
}

TEST_F(ConfigsTest, SavingKeepsTheCallersFlagsAndRefusesProtectedRows) {
  auto e = Config("e", "Echo");
  e.IsLastManuallyDeployed = true;
  e.IsCurrent = true;
  ASSERT_TRUE(svc_->SaveConfig(e));
  EXPECT_EQ(t_.Count("SELECT is_current + is_last_manually_deployed FROM configs WHERE id = 'e'"), 2);
  EXPECT_EQ(svc_->SaveConfig(Config(std::string(kDefaultConfigId), "x")).error().Text(),
            "Config with ID " + std::string(kDefaultConfigId) + " is immutable and cannot be saved");
  EXPECT_EQ(svc_->SaveConfig(Config("d", "x")).error().Text(), "Config with ID d is deleted and cannot be saved");
  // Hidden is checked before deleted.
  t_.Exec("UPDATE configs SET is_hidden_immutable = 1 WHERE id = 'd'");
  EXPECT_EQ(svc_->SaveConfig(Config("d", "x")).error().Text(), "Config with ID d is immutable and cannot be saved");
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM configs WHERE name = 'x'"), 0);
}

TEST_F(ConfigsTest, DeletingNeverRemovesTheLastActiveRow) {
  ASSERT_TRUE(svc_->DeleteConfigById("unknown"));
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM configs WHERE is_deleted = 1"), 1);
  ASSERT_TRUE(svc_->DeleteConfigById(kShipped));  // the current one
  EXPECT_EQ(Current(), kShipped);
  ASSERT_TRUE(svc_->DeleteConfigById("a"));
  EXPECT_EQ(svc_->GetNextConfigIdThatIsNotThisId("b").error().Text(), ErrNoRows().Text());
  EXPECT_TRUE(svc_->GetNextConfigIdThatIsNotThisId("b").error().Is(ErrNoRows()));
  EXPECT_EQ(*svc_->GetNextConfigIdThatIsNotThisId("x"), "b");
  EXPECT_EQ(svc_->DeleteConfigById("b").error().Text(), "Cannot delete config when there is only one active config");
  EXPECT_EQ(svc_->GetActiveConfigs()->size(), 1u);
}

TEST_F(ConfigsTest, NextIdIsTheFirstOtherActiveRowByName) {
  EXPECT_EQ(*svc_->GetNextConfigIdThatIsNotThisId("a"), "b");  // Bravo before GlimSync
  EXPECT_EQ(*svc_->GetNextConfigIdThatIsNotThisId("b"), "a");
}

TEST_F(ConfigsTest, PreviewKeysFollowSavesAndPreviews) {
  auto all = svc_->GetAllPreviewKeys();
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 9u);  // three visible rows, three modes
  for (size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].Mode, i < 3 ? "base" : i < 6 ? "idle" : "reactive");
  EXPECT_EQ(*svc_->GetUnpreviewedKeys(), *all);

  cfg::ConfigPreviewData preview;
  preview.ConfigId = "a";
  preview.FrameCount = 1;
  preview.DelayMs = 40;
  preview.Frames = std::vector<std::map<std::string, cfg::Color>>{{{"z", cfg::Color{9, 8, 7}}}};
  for (const char* mode : {"base", "idle", "reactive"}) {
    preview.Mode = mode;
    ASSERT_TRUE(svc_->SavePreview(preview));  // stored up to date though the record says no
  }
  EXPECT_EQ(svc_->GetUnpreviewedKeys()->size(), 6u);
  auto stored = svc_->GetConfigPreview({"a", "idle"});
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->IsUpToDate);
  EXPECT_EQ((*stored)->DelayMs, 40u);
  EXPECT_EQ((*stored)->Mode, "idle");
  EXPECT_FALSE(*svc_->GetConfigPreview({"b", "idle"}));

  cfg::ConfigurationDataForFrontend view;
  view.Id = "a";
  view.BasePreview.DelayMs = 1;
  ASSERT_TRUE(svc_->DecorateFrontendConfigWithPreviews(view));
  EXPECT_EQ(view.ReactivePreview.Mode, "reactive");
  EXPECT_EQ(view.BasePreview.DelayMs, 40u);

  ASSERT_TRUE(svc_->SaveConfig(Config("a", "Alpha 2")));
  auto keys = svc_->GetUnpreviewedKeys();
  EXPECT_EQ(keys->size(), 9u);
  EXPECT_EQ(*keys, *all);

  for (const char* mode : {"base", "idle", "reactive"}) {
    preview.Mode = mode;
    ASSERT_TRUE(svc_->SavePreview(preview));
  }
  ASSERT_TRUE(svc_->InvalidateAllPreviews());
  EXPECT_EQ(svc_->GetUnpreviewedKeys()->size(), 9u);

  t_.Exec("INSERT INTO config_previews (config_id, mode, is_up_to_date, frames_data_json) VALUES ('b', 'bogus', 1, '{}')");
  EXPECT_EQ(svc_->GetConfigPreview({"b", "bogus"}).error().Text(), "Invalid config mode for preview: bogus (config ID b)");
}

TEST_F(ConfigsTest, ConcurrentSwitchesNeverShowTwoCurrentRows) {
  const std::vector<std::string> ids = {"a", "b", kShipped};
  std::atomic<int> bad{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        const std::string& id = ids[(t + i) % ids.size()];
        auto r = (i % 2) ? svc_->SetCurrentConfigById(id) : svc_->SetCurrentConfigAndLastManuallyDeployedById(id);
        if (!r) ++bad;
        auto n = t_.db()->Run([](SQLite::Database& c) { return c.execAndGet("SELECT COUNT(*) FROM configs WHERE is_current = 1").getInt(); });
        if (!n || *n != 1) ++bad;
        if (!svc_->GetCurrentConfig()) ++bad;
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(ConfigsTest, TwoDeletesOfTheLastTwoActiveRowsLeaveOne) {
  for (int round = 0; round < 20; ++round) {
    t_.Exec("UPDATE configs SET is_deleted = 1 WHERE id = '" + std::string(kShipped) + "'");
    t_.Exec("UPDATE configs SET is_deleted = 0 WHERE id IN ('a', 'b')");
    std::latch start(2);
    std::atomic<int> failed{0};
    auto del = [&](const char* id) {
      start.arrive_and_wait();
      if (!svc_->DeleteConfigById(id)) ++failed;
    };
    std::thread x(del, "a"), y(del, "b");
    x.join();
    y.join();
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(svc_->GetActiveConfigs()->size(), 1u);
  }
}

}  // namespace configs_test
}  // namespace glimSync::db::configs
