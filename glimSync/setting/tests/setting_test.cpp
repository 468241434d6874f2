#include "glimSync/setting/setting.h"

#include <gtest/gtest.h>

#include "glimSync/db/tests/temp_db.h"
#include "lib/base/log.h"

namespace glimSync::setting {
namespace glimSync_setting_setting_test {

// Error-level lines the service logs, through a recording filter on the process logger.
class SettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errors_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("test-errors", base::LogLevels::Of({base::LogLevel::kError}), errors_);
    auto svc = Service::NewService(NewAppSettings(), NewSettingsStorage(t_.db()));
    ASSERT_TRUE(svc);
    svc_ = *svc;
  }
  void TearDown() override { base::DefaultLogger().RemoveFilter("test-errors"); }
  std::vector<std::string> Errors() {
    base::DefaultLogger().Flush();
    return errors_->Messages();
  }

  db::testing::TempDatabase t_;
  std::shared_ptr<Service> svc_;
  std::shared_ptr<base::RecordingLogWriter> errors_;
};

TEST_F(SettingTest, EmptyTableGivesTheDefaultsQuietly) {
  auto all = svc_->GetAll();
  EXPECT_EQ(all, (std::map<std::string, Value>{{"audioVisualizerAmplitude", "high"},
                                              {"audioVisualizerPreferredRenderVAD", ""},
                                              {"firstOnboardingComplete", false},
                                              {"heartBeat", ""},
                                              {"reflectEnabled", false}}));
  EXPECT_TRUE(Errors().empty());
  EXPECT_FALSE(Service::NewService(std::nullopt, nullptr).error().SameIdentity(ErrUnknownSetting()));
  EXPECT_TRUE(Service::NewService(std::nullopt, nullptr).error().Is(ErrNilParameter()));
}

TEST_F(SettingTest, StoredBooleanTexts) {
  struct Case {
    std::string stored;
    bool value;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"1", true, true},     {"t", true, true},     {"T", true, true},
                                         {"TRUE", true, true},  {"true", true, true},  {"True", true, true},
                                         {"0", false, true},    {"f", false, true},    {"FALSE", false, true},
                                         {"False", false, true}, {"yes", false, false}, {"tRUE", false, false}}) {
    SCOPED_TRACE(c.stored);
    t_.Exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('reflectEnabled', '" + c.stored + "')");
    auto [v, st] = svc_->Get(kReflectEnabled);
    EXPECT_EQ(static_cast<bool>(st), c.ok);
    EXPECT_EQ(v, Value(c.value));
    auto b = svc_->Bool(kReflectEnabled);
    EXPECT_EQ(static_cast<bool>(b), c.ok);
    if (!c.ok) {
      EXPECT_EQ(b.error().Text(), "strconv.ParseBool: parsing \"" + c.stored + "\": invalid syntax");
    }
  }
}

TEST_F(SettingTest, SetStoresEncodesAndCallsListenersInOrder) {
  std::vector<std::string> heard;
  ASSERT_TRUE(svc_->AddSaveListener(kAudioVisualizerAmplitude, [&](const Value& v) { heard.push_back("1:" + v.get<std::string>()); }));
  ASSERT_TRUE(svc_->AddSaveListener(kAudioVisualizerAmplitude, [&](const Value& v) { heard.push_back("2:" + v.get<std::string>()); }));
  EXPECT_TRUE(svc_->AddSaveListener("nope", [](const Value&) {}).error().Is(ErrUnknownSetting()));

  ASSERT_TRUE(svc_->Set(kAudioVisualizerAmplitude, "low"));
  EXPECT_EQ(heard, (std::vector<std::string>{"1:low", "2:low"}));
  EXPECT_EQ(*svc_->String(kAudioVisualizerAmplitude), "low");

  // A wrong-typed value and an unknown key store nothing and call no listener.
  auto wrong = svc_->Set(kReflectEnabled, "true");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "encoding error");
  EXPECT_TRUE(svc_->Set("nope", "x").error().Is(ErrUnknownSetting()));
  EXPECT_FALSE(svc_->Set(kAudioVisualizerAmplitude, 3));
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM settings"), 1);

  ASSERT_TRUE(svc_->Set(kReflectEnabled, true));
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM settings WHERE key = 'reflectEnabled' AND value = 'true'"), 1);
  // The upsert moves updated_at.
  t_.Exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(svc_->Set(kReflectEnabled, false));
  EXPECT_EQ(t_.Count("SELECT COUNT(*) FROM settings WHERE key = 'reflectEnabled' AND value = 'false' AND updated_at > '2001'"), 1);
}

TEST_F(SettingTest, TypedReads) {
  auto s = svc_->String(kReflectEnabled);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrWrongType()));
  EXPECT_TRUE(svc_->Bool(kHeartBeat).error().Is(ErrWrongType()));
  EXPECT_TRUE(svc_->Int(kHeartBeat).error().Is(ErrWrongType()));
  EXPECT_TRUE(svc_->Int(kReflectEnabled).error().Is(ErrWrongType()));
  EXPECT_TRUE(svc_->String("nope").error().Is(ErrUnknownSetting()));
  auto errors = Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "expected string value for setting reflectEnabled, got bool: false");
  EXPECT_EQ(errors.back(), "get unknown setting nope");
}

TEST_F(SettingTest, AFailedReadYieldsTheDefaultWithTheError) {
  t_.Exec("DROP TABLE settings");
  auto [v, st] = svc_->Get(kAudioVisualizerAmplitude);
  EXPECT_EQ(v, Value("high"));
  EXPECT_FALSE(st);
  EXPECT_EQ(svc_->GetAll().at("audioVisualizerAmplitude"), Value("high"));
  bool heard = false;
  ASSERT_TRUE(svc_->AddSaveListener(kHeartBeat, [&](const Value&) { heard = true; }));
  EXPECT_FALSE(svc_->Set(kHeartBeat, "now"));
  EXPECT_FALSE(heard);
}

}  // namespace glimSync_setting_setting_test
}  // namespace glimSync::setting
