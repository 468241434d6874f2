/*
 * Exercises localeUtilsModel on locale files written to a temporary folder, then checks the
 * installation's own English file. The fixture's tests change the fake setting or the files and
 * read through a model from Make, while the file system wrapper counts the file reads. The last
 * two tests need no fixture: one goes through the hub's key tree, the other collects keys from the
 * program sources and follows them in the JSON itself.
 */
#include "tova/localization/localization.h"

#include <set>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace tova::localization {
namespace tova_localization_localization_test {

namespace fs = std::filesystem;

// Answers any key with the one stored locale. The lock lets Set run while another thread reads.
class FakeSettings final : public SettingsReader {
 public:
  base::Result<std::string> String(std::string_view) const override {
    std::lock_guard<std::mutex> lock(mu);
    if (fail) return base::Fail("settings unavailable");
    return locale;
  }
  void Set(std::string value) {
    std::lock_guard<std::mutex> lock(mu);
    locale = std::move(value);
  }
  mutable std::mutex mu;
  std::string locale = "system_default";
  bool fail = false;
};

// The real file system, counting the files read.
class CountingFS final : public ioutils::utilsModel {
 public:
  base::Result<std::string> ReadFile(std::string_view path) override {
    ++reads;
    return utilsModel::ReadFile(path);
  }
  std::atomic<int> reads{0};
};

// Inside this namespace the name hides the constant kEnglish of tova::localization: here it is the
// text of a file, not "en_US". It has no "taskbar" group, which KeyLookup relies on.
const char* kEnglish = R"({"locale": {"main": {"windowTitle": "Orvane", "language": {"en_US": "English", "fr": "French"}}}})";

class Localization : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("loc-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Two levels deep, so that a test can put a file beside the folder and still have it removed
    // with root_.
    dir_ = root_ / "install" / "localization";
    fs::create_directories(dir_);
    Write("en_US.json", kEnglish);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // The model keeps a plain pointer to fs_, so it must not outlive the fixture, and all models of
  // one test add to the same count. They also share settings_, so a Set reaches models made
  // earlier.
  std::unique_ptr<localeUtilsModel> Make(std::optional<std::string> systemLanguage = std::nullopt) {
    Options o;
    o.logger = std::make_shared<logger::DiscardLogger>();
    o.systemLanguage = [systemLanguage] { return systemLanguage; };
    o.settings = settings_;
    o.fs = &fs_;
    o.localizationPath = dir_.string();
    return std::make_unique<localeUtilsModel>(std::move(o));
  }

  fs::path root_, dir_;
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  CountingFS fs_;
};

TEST_F(Localization, LocaleInEffect) {
  // The fake setting starts as "system_default", so here the system language decides.
  for (const auto& [language, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"zh-Hant-TW", "zh_hant"}, {"pt-BR", "pt_br"}, {"en-GB", "en_US"},
           {"de-CH", "de"},           {"sv-SE", "en_US"}, {std::nullopt, "en_US"}}) {
    EXPECT_EQ(Make(language)->GetLocale(), want) << language.value_or("<none>");
  }
  // Anything but exactly "system_default" is used as stored.
  settings_->Set("System_Default");
  EXPECT_EQ(Make("de-DE")->GetLocale(), "System_Default");
  settings_->Set("xx");
  // GetLocale does not check that a locale is supported; an unknown name comes to light only when
  // Load looks for its file.
  EXPECT_EQ(Make("de-DE")->GetLocale(), "xx");
  settings_->fail = true;
  EXPECT_EQ(Make("de-DE")->GetLocale(), "");
}

TEST_F(Localization, MissingLocaleFileReadsEnglish) {
  settings_->Set("fr");
  auto loc = Make();
  EXPECT_EQ(*loc->GetLocalizedText("main.windowTitle"), "Orvane");
  EXPECT_EQ(loc->GetLocale(), "fr");
  auto file = loc->ReadAsString();
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.text, kEnglish);
  // The English text is cached under the name asked for: no second read.
  EXPECT_EQ(*loc->GetLocalizedText("main.language.fr"), "French");
  // One read covers all three text calls: the missing fr.json was noticed by Lstat, which is not
  // counted.
  EXPECT_EQ(fs_.reads, 1);

  fs::remove(dir_ / "en_US.json");
  settings_->Set("de");
  auto fresh = Make();
  auto failed = fresh->GetLocalizedText("main.windowTitle");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("en_US.json"), std::string::npos) << failed.error().Text();
  EXPECT_FALSE(fresh->ReadAsString().ok());
}

TEST_F(Localization, KeyLookup) {
  auto loc = Make();
  EXPECT_EQ(*loc->GetLocalizedText("main.Language.en_US"), "English");
  EXPECT_EQ(*loc->GetLocalizedText("Main.language.en_US"), "English");
  // A key the file does not fill is an empty text.
  EXPECT_EQ(*loc->GetLocalizedText("main.taskbar.openClient"), "");
  // The first case differs from the key beyond its first letter, the second breaks off at an
  // unknown group, and the third goes on below a text.
  struct Case {
    std::string key, error;
  } cases[] = {
      {"main.language.EN_US",
       "locale struct does not contain the specified key (part EN_US of full key main.language.EN_US)"},
      {"main.nope.x", "locale struct does not contain the specified key (part nope of full key main.nope.x)"},
      {"main.windowTitle.more", "cannot call fieldByName on non-struct values"},
  };
  for (const auto& c : cases) {
    auto got = loc->GetLocalizedText(c.key);
    ASSERT_FALSE(got) << c.key;
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST_F(Localization, FileKeysMatchWithoutCase) {
  // The number 5 does no harm because its key is outside the tree, and null for "language" leaves
  // that group empty.
  Write("de.json", R"({"LOCALE": {"Main": {"WINDOWTITLE": "Fenster", "unknown": 5, "language": null}}, "other": 1})");
  settings_->Set("de");
  EXPECT_EQ(*Make()->GetLocalizedText("main.windowTitle"), "Fenster");
}

TEST_F(Localization, UnreadableFileKeepsTheCachedLocale) {
  settings_->Set("en_US");
  auto loc = Make();
  ASSERT_EQ(*loc->GetLocalizedText("main.windowTitle"), "Orvane");
  // A number for a text, a text for a group, JSON that breaks off, text after the end, and an
  // array at the top: each file exists, so English does not step in for it.
  for (const std::string bad : {R"({"locale": {"main": {"windowTitle": 5}}})", R"({"locale": {"main": "x"}})",
                                R"({"locale": {)", R"({"locale": {}} trailing)", "[]"}) {
    Write("de.json", bad);
    settings_->Set("de");
    auto file = loc->ReadAsString();
    EXPECT_FALSE(file.ok()) << bad;
    EXPECT_EQ(file.text, kEnglish) << bad;
    // ReadAsString gives the old text along with the error, but a look-up gives the error alone.
    EXPECT_FALSE(loc->GetLocalizedText("main.windowTitle")) << bad;
    // The cache still holds en_US, so going back needs no new read.
    settings_->Set("en_US");
    EXPECT_EQ(*loc->GetLocalizedText("main.windowTitle"), "Orvane");
  }
  // Nothing cached yet: the error and no text.
  settings_->Set("de");
  auto fresh = Make()->ReadAsString();
  EXPECT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.text, "");
}

TEST_F(Localization, LocaleNamesStayInsideTheFolder) {
  // This file and a/b.json really exist, so a name that got through would show up as "outside" or
  // "below" and not be hidden by the fall-back to English.
  std::ofstream(dir_.parent_path() / "x.json") << R"({"locale": {"main": {"windowTitle": "outside"}}})";
  fs::create_directories(dir_ / "a");
  Write("a/b.json", R"({"locale": {"main": {"windowTitle": "below"}}})");
  for (const std::string name : {"../x", "a/b", "/etc/passwd"}) {
    settings_->Set(name);
    EXPECT_EQ(*Make()->GetLocalizedText("main.windowTitle"), "Orvane") << name;
  }
}

TEST_F(Localization, ConcurrentReadersLoadOnce) {
  auto loc = Make();
  std::vector<std::jthread> readers;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        if (auto t = loc->GetLocalizedText("main.windowTitle"); t && *t == "Orvane") ++good;
    });
  // Destroying a std::jthread joins it, so the count is final before it is compared: 8 threads
  // times 50 look-ups make 400.
  readers.clear();
  EXPECT_EQ(good, 400);
  // Threads that found the cache empty take the exclusive lock in turn, and those after the first
  // find the locale loaded.
  EXPECT_EQ(fs_.reads, 1);
}

TEST(ShippedLocale, EnglishFileHasEveryText) {
  std::ifstream in(KV_SHIPPED_LOCALE);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto tree = LocaleTexts::Parse(text);
  ASSERT_TRUE(tree) << tree.error().Text();
  auto keys = LocaleTexts::Keys();
  // Guards against a loop below that passes because it has nothing to go through.
  EXPECT_GT(keys.size(), 200u);
  for (const auto& key : keys) {
    auto got = (*tree)->Lookup(key);
    ASSERT_TRUE(got) << key;
    // A key the file lacks still looks up, as an empty text, so success alone would not show a
    // gap.
    EXPECT_FALSE(got->empty()) << key;
  }
}

// The dotted keys of the translation groups named in double quotes in `text`.
std::set<std::string> NamedKeys(const std::string& text) {
  // Includes groups such as "quill" that the hub's own key tree does not have.
  static const std::set<std::string> groups = {"general", "tova",        "loadouts", "main",  "nativeLanguage",
                                               "deviceConfig", "gameEvents", "reelmark", "quill", "drevon"};
  std::set<std::string> keys;
  for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string literal = text.substr(open + 1, close - open - 1);
    // Keeps "main.windowTitle" and drops "main." for its last dot and "tova/logger/logger.h" for
    // its slashes.
    const bool keyLike = !literal.empty() && literal.find('.') != std::string::npos && literal.back() != '.' &&
                         literal.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") ==
                             std::string::npos &&
                         literal.find("..") == std::string::npos;
    // A name such as "en_US.json" has the form of a key, but "en_US" is not a group.
    if (keyLike && groups.count(literal.substr(0, literal.find('.')))) keys.insert(literal);
    open = close;
  }
  return keys;
}

// Every key the programs look up (the texts named in the sources that look texts up, and their
// headers) has its English text in the installation's file, which the core and the lighting
// service read through the hub: none falls back to a built-in title or logs a failed look-up.
TEST(ShippedLocale, EveryKeyTheProgramsLookUpHasItsEnglishText) {
  std::ifstream in(KV_SHIPPED_LOCALE);
  const nlohmann::json shipped = nlohmann::json::parse(in);
  std::map<std::string, std::string> named;  // key -> where
  for (const char* top : {"core", "tova", "glimSync", "shared"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KV_SOURCE_DIR) / top)) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || e.path().extension() != ".cpp" || path.find("/tests/") != std::string::npos ||
          path.find("/testing/") != std::string::npos) {
        continue;
      }
      std::ifstream source(e.path());
      std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
      if (text.find("GetLocalizedText") == std::string::npos) continue;
      fs::path header = e.path();
      header.replace_extension(".h");
      // Keys written in the header of the same name count too.
      if (fs::exists(header)) {
        std::ifstream h(header);
        text.append((std::istreambuf_iterator<char>(h)), std::istreambuf_iterator<char>());
      }
      // emplace leaves an existing entry alone, so a key used in several sources is reported with
      // the first one met.
      for (const std::string& key : NamedKeys(text)) named.emplace(key, path);
    }
  }
  // A scan that found nothing would let the last loop pass, so a least number and three known keys
  // are demanded first.
  ASSERT_GT(named.size(), 10u);
  for (const char* expected : {"deviceConfig.taskbar.configMenuTitle", "quill.taskbar.configMenuTitle", "main.windowTitle"}) {
    EXPECT_EQ(named.count(expected), 1u) << expected;
  }
  for (const auto& [key, where] : named) {
    // Follows the JSON directly, because LocaleTexts knows only the hub's tree and
    // "quill.taskbar.configMenuTitle" is not in it. A missing part, or a part below a text, turns
    // `at` to null and ends the walk.
    const nlohmann::json* at = &shipped["locale"];
    std::string part;
    std::istringstream parts(key);
    while (at != nullptr && std::getline(parts, part, '.')) {
      at = at->is_object() && at->contains(part) ? &(*at)[part] : nullptr;
    }
    ASSERT_NE(at, nullptr) << key << " (" << where << ") has no text";
    EXPECT_TRUE(at->is_string() && !at->get<std::string>().empty()) << key << " (" << where << ")";
  }
}

}  // namespace tova_localization_localization_test
}  // namespace tova::localization
