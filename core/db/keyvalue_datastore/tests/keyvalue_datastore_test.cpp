#include "core/db/keyvalue_datastore/keyvalue_datastore.h"

#include <gtest/gtest.h>

#include "core/db/tests/store_fixture.h"

namespace core::db::keyvalue_datastore {
namespace keyvalue_datastore_test {

class MetadataTest : public core::db::testing::StoreTest {
 protected:
  static void Put(const std::string& key, const std::string& value) {
    Exec("insert into application_metadata(key, value) values (?, ?) on conflict(key) do update set value = excluded.value",
         Params(key, value));
  }
  static void Drop(const std::string& key) { Exec("delete from application_metadata where key = ?", Params(key)); }
};

TEST_F(MetadataTest, TheOpenStoresTheSchemaVersion) {
  int64_t level = -1;
  ASSERT_TRUE(QueryRow("PRAGMA user_version", {}, {&level}));
  auto version = GetSchemaVersion();
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(*version, "1." + std::to_string(level));
  EXPECT_GT(level, 0);
}

TEST_F(MetadataTest, SchemaVersionFromItsTwoParts) {
  Put("SCHEMA_VERSION_MAJOR", "3");
  Put("SCHEMA_VERSION_MINOR", "12");
  EXPECT_EQ(GetSchemaVersion().value_or("?"), "3.12");

  Drop("SCHEMA_VERSION_MINOR");
  auto missing = GetSchemaVersion();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "No minor schema version found");

  // An empty value is a value: only a missing row is the absent-key error.
  Put("SCHEMA_VERSION_MINOR", "");
  EXPECT_EQ(GetSchemaVersion().value_or("?"), "3.");
  Drop("SCHEMA_VERSION_MAJOR");
  EXPECT_EQ(GetSchemaVersion().error().Text(), "No major schema version found");
}

TEST_F(MetadataTest, SingleKeysAndTheirAbsentKeyErrors) {
  EXPECT_EQ(GetAppUUID().error().Text(), "No UUID found");
  EXPECT_EQ(GetAppVersion().error().Text(), "No application version found");
  Put("UUID", "0b5f");
  Put("VERSION", "2.1.0");
  EXPECT_EQ(GetAppUUID().value_or("?"), "0b5f");
  EXPECT_EQ(GetAppVersion().value_or("?"), "2.1.0");
}

TEST_F(MetadataTest, AppInfoWithOnlyTheVersion) {
  Put("VERSION", "2.1.0");
  auto info = GetAppInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Version, "2.1.0");
  EXPECT_EQ(info->ReleaseNotes, "");
  EXPECT_EQ(info->GUID, "");
  Put("RELEASE_NOTES", "fixes");
  Put("UUID", "0b5f");
  info = GetAppInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(base::JsonMarshal(*info).value_or(""),
            R"({"version":"2.1.0","release_notes":"fixes","guid":"0b5f","device_metadata":[],"db_env":"",)"
            R"("is_pre_release":false,"is_reelmark_supported":false})");
}

TEST(MetadataClosed, FailsBeforeTheDatabaseIsOpen) {
  core::db::ResetForTesting();
  EXPECT_FALSE(GetAppVersion());
  EXPECT_FALSE(GetAppInfo());
}

}  // namespace keyvalue_datastore_test
}  // namespace core::db::keyvalue_datastore
