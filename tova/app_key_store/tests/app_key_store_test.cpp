// The app key store on a hub database file: the argument checks, the created flag and
// `updated_at`, per-app listing, deletion, and a failed write rolled back.
#include "tova/app_key_store/app_key_store.h"

#include <gtest/gtest.h>

#include "tova/db/tests/temp_hub_db.h"

namespace app_key_store_test {

namespace aks = tova::app_key_store;

class AppKeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.db);
    db_ = temp_.db;
    store_ = std::make_unique<aks::Service>(db_, [this] { return now_; });
  }
  std::string Stamp() const { return base::FormatRFC3339Nano(now_); }

  tova::db::testing_fakes::TempHubDB temp_{"aks"};
  std::shared_ptr<dbconfig::DB> db_;
  base::Time now_ = base::Time::Date(2026, 5, 6, 7, 8, 9, 500, base::Location::UTC());
  std::unique_ptr<aks::Service> store_;
};

TEST_F(AppKeyStore, EmptyAppsAndKeysAreRefusedBeforeTheDatabase) {
  ASSERT_TRUE(db_->Exec("DROP TABLE app_keystore"));
  const std::string pair = "`app` and `key` must not be empty strings";
  struct Case {
    std::string app, key;
  };
  for (const Case& c : std::vector<Case>{{"", "k"}, {"a", ""}, {"", ""}}) {
    EXPECT_EQ(store_->GetAppKeyPair(c.app, c.key).error().Text(), pair);
    EXPECT_EQ(store_->SetAppKey(c.app, c.key, "v").error().Text(), pair);
    EXPECT_EQ(store_->DeleteAppKey(c.app, c.key).error().Text(), pair);
  }
  EXPECT_EQ(store_->GetAllKeysForApp("").error().Text(), "`app` must not be empty string");
}

TEST_F(AppKeyStore, SettingANewPairCreatesItAndSettingItAgainUpdatesValueAndTime) {
  auto first = store_->SetAppKey("client", "theme", "dark");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->created);
  const aks::Entry created{"client", "theme", "dark", Stamp(), Stamp()};
  EXPECT_EQ(first->entry, created);

  const std::string createdAt = Stamp();
  now_ = now_.Add(5 * base::kSecond);
  auto second = store_->SetAppKey("client", "theme", "light");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->entry, (aks::Entry{"client", "theme", "light", createdAt, Stamp()}));
  EXPECT_EQ(*store_->GetAppKeyPair("client", "theme"), second->entry);
  EXPECT_EQ(base::JsonMarshal(second->entry).value(),
            R"({"app":"client","key":"theme","value":"light","created_at":")" + createdAt + R"(","updated_at":")" +
                Stamp() + R"("})");
}

TEST_F(AppKeyStore, PairsAreListedPerAppInTableOrderAndDeletedOnce) {
  ASSERT_TRUE(store_->SetAppKey("b", "z", "1"));
  ASSERT_TRUE(store_->SetAppKey("a", "y", "2"));
  ASSERT_TRUE(store_->SetAppKey("b", "x", "3"));
  auto b = store_->GetAllKeysForApp("b");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 2u);
  EXPECT_EQ((*b)[0].key, "z");
  EXPECT_EQ((*b)[1].key, "x");
  EXPECT_TRUE(store_->GetAllKeysForApp("none")->empty());

  EXPECT_TRUE(*store_->DeleteAppKey("b", "z"));
  EXPECT_FALSE(*store_->DeleteAppKey("b", "z"));
  auto gone = store_->GetAppKeyPair("b", "z");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), aks::ErrPairNotFound()));
  EXPECT_EQ(gone.error().Text(), "app/key pair not found");
}

TEST_F(AppKeyStore, AFailedUpdateIsReturnedAndRolledBack) {
  ASSERT_TRUE(store_->SetAppKey("a", "k", "old"));
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse BEFORE UPDATE ON app_keystore BEGIN SELECT RAISE(ABORT, 'no'); END;"));
  now_ = now_.Add(base::kMinute);
  auto failed = store_->SetAppKey("a", "k", "new");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("no"), std::string::npos);
  EXPECT_EQ(store_->GetAppKeyPair("a", "k")->value, "old");
  ASSERT_TRUE(db_->Exec("DROP TABLE app_keystore"));
  EXPECT_FALSE(base::Is(store_->GetAppKeyPair("a", "k").error(), aks::ErrPairNotFound()))
      << "a database error is not a missing pair";
}

}  // namespace app_key_store_test
