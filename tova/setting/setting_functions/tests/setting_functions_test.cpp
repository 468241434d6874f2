#include "tova/setting/setting_functions/setting_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"

namespace tova::setting::setting_functions {
namespace setting_functions_test {

namespace fs = std::filesystem;

class SideEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sidefx-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    logger_.AddFilter("rec", base::LogLevel::kFinest, rec_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Read(const fs::path& p) {
    std::stringstream ss;
    ss << std::ifstream(p).rdbuf();
    return ss.str();
  }
  bool Logged(const std::string& start) {
    logger_.Flush();
    for (const auto& m : rec_->Messages())
      if (m.starts_with(start)) return true;
    return false;
  }
  fs::path dir_;
  base::Logger logger_;
  std::shared_ptr<base::RecordingLogWriter> rec_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(SideEffects, ThePropertyListKeepsItsPrefixAndThreeKeys) {
  fs::path path = dir_ / "com.kelvara.Orvane.plist";
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
                         "<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>com.kelvara.Orvane</string>\n"
                         "\t<key>KeepAlive</key>\n\t<true/>\n\t<key>ProgramArguments</key>\n\t<array>\n"
                         "\t\t<string>/Applications/Orvane.app</string>\n\t</array>\n\t<key>RunAtLoad</key>\n"
                         "\t<true/>\n</dict>\n</plist>\n";
  const std::string golden =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>RunAtLoad</key>\n\t<false/>\n\t<key>Label</key>\n"
      "\t<string>com.kelvara.Orvane</string>\n\t<key>ProgramArguments</key>\n\t<array>\n"
      "\t\t<string>/Applications/Orvane.app</string>\n\t</array>\n</dict>\n</plist>\n";
  ShouldAutoStartUpdated(path.string(), false, &logger_);
  EXPECT_EQ(Read(path), golden);
  ShouldAutoStartUpdated(path.string(), false, &logger_);
  EXPECT_EQ(Read(path), golden);

  fs::path missing = dir_ / "missing.plist";
  ShouldAutoStartUpdated(missing.string(), true, &logger_);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(Logged("Error reading PList file for Mac settings: "));

  std::ofstream(dir_ / "bad.plist") << "<plist version=\"1.0\"><dict><key>RunAtLoad</key><integer>1</integer></dict>";
  ShouldAutoStartUpdated((dir_ / "bad.plist").string(), true, &logger_);
  EXPECT_TRUE(Logged("Error unmarshaling PList file for Mac settings: cannot unmarshal <integer> into non-int bool"));
}

TEST_F(SideEffects, TheSettingFlagSwitchesTheAutostartEntry) {
  auto db = dbconfig::DB::Open((dir_ / "tova.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(dbconfig::ApplySchema(**db, tova::db::HubSchema()));
  fs::path entry = dir_ / "com.kelvara.Orvane.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/opt/kelvara/orvane\nX-GNOME-Autostart-enabled=true\n";
  SaveSettingCallbacks cbs{{"shouldAutoStart", ShouldAutoStartCallback(entry.string(), &logger_)}};
  auto svc = Service::New(NewAppSettings(cbs), NewDBStorage(*db, "settings"), &logger_);
  ASSERT_TRUE(svc);
  FlagVar flag;
  ASSERT_TRUE(flag.Set("shouldAutoStart=false"));
  ASSERT_TRUE((*svc)->UpdateFlag(flag));
  EXPECT_EQ(Read(entry), "[Desktop Entry]\nHidden=true\nType=Application\nExec=/opt/kelvara/orvane\n"
                         "X-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(*(*svc)->Bool("shouldAutoStart"));

  // A missing entry is left missing; the setting is saved all the same.
  fs::remove(entry);
  ASSERT_TRUE((*svc)->Set("shouldAutoStart", Value(true)));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(*(*svc)->Bool("shouldAutoStart"));
  EXPECT_TRUE(Logged("Error updating the autostart entry: "));

  ShouldAutoStartCallback(entry.string(), &logger_)(Value("yes"));
  EXPECT_TRUE(Logged("failed to parse autostart setting during callback"));
  (*db)->Close();
}

class Recorder final : public Tracker {
 public:
  base::Status Track(const Event& e) override {
    events.push_back(e);
    return {};
  }
  std::vector<Event> events;
};

class Users final : public UserProvider {
 public:
  base::Result<User> Current() override {
    if (uuid.empty()) return base::Fail("not signed in");
    return User{uuid};
  }
  std::string uuid;
};

TEST_F(SideEffects, PersonalisationRenewsTheAnonymousIdAndIdentifiesOnlyWhenOn) {
  appid::Options o;
  o.drevonFolder = dir_.string();
  o.logger = &logger_;
  auto ids = appid::Service::NewWithConfig(dir_.string(), nullptr, o);
  Recorder tracker;
  Users users;
  auto anonOnDisk = [&] {
    appid::AppIDs rec;
    EXPECT_TRUE(base::JsonUnmarshal(Read(dir_ / "appids.json"), rec));
    return rec.AnonymousID;
  };

  std::string before = ids->AnonymousID();
  PersonalizationEnabledUpdated(false, *ids, users, tracker, &logger_);
  EXPECT_NE(ids->AnonymousID(), before);
  EXPECT_EQ(anonOnDisk(), ids->AnonymousID());
  EXPECT_TRUE(tracker.events.empty());

  before = ids->AnonymousID();
  PersonalizationEnabledUpdated(true, *ids, users, tracker, &logger_);
  EXPECT_NE(ids->AnonymousID(), before);
  EXPECT_TRUE(tracker.events.empty());

  users.uuid = "user-7";
  PersonalizationEnabledCallback(*ids, users, tracker, &logger_)(Value(true));
  ASSERT_EQ(tracker.events.size(), 1u);
  EXPECT_EQ(tracker.events[0].Event, "Identify");
  EXPECT_EQ(tracker.events[0].UserID, "");
  EXPECT_EQ(tracker.events[0].Properties, (std::map<std::string, nlohmann::json>{
                                              {"anonymous_id", ids->AnonymousID()}, {"app", "tova"}, {"user_id", "user-7"}}));
  EXPECT_EQ(anonOnDisk(), ids->AnonymousID());

  // A replacement that cannot be saved ends the update.
  fs::remove_all(dir_);
  PersonalizationEnabledUpdated(true, *ids, users, tracker, &logger_);
  EXPECT_EQ(tracker.events.size(), 1u);
  EXPECT_TRUE(Logged("Unable to generate anonymous ID on personalizationEnabled change: "));
}

}  // namespace setting_functions_test
}  // namespace tova::setting::setting_functions
