#include "tova/setting/setting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"

namespace tova::setting {
namespace tova_setting_setting_test {

namespace fs = std::filesystem;

TEST(SettingKinds, DecodeAndEncode) {
  BoolKind b;
  struct BoolCase {
    std::string text;
    bool value;
    bool ok;
  };
  for (const auto& c : std::vector<BoolCase>{{"1", true, true},     {"t", true, true},     {"TRUE", true, true},
                                             {"True", true, true},  {"0", false, true},    {"F", false, true},
                                             {"False", false, true}, {"yes", false, false}, {"tRUE", false, false},
                                             {"", false, false}}) {
    Reading r = b.Decode(c.text);
    ASSERT_NE(r.value.AsBool(), nullptr) << c.text;
    EXPECT_EQ(*r.value.AsBool(), c.value) << c.text;
    EXPECT_EQ(r.ok(), c.ok) << c.text;
  }
  EXPECT_EQ(b.Decode("yes").error->Text(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(*b.Encode(Value(true)), "true");
  EXPECT_EQ(*b.Encode(Value(false)), "false");
  EXPECT_EQ(b.Encode(Value("true")).error().Text(), "bool encoding error");

  StringKind s;
  EXPECT_EQ(*s.Decode("fr").value.AsString(), "fr");
  EXPECT_EQ(*s.Encode(Value("fr")), "fr");
  EXPECT_EQ(s.Encode(Value(1.0)).error().Text(), "string encoding error");

  DateTimeKind d;
  Reading r = d.Decode("2024-03-05 13:04:05");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value.AsTime(), base::Time::Date(2024, 3, 5, 13, 4, 5, 0));
  Reading bad = d.Decode("2024-03-05T13:04:05Z");
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.value.AsTime()->IsZero());
  // The clock reading of the value's own zone, without conversion.
  base::Time plus10 = base::Time::Date(2024, 3, 5, 23, 30, 0, 0, base::Location::Fixed(10 * 3600));
  EXPECT_EQ(*d.Encode(Value(plus10)), "2024-03-05 23:30:00");
  EXPECT_EQ(*d.Encode(Value("\"2024-03-05T23:30:00+10:00\"")), "2024-03-05 23:30:00");
  auto notJson = d.Encode(Value("2024-03-05T23:30:00+10:00"));
  ASSERT_FALSE(notJson);
  EXPECT_TRUE(notJson.error().Text().starts_with("DateTime encoding error from string: ")) << notJson.error().Text();
  EXPECT_EQ(d.Encode(Value(true)).error().Text(), "DateTime encoding error:  wrong type bool");
  EXPECT_EQ(d.Encode(Value(2.0)).error().Text(), "DateTime encoding error:  wrong type float64");
}

// What the public API hands the service: the kind of each decoded value decides which kinds
// accept it ("true" as text is no boolean).
TEST(SettingValue, FromJsonKeepsTheDecodedKind) {
  struct Case {
    nlohmann::json in;
    std::string type;
  };
  for (const Case& c : std::vector<Case>{{nullptr, "<nil>"},
                                         {true, "bool"},
                                         {"true", "string"},
                                         {2.5, "float64"},
                                         {3, "float64"},
                                         {nlohmann::json::object({{"a", 1}}), "map[string]interface {}"},
                                         {nlohmann::json::array({1}), "[]interface {}"}}) {
    Value v = Value::FromJson(c.in);
    EXPECT_EQ(v.TypeName(), c.type) << c.in.dump();
    EXPECT_EQ(v.ToJson(), c.in) << c.in.dump();
  }
  BoolKind b;
  EXPECT_FALSE(b.Encode(Value::FromJson("true")));
  EXPECT_EQ(b.Encode(Value::FromJson(true)), "true");
}

TEST(SettingFlag, SplitsAtTheFirstEqualsAndKeepsTheLastPair) {
  FlagVar f;
  EXPECT_TRUE(f.Set("locale=fr"));
  EXPECT_TRUE(f.Set(" a = b=c "));
  EXPECT_TRUE(f.Set("locale=de"));
  EXPECT_EQ(f.Set("noequals").error().Text(), "unsupported format: noequals");
  EXPECT_EQ(f.Set(" =x").error().Text(), "empty key:  =x");
  EXPECT_EQ(f.Values(), (std::map<std::string, std::string>{{"a", "b=c"}, {"locale", "de"}}));
  EXPECT_EQ(f.String(), "map[a:b=c locale:de]");

  base::FlagSet fs("tova", base::FlagErrorHandling::kContinueOnError);
  auto owned = std::make_unique<FlagVar>();
  FlagVar* flag = owned.get();
  fs.Var(std::move(owned), std::string(kFlagName), std::string(kFlagUsage));
  ASSERT_TRUE(fs.Parse(std::vector<std::string>{"-setting", "shouldAutoStart=false", "-setting=foo=1"}));
  EXPECT_EQ(flag->Values(), (std::map<std::string, std::string>{{"foo", "1"}, {"shouldAutoStart", "false"}}));
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("settings-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dbconfig::DB::Open((dir_ / "tova.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, tova::db::HubSchema()));
    logger_.AddFilter("rec", base::LogLevel::kFinest, rec_);
  }
  void TearDown() override {
    db_->Close();
    fs::remove_all(dir_);
  }

  std::unique_ptr<Service> App(const SaveSettingCallbacks& callbacks = {}) {
    auto svc = Service::New(NewAppSettings(callbacks, [] { return base::Time::Date(2025, 1, 1, 0, 0, 0, 0); }),
                            NewDBStorage(db_, "settings"), &logger_);
    EXPECT_TRUE(svc);
    return std::move(*svc);
  }

  std::optional<std::string> Row(const std::string& key) {
    auto got = db_->Run([&](SQLite::Database& c) -> std::optional<std::string> {
      SQLite::Statement st(c, "SELECT value FROM settings WHERE key = ?");
      st.bind(1, key);
      if (!st.executeStep()) return std::nullopt;
      return st.getColumn(0).getString();
    });
    return *got;
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  base::Logger logger_;
  std::shared_ptr<base::RecordingLogWriter> rec_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(Settings, AFreshDatabaseGivesEveryDefault) {
  auto svc = App();
  EXPECT_EQ(svc->Keys(),
            (std::vector<std::string>{"personalizationEnabled", "locale", "betaUpdatesEnabled", "shouldAutoStart",
                                      "overlayEnabled", "loadoutsEligible", "autoDeployLoadouts",
                                      "autoApplyPivraPresets", "autoApplyPivraMousePresets",
                                      "autoApplyPivraMurmelPresets", "pivraProfilesEnabled", "pivraBlinkingButton",
                                      "autoFlattenEQEnabled", "advancedAudioFirstViewDate",
                                      "enableAutomaticGameScanning"}));
  auto all = svc->GetAll();
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all["locale"], Value("system_default"));
  EXPECT_EQ(all["pivraBlinkingButton"], Value("blinkAddGame"));
  EXPECT_EQ(all["shouldAutoStart"], Value(true));
  EXPECT_EQ(all["betaUpdatesEnabled"], Value(false));
  EXPECT_EQ(all["autoApplyPivraMurmelPresets"], Value(true));
  EXPECT_EQ(all["advancedAudioFirstViewDate"], Value(base::Time::Date(2026, 1, 1, 0, 0, 0, 0)));
  EXPECT_EQ(*svc->String("locale"), "system_default");
  EXPECT_FALSE(Row("locale").has_value());

  EXPECT_EQ(svc->GetType("shouldAutoStart"), "Bool");
  EXPECT_EQ(svc->GetType("advancedAudioFirstViewDate"), "DateTime");
  EXPECT_EQ(svc->GetType("nope"), "");
  EXPECT_EQ(svc->Get("nope").error->Text(), "unknown setting");
  EXPECT_EQ(svc->Set("nope", Value(true)).error().Text(), "unknown setting");
  for (const auto& key : svc->Keys()) EXPECT_EQ(svc->Int(key).error().Text(), "wrong type") << key;
  EXPECT_EQ(svc->Bool("locale").error().Text(), "wrong type");
}

TEST_F(Settings, StoredValuesReadBack) {
  auto svc = App();
  ASSERT_TRUE(svc->Set("shouldAutoStart", Value(false)));
  EXPECT_EQ(Row("shouldAutoStart"), "false");
  EXPECT_FALSE(*svc->Bool("shouldAutoStart"));
  ASSERT_TRUE(svc->Set("shouldAutoStart", Value(true)));
  EXPECT_EQ(Row("shouldAutoStart"), "true");

  // The clock reading is kept and comes back marked UTC.
  base::Time plus10 = base::Time::Date(2024, 3, 5, 23, 30, 0, 0, base::Location::Fixed(10 * 3600));
  ASSERT_TRUE(svc->Set("advancedAudioFirstViewDate", Value(plus10)));
  EXPECT_EQ(*svc->DateTime("advancedAudioFirstViewDate"), base::Time::Date(2024, 3, 5, 23, 30, 0, 0));

  // A row that does not decode gives the decode result and its error.
  ASSERT_TRUE(db_->Exec("UPDATE settings SET value = 'yes' WHERE key = 'shouldAutoStart'"));
  Reading r = svc->Get("shouldAutoStart");
  EXPECT_EQ(r.value, Value(false));
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(svc->Bool("shouldAutoStart"));
}

// A storage whose saves fail.
class FailingStorage final : public Storage {
 public:
  base::Status Save(std::string_view, std::string_view) override { return base::Fail("disk full"); }
  base::Result<std::string> Load(std::string_view) override { return base::Fail("disk gone"); }
  base::Status Delete(std::string_view) override { return {}; }
};

TEST_F(Settings, AFailedStepStoresNothingAndRunsNoCallback) {
  std::vector<std::string> calls;
  SaveSettingCallbacks cbs{{"shouldAutoStart", [&](const Value& v) { calls.push_back("kind " + v.String()); }}};
  auto svc = App(cbs);
  svc->SetGlobalOnChangeCallback([&](const std::string& k, const Value& v) { calls.push_back(k + "=" + v.String()); });
  ASSERT_TRUE(svc->Set("shouldAutoStart", Value(false)));
  EXPECT_EQ(calls, (std::vector<std::string>{"kind false", "shouldAutoStart=false"}));

  calls.clear();
  EXPECT_EQ(svc->Set("shouldAutoStart", Value("true")).error().Text(), "bool encoding error");
  EXPECT_EQ(svc->SetString("shouldAutoStart", "maybe").error().Text(),
            "strconv.ParseBool: parsing \"maybe\": invalid syntax");
  auto validated = std::make_shared<StringKind>();
  validated->Validator = [](const Value&) -> base::Status { return base::Fail("no"); };
  validated->OnSettingSave = [&](const Value&) { calls.push_back("validated"); };
  svc->AddOrUpdateSpec("locale", validated);
  EXPECT_EQ(svc->Set("locale", Value("fr")).error().Text(), "no");
  EXPECT_EQ(Row("shouldAutoStart"), "false");
  EXPECT_FALSE(Row("locale").has_value());
  EXPECT_TRUE(calls.empty());

  auto broken = Service::New(NewAppSettings(cbs), std::make_shared<FailingStorage>(), &logger_);
  ASSERT_TRUE(broken);
  (*broken)->SetGlobalOnChangeCallback([&](const std::string& k, const Value&) { calls.push_back(k); });
  EXPECT_EQ((*broken)->Set("shouldAutoStart", Value(false)).error().Text(), "disk full");
  EXPECT_TRUE(calls.empty());
  // A load failure gives the default with the error; the typed reader passes on only the error.
  Reading r = (*broken)->Get("shouldAutoStart");
  EXPECT_EQ(r.value, Value(true));
  EXPECT_EQ(r.error->Text(), "disk gone");
  EXPECT_EQ((*broken)->Bool("shouldAutoStart").error().Text(), "disk gone");
  EXPECT_EQ((*broken)->GetAll().at("shouldAutoStart"), Value(true));

  EXPECT_EQ(Service::New(std::nullopt, std::make_shared<FailingStorage>(), &logger_).error().Text(),
            "nil parameter in NewService");
  EXPECT_EQ(Service::New(Spec(), std::make_shared<FailingStorage>(), nullptr).error().Text(),
            "nil parameter in NewService");
}

TEST_F(Settings, UpdateFlagStoresWhatItCanAndReportsTheRest) {
  std::vector<std::string> calls;
  SaveSettingCallbacks cbs{{"locale", [&](const Value&) { calls.push_back("locale changed"); }}};
  auto svc = App(cbs);
  svc->SetGlobalOnChangeCallback([&](const std::string& k, const Value& v) { calls.push_back(k + "=" + v.String()); });
  FlagVar flag;
  ASSERT_TRUE(flag.Set("locale=fr"));
  ASSERT_TRUE(flag.Set("a=b=c"));
  ASSERT_TRUE(flag.Set("foo=1"));
  auto st = svc->UpdateFlag(flag);
  ASSERT_FALSE(st);
  const auto* ue = st.error().As<UpdateError>();
  ASSERT_NE(ue, nullptr);
  ASSERT_EQ(ue->Errors.size(), 2u);
  EXPECT_EQ(ue->Errors.at("a").Text(), "unknown setting");
  EXPECT_EQ(ue->Errors.at("foo").Text(), "unknown setting");
  EXPECT_EQ(st.error().Text(), "errors while updating keys: map[a:unknown setting foo:unknown setting]");
  EXPECT_EQ(Row("locale"), "fr");
  EXPECT_EQ(calls, (std::vector<std::string>{"locale changed", "locale=fr"}));
}

TEST_F(Settings, BoolCallbackIsReplacedByANewKind) {
  auto svc = App();
  int personalised = 0;
  auto updated = UpdateBoolSettingCallback(svc->GetSpec("personalizationEnabled"),
                                           [&](const Value&) { ++personalised; }, &logger_);
  ASSERT_TRUE(updated);
  EXPECT_EQ(svc->GetSpec("personalizationEnabled")->OnSaveCallback(), nullptr);
  svc->AddOrUpdateSpec("personalizationEnabled", *updated);
  ASSERT_TRUE(svc->Set("personalizationEnabled", Value(false)));
  EXPECT_EQ(personalised, 1);
  EXPECT_EQ(UpdateBoolSettingCallback(svc->GetSpec("locale"), {}, &logger_).error().Text(),
            "unable to cast bool setting");
}

TEST_F(Settings, ACallbackReadingSettingsCompletesWhileAWriterWaits) {
  auto svc = App();
  std::promise<bool> done;
  auto kind = std::make_shared<BoolKind>();
  kind->OnSettingSave = [&](const Value&) {
    std::thread writer([&] { svc->AddOrUpdateSpec("extra", std::make_shared<BoolKind>()); });
    writer.join();
    done.set_value(svc->Get("locale").ok());
  };
  svc->AddOrUpdateSpec("overlayEnabled", kind);
  auto fut = done.get_future();
  std::thread setter([&] { (void)svc->Set("overlayEnabled", Value(false)); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  setter.join();
  EXPECT_EQ(svc->GetType("extra"), "Bool");
}

TEST_F(Settings, SystemSettingsCheckTheHeartbeat) {
  auto sys = NewSystemSettings(db_, &logger_);
  ASSERT_TRUE(sys);
  EXPECT_EQ((*sys)->Keys(), std::vector<std::string>{"heartBeat"});
  EXPECT_EQ(*(*sys)->String("heartBeat"), "");
  EXPECT_EQ((*sys)->Set("heartBeat", Value(1.0)).error().Text(), "analytics heartbeat value should be a string");
  EXPECT_EQ((*sys)->Set("heartBeat", Value("2024-03-05T10:00:00")).error().Text(),
            "analytics heartbeat string could not be parsed");
  ASSERT_TRUE((*sys)->Set("heartBeat", Value("2024-03-05T10:00:00+02:00")));
  EXPECT_EQ(*(*sys)->String("heartBeat"), "2024-03-05T10:00:00+02:00");
  EXPECT_FALSE(Row("heartBeat").has_value());
}

TEST_F(Settings, ATableNameOutsideThePatternDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(NewDBStorage(db_, "settings; DROP TABLE settings"),
               "failed to instantiate setting storage. invalid table name");
  EXPECT_DEATH(NewDBStorage(db_, ""), "invalid table name");
}

}  // namespace tova_setting_setting_test
}  // namespace tova::setting
