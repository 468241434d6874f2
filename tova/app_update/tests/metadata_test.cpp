#include "tova/app_update/metadata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <map>

#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"

namespace tova::app_update {
namespace metadata_test {

namespace fs = std::filesystem;

AppUpdateMetadata Rec(std::string version, std::string url = "", bool available = false) {
  AppUpdateMetadata m;
  m.Version = std::move(version);
  m.Url = std::move(url);
  m.UpdateAvailable = available;
  return m;
}

class AppUpdateMetadataCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("appupdate-meta-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = *dbconfig::DB::Open((dir_ / "tova.db").string());
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, tova::db::HubSchema()));
    storage_ = std::make_unique<appUpdateDBStorage>(db_);
  }
  void TearDown() override {
    db_->Close();
    fs::remove_all(dir_);
  }
  void Put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Run([&](SQLite::Database& c) {
      SQLite::Statement st(c, "INSERT OR REPLACE INTO app_update_metadata(key, value) VALUES (?, ?)");
      st.bind(1, key);
      st.bind(2, value);
      st.exec();
    }));
  }
  std::map<std::string, std::string> Rows() {
    return *db_->Run([](SQLite::Database& c) {
      std::map<std::string, std::string> out;
      SQLite::Statement st(c, "SELECT key, value FROM app_update_metadata");
      while (st.executeStep()) out[st.getColumn(0).getString()] = st.getColumn(1).getString();
      return out;
    });
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::unique_ptr<appUpdateDBStorage> storage_;
};

TEST_F(AppUpdateMetadataCache, EmptyTableReadsAsNoUpdate) {
  auto got = storage_->GetAppUpdateMetadata();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, AppUpdateMetadata{});
  EXPECT_FALSE(got->UpdateAvailable);
  EXPECT_EQ(got->FileSize, 0);
}

TEST_F(AppUpdateMetadataCache, StoreWritesNineRowsAndOverwritesAll) {
  AppUpdateMetadata first{.ApplicationName = "Kelvara Tova", .Checksum = "abc", .PageURL = "https://page",
                          .FileSize = 123456789012, .IsUpdateDownloadReady = true, .IsUpdateInstallReady = true,
                          .IsUpdateDownloading = true, .OSVersion = "macOS 14.5", .Platform = "darwin",
                          .FailureCount = 3, .Type = "pkg", .Url = "https://h/KelvaraTova2.0.pkg",
                          .UpdateAvailable = true, .Version = "2.0"};
  ASSERT_TRUE(storage_->StoreAppUpdateMetadata(first));
  auto rows = Rows();
  EXPECT_EQ(rows, (std::map<std::string, std::string>{{"APP_NAME", "Kelvara Tova"},
                                                       {"CHECKSUM", "abc"},
                                                       {"FILE_SIZE", "123456789012"},
                                                       {"OS_VERSION", "macOS 14.5"},
                                                       {"PLATFORM", "darwin"},
                                                       {"TYPE", "pkg"},
                                                       {"UPDATE_AVAILABLE", "true"},
                                                       {"URL", "https://h/KelvaraTova2.0.pkg"},
                                                       {"VERSION", "2.0"}}));
  // The fields without a storage key come back as zero values.
  AppUpdateMetadata expected = first;
  expected.PageURL.clear();
  expected.IsUpdateDownloadReady = expected.IsUpdateInstallReady = expected.IsUpdateDownloading = false;
  expected.FailureCount = 0;
  EXPECT_EQ(*storage_->GetAppUpdateMetadata(), expected);

  // An empty record still replaces every row.
  ASSERT_TRUE(storage_->StoreAppUpdateMetadata(AppUpdateMetadata{}));
  rows = Rows();
  EXPECT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows["VERSION"], "");
  EXPECT_EQ(rows["UPDATE_AVAILABLE"], "false");
  EXPECT_EQ(rows["FILE_SIZE"], "0");
  EXPECT_EQ(*storage_->GetAppUpdateMetadata(), AppUpdateMetadata{});
}

TEST_F(AppUpdateMetadataCache, StoredTextsParseLeniently) {
  struct Case {
    std::string size;
    std::int64_t wantSize;
    std::string available;
    bool wantAvailable;
  };
  const Case cases[] = {
      {"100", 100, "TRUE", true}, {"12a", 0, "yes", false}, {"-5", -5, "1", true},   {"", 0, "t", true},
      {"+7", 7, "T", true},       {" 1", 0, "True", true},  {"1e3", 0, "true", true}, {"9223372036854775808", 0, "F", false},
      {"42", 42, "false", false}, {"0x10", 0, "2", false},
  };
  for (const auto& c : cases) {
    Put("FILE_SIZE", c.size);
    Put("UPDATE_AVAILABLE", c.available);
    auto got = storage_->GetAppUpdateMetadata();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->FileSize, c.wantSize) << c.size;
    EXPECT_EQ(got->UpdateAvailable, c.wantAvailable) << c.available;
  }
}

TEST_F(AppUpdateMetadataCache, KeysAreCaseSensitiveAndUnknownOnesIgnored) {
  Put("url", "https://lower/case");
  Put("Version", "9.9");
  Put("SOMETHING", "else");
  Put("URL", "https://upper/case");
  auto got = storage_->GetAppUpdateMetadata();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Url, "https://upper/case");
  EXPECT_EQ(got->Version, "");
}

TEST_F(AppUpdateMetadataCache, ClearRemovesEveryRow) {
  ASSERT_TRUE(storage_->StoreAppUpdateMetadata(Rec("2.0", "", true)));
  ASSERT_TRUE(storage_->ClearDataFromStorage());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(AppUpdateMetadataCache, FailuresAreReturned) {
  ASSERT_TRUE(db_->Exec("DROP TABLE app_update_metadata"));
  EXPECT_FALSE(storage_->GetAppUpdateMetadata());
  EXPECT_FALSE(storage_->StoreAppUpdateMetadata(Rec("2.0")));
  EXPECT_FALSE(storage_->ClearDataFromStorage());
}

TEST_F(AppUpdateMetadataCache, AFailingRowRollsTheWholeStoreBack) {
  ASSERT_TRUE(storage_->StoreAppUpdateMetadata(Rec("1.0", "old")));
  // A trigger that refuses the URL row makes the third statement of the transaction fail.
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse BEFORE INSERT ON app_update_metadata WHEN NEW.key = 'URL' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(storage_->StoreAppUpdateMetadata(Rec("2.0", "new")));
  auto got = storage_->GetAppUpdateMetadata();
  EXPECT_EQ(got->Version, "1.0");
  EXPECT_EQ(got->Url, "old");
}

TEST(AppUpdateMetadataJson, DecodesTheCheckAnswer) {
  AppUpdateMetadata m;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"application_name":"A","checksum":"c","page_url":"p","file_size":5,
    "platform_version":"macOS 14.5","platform":"darwin","type":"pkg","installer_url":"https://h/x.pkg",
    "update_available":false,"version":"2.0","failure_count":2})", m));
  EXPECT_EQ(m.ApplicationName, "A");
  EXPECT_EQ(m.FileSize, 5);
  EXPECT_EQ(m.OSVersion, "macOS 14.5");
  EXPECT_EQ(m.Url, "https://h/x.pkg");
  EXPECT_EQ(m.FailureCount, 2);
  EXPECT_EQ(m.Version, "2.0");
}

}  // namespace metadata_test
}  // namespace tova::app_update
