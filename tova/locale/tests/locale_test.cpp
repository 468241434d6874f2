/*
 * Runs LocaleInteractor against a real SQLite file in a temporary folder whose tables come from
 * the hub schema. The fixture builds a fresh database for each test, so the rows the tests see are
 * those the schema itself puts in. One test supplies texts through a fake, one through the real
 * localization model on the installation's English file, and one breaks the query.
 */
#include "tova/locale/locale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include <filesystem>

#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"

namespace tova::locale {
namespace locale_test {

namespace fs = std::filesystem;

// Texts by key; a key it does not know fails as a missing key does.
class FakeLocalization final : public localization::ILocaleUtils {
 public:
  std::string GetLocale() const override { return "en_US"; }
  localization::LocaleFileText ReadAsString() override { return {}; }
  base::Result<std::string> GetLocalizedText(std::string_view key) override {
    auto it = texts.find(std::string(key));
    if (it == texts.end()) return base::Fail("locale struct does not contain the specified key");
    return it->second;
  }
  std::string GetSystemDefaultValue() const override { return "system_default"; }
  std::string GetSystemLanguageCode() const override { return "en_US"; }
  std::map<std::string, std::string> texts;
};

class Locales : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("locales-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run that broke off is cleared before
    // the database is created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = *dbconfig::DB::Open((dir_ / "tova.db").string());
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, tova::db::HubSchema()));
  }
  void TearDown() override {
    db_->Close();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<FakeLocalization> loc_ = std::make_shared<FakeLocalization>();
};

TEST_F(Locales, ShippedRowsWithTheirLanguageTexts) {
  // Three of the shipped rows get a text; the others fail in the fake and drop out of the result.
  loc_->texts = {{"main.language.en_US", "English"}, {"main.language.de", "German"}, {"main.language.zh_HK", "HK"}};
  auto got = LocaleInteractor(db_, loc_).GetLocales();
  ASSERT_TRUE(got);
  // Rows whose key does not look up are left out wherever they stand; table order is kept.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Iso, "en_US");
  EXPECT_EQ((*got)[0].Language, "English");
  EXPECT_EQ((*got)[1].Iso, "de");
  EXPECT_EQ((*got)[2].Iso, "zh_HK");
  EXPECT_EQ(*base::JsonMarshal((*got)[1]), R"({"iso":"de","language":"German"})");
}

TEST_F(Locales, EveryShippedRowNamesALanguageKeyOfTheEnglishFile) {
  // With no settings reader GetLocale gives the empty text, so Load finds no file for it and falls
  // back to en_US.json.
  auto english = std::make_shared<localization::localeUtilsModel>(localization::Options{
      .logger = std::make_shared<logger::DiscardLogger>(),
      .systemLanguage = [] { return std::optional<std::string>("en-US"); },
      .settings = nullptr,
      .fs = nullptr,
      .localizationPath = KV_SHIPPED_LOCALE_DIR});
  auto got = LocaleInteractor(db_, english).GetLocales();
  ASSERT_TRUE(got);
  // A row whose key failed would be missing, so the full count shows that each key looked up.
  EXPECT_EQ(got->size(), 13u);
}

TEST_F(Locales, QueryFailureIsReturned) {
  // A lost table fails the query itself, unlike a missing text, which costs one row.
  ASSERT_TRUE(db_->Exec("DROP TABLE locales"));
  EXPECT_FALSE(LocaleInteractor(db_, loc_).GetLocales());
}

}  // namespace locale_test
}  // namespace tova::locale
